// Wildcard names and the directory walk: the directory lane (a directory's
// listing and files as units of work, on the workers or the writer) and the
// walk in the writer's order; the writer's way down is names/way.
#pragma once

// 1 when the name holds "*" or "?" and no "/"; a wildcard name with a "/"
// is refused with a message on standard output, and 0 is returned.
int is_wild(const char* name);

// Searches every file of the current directory that matches the pattern and,
// with option d, every sub-directory below it, depth first. Returns 1; ends
// the process with status 4, 5 or 6 when the walk cannot go on.
int walk_directory(const char* pattern);
