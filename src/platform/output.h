// What leaves the process: standard output's bytes, the console's (standard
// error's) and the messages on standard error, in one place that owns both
// streams' buffers, their order, where a context line's line break goes and
// when bytes are written.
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
// a held block replayed, one message) goes out at the batch's end, in one
// write as far as a buffer holds it. Bytes handed over outside any batch are a
// batch of their own. A file, a pipe or /dev/null gets 64 KiB blocks, but for
// a message on standard error, which goes out at once. The console's own
// painting (window, colours, the usage screen) waits for the next write or
// the end. Before standard output's own bytes go to a destination apart, the
// console's go out, so a screen shared through two descriptors keeps the
// order.
//
// Failures: standard output that cannot be written ends the run with status
// 1 after one message (none for a closed pipe); a console that is no terminal
// and cannot be written drops every byte from then on, and the run ends with
// status 1 and no message at the next hand-over or at the end. A terminal
// that cannot be written loses the console's bytes only.
#pragma once

#include <cstddef>

// Where the console is and what it is: standard error, or a test's
// destination. Called by the console when it is opened; decides, with what
// output_take_stdout said, whether the streams share one buffer.
void output_take_console(int fd, bool terminal, bool stdout_on_its_terminal, const char* row_start,
                         std::size_t row_start_length);
// Where standard output is: fd, whether it is a terminal, whether it is the
// same file or pipe as the console (standard error). Bytes held for the
// stream given up are dropped, as for the console.
void output_take_stdout(int fd, bool terminal, bool same_file_as_console);

// A batch: what is handed over while one is open goes out to a terminal at
// the end of the outermost one, together. Open one around work whose output
// is found at once; it cannot hold bytes past its scope.
struct output_batch {
    output_batch();
    ~output_batch();
    output_batch(const output_batch&) = delete;
    output_batch& operator=(const output_batch&) = delete;
};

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
// Standard output's held bytes out, the run then ending, with status 1: the
// console without a terminal has failed (see above).
void output_end_if_console_failed();
// True once the console, no terminal, has failed to write.
bool output_console_failed();
