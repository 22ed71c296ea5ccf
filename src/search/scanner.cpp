#include "search/scanner.h"

#include "platform/console.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/process.h"
#include "run/settings.h"
#include "search/matcher.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>

namespace {

constexpr unsigned char substitute_dot = 250;

// A file is searched in chunks by several threads from this many buffers on.
constexpr std::uint64_t chunked_from_buffers = 4;

struct shown_bytes {
    unsigned char of[256];
};

// What the console shows for each byte value: one load per context byte.
constexpr shown_bytes make_shown_bytes()
{
    shown_bytes shown{};
    for (int b = 0; b < 256; ++b) {
        const bool substituted = b == 0 || b == 7 || b == 8 || b == 10 || b == 13 || b == 255;
        shown.of[b] = substituted ? substitute_dot : static_cast<unsigned char>(b);
    }
    return shown;
}

constexpr shown_bytes shown = make_shown_bytes();

unsigned char filtered(unsigned char byte)
{
    return shown.of[byte];
}

// Whether the 8 bytes at p show as they are: none below 14 (every substituted
// byte but 255 is), none 255. Some that do are sent the long way too.
bool nothing_to_substitute(const unsigned char* p)
{
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    const std::uint64_t below_14 = (x - ones * 14) & ~x & highs;
    const std::uint64_t is_255 = (~x - ones) & x & highs;
    return (below_14 | is_255) == 0;
}

// The messages a search may give about its file, by number in held output.
enum file_message : unsigned char {
    message_not_found,
    message_open_error,
    message_read_error,
    message_own_output,
};

const char* const message_texts[] = {
    "\n\r File  %s not found \n",
    "\n\r  error %d opening %s \n",
    "\n\r  error %d reading %s \n",
    "\n\r File  %s is this run's output: not searched \n",
};

// Held output, entry by entry: a header (with its file's number), a run of
// consecutive hits' context lines, rendered as the console writes them (of
// the file of the header before it), a message (with its file's number).
constexpr unsigned char entry_header = 'H';
constexpr unsigned char entry_lines = 'L';
constexpr unsigned char entry_message = 'M';

// A run of context lines: its tag, then the rendered bytes' length and the
// lines, then the bytes.
struct lines_head {
    std::uint32_t bytes;
    std::uint32_t lines;
};
constexpr std::size_t lines_head_size = 1 + sizeof(lines_head);
// The most one hit adds to held output.
constexpr std::size_t most_held_for_a_hit = lines_head_size + console_line_room;
// A block is given room for its last entries at once (held_output.h).
static_assert(2 * most_held_for_a_hit <= largest_entry_bytes);

void hold(hit_sink& sink, const unsigned char* bytes, std::size_t n)
{
    held_append(*sink.held, bytes, n);
}

void hold_item(unsigned char* at, std::size_t item)
{
    const auto number = static_cast<std::uint32_t>(item);
    std::memcpy(at, &number, sizeof number);
}

std::size_t held_item(const unsigned char* at)
{
    std::uint32_t number;
    std::memcpy(&number, at, sizeof number);
    return number;
}

void print_header(const hit_sink& sink)
{
    output_batch header;
    output_stdout("\n", 1);
    std::size_t prefix = std::strlen(sink.prefix);
    if (prefix > 0) {
        message(to_stdout, "%s", sink.prefix);
        if (sink.prefix[prefix - 1] != '/')
            output_stdout("/", 1);
    }
    message(to_stdout, "%s", sink.name);
}

void report(hit_sink& sink, file_message which, int error)
{
    if (sink.held != nullptr) {
        unsigned char entry[2 + sizeof error + 4] = {entry_message, which};
        std::memcpy(entry + 2, &error, sizeof error);
        hold_item(entry + 2 + sizeof error, sink.item);
        hold(sink, entry, sizeof entry);
        return;
    }
    if (which == message_not_found || which == message_own_output)
        message(to_stderr, message_texts[which], sink.name);
    else
        message(to_stderr, message_texts[which], error, sink.name);
}

void report_header(hit_sink& sink)
{
    if (sink.header_printed)
        return;
    if (sink.held != nullptr) {
        unsigned char entry[1 + 4] = {entry_header};
        hold_item(entry + 1, sink.item);
        hold(sink, entry, sizeof entry);
    } else {
        print_header(sink);
    }
    sink.header_printed = true;
}

// Shows the context line of n bytes after its line break on standard
// output; a terminal gets it with the rest of its batch's lines.
void show_line(const unsigned char* line, std::size_t n)
{
    char rendered[console_line_room];
    const std::size_t length = console_render_line(line, n, rendered);
    output_lines(rendered, length, 1);
}

lines_head read_lines_head(const unsigned char* at)
{
    lines_head head;
    std::memcpy(&head, at + 1, sizeof head);
    return head;
}

// The sink's run of lines, when it is still the last entry of its held
// output: the hit's line joins it.
bool run_is_last(const hit_sink& sink)
{
    const std::vector<unsigned char>& filling = sink.held->filling;
    if (sink.lines_end == 0 || filling.size() != sink.lines_end || filling[sink.lines_at] != entry_lines)
        return false;
    return sink.lines_at + lines_head_size + read_lines_head(filling.data() + sink.lines_at).bytes ==
           filling.size();
}

// Holds the context line of n bytes, rendered; may throw, leaving the held
// output as it was.
void hold_line(hit_sink& sink, const unsigned char* line, std::size_t n)
{
    std::vector<unsigned char>& filling = sink.held->filling;
    unsigned char entry[lines_head_size + console_line_room];
    char* rendered = reinterpret_cast<char*>(entry + lines_head_size);
    const std::size_t length = console_render_line(line, n, rendered);
    if (run_is_last(sink)) {
        hold(sink, entry + lines_head_size, length);
        lines_head head = read_lines_head(filling.data() + sink.lines_at);
        head.bytes += static_cast<std::uint32_t>(length);
        ++head.lines;
        std::memcpy(filling.data() + sink.lines_at + 1, &head, sizeof head);
    } else {
        const lines_head head{static_cast<std::uint32_t>(length), 1};
        entry[0] = entry_lines;
        std::memcpy(entry + 1, &head, sizeof head);
        const std::size_t at = filling.size();
        hold(sink, entry, lines_head_size + length);
        sink.lines_at = at;
    }
    sink.lines_end = filling.size();
}

// The context line of the hit at 1-based position p of the buffer (the
// buffer's bytes beyond buffer_size show as its zero bytes would); returns
// its length.
std::size_t make_context_line(const unsigned char* buffer, std::size_t p, unsigned char* line)
{
    std::size_t used = 0;
    std::size_t first = 0;
    if (p < 39) {
        for (std::size_t i = 0; i < 38 - p; ++i)
            line[used++] = ' ';
    } else {
        first = p - 38;
    }
    const std::size_t end = p + 40 + (p >= 39 ? 1 : 0);
    std::size_t buffer_end = end < buffer_size ? end : buffer_size;
    if (buffer_end < first)
        buffer_end = first;
    std::size_t i = first;
    for (; i + 8 <= buffer_end; i += 8, used += 8) {
        if (nothing_to_substitute(buffer + i)) {
            std::memcpy(line + used, buffer + i, 8);
            continue;
        }
        for (std::size_t j = 0; j < 8; ++j)
            line[used + j] = filtered(buffer[i + j]);
    }
    for (; i < buffer_end; ++i)
        line[used++] = filtered(buffer[i]);
    for (i = buffer_end; i < end; ++i)
        line[used++] = substitute_dot;
    return used;
}

void report_hit(hit_sink& sink, const unsigned char* buffer, std::size_t p)
{
    report_header(sink);
    if (!search_settings.show_finds)
        return;
    if (sink.hits_to_skip > 0) {
        --sink.hits_to_skip;  // a worker's, written already
        ++sink.hits;
        return;
    }
    unsigned char line[80];
    const std::size_t n = make_context_line(buffer, p, line);
    if (sink.held == nullptr) {
        show_line(line, n);
        ++sink.hits;
        return;
    }
    hold_line(sink, line, n);  // may throw: a hit counts once it is held
    ++sink.hits;
    held_maybe_hand_over(*sink.held);
    if (sink.held->filling.empty())
        sink.lines_end = 0;  // handed over: the next line starts a run
}

// Clears the buffer from n on, as far as an earlier chunk reached.
void clear_beyond(scan_buffer& buffer, std::size_t n)
{
    std::size_t end = buffer.zero_from < buffer_size ? buffer.zero_from : buffer_size;
    if (n < end)
        std::memset(buffer.bytes + n, 0, end - n);
    buffer.zero_from = n;
}

// Reports every hit of the chunk buffer[0, n), whose first bytes may be the
// tail kept from the previous chunk; with option l only the first, and true
// then: the file needs no more. Performance-critical with show-finds of a
// common word: one matcher call and one context line per hit.
bool search_chunk(const unsigned char* buffer, std::size_t n, hit_sink& sink)
{
    const unsigned char* target = search_settings.target;
    const std::size_t m = search_settings.pattern_length;
    std::size_t offset = 0;
    for (;;) {
        std::size_t r = find_pattern(target, m, buffer + offset, n - offset);
        if (r == 0)
            return false;
        std::size_t p = offset + r;
        report_hit(sink, buffer, p);
        if (!search_settings.show_finds)
            return true;
        offset = p;
    }
}

// How many bytes of one chunk the next keeps at its start (the last
// pattern_length - 1), so an occurrence that straddles two reads is found
// once. A buffer too small for the target keeps room for a fresh byte.
std::size_t tail_kept(std::size_t n)
{
    std::size_t m = search_settings.pattern_length;
    std::size_t keep = m > 1 ? m - 1 : 0;
    if (keep > n)
        keep = n;
    if (keep >= buffer_size)
        keep = buffer_size - 1;
    return keep;
}

// Folds, zero-fills and searches the chunk of n bytes in the buffer; true
// when the file needs no more (option l and a hit).
bool search_filled(scan_buffer& buffer, std::size_t fold_from, std::size_t n, hit_sink& sink)
{
    if (search_settings.ignore_case)
        fold_upper(buffer.bytes + fold_from, n - fold_from);
    clear_beyond(buffer, n);
    if (sink.held != nullptr)
        return search_chunk(buffer.bytes, n, sink);
    // Found at once: the chunk's lines reach a terminal together, before the
    // next read, which may wait.
    output_batch found;
    return search_chunk(buffer.bytes, n, sink);
}

// Where chunk k's fresh bytes begin in the file; every chunk after the first
// starts with the last bytes of the one before.
std::uint64_t chunk_start(std::size_t k)
{
    if (k == 0)
        return 0;
    const std::uint64_t fresh = buffer_size - tail_kept(buffer_size);
    return buffer_size + (k - 1) * fresh;
}

}  // namespace

