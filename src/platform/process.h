// Process services: messages, error texts and free memory. The standard
// streams, the exit statuses and the end of the process are the output's
// (platform/output.h). Only this layer touches the operating system.
#pragma once

#include "platform/output.h"

#include <cstddef>

// Prepares the process: SIGPIPE ends it quietly, and the output takes the
// standard streams (output_start).
void process_start();

// Writes a message, its pieces together, through the output, with
// printf-like directives: %s (a name: while the stream is a terminal (as the
// output found it), each byte below 32, 127, each C1 control U+0080 to
// U+009F and each byte that is no part of a well-formed UTF-8 character show
// as '?'), %d (int) and %lX (unsigned long in upper-case hexadecimal).
// Everything else is written as it stands, but for the text's own carriage
// returns, which only a terminal gets.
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

// Maps 'bytes' of zeroed pages, which the system gives as they are first
// written; null where it cannot. Never unmapped.
unsigned char* map_zeroed_pages(std::size_t bytes);
