// Run control: sizes the read buffer, parses the command line, prepares the
// matcher and dispatches the file argument. Returns the exit status.
#pragma once

int run_tirk(int argc, const char* const* argv);

// Sizes and allocates read_buffer from the free-memory figure: false (after
// the allocation failure's message) when the run cannot go on.
bool allocate_read_buffer(unsigned free_bytes);

// Hands one name to the walker or to the scanner, as a file argument or a
// filelist line.
void search_name(const char* name);