scan_buffer& main_scan_buffer()
{
    static scan_buffer buffer;
    if (buffer.bytes != read_buffer) {
        // A new read buffer: nothing is known of its bytes.
        buffer.bytes = read_buffer;
        buffer.zero_from = buffer_size;
    }
    return buffer;
}

namespace {

// Workers' read buffers, lent to a running unit and given back at its end:
// their number follows the units that run at once, not the threads.
struct pooled_buffer {
    scan_buffer buffer;
    std::size_t size = 0;
};
std::mutex buffer_pool_lock;
std::vector<pooled_buffer> buffer_pool;  // under buffer_pool_lock
thread_local pooled_buffer lent;

}  // namespace

scan_buffer* worker_scan_buffer()
{
    if (lent.buffer.bytes != nullptr)
        return &lent.buffer;
    {
        std::lock_guard<std::mutex> lock(buffer_pool_lock);
        if (!buffer_pool.empty()) {
            lent = buffer_pool.back();
            buffer_pool.pop_back();
        }
    }
    // Follows buffer_size, which only changes between runs.
    if (lent.buffer.bytes != nullptr && lent.size == buffer_size)
        return &lent.buffer;
    std::free(lent.buffer.bytes);
    lent.buffer.bytes = static_cast<unsigned char*>(std::calloc(buffer_size, 1));
    lent.buffer.zero_from = 0;
    lent.size = lent.buffer.bytes != nullptr ? buffer_size : 0;
    return lent.buffer.bytes != nullptr ? &lent.buffer : nullptr;
}

