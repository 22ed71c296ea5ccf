// The process-wide records: the search settings, the read buffer and the
// directory prefix. Written by run control before any search, read by the rest.
#pragma once

#include <cstddef>

// Field limits of this platform.
inline constexpr std::size_t max_target_bytes = 255;  // the matcher's limit
inline constexpr std::size_t max_path_chars = 4095;   // PATH_MAX less its NUL
inline constexpr std::size_t max_buffer_size = 65533;  // 0xFFFD

struct search_settings_record {
    unsigned char target[max_target_bytes + 1];  // NUL-terminated
    std::size_t pattern_length;
    bool show_finds;   // cleared by option l
    bool ignore_case;  // set by option i
    bool recurse;      // set by option d
    char filez[max_path_chars + 1];
    int threads;       // searching at once, the calling thread included
};

extern search_settings_record search_settings;

// A chunk, buffer_size bytes, is what is searched and shown at once. A
// regular file is read up to read_bytes at a time, several chunks a read, at
// offsets that are multiples of read_align (a page), into a buffer aligned
// to it: the kernel copies such reads fastest, and they stay in a
// processor's cache while they are searched.
inline constexpr std::size_t read_bytes = 256 * 1024;
inline constexpr std::size_t read_align = 4096;
// A walk's first read asks for this much, each next one for twice as much
// up to read_bytes: a walk that ends early (a hit at once with -l) faults
// in only the pages it reads into, at 2 to 5 microseconds a page here.
inline constexpr std::size_t first_read_bytes = 64 * 1024;
// The scanner's buffer, allocated by run control, read_buffer_bytes long:
// once aligned, room for a read beside the chunk that ends past it.
inline constexpr std::size_t read_buffer_bytes = read_bytes + max_buffer_size + 2 * read_align;
// What a scanner's buffer holds once aligned in its allocation.
inline constexpr std::size_t scan_buffer_bytes = read_buffer_bytes - read_align;
extern unsigned char* read_buffer;
extern std::size_t buffer_size;

// Labels the files the walker finds below its start directory; empty otherwise.
extern char dir_prefix[max_path_chars + 1];

// Puts search_settings, buffer_size and dir_prefix back to their state before
// parsing. read_buffer is left alone: whoever allocated it frees it.
void reset_settings();
