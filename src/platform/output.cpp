#include "platform/output.h"

#include "platform/retry.h"
#include "platform/write_all.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t block_bytes = 64 * 1024;

// One stream's bytes on their way out.
struct stream_buffer {
    explicit stream_buffer(int standard_fd) : fd(standard_fd) {}
    int fd;
    // A person watches: whole lines at each batch's end (the console on a
    // terminal; standard output on one, or wherever it goes while the
    // console is one). Otherwise full blocks.
    bool watched = false;
    std::size_t used = 0;
    // What is held carries results (context lines, the console's painting,
    // standard output's bytes), not messages alone: a message that cannot
    // be written is lost, as there is nowhere left to report it.
    bool results = false;
    char bytes[block_bytes];
};

struct room {
    // Standard output and standard error, as found at start (or stood in
    // for by a test): what each is and what it reaches.
    standard_stream streams[2];
    // Standard output's own bytes, apart from the console.
    stream_buffer out{1};
    // The console's, standard error's: both streams' when joined.
    stream_buffer console{2};
    // Standard output and the console reach one destination: one buffer.
    bool joined = false;
    // The console, no terminal, could not be written: it drops every byte.
    bool console_failed = false;
    // A message was handed over in the open batch: it goes out at its end.
    bool message_due = false;
    int batches = 0;  // open batches
    // A batch a replay of held output keeps open from one block to the next
    // (counted in batches).
    bool batch_kept = false;
    // How a context line starts apart from standard output (the console's
    // word), and how it starts as decided.
    char row_start[3] = {};
    std::size_t row_start_length = 0;
    char line_start[3] = {};
    std::size_t line_start_length = 0;
    // How a context line ends: a line feed in plain mode apart from standard
    // output, which carries the line breaks then, so that a file or pipe of
    // the console's own holds one context line a line; nothing elsewhere.
    std::size_t line_end_length = 0;
    // What gives the console's terminal its modes back at the end.
    char owed[16] = {};
    std::size_t owed_length = 0;
};

room the;

// Standard output is a terminal: its failure is standard output's even
// when it shares the console's buffer.
bool out_terminal() { return the.streams[to_stdout].terminal; }
// The console is a terminal: a failed write loses bytes, not results.
bool console_tty() { return the.streams[to_stderr].terminal; }

// Decided whenever either side changes: the streams share one buffer where
// they reach one destination (standard output on the console's terminal, or
// the console's file or pipe in plain mode).
void decide_sharing()
{
    the.joined = same_destination(the.streams[to_stdout], the.streams[to_stderr]);
    if (the.joined) {
        the.line_start[0] = '\n';
        the.line_start_length = 1;
    } else {
        std::memcpy(the.line_start, the.row_start, sizeof the.row_start);
        the.line_start_length = the.row_start_length;
    }
    the.line_end_length = !console_tty() && !the.joined ? 1 : 0;
    // Where a person watches the console, standard output's pipe or file
    // gets its bytes as the terminal does, so a reader such as head sees
    // its lines at once and, gone, ends the run within a batch.
    the.out.watched = out_terminal() || console_tty();
    the.console.watched = console_tty();
}

// The console, no terminal, has failed: the run ends (end_process says how).
void end_if_console_failed()
{
    if (the.console_failed)
        end_process(status_write_failed);
}

[[noreturn]] void fail_output(int error)
{
    the.out.used = 0;
    if (error != EPIPE) {
        // As a message is written: the console's bytes first.
        output_flush_console();
        static const char text[] = "tirk: error writing standard output: ";
        write_all(2, text, sizeof text - 1);
        const char* reason = std::strerror(error);
        write_all(2, reason, std::strlen(reason));
        write_all(2, "\n", 1);
    }
    end_process(status_write_failed);
}

void write_console_buffer();

// Bytes written as they stand, the buffer's or too many for it: the an at
// a, then the bn at b, in one write. Standard output's failure ends the run.
// The console's is standard output's where the two share its terminal; a
// terminal alone loses the bytes; without a terminal the console carried
// results, unless these were messages only: it drops every byte from then
// on, and the run ends at the next hand-over.
void write_straight(stream_buffer& buffer, const char* a, std::size_t an, bool results,
                    const char* b = nullptr, std::size_t bn = 0)
{
    if (&buffer == &the.out) {
        // On a screen shared through two descriptors, the console's bytes
        // first.
        if (console_tty())
            write_console_buffer();
        end_if_console_failed();
        if (const int error = write_all_two(buffer.fd, a, an, b, bn); error != 0)
            fail_output(error);
        return;
    }
    if (the.console_failed)
        return;
    const int error = write_all_two(buffer.fd, a, an, b, bn);
    if (error == 0 || (console_tty() && !the.joined))
        return;
    if (the.joined && out_terminal())
        fail_output(error);
    if (results)
        the.console_failed = true;
}

