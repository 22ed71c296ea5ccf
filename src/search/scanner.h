// The file scanner: searches one file chunk by chunk in read_buffer, prints
// the file's header on standard output at its first hit and, unless option l
// was given, a context line on the console for every hit.
#pragma once

#include <cstddef>

// Searches the named file (relative to the current directory; the name is
// also what the header and messages show). Returns 1 when the file was read
// to its end, 0 when it could not be found, opened or read.
int search_file(const char* name);

// Writes one byte to the console, with 250 in place of 0, 7, 8, 10, 13 and 255.
void put_filtered(unsigned char byte);

// Writes the 78- or 79-column context line of the hit at 1-based buffer
// position p to the console.
void write_context_line(std::size_t p);
