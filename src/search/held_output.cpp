#include "search/held_output.h"

#include <condition_variable>
#include <mutex>

namespace {

// A worker hands its bytes over in blocks of about this size.
constexpr std::size_t hand_over_bytes = 32 * 1024;
// A search not yet reached holds at most about this much ...
constexpr std::size_t search_limit = 128 * 1024;
// ... and no new search starts while all of them hold more than this.
constexpr std::size_t total_cap = 2 * 1024 * 1024;

std::mutex hold_lock;
std::condition_variable writer_wakes;  // something was handed over or finished
std::condition_variable worker_wakes;  // the writer took something
std::size_t held_in_all = 0;
int workers_waiting = 0;
// The output the writer sleeps on, if any: a finishing worker wakes it.
std::atomic<const held_output*> writer_waits_on{nullptr};

void wake_workers()
{
    if (workers_waiting > 0)
        worker_wakes.notify_all();
}

// Under the lock: moves the worker's filled bytes to the handed blocks.
void hand_over_locked(held_output& held)
{
    if (held.filling.empty())
        return;
    held.handed_bytes += held.filling.size();
    held_in_all += held.filling.size();
    held.handed.push_back(std::move(held.filling));
    held.filling = std::vector<unsigned char>();
}

void wake_writer()
{
    if (writer_waits_on.load() == nullptr)
        return;
    std::lock_guard<std::mutex> lock(hold_lock);
    writer_wakes.notify_one();
}

// The writer usually waits for a search about to finish: a short spin spares
// it a sleep and a wake-up for each.
bool finishes_soon(const held_output& held)
{
    for (int i = 0; i < 4000; ++i) {
        if (held.finished.load(std::memory_order_acquire))
            return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return false;
}

}  // namespace

void held_maybe_hand_over(held_output& held)
{
    if (held.filling.size() < hand_over_bytes)
        return;
    {
        std::unique_lock<std::mutex> lock(hold_lock);
        held.handed_any.store(true);
        hand_over_locked(held);
        writer_wakes.notify_one();
        ++workers_waiting;
        worker_wakes.wait(lock, [&] { return held.reached || held.handed_bytes <= search_limit; });
        --workers_waiting;
    }
}

void held_finish(held_output& held, bool wake)
{
    if (!held.handed_any.load()) {
        held.finished.store(true);
        if (wake)
            wake_writer();
        return;
    }
    std::lock_guard<std::mutex> lock(hold_lock);
    hand_over_locked(held);
    held.finished.store(true);
    writer_wakes.notify_one();
}

void held_wait_for_room()
{
    std::unique_lock<std::mutex> lock(hold_lock);
    if (held_in_all <= total_cap)
        return;
    ++workers_waiting;
    worker_wakes.wait(lock, [] { return held_in_all <= total_cap; });
    --workers_waiting;
}

bool held_ready(const held_output& held)
{
    if (held.finished.load())
        return true;
    std::lock_guard<std::mutex> lock(hold_lock);
    return !held.handed.empty();
}

bool held_take(held_output& held, std::vector<unsigned char>& block)
{
    if (!held.handed_any.load() && (held.finished.load() || finishes_soon(held)) &&
        !held.handed_any.load()) {
        if (held.filling.empty())
            return false;
        block.swap(held.filling);
        held.filling.clear();
        return true;
    }
    std::unique_lock<std::mutex> lock(hold_lock);
    if (!held.reached) {
        held.reached = true;
        wake_workers();
    }
    if (held.handed.empty() && !held.finished.load()) {
        // Announced before the last look, so a worker finishing now wakes us.
        writer_waits_on.store(&held);
        writer_wakes.wait(lock, [&] { return !held.handed.empty() || held.finished.load(); });
        writer_waits_on.store(nullptr);
    }
    if (held.handed.empty()) {
        if (held.filling.empty())
            return false;
        block.swap(held.filling);  // finished without a hand-over while we slept
        held.filling.clear();
        return true;
    }
    block = std::move(held.handed.front());
    held.handed.erase(held.handed.begin());
    held.handed_bytes -= block.size();
    held_in_all -= block.size();
    wake_workers();
    return true;
}
