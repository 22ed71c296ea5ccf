// Filelists: a text file naming one file or wildcard name per line.
#pragma once

// Reads the filelist and searches every cleaned line as a name, as the file
// argument would be searched. A list that cannot be opened, or whose reading
// fails, is reported on standard output; the lines read before a failed read
// have been searched.
void read_filelist(const char* list_name);

// Cuts a list line down to a name, in place: at its line feed, at a colon
// after its first dot, and past its first space. Returns 1.
int clean_list_line(char* line);
