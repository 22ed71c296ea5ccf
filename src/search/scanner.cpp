#include "search/scanner.h"

#include "platform/console.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/process.h"
#include "run/settings.h"
#include "search/matcher.h"

#include <algorithm>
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
// ... but not a file with holes whose data takes at most this many buffers.
constexpr std::uint64_t alone_with_holes_buffers = 64;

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

// The hit at 1-based position p of the buffer, whose first byte is byte
// 'from' of the file.
void report_hit(hit_sink& sink, const unsigned char* buffer, std::size_t p, std::uint64_t from)
{
    report_header(sink);
    if (!search_settings.show_finds)
        return;
    const std::uint64_t place = from + p;
    if (place <= sink.hits_through)
        return;  // out already
    unsigned char line[80];
    const std::size_t n = make_context_line(buffer, p, line);
    if (sink.held == nullptr) {
        show_line(line, n);
        sink.hits_through = place;
        return;
    }
    hold_line(sink, line, n);  // may throw: a hit is out once it is held
    sink.hits_through = place;
    held_maybe_hand_over(*sink.held);
    if (sink.held->filling.empty())
        sink.lines_end = 0;  // handed over: the next line starts a run
}

// The buffer's bytes: its chunks of the current buffer_size.
std::size_t buffer_bytes(const scan_buffer& buffer)
{
    return buffer.chunks * buffer_size;
}

// Notes that bytes [from, n) of the buffer were read, and folds them under
// option i: each byte is folded once, however many chunks it belongs to.
void took_bytes(scan_buffer& buffer, std::size_t from, std::size_t n)
{
    if (search_settings.ignore_case)
        fold_upper(buffer.bytes + from, n - from);
    if (n > buffer.zero_from)
        buffer.zero_from = n;
}

// Clears the buffer from n on, as far as earlier reads reached: a short
// chunk ending at n shows zeros up to its buffer_size.
void clear_beyond(scan_buffer& buffer, std::size_t n)
{
    const std::size_t end = buffer.zero_from < buffer_bytes(buffer) ? buffer.zero_from : buffer_bytes(buffer);
    if (n < end)
        std::memset(buffer.bytes + n, 0, end - n);
    buffer.zero_from = n;
}

