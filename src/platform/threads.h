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

// The most threads Tirk searches with.
inline constexpr int most_threads = 256;

// The threads to search with: TIRK_THREADS when it is a decimal number from 1
// to most_threads, otherwise one a processor (at most most_threads); any
// other value of it is pointed out in one line on standard error.
int threads_wanted();