void give_back_scan_buffer()
{
    if (lent.buffer.bytes == nullptr)
        return;
    try {
        std::lock_guard<std::mutex> lock(buffer_pool_lock);
        buffer_pool.push_back(lent);
    } catch (const std::bad_alloc&) {
        std::free(lent.buffer.bytes);  // no room in the pool: not kept
    }
    lent = pooled_buffer{};
}

void sink_at_item(hit_sink& sink, std::size_t item)
{
    sink.item = item;
    sink.name = found_name(*sink.names, item);
    sink.header_printed = false;
    sink.hits = 0;
    sink.hits_to_skip = 0;
}

void report_open_failure(int dir_fd, hit_sink& sink, int error)
{
    const bool exists =
        dir_fd == AT_FDCWD ? file_exists(sink.name) : file_exists_at(dir_fd, sink.name);
    if (!exists)
        report(sink, message_not_found, 0);
    else
        report(sink, message_open_error, error);
}

// A file that is one of the run's own outputs is passed over with its
// message: read, it would grow while searched, with what the run writes.
bool passed_over_as_own_output(binary_file& file, hit_sink& sink)
{
    if (!file.own_output)
        return false;
    file_close(file);
    report(sink, message_own_output, 0);
    errno = 0;
    return true;
}

bool scan_open_in_walk(int dir_fd, binary_file& file, hit_sink& sink)
{
    return file_open_in_walk(dir_fd, sink.name, file) && !passed_over_as_own_output(file, sink);
}