// Reports every hit of the chunk buffer[0, n), byte 'from' of the file on,
// whose first bytes may be the tail kept from the previous chunk; with
// option l only the first, and true then: the file needs no more.
// Performance-critical with show-finds of a common word: one matcher call
// and one context line per hit.
bool search_chunk(const unsigned char* buffer, std::size_t n, std::uint64_t from, hit_sink& sink)
{
    const unsigned char* target = search_settings.target;
    const std::size_t m = search_settings.pattern_length;
    std::size_t offset = 0;
    for (;;) {
        std::size_t r = find_pattern(target, m, buffer + offset, n - offset);
        if (r == 0)
            return false;
        std::size_t p = offset + r;
        report_hit(sink, buffer, p, from);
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

// Searches the chunk of n bytes at byte 'at' of the buffer, zero-filled up
// to buffer_size when shorter (then it is the last bytes read), the buffer's
// first byte being byte 'from' of the file; true when the file needs no more
// (option l and a hit).
bool search_filled(scan_buffer& buffer, std::size_t at, std::size_t n, std::uint64_t from,
                   hit_sink& sink)
{
    if (n < buffer_size)
        clear_beyond(buffer, at + n);
    if (sink.held != nullptr)
        return search_chunk(buffer.bytes + at, n, from + at, sink);
    // Found at once: the chunk's lines reach a terminal together, before the
    // next chunk, which may wait for a read.
    output_batch found;
    return search_chunk(buffer.bytes + at, n, from + at, sink);
}

// Searches the chunks of the n bytes read into the buffer, byte 'from' of
// the file on, whose first 'kept' were the last chunk's tail: each chunk
// after the first starts with the last bytes of the full one before it, and
// the last may be short. Leaves the last chunk's tail at the buffer's start
// and its length in kept; true when the file needs no more.
bool search_read(scan_buffer& buffer, std::size_t n, std::uint64_t from, hit_sink& sink,
                 std::size_t& kept)
{
    const std::size_t fresh = buffer_size - tail_kept(buffer_size);
    for (std::size_t at = 0;; at += fresh) {
        const std::size_t length = n - at < buffer_size ? n - at : buffer_size;
        if (search_filled(buffer, at, length, from, sink))
            return true;
        if (length < buffer_size || at + length == n) {
            kept = tail_kept(length);
            break;
        }
    }
    std::memmove(buffer.bytes, buffer.bytes + n - kept, kept);
    return false;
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
        buffer.chunks = chunks_a_read;
        buffer.zero_from = buffer_bytes(buffer);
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
    lent.buffer.chunks = 1;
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
    sink.hits_through = 0;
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

// How many bytes the next read asks for after the kept ones. A regular file
// is read as many chunks at a time as the buffer holds, each chunk in its
// place (chunk k from byte k * fresh), up to the end of the chunk that holds
// its last byte at opening, as the chunked search reads it. Anything else, and a file that
// reports a size of 0, one chunk at a time: its chunks are what each read
// gives.
std::size_t read_request(const binary_file& file, const scan_buffer& buffer, std::size_t kept)
{
    if (!file.regular || file.size == 0)
        return buffer_size - kept;
    // Whole chunks: the last one read ends where the buffer's last ends.
    const std::size_t keep = tail_kept(buffer_size);
    const std::uint64_t fresh = buffer_size - keep;
    const std::uint64_t last_end = (chunk_count(file.size) - 1) * fresh + buffer_size;
    const std::uint64_t room = keep + buffer.chunks * fresh - kept;
    const std::uint64_t left = last_end > file.position ? last_end - file.position : 0;
    return static_cast<std::size_t>(left < room ? left : room);
}

// Whether a search skips the file's holes: a regular file that takes fewer
// bytes of storage than its size, longer than one of the writer's reads, and
// a target with a byte other than zero, which a hole's zeros never hold. A chunk wholly in a
// hole then holds no hit, and every other chunk is read whole, its hole's
// zeros too, so what is shown is what a read of every chunk shows.
bool holes_skipped(const binary_file& file)
{
    if (!file.regular || file.stored >= file.size || file.size <= chunks_a_read * buffer_size)
        return false;
    const unsigned char* target = search_settings.target;
    const unsigned char* end = target + search_settings.pattern_length;
    return std::find_if(target, end, [](unsigned char b) { return b != 0; }) != end;
}

enum data_ahead { data_next, holes_only, seek_failed };

// Before the read of the chunk that starts 'kept' bytes before the read
// position: when the chunk lies wholly in a hole, moves on to the first chunk
// that reaches the data after it, which is read afresh. data_end: where the
// data last found ends; the chunks before it are read as they come.
data_ahead reach_data(binary_file& file, std::size_t& kept, std::uint64_t& data_end)
{
    std::uint64_t next = file.position - kept;
    if (next < data_end)
        return data_next;
    std::uint64_t start;
    if (!file_data_after(file, next, start, data_end))
        return holes_only;
    if (start >= next + buffer_size) {
        const std::uint64_t fresh = buffer_size - tail_kept(buffer_size);
        next = ((start - buffer_size) / fresh + 1) * fresh;
        kept = 0;
    }
    return file_seek(file, next + kept) ? data_next : seek_failed;
}

}  // namespace

bool scan_whole_file(binary_file& file, scan_buffer& buffer, hit_sink& sink)
{
    const bool skipping = holes_skipped(file);
    std::uint64_t data_end = 0;
    std::size_t kept = 0;
    while (!file_at_end(file)) {
        const data_ahead ahead = skipping ? reach_data(file, kept, data_end) : data_next;
        if (ahead == holes_only)
            break;
        if (ahead == seek_failed) {
            report(sink, message_read_error, errno);
            return false;
        }
        const std::size_t wanted = read_request(file, buffer, kept);
        if (wanted == 0)
            break;
        long got = file_read(file, buffer.bytes + kept, wanted);
        if (got < 0) {
            report(sink, message_read_error, errno);
            return false;
        }
        if (got == 0)
            break;
        const std::size_t n = kept + static_cast<std::size_t>(got);
        took_bytes(buffer, kept, n);
        if (search_read(buffer, n, file.position - n, sink, kept))
            return true;
    }
    return true;
}

bool worth_chunking(const binary_file& file)
{
    // Chunks of the one-thread geometry need a buffer well above the target.
    // A file with holes and little data is searched faster by one thread
    // that skips its holes than by all reading their zeros.
    return file.regular && buffer_size > 4 * 256 &&
           file.size > chunked_from_buffers * buffer_size &&
           !(holes_skipped(file) && file.stored <= alone_with_holes_buffers * buffer_size);
}

std::size_t chunk_count(std::uint64_t size)
{
    if (size <= buffer_size)
        return 1;
    const std::uint64_t fresh = buffer_size - tail_kept(buffer_size);
    return static_cast<std::size_t>(1 + (size - buffer_size + fresh - 1) / fresh);
}

chunk_data data_of_chunk(const binary_file& file, std::size_t k, data_seen& seen)
{
    if (!holes_skipped(file))
        return chunk_holds_data;
    const std::uint64_t fresh = buffer_size - tail_kept(buffer_size);
    const std::uint64_t from = k * fresh;  // chunk k's first byte, its kept tail's
    if (from >= seen.end && !file_data_after(file, from, seen.start, seen.end))
        return only_holes_on;
    return seen.start < from + buffer_size ? chunk_holds_data : chunk_in_hole;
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
    took_bytes(buffer, 0, n);
    if (search_filled(buffer, 0, n, start - keep, sink))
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
}

bool scan_open_named(binary_file& file, hit_sink& sink)
{
    // Opening first spares the existence test for every file that opens.
    return file_open_binary(sink.name, file) && !passed_over_as_own_output(file, sink);
}
