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

}  // namespace

void held_maybe_hand_over(held_output& held)
{
    if (held.filling.size() < hand_over_bytes)
        return;
    std::unique_lock<std::mutex> lock(hold_lock);
    hand_over_locked(held);
    writer_wakes.notify_one();
    worker_wakes.wait(lock, [&] { return held.reached || held.handed_bytes <= search_limit; });
}

void held_finish(held_output& held)
{
    std::lock_guard<std::mutex> lock(hold_lock);
    hand_over_locked(held);
    held.finished = true;
    writer_wakes.notify_one();
}

void held_wait_for_room()
{
    std::unique_lock<std::mutex> lock(hold_lock);
    worker_wakes.wait(lock, [] { return held_in_all <= total_cap; });
}

bool held_take(held_output& held, std::vector<unsigned char>& block)
{
    std::unique_lock<std::mutex> lock(hold_lock);
    if (!held.reached) {
        held.reached = true;
        worker_wakes.notify_all();
    }
    writer_wakes.wait(lock, [&] { return !held.handed.empty() || held.finished; });
    if (held.handed.empty())
        return false;
    block = std::move(held.handed.front());
    held.handed.erase(held.handed.begin());
    held.handed_bytes -= block.size();
    held_in_all -= block.size();
    worker_wakes.notify_all();
    return true;
}
