#include "platform/threads.h"

#include "platform/process.h"

#include <cstdlib>
#include <new>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>

namespace {

constexpr std::size_t worker_stack_bytes = 256 * 1024;

struct start_record {
    void (*work)(void*);
    void* argument;
};

void* run_worker(void* record)
{
    start_record start = *static_cast<start_record*>(record);
    delete static_cast<start_record*>(record);
    start.work(start.argument);
    return nullptr;
}

}  // namespace

int processor_count()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

bool start_worker(void (*work)(void*), void* argument)
{
    // Each thread would get a heap of its own, which keeps what it frees:
    // a few shared ones keep memory small at little cost, since workers
    // allocate once a directory, not once a byte.
    static const bool few_heaps = mallopt(M_ARENA_MAX, 2) == 1;
    (void)few_heaps;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setstacksize(&attributes, worker_stack_bytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* record = new (std::nothrow) start_record{work, argument};
    pthread_t thread;
    bool started = record != nullptr && pthread_create(&thread, &attributes, run_worker, record) == 0;
    if (!started)
        delete record;
    pthread_attr_destroy(&attributes);
    return started;
}

bool spinning_pays()
{
    static const bool pays = processor_count() > 2;
    return pays;
}

void spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

int threads_wanted()
{
    const int every_processor = processor_count() < most_threads ? processor_count() : most_threads;
    const char* setting = std::getenv("TIRK_THREADS");
    if (setting == nullptr)
        return every_processor;
    // Decimal digits only: a sign, a space, a base or an exponent is a
    // mistake to point out, not a number to guess at.
    long n = 0;
    const char* at = setting;
    for (; *at >= '0' && *at <= '9' && n <= most_threads; ++at)
        n = n * 10 + (*at - '0');
    if (at != setting && *at == '\0' && n >= 1 && n <= most_threads)
        return static_cast<int>(n);
    message(to_stderr, "tirk: TIRK_THREADS=%s is not a number from 1 to %d; using one thread per processor\n",
            setting, most_threads);
    return every_processor;
}
