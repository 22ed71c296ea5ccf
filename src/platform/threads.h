// Threads: how many processors the process may run on, and worker threads
// with small stacks (nothing a worker runs recurses).
#pragma once

// The number of processors in the process's affinity mask, at least 1.
int processor_count();

// Starts a detached thread running work(argument); false when none could be
// had (no memory for its stack, a thread limit).
bool start_worker(void (*work)(void*), void* argument);

// Whether a thread waiting for another should spin a little before it
// sleeps: only where processors are spare (more than two), since a spin
// would otherwise take the processor the other needs. spin_pause is one
// short pause of such a spin.
bool spinning_pays();
void spin_pause();

// The threads to search with: TIRK_THREADS when it is a number from 1 on,
// otherwise the processor count.
int threads_wanted();
