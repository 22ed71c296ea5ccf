#include "engine/worker_start.h"

#include "engine/engine.h"
#include "platform/directory.h"
#include "run/settings.h"

#include <atomic>
#include <unistd.h>

namespace {

// A worker with a table of its own holds its own copy of the start; the
// process's copy (shared_start_fd) stays open only for workers that share
// its table, and is closed otherwise, so that the writer holds no
// descriptor one thread would not.
std::atomic<int> shared_start_fd{-1};
thread_local int own_start_fd = -1;
thread_local bool on_worker = false;
file_identity start_identity;  // written before the workers start, read-only after
bool start_taken = false;      // the workers started with it; the writer's
// The writer's: in a walk, the start as the walk holds it (-1: none).
bool writer_in_walk = false;
int writer_walk_start = -1;

void take_start_along(bool own_table)
{
    on_worker = true;
    if (own_table)
        own_start_fd = shared_start_fd.load();
}

// Once every worker started: the process's copy of the start goes where no
// worker shares the table, or where sharing it leaves workers no descriptor.
void start_taken_along(int workers, int with_own_table)
{
    start_taken = true;
    const int start = shared_start_fd.load();
    if (start >= 0 && (with_own_table == workers || !workers_may_open())) {
        shared_start_fd.store(-1);
        close(start);
    }
}

}  // namespace

int workers_here()
{
    if (start_taken)
        return worker_count();
    const int start = open_current_directory();
    if (start >= 0 && !identity_of(start, start_identity))
        start_identity = file_identity{};
    shared_start_fd.store(start);
    const int running =
        start_workers(search_settings.threads, worker_start{start, take_start_along, start_taken_along});
    if (!start_taken && start >= 0) {
        shared_start_fd.store(-1);  // no workers started with it
        close(start);
    }
    return running;
}

bool workers_start_in(const file_identity& directory)
{
    return start_taken && worker_count() > 0 && same_file(start_identity, directory);
}

void writer_walks_from(int fd)
{
    writer_in_walk = true;
    writer_walk_start = fd;
}

void writer_walk_ended()
{
    writer_in_walk = false;
    writer_walk_start = -1;
}

int start_for_unit()
{
    if (own_start_fd >= 0)
        return own_start_fd;
    const int shared = shared_start_fd.load();
    if (shared >= 0 || on_worker)
        return shared;
    if (writer_in_walk)
        return writer_walk_start;
    // Outside a walk nothing moves the writer, but a caller may have changed
    // the current directory since the workers started: it is the start only
    // where it is the same directory.
    const int fd = open_current_directory();
    file_identity here;
    if (fd >= 0 && !(identity_of(fd, here) && same_file(here, start_identity))) {
        close(fd);
        return -1;
    }
    return fd;
}

void done_with_start(int start)
{
    // Only the writer, outside a walk, opens a start for one unit: a
    // worker's is its own or the process's, the writer's in a walk the walk's.
    if (!on_worker && !writer_in_walk && start >= 0 && start != shared_start_fd.load())
        close(start);
}