void write_console_buffer()
{
    const std::size_t n = the.console.used;
    const bool results = the.console.results;
    the.console.used = 0;
    the.console.results = false;
    if (n > 0)
        write_straight(the.console, the.console.bytes, n, results);
}

void write_out_buffer()
{
    const std::size_t n = the.out.used;
    the.out.used = 0;
    if (n > 0)
        write_straight(the.out, the.out.bytes, n, true);
}

void write_buffer(stream_buffer& buffer)
{
    if (&buffer == &the.console)
        write_console_buffer();
    else
        write_out_buffer();
}

// A watched buffer takes whole pieces: what does not fit follows the bytes
// held in a write of its own.
void append_watched(stream_buffer& buffer, const char* bytes, std::size_t n)
{
    if (buffer.used + n > sizeof buffer.bytes)
        write_buffer(buffer);
    if (n > sizeof buffer.bytes) {
        write_straight(buffer, bytes, n, true);
        return;
    }
    std::memcpy(buffer.bytes + buffer.used, bytes, n);
    buffer.used += n;
}

// Nobody watches: full blocks of exactly block_bytes, the same whoever
// handed the bytes over and in what pieces. A block is the bytes held and
// the first of the new ones, written together from where they lie, so a
// large piece is not copied first.
void append_blocks(stream_buffer& buffer, const char* bytes, std::size_t n, bool results)
{
    while (buffer.used + n >= block_bytes) {
        if (&buffer == &the.console && the.console_failed)
            return;
        const std::size_t take = block_bytes - buffer.used;
        const std::size_t held = buffer.used;
        buffer.used = 0;
        buffer.results = false;
        write_straight(buffer, buffer.bytes, held, results, bytes, take);
        bytes += take;
        n -= take;
    }
    std::memcpy(buffer.bytes + buffer.used, bytes, n);
    buffer.used += n;
}

void append(stream_buffer& buffer, const char* bytes, std::size_t n, bool results = true)
{
    if (results && n > 0)
        buffer.results = true;
    if (buffer.watched)
        append_watched(buffer, bytes, n);
    else
        append_blocks(buffer, bytes, n, buffer.results);
}

// Where the rendered context line that starts at 'at' ends: after its line
// feed where lines end with one, else where the next line starts. No glyph
// holds a byte below 32, so the start's or end's byte tells a line.
std::size_t next_line_end(const char* rendered, std::size_t n, std::size_t at)
{
    const bool ends = the.line_end_length > 0;
    const std::size_t from = ends ? at : at + 1;
    const void* found = from < n ? std::memchr(rendered + from, ends ? '\n' : the.line_start[0], n - from)
                                 : nullptr;
    if (found == nullptr)
        return n;
    return static_cast<std::size_t>(static_cast<const char*>(found) - rendered) + (ends ? 1 : 0);
}

// Where the first k of the rendered lines end.
std::size_t line_end(const char* rendered, std::size_t n, std::size_t k)
{
    std::size_t at = 0;
    for (; k > 0; --k)
        at = next_line_end(rendered, n, at);
    return at;
}

// Line breaks standard output takes, one at a time, before one of them
// makes it write: a watched buffer writes when a break no longer fits, a
// block when it is full.
std::size_t breaks_before_a_write()
{
    const stream_buffer& out = the.out;
    return out.watched ? sizeof out.bytes - out.used : block_bytes - out.used - 1;
}

// How many of the first 'most' rendered lines (n bytes) go into a console
// block with 'room' bytes left: those through the one that fills it.
std::size_t lines_filling_block(const char* rendered, std::size_t n, std::size_t most, std::size_t room)
{
    std::size_t k = 1;
    for (std::size_t end = next_line_end(rendered, n, 0); k < most && end < room; ++k)
        end = next_line_end(rendered, n, end);
    return k;
}

