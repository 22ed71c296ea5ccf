#include "search/held_output.h"

#include "platform/threads.h"

#include <condition_variable>
#include <mutex>

namespace {

// A worker hands its bytes over in blocks of about this size.
constexpr std::size_t hand_over_bytes = 64 * 1024;
// A search not yet reached holds at most about this much ...
constexpr std::size_t search_limit = 128 * 1024;
// ... and no new search starts while all of them hold more than this.
constexpr std::size_t total_cap = 1024 * 1024;

std::mutex hold_lock;
std::condition_variable writer_wakes;  // something was handed over or finished
std::condition_variable reached_wakes;  // the writer came to a search whose worker waits
std::condition_variable room_wakes;     // what is held in all fell below the cap
// Bytes held by every search together, handed over or finished.
std::atomic<std::size_t> held_in_all{0};
int workers_waiting_room = 0;
// The output the writer sleeps on, if any: a finishing worker wakes it.
std::atomic<const held_output*> writer_waits_on{nullptr};

// Under the lock: moves the worker's filled bytes to the handed blocks.
void hand_over_locked(held_output& held)
{
    if (held.filling.empty())
        return;
    held.handed_bytes += held.filling.size();
    held_in_all.fetch_add(held.filling.size());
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
    for (int i = 0; spinning_pays() && i < 4000; ++i) {
        if (held.finished.load(std::memory_order_acquire))
            return true;
        spin_pause();
    }
    return false;
}

// The writer took bytes out: a worker waiting for room may go on.
void give_room(std::size_t bytes)
{
    const std::size_t before = held_in_all.fetch_sub(bytes);
    if (before > total_cap && before - bytes <= total_cap) {
        std::lock_guard<std::mutex> lock(hold_lock);
        if (workers_waiting_room > 0)
            room_wakes.notify_all();
    }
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
        // Only the writer drains it, and only once it is there.
        if (!held.reached && held.handed_bytes > search_limit) {
            held.worker_waits = true;
            reached_wakes.wait(lock, [&] { return held.reached; });
            held.worker_waits = false;
        }
    }
}

void held_finish(held_output& held, bool wake)
{
    if (!held.handed_any.load()) {
        held_in_all.fetch_add(held.filling.size());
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
    if (held_in_all.load() <= total_cap)
        return;
    std::unique_lock<std::mutex> lock(hold_lock);
    if (held_in_all <= total_cap)
        return;
    ++workers_waiting_room;
    room_wakes.wait(lock, [] { return held_in_all <= total_cap; });
    --workers_waiting_room;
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
        give_room(block.size());
        return true;
    }
    std::unique_lock<std::mutex> lock(hold_lock);
    if (!held.reached) {
        held.reached = true;
        if (held.worker_waits)
            reached_wakes.notify_all();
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
        lock.unlock();
        give_room(block.size());
        return true;
    }
    block = std::move(held.handed.front());
    held.handed.erase(held.handed.begin());
    held.handed_bytes -= block.size();
    lock.unlock();
    give_room(block.size());
    return true;
}
