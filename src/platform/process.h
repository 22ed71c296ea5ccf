// Process services: the standard streams, error texts, free memory and the
// end of the process. Only this layer touches the operating system.
#pragma once

#include <cstddef>

// Prepares the standard streams: closed descriptors 0 to 2 are held by
// read-only /dev/null placeholders (a closed standard output, or a console on
// a closed standard error, still fails every write), SIGPIPE ends the process
// quietly, standard output is unbuffered on a terminal and buffered in
// 64 KiB blocks where nobody watches it (a file, a pipe, /dev/null).
void process_start();

// Standard output. Console bytes are flushed before standard output's own
// bytes are written, so a shared screen keeps the order of writing. Without a
// terminal, when standard output (buffered) and standard error are one file,
// standard output's bytes go out with the console's, in the order written;
// with a terminal, standard output is flushed before a message to standard
// error when the two are one file. A
// failed write ends the process with status 1 after one message on standard
// error. Once a console without a terminal has failed, this and a message to
// standard error end the process with status 1 and no message instead, after
// standard output's buffered bytes.
void out_write(const char* bytes, std::size_t n);
void out_flush();
// k line breaks on standard output, as k writes of one would give.
void out_line_breaks(std::size_t k);

// Shows context lines rendered by console_render_line (n bytes, 'lines'
// lines, their glyphs counted in all and in the last), each after its line
// break on standard output, as one line break and one line at a time would:
// the breaks travel in the lines where standard output shares the console's
// file, go out just before each line where it shares its screen, and go out
// all together otherwise. The caller ends a batch of them with
// console_end_line, before it waits for anything.
void show_lines(const char* rendered, std::size_t n, std::size_t lines, std::size_t glyphs_in_all,
                std::size_t glyphs_in_last);

enum output_stream { to_stdout, to_stderr };

// Writes a message with printf-like directives: %s (a name: while the stream is
// a terminal, each byte below 32, 127, each C1 control U+0080 to U+009F and
// each byte that is no part of a well-formed UTF-8 character show as '?'), %d
// (int) and %lX (unsigned long in upper-case hexadecimal). Everything else is
// written as it stands.
void message(output_stream stream, const char* format, ...);

// "word: <system text for errno>\n" on standard error.
void report_system_error(const char* word);

// The free-memory figure: min(memory this process may still map, 65,535).
unsigned free_memory();

// The address space this process may still map: ULONG_MAX without a limit.
unsigned long address_space_left();

// Lets the allocator keep at most this many arenas, however many threads
// allocate (where it keeps arenas at all).
void limit_heap_arenas(int most);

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

// Flushes the console and standard output, gives the terminal back and ends
// the process. Whatever the status, it becomes status_write_failed when
// standard output, or the console without a terminal, cannot be written.
[[noreturn]] void end_process(int status);

// Test hooks: route standard output into a descriptor with the given buffering,
// and tell whether the streams count as terminals for name filtering.
void process_use_stdout(int fd, bool buffered);
void process_set_terminals(bool stdout_is_terminal, bool stderr_is_terminal);
