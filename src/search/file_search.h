// One file searched, however it was found: opened, then read whole or, when
// it is large and workers are there, in chunks on every thread, its output
// the same as one thread's.
#pragma once

#include "search/scanner.h"

// How the file is opened: by its name as it stands (named on the command
// line or in a list) or as a walk found it in the open directory dir_fd.
enum file_origin { origin_named, origin_walk };

// On the writer: opens the sink's file and searches it, writing at once
// (a hit at or before sink.hits_through is not written again). False when it
// could not be found, opened or read, which is reported.
bool search_one_file(file_origin origin, int dir_fd, hit_sink& sink);
// The same for a file open already, which the caller closes: false when it
// could not be read, which is reported.
bool search_open_file(binary_file& file, hit_sink& sink);

// On a worker, in a walk: the same into the sink's held output, the file read
// whole. false: the file is the writer's (no descriptor could be had for it,
// or it is large enough to be searched in chunks), and nothing of it is held.
// Throws bad_alloc where memory, or the held output's cap in all, runs out
// part of the way: what it held of the file stays held, counted in the sink
// (its header, its hits), and the rest of the file is the writer's.
bool search_file_ahead(int dir_fd, hit_sink& sink, scan_buffer& buffer);
