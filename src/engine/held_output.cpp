#include "engine/held_output.h"

#include "engine/ledger.h"
#include "platform/threads.h"

#include <condition_variable>
#include <mutex>
#include <new>

namespace {

// Guards the fields of every held_output marked so.
std::mutex hold_lock;
std::condition_variable worker_wakes;  // the writer took bytes out of a unit whose worker waits
// Output that grows past a few lines gets room for one block at once, not
// twice that by doubling; below this it grows as a vector does.
constexpr std::size_t first_room_bytes = 4096;
constexpr std::size_t smallest_room_bytes = 128;
// Raised at every hand-over and finish; the writer sleeps on it (an atomic
// wait, with no lock to take again on waking) and a worker wakes it where
// it sleeps on that worker's output (writer_waits_on). Neither reads the
// output through it: the writer may free it once it is finished.
std::atomic<unsigned> writer_signals{0};
std::atomic<const held_output*> writer_waits_on{nullptr};

// Under the lock: moves the worker's filled bytes to the handed blocks.
void hand_over_locked(held_output& held)
{
    if (held.filling.empty())
        return;
    held.handed.push_back(std::move(held.filling));
    held.filling = std::vector<unsigned char>();
    held.handed_bytes += held.handed.back().size();
}

// After the output changed (a block handed over, or finished); held is
// only compared, never read, since the writer may have freed it already.
void wake_writer(const held_output* held)
{
    writer_signals.fetch_add(1);
    if (writer_waits_on.load() == held)
        writer_signals.notify_one();
}

// The writer usually waits for a unit about to finish: a short spin spares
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

// Buffers the writer is done with, kept for the workers' next ones: a
// buffer given back by one thread and taken by another costs the allocator
// a lock, and a block freed gives its pages back to the system, for the next
// to fault them in again. Kept by room: the few sizes output grows through
// (smallest_room_bytes doubled up to first_room_bytes) and a block's. What
// the pool keeps is charged to no unit; it never keeps more than this.
constexpr std::size_t pooled_limit_bytes = held_cap_bytes / 2;
constexpr std::size_t room_sizes = 7;  // 128 ... 4096, and a block's room
static_assert(smallest_room_bytes << (room_sizes - 2) == first_room_bytes);

struct buffer_pool {
    std::mutex lock;
    std::vector<std::vector<unsigned char>> kept[room_sizes];  // under the lock
    std::size_t kept_bytes = 0;                                  // under the lock
};
buffer_pool pool;

// Which of the pool's sizes a buffer's room is, or room_sizes for none.
std::size_t room_size_of(std::size_t room)
{
    if (room == block_room_bytes)
        return room_sizes - 1;
    for (std::size_t k = 0; k + 1 < room_sizes; ++k) {
        if (room == smallest_room_bytes << k)
            return k;
    }
    return room_sizes;
}

// A kept buffer of exactly this room, empty, or none (capacity 0).
std::vector<unsigned char> pooled_buffer(std::size_t room)
{
    const std::size_t k = room_size_of(room);
    if (k == room_sizes)
        return {};
    std::lock_guard<std::mutex> lock(pool.lock);
    if (pool.kept[k].empty())
        return {};
    std::vector<unsigned char> buffer = std::move(pool.kept[k].back());
    pool.kept[k].pop_back();
    pool.kept_bytes -= room;
    return buffer;
}

// Keeps the buffer for later where it is of a pool's size and the pool has
// room, else frees it; either way the buffer is left empty, with no room.
void keep_buffer(std::vector<unsigned char>& buffer)
{
    const std::size_t room = buffer.capacity();
    const std::size_t k = room_size_of(room);
    if (k != room_sizes) {
        buffer.clear();
        std::lock_guard<std::mutex> lock(pool.lock);
        if (pool.kept_bytes + room <= pooled_limit_bytes) {
            try {
                pool.kept[k].push_back(std::move(buffer));
                pool.kept_bytes += room;
            } catch (const std::bad_alloc&) {
            }
        }
    }
    std::vector<unsigned char>().swap(buffer);
}

// The room the filling grows to for n bytes more.
std::size_t room_to_grow(std::size_t had, std::size_t needed)
{
    std::size_t room = had >= first_room_bytes ? block_room_bytes : 2 * had;
    if (had < first_room_bytes && room > first_room_bytes)
        room = first_room_bytes;
    if (room < smallest_room_bytes)
        room = smallest_room_bytes;
    if (room < needed)
        room = needed;
    return room;
}

// Gives the unit's filling room for n bytes more, charged first.
void grow_filling(held_output& held, std::size_t n)
{
    std::vector<unsigned char>& filling = held.filling;
    const std::size_t had = filling.capacity();
    const std::size_t room = room_to_grow(had, filling.size() + n);
    if (!claim_held_bytes(room - had))
        throw std::bad_alloc();
    std::vector<unsigned char> kept = pooled_buffer(room);
    if (kept.capacity() == room) {
        kept.insert(kept.end(), filling.begin(), filling.end());
        kept.swap(filling);
        keep_buffer(kept);
        return;
    }
    try {
        filling.reserve(room);
    } catch (...) {
        give_back_held_bytes(room - had);
        throw;
    }
    // A vector may round its room up: what it took is what is claimed.
    add_held_bytes(filling.capacity() - room);
}

}  // namespace

