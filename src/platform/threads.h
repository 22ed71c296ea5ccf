// Threads: how many processors the process may run on, and worker threads
// with small stacks (nothing a worker runs recurses).
#pragma once

// The number of processors in the process's affinity mask, at least 1.
int processor_count();

// Starts a detached thread running work(argument); false when none could be
// had (no memory for its stack, a thread limit).
bool start_worker(void (*work)(void*), void* argument);

// The threads to search with: TIRK_THREADS when it is a number from 1 on,
// otherwise the processor count.
int threads_wanted();
