// Process services: the standard streams, error texts, free memory and the
// end of the process. Only this layer touches the operating system.
#pragma once

#include <cstddef>
#include <sys/stat.h>

// Prepares the standard streams: closed descriptors 0 to 2 are held by
// read-only /dev/null placeholders (a closed standard output, or a console on
// a closed standard error, still fails every write), SIGPIPE ends the process
// quietly, and standard output goes to the output (platform/output.h) with
// what it is: a terminal, or the same file or pipe as standard error.
void process_start();

// Standard output (fd 1) or standard error (fd 2) as process_start found it,
// each looked at once: the console and the run's own outputs go by it.
struct standard_stream {
    bool closed = false;  // a placeholder holds its number
    bool terminal = false;
    bool status_known = false;
    struct stat status {};
};
const standard_stream& standard_stream_found(int fd);

enum output_stream { to_stdout, to_stderr };

// Writes a message, its pieces together, through the output
// (platform/output.h), with printf-like directives: %s (a name: while the
// stream is a terminal, each byte below 32, 127, each C1 control U+0080 to
// U+009F and each byte that is no part of a well-formed UTF-8 character show
// as '?'), %d (int) and %lX (unsigned long in upper-case hexadecimal).
// Everything else is written as it stands.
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

// Gives the terminal back, writes every byte held and ends the process.
// Whatever the status, it becomes status_write_failed when standard output,
// or the console without a terminal, cannot be written.
[[noreturn]] void end_process(int status);

// Test hooks: route standard output into a descriptor, a terminal unless
// buffered, and tell whether the streams count as terminals for name
// filtering.
void process_use_stdout(int fd, bool buffered);
void process_set_terminals(bool stdout_is_terminal, bool stderr_is_terminal);
