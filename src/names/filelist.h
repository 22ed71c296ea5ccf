// Filelists: a text file naming one file or wildcard name per line.
#pragma once

// Reads the filelist and searches every cleaned line as a name.
void read_filelist(const char* list_name);

// Cuts a list line down to a name, in place: at its line feed, at a colon
// after its first dot, and past its first space. Returns 1.
int clean_list_line(char* line);
