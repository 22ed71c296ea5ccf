// File services: the existence test and binary reads for the scanner.
// Failures leave the reason in errno.
#pragma once

#include <cstddef>
#include <cstdint>

// A file open for a binary search.
struct binary_file {
    int fd = -1;
    bool regular = false;
    std::uint64_t size = 0;      // a regular file's size when it was opened
    std::uint64_t stored = 0;    // a regular file's bytes of storage (its blocks): fewer
                                 // than its size when it has holes
    // One of the run's own outputs, standard output's or standard error's
    // file (output_is_own_file): searching it would read what the run writes
    // while it writes it.
    bool own_output = false;
};

// True when the name resolves to something (links followed); at_fd: the
// same, the name taken relative to an open directory.
bool file_exists(const char* name);
bool file_exists_at(int dir_fd, const char* name);

// Opens read-only, no translation. A directory is refused with EISDIR.
bool file_open_binary(const char* name, binary_file& file);

// Opens a file a walk found in the open directory, without waiting on it:
// the descriptor stays non-blocking, so a file that would block fails its
// read (EAGAIN) instead. Anything but a regular file (a FIFO or device put
// in its place since the listing) is closed unread: false, with errno 0.
bool file_open_in_walk(int dir_fd, const char* name, binary_file& file);

// Reads up to n bytes at the descriptor's position: the count, 0 at the end,
// or -1 on failure.
long file_read(const binary_file& file, unsigned char* bytes, std::size_t n);

// Reads up to n bytes at an offset, leaving the read position alone (several
// threads may read one file at once): the count, 0 past the end, or -1.
long file_read_at(const binary_file& file, unsigned char* bytes, std::size_t n,
                  std::uint64_t offset);

// The first run of data of a regular file at or after offset 'from', between
// holes: [start, end). False when only a hole follows. A file system that
// cannot tell holes from data reports data up to the file's end. Leaves the
// read position anywhere (the scanner reads regular files at offsets).
bool file_data_after(const binary_file& file, std::uint64_t from, std::uint64_t& start,
                     std::uint64_t& end);

void file_close(binary_file& file);