// How many of the rendered lines (n bytes, 'lines' of them; standard output
// apart) go out as one group, their breaks and then the lines, with no write
// inside the group but where one hit at a time would write: at the break
// after the group (standard output's), at its first line (a watched
// console's buffer too full for it) or at its last (a console's block filled
// by it). Performance-critical for a run of held lines: the group is the
// whole run but where a write falls inside it, once in 64 KiB.
std::size_t lines_before_a_write(const char* rendered, std::size_t n, std::size_t lines)
{
    std::size_t take = lines;
    const std::size_t quiet = breaks_before_a_write();
    if (quiet < take)
        take = quiet > 0 ? quiet : 1;  // none: the first break writes, with every line before it out
    const stream_buffer& console = the.console;
    if (console.watched) {
        // Whole lines: the group is the lines that fit, or the first alone,
        // which writes what is held before it.
        const std::size_t room = sizeof console.bytes - console.used;
        if (n <= room)
            return take;
        std::size_t k = 0;
        for (std::size_t end = next_line_end(rendered, n, 0); k < take && end <= room; ++k)
            end = next_line_end(rendered, n, end);
        return k > 0 ? k : 1;
    }
    // Blocks: the group ends with the line that fills one.
    const std::size_t room = block_bytes - console.used;
    return n < room ? take : lines_filling_block(rendered, n, take, room);
}

// A run of lines apart from standard output, its breaks and then its lines
// in one go, where that gives what one line at a time gives: where standard
// output takes the breaks without a write, and the console takes the run
// whole (a watched one) or writes at most one block inside it. That block's
// write shows only where it fails and so ends the run: standard output then
// holds the breaks one line at a time had given it, through the line that
// filled the block. False where the run must go in groups. (Looking for
// where each group ends took the writer half as many instructions again for
// every hit of a large file, to files.)
bool output_run_whole(const char* rendered, std::size_t n, std::size_t lines)
{
    stream_buffer& console = the.console;
    const std::size_t room = console.watched ? sizeof console.bytes - console.used : block_bytes - console.used;
    if (breaks_before_a_write() < lines || n > (console.watched ? room : room + block_bytes - 1))
        return false;
    output_stdout_breaks(lines);
    append(console, rendered, n);
    if (the.console_failed && !console.watched)
        the.out.used -= lines - lines_filling_block(rendered, n, lines, room);
    end_if_console_failed();
    return true;
}

// Standard output's bytes go to its own buffer, or to the console's when
// they share one.
stream_buffer& stdout_buffer() { return the.joined ? the.console : the.out; }

// The end of the outermost batch: terminals get what they hold; a message
// goes out at once wherever it goes.
void end_batch()
{
    if (the.console.used > 0 && (the.console.watched || the.message_due))
        write_console_buffer();
    the.message_due = false;
    if (the.out.used > 0 && the.out.watched)
        write_out_buffer();
    end_if_console_failed();
}

// A buffer on its descriptor, empty; whether it is watched, decide_sharing
// sets.
void set_buffer(stream_buffer& buffer, int fd)
{
    buffer.fd = fd;
    buffer.used = 0;
}

// Holds a closed standard descriptor so that no file opened later takes its
// number; true when it was closed. The placeholder is read-only: writing to
// it fails, as writing to a closed descriptor would, so a console on a
// closed standard error fails as one that cannot be written (it carried the
// results), while messages there are lost as before.
bool hold_descriptor(int fd)
{
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
        return false;
    const int held = open_at(AT_FDCWD, "/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
        dup2(held, fd);
        close(held);
    }
    return true;
}

// What an open stream reaches. A terminal is known by its own device, which
// the terminal tells (TIOCGDEV, in st_rdev's encoding) whatever name opened
// it: /dev/tty's status names no terminal of its own. Where the terminal
// refuses, its status's device serves; a stand-in that is no device at all
// (a test's) is known by its file.
standard_stream look_at(int fd, bool terminal)
{
    standard_stream found;
    found.terminal = terminal;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return found;
    found.known = true;
    found.destination = identity_in(st);
    if (terminal && S_ISCHR(st.st_mode)) {
        unsigned int device = 0;
        const bool told = ioctl(fd, TIOCGDEV, &device) == 0;
        found.destination = file_identity{told ? device : static_cast<std::uint64_t>(st.st_rdev), 0, 0};
    }
    return found;
}

void take_stream(output_stream which, int fd, const standard_stream& found)
{
    the.streams[which] = found;
    if (which == to_stdout) {
        set_buffer(the.out, fd);
    } else {
        set_buffer(the.console, fd);
        the.console_failed = false;
        the.message_due = false;
        the.batches = 0;
        the.batch_kept = false;
    }
    decide_sharing();
}

}  // namespace