namespace {

// The writer searches a large file in place, in a mapping of this many
// chunks at a time (32 MiB of full ones): no copy of its bytes, which costs
// as much as the search of an absent target. The one mapping is the
// writer's; workers read, within their budget.
constexpr std::size_t chunks_a_view = 512;
// The pages searched are given back every so many chunks (4 MiB of full
// ones), so the file's pages the process holds stay few.
constexpr std::size_t chunks_a_release = 64;

bool searched_in_place(const binary_file& file, const scan_buffer& buffer)
{
    // Folding needs a copy to fold. A view takes address space that a low
    // limit on it may need for other things: then the file is read.
    return buffer.bytes == read_buffer && file.regular && !search_settings.ignore_case &&
           buffer_size > 4 * 256 && file.size > chunked_from_buffers * buffer_size &&
           address_space_left() / 4 > chunks_a_view * buffer_size;
}

// The chunks of a view searched in place, each buffer_size bytes long and
// wholly in the view: what the guarded step works on and leaves behind.
struct in_place_run {
    const file_view* view = nullptr;
    std::uint64_t view_offset = 0;  // where the view starts in the file
    std::size_t end = 0;            // the chunk after the view's last
    hit_sink* sink = nullptr;
    std::size_t k = 0;            // the chunk being searched
    std::size_t hits_before = 0;  // the sink's hits before chunk k
    bool settled = false;         // option l and a hit
};

std::uint64_t chunk_offset(std::size_t k)
{
    return chunk_start(k) - (k == 0 ? 0 : tail_kept(buffer_size));
}

// The guarded step: may end at any byte of the view, when the file has been
// cut shorter; then chunk k is to be read and searched again, the hits of it
// written already skipped.
void search_in_place(void* argument)
{
    auto& run = *static_cast<in_place_run*>(argument);
    for (std::size_t searched = 0; run.k < run.end; ++searched) {
        run.hits_before = run.sink->hits;
        // Stored before the chunk's first byte is read, for a fault to find.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const std::size_t at = static_cast<std::size_t>(chunk_offset(run.k) - run.view_offset);
        if (search_chunk(run.view->bytes + at, buffer_size, *run.sink)) {
            run.settled = true;
            return;
        }
        ++run.k;
        if (searched % chunks_a_release == chunks_a_release - 1)
            file_view_release(*run.view, at);
    }
}

enum in_place_end { reads_go_on, file_settled, read_failed };

// The chunks of the file that its size at opening holds whole, searched in
// place. When reads are to go on, the file's read position is at the first
// fresh byte of the next chunk and the buffer holds its first 'kept' bytes,
// the tail of the chunk before. A mapping refused, or a file cut shorter,
// leaves the rest to reads: they see what the file holds now.
in_place_end scan_in_place(binary_file& file, scan_buffer& buffer, hit_sink& sink, std::size_t& kept)
{
    const std::size_t fresh = buffer_size - tail_kept(buffer_size);
    const std::size_t whole = static_cast<std::size_t>(1 + (file.size - buffer_size) / fresh);
    file_view view;
    in_place_run run;
    run.view = &view;
    run.sink = &sink;
    while (run.k < whole) {
        const std::size_t first = run.k;
        run.end = whole - first < chunks_a_view ? whole : first + chunks_a_view;
        run.view_offset = chunk_offset(first);
        if (!file_view_map(file, run.view_offset, buffer_size + (run.end - first - 1) * fresh, view))
            break;
        bool searched;
        try {
            searched = file_views_guarded(search_in_place, &run);
        } catch (...) {
            file_view_unmap(view);  // held output out of memory
            throw;
        }
        if (!searched) {
            // Chunk k again, by reads: its hits counted so far are not shown again.
            sink.hits_to_skip += sink.hits - run.hits_before;
            sink.hits = run.hits_before;
            break;
        }
        if (run.settled) {
            file_view_unmap(view);
            return file_settled;
        }
    }
    file_view_unmap(view);
    kept = run.k == 0 ? 0 : tail_kept(buffer_size);
    const std::uint64_t from = chunk_start(run.k);
    long got = file_read_at(file, buffer.bytes, kept, from - kept);
    if (got < 0 || !file_seek(file, from)) {
        report(sink, message_read_error, errno);
        return read_failed;
    }
    if (static_cast<std::size_t>(got) < kept)
        file.position = file.size;  // cut shorter than that: nothing fresh to read
    return reads_go_on;
}

}  // namespace

