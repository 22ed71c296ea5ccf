// The directory the workers started in, which they find the files and
// directories the writer names from (a walk's directories by their path
// below it, a large file searched in chunks by its name): taken along by
// each worker as it starts (engine's worker_start hooks), and looked at
// only by the steps that open beneath it.
#pragma once

#include "platform/file_identity.h"

// Starts the workers (engine's start_workers), once a process, with the
// current directory as their start; the number running.
int start_workers_here(int threads);

// The start for one unit on this thread: a worker's own copy or the
// process's, or for the writer, helping, the current directory opened for
// that unit (the writer that helps never leaves the start); -1 where none
// can be had. Given back with done_with_start.
int start_for_unit();
void done_with_start(int start);
// Whether workers run and started in the given directory.
bool workers_start_in(const file_identity& directory);