void output_start()
{
    hold_descriptor(0);
    for (const output_stream which : {to_stdout, to_stderr}) {
        const int fd = which == to_stdout ? 1 : 2;
        standard_stream found;  // a closed one: known to be nothing
        if (!hold_descriptor(fd))
            found = look_at(fd, isatty(fd) == 1);
        take_stream(which, fd, found);
    }
}

const standard_stream& standard_stream_of(output_stream which) { return the.streams[which]; }

bool same_destination(const standard_stream& a, const standard_stream& b)
{
    return a.known && b.known && a.terminal == b.terminal && same_file(a.destination, b.destination);
}

bool output_is_own_file(const file_identity& file)
{
    standard_stream searched;
    searched.known = true;
    searched.destination = file;
    return same_destination(searched, the.streams[to_stdout]) ||
           same_destination(searched, the.streams[to_stderr]);
}

void output_use(output_stream which, int fd, bool terminal)
{
    take_stream(which, fd, look_at(fd, terminal));
}

void output_console_row_start(const char* row_start, std::size_t n)
{
    std::memcpy(the.row_start, row_start, n);
    the.row_start_length = n;
    decide_sharing();
}

output_batch::output_batch() { ++the.batches; }

output_batch::~output_batch()
{
    if (--the.batches == 0)
        end_batch();
}

void output_keep_batch()
{
    if (the.batch_kept)
        return;
    the.batch_kept = true;
    ++the.batches;
}

void output_end_kept_batch()
{
    if (!the.batch_kept)
        return;
    the.batch_kept = false;
    if (--the.batches == 0)
        end_batch();
}

void output_stdout(const char* bytes, std::size_t n)
{
    output_batch batch;
    end_if_console_failed();
    append(stdout_buffer(), bytes, n);
}

void output_stdout_breaks(std::size_t k)
{
    static constexpr auto breaks = [] {
        std::array<char, 256> all{};
        all.fill('\n');
        return all;
    }();
    output_batch batch;
    while (k > 0) {
        const std::size_t take = k < breaks.size() ? k : breaks.size();
        output_stdout(breaks.data(), take);
        k -= take;
    }
}

void output_stderr(const char* bytes, std::size_t n)
{
    output_batch batch;
    end_if_console_failed();
    append(the.console, bytes, n, false);
    the.message_due = true;
}

void output_console(const char* bytes, std::size_t n)
{
    append(the.console, bytes, n);
}

std::size_t output_line_start(char* out)
{
    std::memcpy(out, the.line_start, sizeof the.line_start);
    return the.line_start_length;
}

std::size_t output_line_end(char* out)
{
    out[0] = '\n';
    return the.line_end_length;
}

void output_lines(const char* rendered, std::size_t n, std::size_t lines)
{
    output_batch batch;
    end_if_console_failed();
    if (the.joined) {
        append(the.console, rendered, n);
        return;
    }
    // Apart, the lines go in groups that no write falls inside, so that
    // however a search grouped its hits, each stream writes where one hit
    // at a time would have it write, and what the other stream holds when
    // one fails is the same.
    if (lines > 1 && output_run_whole(rendered, n, lines))
        return;
    // One line (a hit found here) is a group of its own.
    while (lines > 1) {
        const std::size_t take = lines_before_a_write(rendered, n, lines);
        if (take == lines)
            break;
        const std::size_t bytes = line_end(rendered, n, take);
        output_stdout_breaks(take);
        append(the.console, rendered, bytes);
        end_if_console_failed();
        rendered += bytes;
        n -= bytes;
        lines -= take;
    }
    output_stdout_breaks(lines);
    append(the.console, rendered, n);
}

void output_flush()
{
    write_console_buffer();
    write_out_buffer();
}

void output_flush_console() { write_console_buffer(); }

void output_owe_terminal(const char* bytes, std::size_t n)
{
    if (n > sizeof the.owed)
        n = 0;
    std::memcpy(the.owed, bytes, n);
    the.owed_length = n;
}

void output_hand_back()
{
    if (the.owed_length > 0) {
        append(the.console, the.owed, the.owed_length);
        the.owed_length = 0;
    }
    write_console_buffer();
}

void end_process(int status)
{
    output_hand_back();
    if (the.console_failed) {
        // What standard output holds is still written, whatever that gives;
        // nothing goes to the console again, and there is no stream left to
        // say why.
        const std::size_t n = the.out.used;
        the.out.used = 0;
        write_all(the.out.fd, the.out.bytes, n);
        status = status_write_failed;
    } else {
        // A failure here ends the run through fail_output, which comes back
        // here with nothing left to write.
        write_out_buffer();
    }
    _exit(status);
}
