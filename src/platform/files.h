// File services: the existence test, binary reads for the scanner and the
// text stream for filelists. Failures leave the reason in errno.
#pragma once

#include <cstddef>
#include <cstdint>

// A file open for a binary search.
struct binary_file {
    int fd = -1;
    bool regular = false;
    std::uint64_t size = 0;      // a regular file's size when it was opened
    std::uint64_t position = 0;  // bytes read so far
};

// True when the name resolves to something (links followed).
bool file_exists(const char* name);

// Opens read-only, no translation. A directory is refused with EISDIR.
bool file_open_binary(const char* name, binary_file& file);

// Reads up to n bytes: the count, 0 at the end, or -1 on failure.
long file_read(binary_file& file, unsigned char* bytes, std::size_t n);

// For a regular file, true once its size at opening has been read; never true
// for anything else, nor for a file that reported a size of 0 (a zero read
// ends those).
bool file_at_end(const binary_file& file);

void file_close(binary_file& file);

// The text stream of a filelist: every carriage return is dropped and Ctrl-Z
// ends the file.
struct text_stream;

// Opens a text stream, or returns nullptr with errno set (ENOMEM when no
// memory could be had for its buffer, EISDIR for a directory).
text_stream* text_open(const char* name);

// Reads one line into line: stops after a line feed (kept), after max_chars
// characters, or at the end of the file, and NUL-terminates. Returns true when
// at least one character was read, false at the end of the file or on a read
// error; a line cut short by a read error is not returned.
bool text_read_line(text_stream* stream, char* line, std::size_t max_chars);

// The error number of the read that failed, or 0 when every read succeeded.
int text_error(const text_stream* stream);

void text_close(text_stream* stream);

// Test hook: the next text_open finds no memory for its buffer.
void text_fail_next_buffer();
