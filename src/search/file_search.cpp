#include "search/file_search.h"

#include "engine/engine.h"
#include "engine/worker_start.h"
#include "platform/file_identity.h"
#include "platform/file_table.h"
#include "platform/retry.h"
#include "run/settings.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace {

// A large file is searched in chunks from this many workers on: with one,
// the writer mostly waits for it, and one thread reading the file is as fast.
constexpr int chunking_workers = 2;

// Whether large files are shared out in chunks in this run: asked of the
// threads the run was given, alike on the writer and on the workers, before
// and after the workers start. (Where fewer could be started, the writer,
// told so by start_workers, reads a large file whole; how long a run of
// chunks is follows the workers that did start.)
bool chunks_shared()
{
    return search_settings.threads >= 1 + chunking_workers;
}
// A worker leaves a file this many chunks long to the writer, which shares
// it out in chunks; a smaller one it reads whole itself.
constexpr std::uint64_t left_to_writer_from_chunks = 64;
// Chunks a unit of a chunked file, at most.
constexpr std::size_t most_chunks_a_run = 16;

// Shortages that a worker leaves to the writer instead of reporting them.
bool shortage(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// A large file searched in chunks: its runs of chunks are a lane of units.
struct chunked_search {
    work_lane lane;
    const binary_file* file = nullptr;  // the writer's, read-only while searched
    const file_plan* plan = nullptr;    // walked by every run
    std::size_t first_chunk = 0;        // the chunks before it are searched already
    file_identity identity;
    const char* name = nullptr;  // opened again by the workers, in the directory below
    const char* path_from_start = nullptr;  // of the workers' start
    std::uint64_t serial = 0;  // which search it is, for the workers' kept file
    std::size_t chunks = 0;
    std::size_t run_length = 1;
    hit_sink* sink = nullptr;  // the writer's: where the file's results go
};

std::size_t run_end(const chunked_search& c, std::size_t run)
{
    const std::size_t end = (run + 1) * c.run_length;
    return end < c.chunks ? end : c.chunks;
}

// Where a run's walk begins: at its first chunk, or past the chunks searched
// before the file was shared out.
std::size_t run_start(const chunked_search& c, std::size_t run)
{
    const std::size_t k = run * c.run_length;
    return k > c.first_chunk ? k : c.first_chunk;
}

// Walks the plan from the walk's chunk to the end of the run, through the
// thread's descriptor of the file; chunk_last when the file needs no more.
// The sink's hits_through goes on from chunk to chunk: every hit of a chunk
// lies past those of the chunks before.
chunk_end scan_run(const chunked_search& c, chunk_walk& walk, std::size_t run, hit_sink& sink)
{
    const std::size_t end = run_end(c, run);
    const chunk_end reached = walk_chunks(walk, end, sink, &c.lane.stopping);
    return reached == chunk_more && end < c.chunks ? chunk_more : chunk_last;
}

// A worker opens the file again, by the name the writer opened it by, from
// the directory the workers started in (beneath it, never through a link,
// for a walk's file). It reads only the same file (device and inode).
bool open_again(const chunked_search& c, binary_file& file)
{
    const int start = start_for_unit();
    const int dir = c.path_from_start[0] == '\0' || start < 0
                        ? start
                        : open_directory_beneath(start, c.path_from_start);
    int fd = dir < 0 ? -1 : open_at(dir, c.name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (dir >= 0 && dir != start)
        close(dir);
    done_with_start(start);
    if (fd < 0)
        return false;
    file_identity identity;
    if (!identity_of(fd, identity) || !same_file(identity, c.identity)) {
        close(fd);
        return false;
    }
    file.fd = fd;
    file.regular = true;
    file.size = c.plan->size;  // the size and storage its hole questions go by
    file.stored = c.plan->stored;
    return true;
}

// Every chunked search gets a number of its own: a search at the address
// of an earlier one is still another search.
std::atomic<std::uint64_t> searches_made{0};

// The file a worker with a descriptor table of its own keeps open from one
// run of a chunked search to the next, so that it opens a large file once
// for all the runs it takes, not once a run; closed when it takes a run of
// another search. Sharing the process's table, nothing is kept.
struct kept_file {
    std::uint64_t serial = 0;  // 0: none
    binary_file file;
};
thread_local kept_file kept;

// The worker's descriptor of the search's file: the kept one, or opened
// again; false when it cannot be had.
bool file_for_run(const chunked_search& c, binary_file*& file)
{
    if (kept.serial == c.serial) {
        file = &kept.file;
        return true;
    }
    if (kept.serial != 0) {
        file_close(kept.file);
        kept = kept_file{};
        give_back_kept_descriptor();
    }
    if (!claim_descriptors() || !open_again(c, kept.file))
        return false;
    file = &kept.file;
    if (file_table_is_own()) {
        kept.serial = c.serial;
        keep_descriptor();  // claimed while it stays open
    }
    return true;
}

// A run's end: a file not kept is closed.
void done_with_run_file()
{
    if (kept.serial == 0 && kept.file.fd >= 0) {
        file_close(kept.file);
        kept = kept_file{};
    }
}

void step_chunk_run(work_lane& lane, std::size_t run, held_output* held)
{
    const auto& c = *static_cast<const chunked_search*>(lane.owner);
    scan_buffer* buffer = worker_scan_buffer();
    binary_file* file = nullptr;
    if (buffer == nullptr || !file_for_run(c, file)) {
        stop_unit(*held, held_resume{});
        return;
    }
    hit_sink sink;
    sink.held = held;
    const std::size_t last = run_end(c, run) - 1;
    chunk_walk walk = walk_from(*c.plan, *file, *buffer, run_start(c, run), last);
    run_unless_out_of_memory(
        *held, [&] { held->lane_ends = scan_run(c, walk, run, sink) == chunk_last; },
        [&] { return resume_at(walk.k, sink.hits_through, sink.header_printed); });
    done_with_run_file();
}

// A run of chunks on the writer, from its first chunk or from where its
// worker stopped (the hits it held are not written again).
bool write_chunk_run(work_lane& lane, std::size_t run, const held_resume& from)
{
    auto& c = *static_cast<chunked_search*>(lane.owner);
    std::size_t k = run_start(c, run);
    c.sink->hits_through = 0;
    if (!from.at_start) {
        k = from.item;
        c.sink->hits_through = from.hits_through;
    }
    chunk_walk walk = walk_from(*c.plan, *c.file, main_scan_buffer(), k, run_end(c, run) - 1);
    return scan_run(c, walk, run, *c.sink) == chunk_more;
}

void replay_chunk_run(work_lane& lane, const std::vector<held_bytes>& blocks)
{
    replay_held(blocks, *static_cast<chunked_search*>(lane.owner)->sink);
}

// Searches the open file in chunks on every thread, from chunk 'first' on;
// false when that cannot be had (the caller reads it itself): too few
// workers, no memory.
bool search_in_chunks(const file_plan& plan, binary_file& file, std::size_t first, hit_sink& sink)
{
    if (workers_here() < chunking_workers)
        return false;
    auto* c = new (std::nothrow) chunked_search;
    if (c == nullptr)
        return false;
    if (!identity_of(file.fd, c->identity)) {
        delete c;
        return false;
    }
    c->file = &file;
    c->plan = &plan;
    c->first_chunk = first;
    c->serial = searches_made.fetch_add(1) + 1;
    c->name = sink.name;
    c->path_from_start = sink.path_from_start;
    c->chunks = plan.chunks;
    // Runs long enough that taking one costs little beside searching it,
    // short enough that every thread gets several: the threads that run
    // (the workers have started), which may be fewer than were asked for.
    const std::size_t threads = static_cast<std::size_t>(worker_count() + 1);
    const std::size_t run = c->chunks / (4 * threads);
    c->run_length = run < 1 ? 1 : run > most_chunks_a_run ? most_chunks_a_run : run;
    // The runs hold this one file's output, numbered as no listing's.
    hit_sink file_sink = sink;
    file_sink.names = nullptr;
    c->sink = &file_sink;
    c->lane.owner = c;
    c->lane.step = step_chunk_run;
    c->lane.write_here = write_chunk_run;
    c->lane.replay = replay_chunk_run;
    c->lane.small_output = !search_settings.show_finds;
    offer_units(c->lane, (c->chunks + c->run_length - 1) / c->run_length, nullptr, 0);
    read_lane(c->lane);
    sink.header_printed = file_sink.header_printed;
    delete c;
    return true;
}

// Who reads a file, decided once for every path: the thread that opened
// it, whole, or the threads it is shared out to in chunks, which the writer
// starts (a worker leaves such a file to the writer; a smaller one it reads
// itself). A file a worker began (its first hits written already) the
// writer reads whole: the chunks' held output would show its header again.
enum file_reader { read_by_opener, shared_in_chunks, left_to_writer };

file_reader who_reads(const file_plan& plan, bool on_writer, const hit_sink& sink)
{
    if (!plan.worth_chunking || !chunks_shared())
        return read_by_opener;
    if (!on_writer)
        return plan.size > left_to_writer_from_chunks * buffer_size ? left_to_writer : read_by_opener;
    return sink.header_printed ? read_by_opener : shared_in_chunks;
}

bool open_file(file_origin origin, int dir_fd, binary_file& file, hit_sink& sink)
{
    return origin == origin_named ? scan_open_named(file, sink)
                                  : scan_open_in_walk(dir_fd, file, sink);
}

}  // namespace

bool search_one_file(file_origin origin, int dir_fd, hit_sink& sink)
{
    binary_file file;
    if (!open_file(origin, dir_fd, file, sink)) {
        if (errno != 0)  // errno 0: no regular file any more, as if never listed
            report_open_failure(origin == origin_named ? AT_FDCWD : dir_fd, sink, errno);
        return false;
    }
    const bool read = search_open_file(file, sink);
    file_close(file);
    return read;
}

bool search_open_file(binary_file& file, hit_sink& sink)
{
    const file_plan plan = plan_file(file);
    chunk_walk walk = walk_from(plan, file, main_scan_buffer(), 0);
    if (who_reads(plan, true, sink) == shared_in_chunks) {
        // With option l the chunks of the file's first 256 KiB may settle
        // it (a hit there, or a failed read) before any worker is started
        // for it: searching what a read or two brings in costs less than
        // starting the workers (on 15 processors, a hit in the fourth chunk
        // of a 100 MB file: 2.2 ms with the workers started after the first
        // chunk, 1.0 ms after the fourth).
        const chunk_end first =
            search_settings.show_finds ? chunk_more : walk_chunks(walk, chunks_of_first_read(), sink);
        if (first != chunk_more)
            return first != chunk_failed;
        if (search_in_chunks(plan, file, walk.k, sink))
            return true;
    }
    return walk_chunks(walk, all_chunks, sink) != chunk_failed;
}

bool search_file_ahead(int dir_fd, hit_sink& sink, scan_buffer& buffer)
{
    binary_file file;
    if (!scan_open_in_walk(dir_fd, file, sink)) {
        if (errno == 0)
            return true;
        if (shortage(errno))
            return false;
        report_open_failure(dir_fd, sink, errno);
        return true;
    }
    const file_plan plan = plan_file(file);
    const bool mine = who_reads(plan, false, sink) == read_by_opener;
    if (mine) {
        try {
            scan_by_plan(plan, file, buffer, sink);
        } catch (const std::bad_alloc&) {
            file_close(file);
            throw;
        }
    }
    file_close(file);
    return mine;
}
