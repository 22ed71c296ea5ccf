#include "engine/held_output.h"

#include "engine/ledger.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Guards the fields of every held_output marked so.
std::mutex hold_lock;
std::condition_variable worker_wakes;  // the writer took bytes out of a unit whose worker waits
// Output that grows past a few lines goes on in pieces of their own room;
// below this it grows as a vector does.
constexpr std::size_t first_room_bytes = 4096;
constexpr std::size_t smallest_room_bytes = 128;
// Raised at every hand-over and finish; the writer sleeps on it (an atomic
// wait, with no lock to take again on waking) and a worker wakes it where
// it sleeps on that worker's output (writer_waits_on). Neither reads the
// output through it: the writer may free it once it is finished.
std::atomic<unsigned> writer_signals{0};
std::atomic<const held_output*> writer_waits_on{nullptr};

// Moves the sealed pieces to the end of 'into', in order, and with 'all'
// the filling after them; the bytes moved.
std::size_t move_pieces(held_output& held, std::vector<held_bytes>& into, bool all)
{
    if (into.empty()) {
        into.swap(held.sealed);
    } else {
        for (held_bytes& piece : held.sealed)
            into.push_back(std::move(piece));
        held.sealed.clear();
    }
    std::size_t moved = held.sealed_bytes;
    held.sealed_bytes = 0;
    if (all && !held.filling.empty()) {
        moved += held.filling.size();
        into.push_back(std::move(held.filling));
        held.filling = held_bytes();
    }
    return moved;
}

// Under the lock: moves the worker's sealed pieces to the handed blocks, in
// order, and with 'all' its filling after them.
void hand_over_locked(held_output& held, bool all)
{
    held.handed_bytes += move_pieces(held, held.handed, all);
}

// The writer's, once the output is finished with nothing handed over: every
// piece, the sealed ones and the filling; false when there is none.
bool take_left(held_output& held, std::vector<held_bytes>& blocks)
{
    move_pieces(held, blocks, true);
    return !blocks.empty();
}

// After the output changed (a block handed over, or finished); held is
// only compared, never read, since the writer may have freed it already.
void wake_writer(const held_output* held)
{
    writer_signals.fetch_add(1);
    if (writer_waits_on.load() == held)
        writer_signals.notify_one();
}

// Buffers the writer is done with, kept for the workers' next ones: a
// buffer given back by one thread and taken by another costs the allocator
// a lock, and a block freed gives its pages back to the system, for the next
// to fault them in again. Kept by room: the few sizes output grows through
// (smallest_room_bytes doubled up to first_room_bytes) and a piece's. What
// the pool keeps is claimed by no unit; it never keeps more than this.
constexpr std::size_t pooled_limit_bytes = held_cap_bytes / 2;
constexpr std::size_t room_sizes = 7;  // 128 ... 4096, and a piece's room
static_assert(smallest_room_bytes << (room_sizes - 2) == first_room_bytes);
static_assert(first_room_bytes < piece_room_bytes && largest_entry_bytes <= first_room_bytes);

struct held_pool {
    std::mutex lock;
    std::vector<held_bytes> kept[room_sizes];  // under the lock
    std::size_t kept_bytes = 0;                // under the lock
};
held_pool kept_held;

// Which of the pool's sizes a buffer's room is, or room_sizes for none.
std::size_t room_size_of(std::size_t room)
{
    if (room == piece_room_bytes)
        return room_sizes - 1;
    for (std::size_t k = 0; k + 1 < room_sizes; ++k) {
        if (room == smallest_room_bytes << k)
            return k;
    }
    return room_sizes;
}

// A kept buffer of exactly this room, empty, or none (capacity 0).
held_bytes kept_held_buffer(std::size_t room)
{
    const std::size_t k = room_size_of(room);
    if (k == room_sizes)
        return {};
    std::lock_guard<std::mutex> lock(kept_held.lock);
    if (kept_held.kept[k].empty())
        return {};
    held_bytes buffer = std::move(kept_held.kept[k].back());
    kept_held.kept[k].pop_back();
    kept_held.kept_bytes -= room;
    return buffer;
}

