// Wildcard names and the directory walk.
#pragma once

// 1 when the name holds "*" or "?" and no "/"; a wildcard name with a "/"
// is refused with a message on standard output, and 0 is returned.
int is_wild(const char* name);

// Searches every file of the current directory that matches the pattern and,
// with option d, every sub-directory below it, depth first. Returns 1; ends
// the process with status 4, 5 or 6 when the walk cannot go on.
int walk_directory(const char* pattern);
