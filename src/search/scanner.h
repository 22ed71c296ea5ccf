// The file scanner: searches one file chunk by chunk in a read buffer, prints
// the file's header on standard output at its first hit and, unless option l
// was given, a context line on the console for every hit. What it would print
// goes out at once or is held for its turn (search/held_output.h).
#pragma once

#include "platform/files.h"
#include "search/held_output.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Searches the named file (relative to the current directory; the name is
// also what the header and messages show, after dir_prefix) in read_buffer,
// printing at once. Returns 1 when the file was read to its end, 0 when it
// could not be found, opened or read.
int search_file(const char* name);

// Writes the 78- or 79-column context line of the hit at 1-based position p
// of read_buffer to the console.
void write_context_line(std::size_t p);

// One thread's read buffer: buffer_size bytes.
struct scan_buffer {
    unsigned char* bytes = nullptr;
    std::size_t zero_from = 0;  // the bytes from here on are known to be zero
};

// The main thread's buffer: read_buffer.
scan_buffer& main_scan_buffer();

// Where a file's results go: at once (held null) or into held output.
struct hit_sink {
    held_output* held = nullptr;
    const char* prefix = "";  // the header's directory part; "" for none
    const char* name = "";
    bool header_printed = false;
};

// Opens the sink's name as it stands (a FIFO or device too); false when it
// was reported missing or failed to open.
bool scan_open_named(binary_file& file, hit_sink& sink);

// Opens a file that a walk found in the open directory. False when it was
// reported (missing, or it failed to open) or passed over without a word
// (not a regular file).
bool scan_open_in_walk(int dir_fd, binary_file& file, hit_sink& sink);

// Reads the open file to its end with read, one buffer-full at a time, and
// reports its hits; false after a failed read, which is reported. The caller
// closes the file.
bool scan_whole_file(binary_file& file, scan_buffer& buffer, hit_sink& sink);

// A regular file searched in chunks by several threads: chunk k holds the
// same bytes that the k-th read of scan_whole_file would leave in the buffer.
// True when the file is large enough for that and the target fits the chunks.
bool worth_chunking(const binary_file& file);
std::size_t chunk_count(std::uint64_t size);

enum chunk_end { chunk_more, chunk_last };

// Reads chunk k of the file with pread into the buffer and reports its hits.
// chunk_last: nothing after this chunk is part of the file (its last chunk, a
// short or failed read, which is reported).
chunk_end scan_chunk(const binary_file& file, std::size_t k, scan_buffer& buffer, hit_sink& sink);

// Writes held output out, as the search that held it would have: the header
// at most once for the sink's file.
void replay_held(const std::vector<unsigned char>& block, hit_sink& sink);
