// The directory the workers started in, which they find the files and
// directories the writer names from (a walk's directories by their path
// below it, a large file searched in chunks by its name): taken along by
// each worker as it starts (engine's worker_start hooks), and looked at
// only by the steps that open beneath it.
#pragma once

#include "platform/file_identity.h"

// The one way the workers are started: the first time an owner asks (a walk
// as it begins, a large file about to be shared out in chunks), once a
// process, with the current directory as their start and as many as the
// run's threads allow (engine's start_workers); the number running.
int workers_here();

// The start for one unit on this thread: a worker's own copy or the
// process's, none for a worker without either; for the writer, helping, the
// start its walk holds open (writer_walks_from), or outside a walk the
// current directory opened for that unit, where it is the start. -1 where
// none can be had. Given back with done_with_start.
int start_for_unit();
void done_with_start(int start);
// Whether workers run and started in the given directory.
bool workers_start_in(const file_identity& directory);
// The writer begins a walk that holds its first directory open as fd: the
// workers' start where the walk began there (workers_start_in), which the
// writer, helping, then uses wherever the walk has moved it; -1 for another
// directory (the writer, helping, then has no start). writer_walk_ended:
// before the walk closes it.
void writer_walks_from(int fd);
void writer_walk_ended();
