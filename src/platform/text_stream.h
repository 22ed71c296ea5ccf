// The text stream of a filelist: every carriage return is dropped, Ctrl-Z
// ends the file and a NUL ends a line as a line feed does. Failures leave the
// reason in errno.
#pragma once

#include <cstddef>

struct text_stream;

// Opens a text stream, or returns nullptr with errno set (ENOMEM when no
// memory could be had for its buffer, EISDIR for a directory). A regular
// file is read up to the size it had when opened, so a list that grows while
// it is read (a run's output appended to its own list) still ends; anything
// else is read to its end.
text_stream* text_open(const char* name);
// Reads one line into line: stops after a line feed or a NUL (either kept as
// a line feed), after max_chars characters, or at the end of the file, and
// NUL-terminates. Returns true when
// at least one character was read, false at the end of the file or on a read
// error; a line cut short by a read error is not returned.
bool text_read_line(text_stream* stream, char* line, std::size_t max_chars);

// The error number of the read that failed, or 0 when every read succeeded.
int text_error(const text_stream* stream);

void text_close(text_stream* stream);

// Test hook: the next text_open finds no memory for its buffer.
void text_fail_next_buffer();
