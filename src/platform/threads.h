// Threads: how many processors the process may use, and worker threads
// with small stacks (nothing a worker runs recurses).
#pragma once

// The number of processors in the process's affinity mask, at least 1.
int processor_count();

// The processors a CPU quota leaves the process: the quota over its period,
// rounded up, the smallest from the process's cgroup up to the root of its
// hierarchy (cgroup v2 cpu.max, v1 cpu.cfs_quota_us over cpu.cfs_period_us);
// 0 when there is none or it cannot be read. The files are read below root: "" for the system's
// own, a directory standing for "/" in tests.
int quota_processors(const char* root);

// The processors the process may use: its affinity mask, fewer under a CPU
// quota; at least 1. Read once a process.
int usable_processors();

// Starts a detached thread running work(argument); false when none could be
// had (no memory for its stack, a thread limit).
bool start_worker(void (*work)(void*), void* argument);

// Whether a thread waiting for another should spin a little before it
// sleeps: only where processors are spare, more than two usable. No more
// threads search than that (the engine starts no more workers than the
// processors beside the writer's), so a spin there never takes the
// processor the other needs; on two, the writer and its two workers share
// them. spin_pause is one short pause of such a spin.
bool spinning_pays();
void spin_pause();

// The most threads Tirk searches with.
inline constexpr int most_threads = 256;

// The threads to search with by default on that many usable processors: one
// a processor (three on two), at most most_threads.
int threads_for_processors(int usable);

// The threads to search with: TIRK_THREADS when it is a decimal number from 1
// to most_threads, otherwise threads_for_processors(usable_processors()); any
// other value of it is pointed out in one line on standard error.
int threads_wanted();
