// Run control: sizes the read buffer, parses the command line, prepares the
// matcher and dispatches the file argument. Returns the exit status.
#pragma once

#include <cstddef>

int run_tirk(int argc, const char* const* argv);

// The steps run_tirk takes before the search, also for tests and fuzzers that
// search without a command line.

// The read buffer's size for a free-memory figure above the reserve run
// control keeps back: what is left after the reserve, at most max_buffer_size.
std::size_t read_buffer_size(unsigned free_bytes);

// Sets buffer_size to the given chunk size and allocates read_buffer zeroed,
// read_buffer_bytes long: false (after the allocation failure's message)
// when the run cannot go on.
bool allocate_read_buffer(std::size_t size);

// Takes the first length bytes of search_settings.target as the target:
// records its length, folds it to upper case under option i and builds the
// matcher's table.
void prepare_target(std::size_t length);