void held_append(held_output& held, const unsigned char* bytes, std::size_t n)
{
    if (held.filling.size() + n > held.filling.capacity())
        grow_filling(held, n);
    held.filling.insert(held.filling.end(), bytes, bytes + n);
}

void held_maybe_hand_over(held_output& held)
{
    if (held.filling.size() < hand_over_bytes)
        return;
    std::unique_lock<std::mutex> lock(hold_lock);
    held.handed_any.store(true);
    hand_over_locked(held);
    const bool waits = !held.writer_own && held.handed_bytes > held_limit_bytes;
    lock.unlock();
    wake_writer(&held);
    if (!waits)
        return;
    lock.lock();
    while (held.handed_bytes > held_limit_bytes) {
        held.worker_waits = true;
        worker_wakes.wait(lock);
    }
    held.worker_waits = false;
}

void held_finish(held_output& held)
{
    if (!held.handed_any.load()) {
        // Sequentially consistent, as the writer's announcement it reads
        // next: either this thread sees the writer waiting, or the writer
        // sees the output finished before it sleeps.
        held.finished.store(true);
        wake_writer(&held);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(hold_lock);
        hand_over_locked(held);
        held.finished.store(true);
    }
    wake_writer(&held);
}

bool held_writer_waits_for(const held_output& held)
{
    return writer_waits_on.load() == &held;
}

bool held_ready(const held_output& held)
{
    if (held.finished.load(std::memory_order_acquire))
        return true;
    std::lock_guard<std::mutex> lock(hold_lock);
    return !held.handed.empty();
}

bool held_take(held_output& held, std::vector<unsigned char>& block)
{
    // Most units hand nothing over before they finish: their bytes are taken
    // without the lock.
    if (!held.handed_any.load() && (held.finished.load(std::memory_order_acquire) || finishes_soon(held)) &&
        !held.handed_any.load()) {
        if (held.filling.empty())
            return false;
        block.swap(held.filling);
        held.filling = std::vector<unsigned char>();
        return true;
    }
    std::unique_lock<std::mutex> lock(hold_lock);
    if (held.handed.empty() && !held.finished.load()) {
        // Announced, then the count read, then the last look: a worker that
        // changes the output after the look raises the count after it too,
        // and wakes the writer, or the wait sees the count raised.
        writer_waits_on.store(&held);
        for (;;) {
            const unsigned seen = writer_signals.load();
            if (!held.handed.empty() || held.finished.load())
                break;
            lock.unlock();
            writer_signals.wait(seen);
            lock.lock();
        }
        writer_waits_on.store(nullptr);
    }
    if (held.handed.empty()) {
        if (held.filling.empty())
            return false;
        block.swap(held.filling);  // finished without a hand-over while we slept
        held.filling = std::vector<unsigned char>();
        return true;
    }
    block = std::move(held.handed.front());
    held.handed.erase(held.handed.begin());
    held.handed_bytes -= block.size();
    if (held.worker_waits && held.handed_bytes <= held_limit_bytes)
        worker_wakes.notify_all();
    return true;
}

void held_written(std::vector<unsigned char>& block)
{
    const std::size_t room = block.capacity();
    keep_buffer(block);
    give_back_held_bytes(room);
}