bool scan_whole_file(binary_file& file, scan_buffer& buffer, hit_sink& sink)
{
    std::size_t kept = 0;
    if (searched_in_place(file, buffer)) {
        const in_place_end end = scan_in_place(file, buffer, sink, kept);
        if (end != reads_go_on)
            return end == file_settled;
    }
    while (!file_at_end(file)) {
        long got = file_read(file, buffer.bytes + kept, buffer_size - kept);
        if (got < 0) {
            report(sink, message_read_error, errno);
            return false;
        }
        if (got == 0)
            break;
        std::size_t n = kept + static_cast<std::size_t>(got);
        if (search_filled(buffer, kept, n, sink))
            return true;
        kept = tail_kept(n);
        std::memmove(buffer.bytes, buffer.bytes + n - kept, kept);
    }
    return true;
}

bool worth_chunking(const binary_file& file)
{
    // Chunks of the one-thread geometry need a buffer well above the target.
    return file.regular && buffer_size > 4 * 256 &&
           file.size > chunked_from_buffers * buffer_size;
}

std::size_t chunk_count(std::uint64_t size)
{
    if (size <= buffer_size)
        return 1;
    const std::uint64_t fresh = buffer_size - tail_kept(buffer_size);
    return static_cast<std::size_t>(1 + (size - buffer_size + fresh - 1) / fresh);
}

chunk_end scan_chunk(const binary_file& file, std::size_t k, scan_buffer& buffer, hit_sink& sink)
{
    const std::size_t keep = k == 0 ? 0 : tail_kept(buffer_size);
    const std::uint64_t start = chunk_start(k);
    long got = file_read_at(file, buffer.bytes, buffer_size, start - keep);
    if (got < 0) {
        report(sink, message_read_error, errno);
        return chunk_last;
    }
    const std::size_t n = static_cast<std::size_t>(got);
    if (n <= keep)
        return chunk_last;  // the file has shrunk: nothing fresh to read
    if (search_filled(buffer, 0, n, sink))
        return chunk_last;
    const bool short_read = n < buffer_size;
    if (short_read || start + (n - keep) >= file.size)
        return chunk_last;
    return chunk_more;
}

void replay_held(const std::vector<unsigned char>& block, hit_sink& sink)
{
    const unsigned char* at = block.data();
    const unsigned char* end = at + block.size();
    // Found at once, as far as a terminal can tell: the block goes out
    // together.
    output_batch found;
    hit_sink direct = sink;
    direct.held = nullptr;
    // A chunked file's runs all hold its one file; a walk's unit, its files
    // by number.
    auto at_item = [&](std::size_t item) {
        if (direct.names != nullptr && item != direct.item)
            sink_at_item(direct, item);
    };
    while (at < end) {
        if (*at == entry_lines) {
            const lines_head head = read_lines_head(at);
            output_lines(reinterpret_cast<const char*>(at + lines_head_size), head.bytes, head.lines);
            direct.hits += head.lines;
            at += lines_head_size + head.bytes;
        } else if (*at == entry_header) {
            at_item(held_item(at + 1));
            report_header(direct);
            at += 1 + 4;
        } else {
            int error;
            std::memcpy(&error, at + 2, sizeof error);
            at_item(held_item(at + 2 + sizeof error));
            report(direct, static_cast<file_message>(at[1]), error);
            at += 2 + sizeof error + 4;
        }
    }
    sink.item = direct.item;
    sink.name = direct.name;
    sink.header_printed = direct.header_printed;
    sink.hits = direct.hits;
}

bool scan_open_named(binary_file& file, hit_sink& sink)
{
    // Opening first spares the existence test for every file that opens.
    return file_open_binary(sink.name, file) && !passed_over_as_own_output(file, sink);
}
