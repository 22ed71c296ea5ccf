#include "platform/output.h"

#include "platform/console.h"
#include "platform/process.h"
#include "platform/write_all.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr std::size_t block_bytes = 64 * 1024;

// One stream's bytes on their way out.
struct stream_buffer {
    explicit stream_buffer(int standard_fd) : fd(standard_fd) {}
    int fd;
    // A terminal: whole lines at each batch's end. Otherwise nobody watches
    // it, and it gets full blocks.
    bool watched = false;
    std::size_t used = 0;
    // What is held carries results (context lines, the console's painting,
    // standard output's bytes), not messages alone: a message that cannot
    // be written is lost, as there is nowhere left to report it.
    bool results = false;
    char bytes[block_bytes];
};

struct room {
    // Standard output's own bytes, apart from the console.
    stream_buffer out{1};
    // The console's, standard error's: both streams' when joined.
    stream_buffer console{2};
    // Standard output and the console reach one destination: one buffer.
    bool joined = false;
    // Standard output is a terminal (its failure is standard output's even
    // when it shares the console's buffer).
    bool out_terminal = false;
    bool out_same_file_as_console = false;
    // The console is a terminal: a failed write loses bytes, not results.
    bool console_tty = false;
    bool stdout_on_console_terminal = false;
    // The console, no terminal, could not be written: it drops every byte.
    bool console_failed = false;
    // A message was handed over in the open batch: it goes out at its end.
    bool message_due = false;
    int batches = 0;  // open batches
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
};

room the;

// Decided whenever either side changes: the streams share one buffer where
// standard output is the console's terminal, or the same file or pipe as the
// console (standard error) in plain mode.
void decide_sharing()
{
    the.joined = the.console_tty ? the.stdout_on_console_terminal : the.out_same_file_as_console;
    if (the.joined) {
        the.line_start[0] = '\n';
        the.line_start_length = 1;
    } else {
        std::memcpy(the.line_start, the.row_start, sizeof the.row_start);
        the.line_start_length = the.row_start_length;
    }
    the.line_end_length = !the.console_tty && !the.joined ? 1 : 0;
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
    console_finish();
    _exit(status_write_failed);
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
        if (the.console_tty)
            write_console_buffer();
        output_end_if_console_failed();
        if (const int error = write_all_two(buffer.fd, a, an, b, bn); error != 0)
            fail_output(error);
        return;
    }
    if (the.console_failed)
        return;
    const int error = write_all_two(buffer.fd, a, an, b, bn);
    if (error == 0 || (the.console_tty && !the.joined))
        return;
    if (the.joined && the.out_terminal)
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
    output_end_if_console_failed();
}

void set_buffer(stream_buffer& buffer, int fd, bool watched)
{
    buffer.fd = fd;
    buffer.watched = watched;
    buffer.used = 0;
}

}  // namespace

void output_take_console(int fd, bool terminal, bool stdout_on_its_terminal, const char* row_start,
                         std::size_t row_start_length)
{
    set_buffer(the.console, fd, terminal);
    the.console_tty = terminal;
    the.stdout_on_console_terminal = terminal && stdout_on_its_terminal;
    the.console_failed = false;
    the.message_due = false;
    the.batches = 0;
    std::memcpy(the.row_start, row_start, row_start_length);
    the.row_start_length = row_start_length;
    decide_sharing();
}

void output_take_stdout(int fd, bool terminal, bool same_file_as_console)
{
    set_buffer(the.out, fd, terminal);
    the.out_terminal = terminal;
    the.out_same_file_as_console = same_file_as_console;
    decide_sharing();
}

output_batch::output_batch() { ++the.batches; }

output_batch::~output_batch()
{
    if (--the.batches == 0)
        end_batch();
}

void output_stdout(const char* bytes, std::size_t n)
{
    output_batch batch;
    output_end_if_console_failed();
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
    output_end_if_console_failed();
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
    output_end_if_console_failed();
    if (!the.joined)
        output_stdout_breaks(lines);
    append(the.console, rendered, n);
}

void output_flush()
{
    write_console_buffer();
    write_out_buffer();
}

void output_flush_console() { write_console_buffer(); }

void output_end_if_console_failed()
{
    if (!the.console_failed)
        return;
    // What standard output holds is still written, whatever that gives;
    // nothing goes to the console again, and there is no stream left to say
    // why.
    const std::size_t n = the.out.used;
    the.out.used = 0;
    write_all(the.out.fd, the.out.bytes, n);
    _exit(status_write_failed);
}

bool output_console_failed() { return the.console_failed; }
