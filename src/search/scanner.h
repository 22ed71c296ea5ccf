// The file scanner: searches one file chunk by chunk in a read buffer, prints
// the file's header on standard output at its first hit and, unless option l
// was given, a context line on the console for every hit. With option l the
// search of a file ends at its first hit. What it would print goes out at
// once or is held for its turn (engine/held_output.h).
#pragma once

#include "engine/held_output.h"
#include "engine/ledger.h"
#include "platform/directory.h"
#include "platform/files.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// One thread's read buffer: a window of the file it reads, aligned to
// read_align, with room for a read of read_bytes beside the chunk that ends
// past it (read_buffer_bytes less the alignment).
using scan_buffer = chunk_buffer;

// The writer's buffer: read_buffer, aligned.
scan_buffer& main_scan_buffer();
// A worker's buffer, claimed from the ledger for the unit it runs (the
// engine gives it back at the step's end); null when no memory.
scan_buffer* worker_scan_buffer();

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
    // Where the held output's last run of context lines begins, in which of
    // its pieces, and the piece's size after it (0: none yet); a hit's line
    // joins the run while nothing came after it.
    std::size_t lines_at = 0;
    std::size_t lines_piece = 0;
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

// The run of data of a file a walk last found, between holes, so that most
// chunks need no question to the system.
struct data_run {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // 0: none found yet
};

// A file's plan, made once when it is opened and walked by every thread
// that reads it: where it is cut into chunks (chunk k holds bytes
// [k * fresh, k * fresh + buffer_size), each after the first starting with
// the last pattern_length - 1 bytes of the one before), which of them may be
// passed over (those wholly in a hole) and where its reading ends. A file
// that is not regular is cut where its reads end: each read is a chunk.
struct file_plan {
    bool regular = false;
    std::uint64_t size = 0;    // at opening; 0 for a regular file also when unknown (/proc)
    std::uint64_t stored = 0;  // bytes of storage, fewer than size with holes
    std::size_t chunks = 0;    // a regular file's of a known size
    std::uint64_t read_end = 0;  // the end of its last chunk: no read goes past it
    bool holes_skipped = false;
    data_run first_data;  // where holes are skipped: the first run of data, as the plan found it
    // Large enough to be shared out in chunks, the target well within one.
    bool worth_chunking = false;
};

// Makes the plan of an open file (asking the system where its data begins
// when it has holes).
file_plan plan_file(const binary_file& file);
std::size_t chunk_count(std::uint64_t size);

// One thread's walk of a plan, chunk by chunk, through its own descriptor
// of the file and its own buffer, holding the bytes read as a window of the
// file: bytes [base, end) of the file at the buffer's start.
struct chunk_walk {
    const file_plan* plan = nullptr;
    const binary_file* file = nullptr;
    scan_buffer* buffer = nullptr;
    std::size_t k = 0;         // the next chunk to search
    std::uint64_t start = 0;   // where it begins
    std::size_t kept = 0;      // how many of its first bytes the chunk before searched
    std::uint64_t base = 0;
    std::uint64_t end = 0;
    std::uint64_t read_end = 0;  // no read past it: the plan's, or the end of a run
    std::size_t read_most = 0;  // the next read's, at most
    bool ended = false;          // nothing more to read: the file ended at 'end'
    data_run data;
};

enum chunk_end { chunk_more, chunk_last, chunk_failed };

// Every chunk to the file's end, as a walk's 'last' or 'stop'.
inline constexpr std::size_t all_chunks = static_cast<std::size_t>(-1);

// The chunks a read of read_bytes from a regular file's start holds whole,
// at least one (with option l they are searched before the file is shared
// out).
std::size_t chunks_of_first_read();

// A walk of the plan from chunk k, reading nothing past chunk 'last'
// (every chunk to the file's end by default).
chunk_walk walk_from(const file_plan& plan, const binary_file& file, scan_buffer& buffer,
                     std::size_t k, std::size_t last = all_chunks);

// Searches the walk's chunks, up to chunk 'stop' (not included), and reports
// their hits: chunk_more when it reached 'stop', chunk_last when nothing
// more of the file is to be searched (its last chunk, or with option l a
// hit), chunk_failed after a failed read, which is reported. Chunks wholly in
// a hole are passed over; stopping, when given and set, ends it after a
// chunk (chunk_last). walk.k is the chunk being searched when a hit's
// output throws (bad_alloc), the next one on return.
chunk_end walk_chunks(chunk_walk& walk, std::size_t stop, hit_sink& sink,
                      const std::atomic<bool>* stopping = nullptr);

// The whole file walked from its first chunk on, as one thread reads it:
// false after a failed read, which is reported. The caller closes the file.
// scan_by_plan: the same by a plan made already.
bool scan_whole_file(const binary_file& file, scan_buffer& buffer, hit_sink& sink);
bool scan_by_plan(const file_plan& plan, const binary_file& file, scan_buffer& buffer, hit_sink& sink);

// The report of a failed read of a file or directory, by the name shown.
void report_read_error(const char* name, int error);

// Writes blocks of held output taken together out, as the search that held
// them would have: the header at most once for each file of the sink, a
// chunk's lines at the chunk's end (a batch kept open from block to block),
// a message as a batch of its own.
void replay_held(const std::vector<held_bytes>& blocks, hit_sink& sink);