// Keeps the buffer for later where it is of a pool's size and the pool has
// room, else frees it; either way the buffer is left empty, with no room.
void keep_buffer(held_bytes& buffer)
{
    const std::size_t room = buffer.capacity();
    const std::size_t k = room_size_of(room);
    if (k != room_sizes) {
        buffer.clear();
        std::lock_guard<std::mutex> lock(kept_held.lock);
        if (kept_held.kept_bytes + room <= pooled_limit_bytes) {
            try {
                kept_held.kept[k].push_back(std::move(buffer));
                kept_held.kept_bytes += room;
            } catch (const std::bad_alloc&) {
            }
        }
    }
    held_bytes().swap(buffer);
}

// A buffer's room given back, the buffer kept for later or freed.
void give_back(held_bytes& buffer)
{
    const std::size_t room = buffer.capacity();
    keep_buffer(buffer);
    give_back_held_bytes(room);
}

// Room for bytes more, claimed first, for a buffer of 'room': from the pool
// where it keeps one (the buffer comes back empty), else reserved. Throws
// bad_alloc where the room would pass the cap or cannot be had.
void claim_room(held_bytes& buffer, std::size_t room, std::size_t claimed)
{
    if (!claim_held_bytes(room - claimed))
        throw std::bad_alloc();
    held_bytes kept = kept_held_buffer(room);
    if (kept.capacity() == room) {
        kept.resize(buffer.size());
        std::copy(buffer.begin(), buffer.end(), kept.begin());
        kept.swap(buffer);
        keep_buffer(kept);
        return;
    }
    try {
        buffer.reserve(room);
    } catch (...) {
        give_back_held_bytes(room - claimed);
        throw;
    }
    // A vector may round its room up: what it took is what is claimed.
    add_held_bytes(buffer.capacity() - room);
}

// Gives the filling room for n bytes more. Below first_room_bytes it grows
// as a vector does (copying the little it holds); past that the full
// filling is sealed as it stands and a new piece begun, where the next
// bytes go.
void make_room(held_output& held, std::size_t n)
{
    held_bytes& filling = held.filling;
    if (filling.size() + n <= filling.capacity())
        return;
    const std::size_t had = filling.capacity();
    if (had < first_room_bytes) {
        std::size_t room = had < smallest_room_bytes ? smallest_room_bytes : 2 * had;
        while (room < filling.size() + n)
            room *= 2;
        claim_room(filling, room < first_room_bytes ? room : first_room_bytes, had);
        if (filling.size() + n <= filling.capacity())
            return;
    }
    held_bytes piece;
    claim_room(piece, n > piece_room_bytes ? n : piece_room_bytes, 0);
    if (!filling.empty()) {
        try {
            held.sealed.push_back(std::move(filling));
        } catch (...) {
            give_back(piece);
            throw;
        }
        held.sealed_bytes += held.sealed.back().size();
        ++held.piece;
    } else {
        give_back(filling);
    }
    filling = std::move(piece);
}

}  // namespace

void held_append(held_output& held, const unsigned char* bytes, std::size_t n)
{
    const std::size_t at = held_open(held, n);
    std::memcpy(held.filling.data() + at, bytes, n);
}

std::size_t held_open(held_output& held, std::size_t n)
{
    make_room(held, n);
    const std::size_t at = held.filling.size();
    held.filling.resize(at + n);  // within its room: nothing moves, nothing is zeroed
    return at;
}

void held_close(held_output& held, std::size_t end)
{
    held.filling.resize(end);
}

void held_maybe_hand_over(held_output& held)
{
    // Full pieces only: the one being filled goes on, and a run of lines
    // in it with it.
    if (held.sealed_bytes < hand_over_bytes)
        return;
    std::unique_lock<std::mutex> lock(hold_lock);
    held.handed_any.store(true);
    hand_over_locked(held, false);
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
        hand_over_locked(held, true);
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

bool held_take(held_output& held, std::vector<held_bytes>& blocks)
{
    // Most units hand nothing over before they finish: their bytes are taken
    // without the lock. A unit not finished yet is slept for at once: a spin
    // for one about to finish measured the same, and took a processor from
    // the workers while it lasted.
    if (held.finished.load(std::memory_order_acquire) && !held.handed_any.load())
        return take_left(held, blocks);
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
    if (held.handed.empty())
        return take_left(held, blocks);  // finished without a hand-over while we slept
    blocks.swap(held.handed);
    held.handed_bytes = 0;
    if (held.worker_waits)
        worker_wakes.notify_all();
    return true;
}

void held_written(std::vector<held_bytes>& blocks)
{
    for (held_bytes& block : blocks)
        give_back(block);
    blocks.clear();
}
