// The file scanner: searches one file chunk by chunk in a read buffer, prints
// the file's header on standard output at its first hit and, unless option l
// was given, a context line on the console for every hit. With option l the
// search of a file ends at its first hit. What it would print goes out at
// once or is held for its turn (engine/held_output.h).
#pragma once

#include "engine/held_output.h"
#include "platform/directory.h"
#include "platform/files.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// One thread's read buffer: 'chunks' chunks of buffer_size bytes, as many as
// one read of a regular file fills.
struct scan_buffer {
    unsigned char* bytes = nullptr;
    std::size_t chunks = 1;
    std::size_t zero_from = 0;  // the bytes from here on are known to be zero
};

// The writer's buffer: read_buffer, chunks_a_read chunks.
scan_buffer& main_scan_buffer();
// A worker's buffer, one chunk: the files a worker reads whole are mostly
// small, and a buffer of several would add to every thread's memory. Lent
// to the unit it runs until given back at the unit's end; null when no
// memory.
scan_buffer* worker_scan_buffer();
void give_back_scan_buffer();

// Where a file's results go: at once (held null) or into held output. A
// unit of a walk holds the output of several files, each by its number in
// the directory's listing ('names').
struct hit_sink {
    held_output* held = nullptr;
    const char* prefix = "";  // the header's directory part; "" for none
    const char* name = "";
    // Where the name is found from the directory the workers started in:
    // "" for a named file, the directory's path below it for a walk's file.
    const char* path_from_start = "";
    const find_record* names = nullptr;  // the listing whose file 'item' is
    std::size_t item = static_cast<std::size_t>(-1);  // none yet
    bool header_printed = false;
    // The current file's hits out already (held or written, here or by a
    // worker before the writer went on): those at or before this place in
    // the file (1-based; 0: none). A hit is shown only past it.
    std::uint64_t hits_through = 0;
    // Where the held output's last run of context lines begins, and the
    // held output's size after it (0: none yet); a hit's line joins the run
    // while nothing came after it.
    std::size_t lines_at = 0;
    std::size_t lines_end = 0;
};

// Makes the sink's current file the listing's file number item.
void sink_at_item(hit_sink& sink, std::size_t item);

// Opening a file. A failed open leaves errno set and reports nothing: the
// caller decides (report_open_failure), since a worker short of descriptors
// leaves the file to the writer instead. A file that is one of the run's own
// outputs is not searched: false with errno 0, its message given to the sink.
// Named: the sink's name as it stands (a FIFO or device too).
bool scan_open_named(binary_file& file, hit_sink& sink);
// In a walk: in the open directory, non-blocking, regular files only; false
// with errno 0 for what is no regular file any more (passed over silently).
bool scan_open_in_walk(int dir_fd, binary_file& file, hit_sink& sink);
// The report of a failed open: "not found" or the error, as the name is
// there (dir_fd: AT_FDCWD for a named file) or not.
void report_open_failure(int dir_fd, hit_sink& sink, int error);

// Reads the open file to its end with read and reports its hits; false after
// a failed read, which is reported. The caller closes the file. A regular
// file is read as many chunks at a time as the buffer holds, the same chunks
// as one at a time; one cut shorter meanwhile ends where its reads end.
bool scan_whole_file(binary_file& file, scan_buffer& buffer, hit_sink& sink);

// A regular file searched in chunks by several threads: chunk k holds the
// same bytes that the k-th read of scan_whole_file would leave in the buffer.
// True when the file is large enough for that and the target fits the chunks.
bool worth_chunking(const binary_file& file);
std::size_t chunk_count(std::uint64_t size);

enum chunk_end { chunk_more, chunk_last };

// The run of data a chunked search last found in its file, between holes,
// so that most chunks need no question to the system.
struct data_seen {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // 0: none found yet
};

enum chunk_data { chunk_holds_data, chunk_in_hole, only_holes_on };

// Whether chunk k reaches data, lies wholly in a hole (so holds no hit) or
// only holes follow from it on, for a file whose holes a search skips
// (fewer blocks than its size, a target with a byte other than zero); in
// any other file a chunk holds data.
chunk_data data_of_chunk(const binary_file& file, std::size_t k, data_seen& seen);

// Reads chunk k of the file with pread into the buffer and reports its hits.
// chunk_last: nothing after this chunk is to be searched (its last chunk, a
// short or failed read, which is reported, or with option l a hit).
chunk_end scan_chunk(const binary_file& file, std::size_t k, scan_buffer& buffer, hit_sink& sink);

// Writes held output out, as the search that held it would have: the header
// at most once for each file of the sink.
void replay_held(const std::vector<unsigned char>& block, hit_sink& sink);
