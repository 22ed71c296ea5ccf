#include "search/scanner.h"

#include "platform/console.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/process.h"
#include "run/settings.h"
#include "search/matcher.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>

namespace {

constexpr unsigned char substitute_dot = 250;

// A file is searched in chunks by several threads from this many chunks on.
constexpr std::uint64_t chunked_from_chunks = 4;
// ... but not a file with holes whose data takes at most this many chunks.
constexpr std::uint64_t alone_with_holes_chunks = 64;
// A file's holes are skipped from this many chunks on.
constexpr std::uint64_t skip_holes_from_chunks = 4;

// The first byte at read_align in the bytes allocated (read_align more than
// what is used).
unsigned char* aligned_in(unsigned char* allocated)
{
    const auto at = reinterpret_cast<std::uintptr_t>(allocated);
    return allocated + (read_align - at % read_align) % read_align;
}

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
// ... and the end of a chunk that held any of them: where a search here ends
// its batch, the replay ends its own.
constexpr unsigned char entry_chunk_end = 'E';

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
    // A batch of its own, as where it is found at once: what a replay kept
    // back goes out before it.
    output_end_kept_batch();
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

// The sink's run of lines, when it is still the last entry of the piece
// being filled, right before the room opened at 'at': the hit's line joins it.
bool run_is_last(const hit_sink& sink, std::size_t at)
{
    const std::span<unsigned char> unhanded = held_unhanded(*sink.held);
    if (sink.lines_end == 0 || sink.lines_end != at || sink.lines_piece != sink.held->piece ||
        unhanded[sink.lines_at] != entry_lines)
        return false;
    return sink.lines_at + lines_head_size + read_lines_head(unhanded.data() + sink.lines_at).bytes == at;
}

// Holds the context line of n bytes, rendered straight into the held output,
// where the writer takes it from; may throw, leaving the held output as it
// was.
void hold_line(hit_sink& sink, const unsigned char* line, std::size_t n)
{
    held_output& held = *sink.held;
    const std::size_t at = held_open(held, most_held_for_a_hit);
    unsigned char* const piece = held_unhanded(held).data();
    if (run_is_last(sink, at)) {
        const std::size_t length = console_render_line(line, n, reinterpret_cast<char*>(piece + at));
        unsigned char* run = piece + sink.lines_at;
        lines_head head = read_lines_head(run);
        head.bytes += static_cast<std::uint32_t>(length);
        ++head.lines;
        std::memcpy(run + 1, &head, sizeof head);
        held_close(held, at + length);
    } else {
        unsigned char* entry = piece + at;
        char* rendered = reinterpret_cast<char*>(entry + lines_head_size);
        const std::size_t length = console_render_line(line, n, rendered);
        const lines_head head{static_cast<std::uint32_t>(length), 1};
        entry[0] = entry_lines;
        std::memcpy(entry + 1, &head, sizeof head);
        held_close(held, at + lines_head_size + length);
        sink.lines_at = at;
        sink.lines_piece = held.piece;
    }
    sink.lines_end = held_unhanded(held).size();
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

// The most bytes past a chunk's end that a context line of a hit in it shows:
// make_context_line shows the 41 bytes after a hit's first byte, which may be
// the chunk's last.
constexpr std::size_t line_reach_past_end = 41;

// Clears what a context line may show of the buffer past a short chunk
// ending at n, as far as earlier reads reached: the chunk shows zeros there.
// Only that reach, not the rest of the buffer_size: in a walk of small files
// clearing each file's whole chunk was a sixth of the run's instructions.
void clear_beyond(scan_buffer& buffer, std::size_t n)
{
    std::size_t end = buffer.zero_from < buffer.size ? buffer.zero_from : buffer.size;
    if (end > n + line_reach_past_end)
        end = n + line_reach_past_end;
    if (n < end)
        std::memset(buffer.bytes + n, 0, end - n);
    if (end >= buffer.zero_from)
        buffer.zero_from = n;  // all from n on is zero now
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
// pattern_length - 1), so an occurrence that straddles two chunks is found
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

// The chunks' geometry, the one place it is computed: a chunk ends
// buffer_size bytes after it begins (or where the file ends), and the next
// begins with its last tail_kept bytes; so chunk k of a regular file, whose
// chunks are all whole but its last, begins at k * fresh.
std::uint64_t chunk_end_from(std::uint64_t start)
{
    return start + buffer_size;
}

std::uint64_t next_chunk_start(std::uint64_t start, std::size_t n)
{
    return start + n - tail_kept(n);
}

std::uint64_t fresh_a_chunk()
{
    return buffer_size - tail_kept(buffer_size);
}

std::uint64_t chunk_start(std::size_t k)
{
    return k * fresh_a_chunk();
}

// The first chunk that holds the byte at 'offset' (whose end passes it).
std::size_t first_chunk_reaching(std::uint64_t offset)
{
    if (offset < buffer_size)
        return 0;
    return static_cast<std::size_t>((offset - buffer_size) / fresh_a_chunk() + 1);
}

constexpr std::uint64_t no_end = static_cast<std::uint64_t>(-1);

// A search skips a file's holes only for a target with a byte other than
// zero, which a hole's zeros never hold: a chunk wholly in a hole then holds
// no hit, and every other chunk is read whole, its hole's zeros too, so what
// is shown is what a read of every chunk shows. Only for a regular file that
// takes fewer bytes of storage than its size, longer than a few chunks.
bool holes_worth_skipping(const file_plan& plan)
{
    if (!plan.regular || plan.stored >= plan.size || plan.size <= skip_holes_from_chunks * buffer_size)
        return false;
    const unsigned char* target = search_settings.target;
    const unsigned char* end = target + search_settings.pattern_length;
    return std::find_if(target, end, [](unsigned char b) { return b != 0; }) != end;
}

// Whether the system tells the file's data from its holes: some file systems
// answer that no data follows offset 0 of a file whose blocks hold data, and
// such a file is read as one without holes.
bool holes_told(const binary_file& file, file_plan& plan)
{
    data_run& data = plan.first_data;
    return plan.stored == 0 || file_data_after(file, 0, data.start, data.end);
}

// Moves the walk on to the first chunk from its own on that reaches data,
// asking the system only past the run of data it found last; false when
// only holes follow. A chunk it moves to is read afresh.
bool reach_data(chunk_walk& walk)
{
    if (!walk.plan->holes_skipped)
        return true;
    data_run& data = walk.data;
    if (walk.start >= data.end && !file_data_after(*walk.file, walk.start, data.start, data.end))
        return false;
    if (data.start < chunk_end_from(walk.start))
        return true;
    walk.k = first_chunk_reaching(data.start);
    walk.start = chunk_start(walk.k);
    walk.kept = 0;
    walk.base = walk.end = walk.start / read_align * read_align;
    walk.ended = false;
    return true;
}

// Moves the window's bytes from the walk's chunk on (from read_align below
// its start) to the buffer's start: the chunk and a read after it then fit.
void slide_window(chunk_walk& walk)
{
    const std::uint64_t base = walk.start / read_align * read_align;
    if (base == walk.base)
        return;
    unsigned char* bytes = walk.buffer->bytes;
    std::memmove(bytes, bytes + (base - walk.base), static_cast<std::size_t>(walk.end - base));
    walk.base = base;
}

// Where a read of a regular file from 'from' ends: up to read_most on, at
// the first page boundary past the end of the last chunk it completes. The
// chunk after that one, which straddles the read's end, then begins within
// two pages of it, so that little is moved before the next read (the
// window's slide), and every read starts at a page.
std::uint64_t read_end_from(std::uint64_t from, std::size_t read_most)
{
    const std::uint64_t most = from + read_most;
    const std::size_t k = first_chunk_reaching(most);  // the first chunk left incomplete
    if (k == 0)
        return most;
    const std::uint64_t completed = chunk_end_from(chunk_start(k - 1));
    const std::uint64_t end = (completed + read_align - 1) / read_align * read_align;
    return end > from && end <= most ? end : most;
}

// How many bytes the next read asks for: a regular file up to read_end_from,
// several chunks a read; anything else one chunk's worth, since a pipe's
// chunk is what one read gives. Never past read_end nor the buffer's room.
std::size_t read_wanted(const chunk_walk& walk, std::uint64_t chunk_end)
{
    std::uint64_t wanted =
        (walk.plan->regular ? read_end_from(walk.end, walk.read_most) : chunk_end) - walk.end;
    if (wanted > walk.read_end - walk.end)
        wanted = walk.read_end - walk.end;
    const std::uint64_t room = walk.buffer->size - (walk.end - walk.base);
    return static_cast<std::size_t>(wanted < room ? wanted : room);
}

// The one read loop over a file's contents: reads until the window holds
// the walk's chunk whole or the file ends in it. A regular file's chunk is
// filled by as many reads as it takes (a file whose reads come back short is
// cut as a copy of it is); its reading ends at its size at opening (at a
// zero read when it reports none) or at its last chunk's end. False after a
// failed read, errno set.
bool fill_chunk(chunk_walk& walk)
{
    const file_plan& plan = *walk.plan;
    scan_buffer& buffer = *walk.buffer;
    const std::uint64_t chunk_end = chunk_end_from(walk.start);
    const bool reading = walk.end < chunk_end && !walk.ended;
    if (chunk_end - walk.base > buffer.size || (reading && buffer.size - (walk.end - walk.base) < read_bytes))
        slide_window(walk);
    while (walk.end < chunk_end && !walk.ended) {
        const std::size_t wanted = read_wanted(walk, chunk_end);
        const std::size_t at = static_cast<std::size_t>(walk.end - walk.base);
        const long got = plan.regular ? file_read_at(*walk.file, buffer.bytes + at, wanted, walk.end)
                                      : file_read(*walk.file, buffer.bytes + at, wanted);
        if (got < 0)
            return false;
        took_bytes(buffer, at, at + static_cast<std::size_t>(got));
        walk.end += static_cast<std::uint64_t>(got);
        walk.read_most = walk.read_most < read_bytes / 2 ? 2 * walk.read_most : read_bytes;
        walk.ended = got == 0 || (plan.size > 0 && walk.end >= plan.size) || walk.end >= plan.read_end;
        if (!plan.regular)
            break;
    }
    return true;
}

// Searches the walk's chunk of n bytes, zero-filled up to buffer_size when
// shorter (then it is the last bytes read); true when the file needs no
// more (option l and a hit).
bool search_walk_chunk(chunk_walk& walk, std::size_t n, hit_sink& sink)
{
    scan_buffer& buffer = *walk.buffer;
    const std::size_t at = static_cast<std::size_t>(walk.start - walk.base);
    if (n < buffer_size)
        clear_beyond(buffer, at + n);
    if (sink.held != nullptr) {
        // Held: the chunk's end is marked where it held anything, for the
        // replay to end its batch there.
        const std::uint64_t hits_before = sink.hits_through;
        const bool header_before = sink.header_printed;
        const bool last = search_chunk(buffer.bytes + at, n, walk.start, sink);
        if (sink.hits_through != hits_before || sink.header_printed != header_before)
            hold(sink, &entry_chunk_end, 1);
        return last;
    }
    // Found at once: the chunk's lines reach a terminal together, before the
    // next chunk, which may wait for a read; with them, where a worker began
    // the chunk, the lines it held, which its replay kept back. A chunk
    // before that one (a file a worker began is read again from its start)
    // shows nothing and ends no batch: it does not hold the last hit out
    // whole.
    output_batch found;
    const std::uint64_t out_through = sink.hits_through;
    const bool last = search_chunk(buffer.bytes + at, n, walk.start, sink);
    if (walk.start + n + 1 >= out_through + search_settings.pattern_length)
        output_end_kept_batch();
    return last;
}

}  // namespace

scan_buffer& main_scan_buffer()
{
    static scan_buffer buffer;
    static const unsigned char* allocated = nullptr;
    if (allocated != read_buffer) {
        // A new read buffer, zeroed by run control.
        allocated = read_buffer;
        buffer.bytes = aligned_in(read_buffer);
        buffer.size = scan_buffer_bytes;
        buffer.zero_from = 0;
    }
    return buffer;
}

scan_buffer* worker_scan_buffer()
{
    return claim_read_buffer(scan_buffer_bytes, read_align);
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

std::size_t chunk_count(std::uint64_t size)
{
    return size <= buffer_size ? 1 : first_chunk_reaching(size - 1) + 1;
}

file_plan plan_file(const binary_file& file)
{
    file_plan plan;
    plan.regular = file.regular;
    plan.size = file.regular ? file.size : 0;
    plan.stored = file.stored;
    plan.read_end = no_end;
    if (plan.size > 0) {
        plan.chunks = chunk_count(plan.size);
        plan.read_end = chunk_end_from(chunk_start(plan.chunks - 1));
    }
    plan.holes_skipped = holes_worth_skipping(plan) && holes_told(file, plan);
    // Chunks of the one-thread geometry need a buffer well above the target.
    // A file with holes and little data is searched faster by one thread
    // that skips its holes than by all reading their zeros.
    plan.worth_chunking = plan.size > chunked_from_chunks * buffer_size && buffer_size > 4 * 256 &&
                          !(plan.holes_skipped && plan.stored <= alone_with_holes_chunks * buffer_size);
    return plan;
}

chunk_walk walk_from(const file_plan& plan, const binary_file& file, scan_buffer& buffer,
                     std::size_t k, std::size_t last)
{
    chunk_walk walk;
    walk.plan = &plan;
    walk.file = &file;
    walk.buffer = &buffer;
    walk.k = k;
    walk.start = chunk_start(k);
    walk.kept = k == 0 ? 0 : tail_kept(buffer_size);
    walk.base = walk.end = walk.start / read_align * read_align;
    walk.read_end = last < plan.chunks ? chunk_end_from(chunk_start(last)) : plan.read_end;
    walk.read_most = first_read_bytes;
    walk.data = plan.first_data;  // no data lies before it: a walk from anywhere may start from it
    return walk;
}

chunk_end walk_chunks(chunk_walk& walk, std::size_t stop, hit_sink& sink,
                      const std::atomic<bool>* stopping)
{
    while (walk.k < stop) {
        if (!reach_data(walk))
            return chunk_last;
        if (walk.k >= stop)
            break;  // the rest of the run lies in a hole
        if (!fill_chunk(walk)) {
            report(sink, message_read_error, errno);
            return chunk_failed;
        }
        const std::uint64_t chunk_end = chunk_end_from(walk.start);
        const std::uint64_t end = walk.end < chunk_end ? walk.end : chunk_end;
        const std::size_t n = end > walk.start ? static_cast<std::size_t>(end - walk.start) : 0;
        if (n <= walk.kept)
            return chunk_last;  // nothing fresh: the file ended (or shrank) before it
        if (search_walk_chunk(walk, n, sink))
            return chunk_last;
        if (walk.ended && walk.end <= chunk_end)
            return chunk_last;
        walk.kept = tail_kept(n);
        walk.start = next_chunk_start(walk.start, n);
        ++walk.k;
        if (stopping != nullptr && stopping->load(std::memory_order_relaxed))
            return chunk_last;
    }
    return chunk_more;
}

bool scan_by_plan(const file_plan& plan, const binary_file& file, scan_buffer& buffer, hit_sink& sink)
{
    chunk_walk walk = walk_from(plan, file, buffer, 0);
    return walk_chunks(walk, all_chunks, sink) != chunk_failed;
}

bool scan_whole_file(const binary_file& file, scan_buffer& buffer, hit_sink& sink)
{
    return scan_by_plan(plan_file(file), file, buffer, sink);
}

void report_read_error(const char* name, int error)
{
    message(to_stderr, message_texts[message_read_error], error, name);
}

std::size_t chunks_of_first_read()
{
    const std::size_t k = first_chunk_reaching(read_bytes);  // a read of read_bytes leaves it incomplete
    return k > 0 ? k : 1;
}

namespace {

// One block's entries, each whole in it.
void replay_block(const held_bytes& block, hit_sink& direct)
{
    const unsigned char* at = block.data();
    const unsigned char* end = at + block.size();
    // A chunked file's runs all hold its one file; a walk's unit, its files
    // by number.
    auto at_item = [&](std::size_t item) {
        if (direct.names != nullptr && item != direct.item)
            sink_at_item(direct, item);
    };
    while (at < end) {
        if (*at == entry_chunk_end) {
            output_end_kept_batch();
            ++at;
            continue;
        }
        if (*at != entry_message)
            output_keep_batch();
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
}

}  // namespace

void replay_held(const std::vector<held_bytes>& blocks, hit_sink& sink)
{
    // A chunk's entries go out together at its end, as when it is searched
    // here, though they came in several blocks: the batch is kept open from
    // block to block up to the chunk's end. A message is a batch of its own.
    hit_sink direct = sink;
    direct.held = nullptr;
    for (const held_bytes& block : blocks)
        replay_block(block, direct);
    sink.item = direct.item;
    sink.name = direct.name;
    sink.header_printed = direct.header_printed;
}

bool scan_open_named(binary_file& file, hit_sink& sink)
{
    // Opening first spares the existence test for every file that opens.
    return file_open_binary(sink.name, file) && !passed_over_as_own_output(file, sink);
}
