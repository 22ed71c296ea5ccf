// What leaves the process: standard output's bytes, the console's (standard
// error's) and the messages on standard error, in one place that owns both
// streams (what each is, looked at once at start), their buffers, their
// order, where a context line's line break goes, when bytes are written and
// how the process ends.
//
// Where the two streams reach one destination (standard output on the
// console's terminal, or one file or pipe: > log 2>&1, 2>&1 | less) they share
// one buffer, in the order written, and each context line carries standard
// output's line break before it, so a break and its line are one write.
// Apart, each stream has a buffer of its own; standard output gets the line
// break, and the console a new row before the line where it is a terminal,
// or a line feed after it where it is none (2> lines: one context line a
// line).
//
// The flush rule: a terminal gets whole lines as they are found, as few
// writes as possible: what is handed over within one batch (a chunk searched,
// or its held lines replayed; one message) goes out at the batch's end, in
// one write as far as a buffer holds it. Bytes handed over outside any batch
// are a batch of their own. Where the console is a terminal (a person
// watches), standard output's file or pipe is written at the same points, so
// a reader such as head sees its lines at once and the headers stay near
// their lines. Where nobody watches, a file, a pipe or /dev/null gets 64 KiB
// blocks, but for a message on standard error, which goes out at once. The
// console's own painting (window, colours, the usage screen) waits for the
// next write or the end. Before standard output's own bytes go to a
// destination apart, the console's go out, so a screen shared through two
// descriptors keeps the order.
//
// Failures: standard output that cannot be written ends the run with status
// 1 after one message (none for a closed pipe); a console that is no terminal
// and cannot be written drops every byte from then on, and the run ends with
// status 1 and no message at the next hand-over or at the end. A terminal
// that cannot be written loses the console's bytes only.
//
// The end: end_process is the one way the process ends, whoever ends it
// (an ending signal aside, which the console's handler ends after it gives
// the terminal back): the console's bytes and the terminal's modes given
// back, then standard output's, then the exit.
#pragma once

#include "platform/file_identity.h"

#include <cstddef>

enum output_stream { to_stdout, to_stderr };

// Standard output or standard error, as output_start found it.
struct standard_stream {
    bool terminal = false;
    bool known = false;     // its destination was looked at (never for a closed stream)
    // What it reaches: a terminal's own device (inode 0), the one every name
    // of it stands for (/dev/tty and the /dev/pts/N it is); anything else its
    // file's device and inode.
    file_identity destination{};
};

// Holds each closed standard descriptor (0 to 2) with a read-only /dev/null
// placeholder (a closed standard output, or a console on a closed standard
// error, still fails every write), then looks at standard output and
// standard error once: a terminal, and what each reaches (a
// terminal's device as the terminal tells it, TIOCGDEV, or its status's
// where it refuses). The name filter, the own-output test, the console and
// the sharing of one buffer all go by that record.
void output_start();
const standard_stream& standard_stream_of(output_stream which);

// The one sameness test: both reach one terminal, or one file or pipe.
bool same_destination(const standard_stream& a, const standard_stream& b);
// Whether a file (a regular one opened for a search) is standard output's
// or standard error's own, as same_destination tells. Any thread may ask.
bool output_is_own_file(const file_identity& file);

// Test hook: stands fd in for standard output or standard error, a terminal
// or not, reaching fd's own file (two streams on one fd share it). Bytes
// held for the stream given up are dropped; standing in for standard error
// starts the console afresh (console_use does it).
void output_use(output_stream which, int fd, bool terminal);

// How a context line starts apart from standard output, the console's word
// (a new row where it is a terminal, nothing in plain mode): up to 3 bytes.
// Called by the console whenever its mode is set.
void output_console_row_start(const char* row_start, std::size_t n);

// A batch: what is handed over while one is open goes out to a terminal at
// the end of the outermost one, together. Open one around work whose output
// is found at once; it cannot hold bytes past its scope.
struct output_batch {
    output_batch();
    ~output_batch();
    output_batch(const output_batch&) = delete;
    output_batch& operator=(const output_batch&) = delete;
};

// A batch kept open by a replay of held output from one block to the next,
// so that a chunk whose lines came in several blocks goes out at the
// chunk's end, as a chunk searched here does: output_keep_batch opens it
// (nothing while one is kept), output_end_kept_batch ends it (nothing when
// none is kept).
void output_keep_batch();
void output_end_kept_batch();

// Standard output's bytes.
void output_stdout(const char* bytes, std::size_t n);
// k line breaks on standard output.
void output_stdout_breaks(std::size_t k);
// A message's bytes on standard error; the batch's end writes them at once.
void output_stderr(const char* bytes, std::size_t n);
// The console's own bytes (its painting); they wait for the next write.
void output_console(const char* bytes, std::size_t n);

// How a context line starts, decided once: standard output's line break
// where the streams share a buffer, else the new row the console owes it
// (nothing without a terminal). Returns the bytes written to out (at most 3).
std::size_t output_line_start(char* out);
// How a context line ends, decided with its start: a line feed where the
// console is no terminal and standard output goes elsewhere (the line breaks
// are standard output's then), else nothing. Returns the bytes of out that
// count (out[0] is always written).
std::size_t output_line_end(char* out);
// Context lines rendered by console_render_line (n bytes, 'lines' lines),
// each after its line break on standard output: the breaks go with the
// lines where the streams share a buffer, to standard output apart.
void output_lines(const char* rendered, std::size_t n, std::size_t lines);

// Every byte held out now, the console's first.
void output_flush();
// The console's bytes out now (tests read them back).
void output_flush_console();

// The bytes that give the console's terminal its modes back (its scrolling
// region, its colours), owed from the first change on: up to 16, copied;
// none when nothing is owed. The console says so at each change.
void output_owe_terminal(const char* bytes, std::size_t n);
// The owed bytes joined to the console's bytes still held, all out in one
// write; nothing is owed after.
void output_hand_back();

// Every way a run ends, as its exit status.
enum exit_status {
    status_done = 0,           // the file argument was used up
    status_write_failed = 1,   // standard output (or a console without a terminal) failed
    status_no_memory = 2,      // no read buffer
    status_usage = 3,          // the usage screen, or a word too long
    status_walk_memory = 4,    // no memory for the walk's records or listings
    status_cannot_enter = 5,   // the walk could not enter a sub-directory
    status_cannot_return = 6,  // the walk could not go back to a directory
};

// Writes every byte held (the console's and the terminal's modes given back
// first, output_hand_back) and ends the process: the one way it ends, but
// for an ending signal, whose handler (the console's) gives the terminal
// back and ends it by that signal.
// Whatever the status, it becomes status_write_failed when standard output,
// or the console without a terminal, cannot be written.
[[noreturn]] void end_process(int status);
