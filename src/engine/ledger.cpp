#include "engine/ledger.h"

#include "platform/directory.h"
#include "platform/process.h"
#include "platform/threads.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Units a worker may have taken ahead of the writer, running or finished.
// Where the budget is spent, workers sleep until the writer has handed half
// of it back, and waking each again takes a processor a while: with 32 on
// 7 processors a quarter of the walks of the Python library spent it, and
// one in thirty then fell into sleeping and waking at every half while the
// writer did a quarter of the units itself, in twice the time; with 128 one
// walk in a hundred spent it and none fell. What units hold is capped apart
// (held bytes, below), so this bounds only their slots.
constexpr std::size_t units_ahead_per_worker = 128;
// Raised under the engine's queue_lock as a unit is taken, lowered by the
// writer without it; sequentially consistent for simplicity (once a unit).
std::atomic<std::size_t> units_ahead{0};

std::size_t units_ahead_budget(int workers)
{
    return units_ahead_per_worker * static_cast<std::size_t>(workers + 1);
}

// The room (capacity) of every held output's buffers together, filling,
// handed over or taken by the writer: claimed before a buffer grows, given
// back after the writer has written the block. Atomic so that the common
// checks need no lock; a sleeper waiting for room is woken under room_lock.
std::atomic<std::size_t> held_in_all{0};
// A unit may start while half the cap is free: started with less, units
// showing every hit met the cap and stopped, for the writer to finish.
constexpr std::size_t start_room_bytes = held_cap_bytes / 2;
// Workers waiting for room have a lock of their own, so that their comings
// and goings never hold up the writer taking a block.
std::mutex room_lock;
std::condition_variable room_wakes;  // the held bytes fell to start_room_bytes
int workers_waiting_room = 0;        // under room_lock

// What the writer may hold at once beside its way's levels and what was
// open when the split was made: the file it searches or a directory it
// opens again to list (never both at once), and a level of its way opened
// from the one above where the way may hold only one. Two, and two to
// spare: the split stays where every descriptor limit was tested alike at
// every thread count (fewer would only give the way or the units ahead one
// more). The start the writer opens to help, and all its unit opens, are
// that unit's claim.
constexpr int writer_reserve_descriptors = 4;
// Descriptors the units ahead may hold at once, and those they hold (kept
// files' too): every worker counts, with a table of its own or not, so that
// none opens what one thread, at the writer's place, could not. Counters
// that publish no data; sequentially consistent for simplicity.
std::atomic<int> descriptors_most{0};
std::atomic<int> descriptors_held{0};

// All listings workers made of directories the writer has not reached yet,
// by the directories' sizes and the nodes of their sub-directories: claimed
// by a step, given back at the writer's hand-back of its unit (or by the
// step, where its listing is not kept); sequentially consistent.
std::atomic<std::int64_t> listings_ahead{0};

// Workers' read buffers, lent to a running unit and given back at its end:
// their number follows the units that run at once, not the threads.
struct pooled_buffer {
    chunk_buffer buffer;
    unsigned char* allocated = nullptr;  // what buffer.bytes is aligned in
    std::size_t align = 0;
};
std::mutex buffer_pool_lock;
std::vector<pooled_buffer> buffer_pool;  // under buffer_pool_lock
// Counts for tests, changed by the thread that makes, lends or frees one.
std::atomic<int> buffers_made{0};
std::atomic<int> buffers_lent{0};

// The running unit's account, on the thread that runs it.
struct running_unit {
    unit_claims* claims = nullptr;
    int unit_descriptors = 0;  // claimed for this unit: given back at its step's end
    int kept_descriptors = 0;  // claimed for a file the thread keeps open
    pooled_buffer lent;
};
thread_local running_unit running;

void give_back_read_buffer()
{
    if (running.lent.buffer.bytes == nullptr)
        return;
    try {
        std::lock_guard<std::mutex> lock(buffer_pool_lock);
        buffer_pool.push_back(running.lent);
    } catch (const std::bad_alloc&) {
        std::free(running.lent.allocated);  // no room in the pool: not kept
        buffers_made.fetch_sub(1);
    }
    running.lent = pooled_buffer{};
    buffers_lent.fetch_sub(1);
}

// Claims n of a counter's budget, never past it, not even for a moment (a
// look at the counter sees only what was granted); false where it would pass.
template <class Count>
bool claim_within(std::atomic<Count>& held, Count n, Count most)
{
    Count now = held.load();
    do {
        if (now + n > most)
            return false;
    } while (!held.compare_exchange_weak(now, now + n));
    return true;
}

// A unit's listing bytes given back, once.
void settle_listing(unit_claims& claims)
{
    if (claims.listing_bytes == 0)
        return;
    listings_ahead.fetch_sub(claims.listing_bytes);
    claims.listing_bytes = 0;
}

// What the descriptor limit leaves beside the writer's reserve.
int descriptors_left()
{
    return open_limit() - open_descriptor_count() - writer_reserve_descriptors;
}

}  // namespace

bool unit_room(int workers)
{
    return units_ahead.load() < units_ahead_budget(workers);
}

void claim_unit()
{
    units_ahead.fetch_add(1);
}

bool hand_back_unit(unit_claims& claims, int workers)
{
    settle_listing(claims);
    // Workers held back are woken when half of the budget is free again,
    // not at every unit: one wakes the next while there is work and room.
    return units_ahead.fetch_sub(1) - 1 == units_ahead_budget(workers) / 2;
}

void begin_unit(unit_claims& claims)
{
    running.claims = &claims;
}

void end_step()
{
    if (running.unit_descriptors != 0) {
        descriptors_held.fetch_sub(running.unit_descriptors);
        running.unit_descriptors = 0;
    }
    give_back_read_buffer();
    running.claims = nullptr;
}

bool claim_held_bytes(std::size_t bytes)
{
    return claim_within(held_in_all, bytes, held_cap_bytes);
}

void add_held_bytes(std::size_t bytes)
{
    held_in_all.fetch_add(bytes);
}

void give_back_held_bytes(std::size_t bytes)
{
    // The writer wakes one waiting worker; each woken wakes the next while
    // room is left, so that the writer pays for one wake-up, not one a worker.
    const std::size_t before = held_in_all.fetch_sub(bytes);
    if (before > start_room_bytes && before - bytes <= start_room_bytes) {
        std::lock_guard<std::mutex> lock(room_lock);
        if (workers_waiting_room > 0)
            room_wakes.notify_one();
    }
}

bool room_to_start()
{
    return held_in_all.load() <= start_room_bytes;
}

void wait_for_room_to_start()
{
    if (room_to_start())
        return;
    std::unique_lock<std::mutex> lock(room_lock);
    ++workers_waiting_room;
    room_wakes.wait(lock, room_to_start);
    --workers_waiting_room;
    if (workers_waiting_room > 0)
        room_wakes.notify_one();  // the next, as give_back_held_bytes says
}

bool claim_descriptors()
{
    if (running.unit_descriptors != 0)
        return true;
    if (!claim_within(descriptors_held, descriptors_per_worker, descriptors_most.load()))
        return false;
    running.unit_descriptors = descriptors_per_worker;
    return true;
}

void keep_descriptor()
{
    if (running.unit_descriptors == 0 || running.kept_descriptors != 0)
        return;
    --running.unit_descriptors;
    running.kept_descriptors = 1;
}

void give_back_kept_descriptor()
{
    if (running.kept_descriptors == 0)
        return;
    descriptors_held.fetch_sub(running.kept_descriptors);
    running.kept_descriptors = 0;
}

void share_descriptors_at_start()
{
    descriptors_most.store(descriptors_left());
}

int share_descriptors_with_way(int most_levels)
{
    const int left = descriptors_left();
    int levels = left / 2;
    if (levels > most_levels)
        levels = most_levels;
    descriptors_most.store(left - levels);
    return levels > 1 ? levels : 1;
}

bool workers_may_open()
{
    return descriptors_most.load() >= descriptors_per_worker;
}

bool claim_listing(std::int64_t bytes)
{
    if (running.claims == nullptr)
        return false;
    if (!claim_within(listings_ahead, bytes, listings_ahead_bytes))
        return false;
    running.claims->listing_bytes += bytes;
    return true;
}

void give_back_listing()
{
    if (running.claims != nullptr)
        settle_listing(*running.claims);
}

// The first address from 'at' on that is a multiple of 'boundary'.
unsigned char* aligned_up(unsigned char* at, std::size_t boundary)
{
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    return at + (boundary - address % boundary) % boundary;
}

// What one page table maps with 4 KiB pages (x86_64, aarch64): 512 pages.
constexpr std::size_t page_table_span = 2 * 1024 * 1024;

// The read buffers, each in a slot of one mapping made for them all at the
// first claim, a page table's span apart: no buffer is a mapping of its
// own, whose making holds up every thread's page faults meanwhile (fifteen
// workers starting at once, each mapping its own, held back -l's first hit
// 4.9 MB into a 1 GiB file by half a millisecond). Under buffer_pool_lock;
// slots once given out stay the pool's.
struct buffer_slots {
    unsigned char* start = nullptr;
    std::size_t count = 0;
    std::size_t bytes = 0;  // a slot's, the span of as many page tables as a buffer needs
    std::size_t given = 0;
    bool tried = false;
};
buffer_slots slots;

// A slot for a new buffer of 'size' bytes, null when there is none: the
// mapping is made for the threads that may run units at once (a worker a
// processor beside the writer, two at least, the helping writer, and one to
// spare; a test's extra workers take buffers of their own), only where no
// address-space limit makes a reserve of address space a cost.
unsigned char* take_buffer_slot(std::size_t size, std::size_t boundary)
{
    if (!slots.tried) {
        slots.tried = true;
        slots.bytes = (size + page_table_span - 1) / page_table_span * page_table_span;
        const int processors = usable_processors();
        slots.count = static_cast<std::size_t>((processors > 3 ? processors : 3) + 1);
        if (address_space_left() == ULONG_MAX && boundary <= page_table_span)
            slots.start = map_zeroed_pages(slots.count * slots.bytes + page_table_span);
        if (slots.start != nullptr)
            slots.start = aligned_up(slots.start, page_table_span);
    }
    if (slots.start == nullptr || slots.given == slots.count || size > slots.bytes)
        return nullptr;
    return slots.start + slots.given++ * slots.bytes;
}

chunk_buffer* claim_read_buffer(std::size_t size, std::size_t align)
{
    pooled_buffer& lent = running.lent;
    if (lent.buffer.bytes != nullptr)
        return &lent.buffer;
    {
        std::lock_guard<std::mutex> lock(buffer_pool_lock);
        if (!buffer_pool.empty()) {
            lent = buffer_pool.back();
            buffer_pool.pop_back();
        }
    }
    // Buffers of another shape (a test's) are not lent again.
    if (lent.buffer.bytes != nullptr && lent.buffer.size == size && lent.align == align) {
        buffers_lent.fetch_add(1);
        return &lent.buffer;
    }
    if (lent.buffer.bytes != nullptr) {
        std::free(lent.allocated);  // one in a slot stays there, unused
        buffers_made.fetch_sub(1);
        lent = pooled_buffer{};
    }
    // Zeroed pages, which the system gives as they are first touched, in a
    // slot or else allocated, at a page table's boundary either way: side by
    // side in one page table the workers queued on its lock (-l on a 1 GiB
    // file on 15 processors: 3.1 ms against 2.2). Only the touched pages
    // count against memory; the rest is address space.
    const std::size_t boundary = align > page_table_span ? align : page_table_span;
    unsigned char* slot = nullptr;
    {
        std::lock_guard<std::mutex> lock(buffer_pool_lock);
        slot = take_buffer_slot(size, boundary);
    }
    if (slot != nullptr) {
        lent.buffer.bytes = slot;
    } else {
        lent.allocated = static_cast<unsigned char*>(std::calloc(size + boundary, 1));
        if (lent.allocated == nullptr)
            return nullptr;
        lent.buffer.bytes = aligned_up(lent.allocated, boundary);
    }
    lent.buffer.size = size;
    lent.buffer.zero_from = 0;
    lent.align = align;
    buffers_made.fetch_add(1);
    buffers_lent.fetch_add(1);
    return &lent.buffer;
}

std::size_t units_ahead_now()
{
    return units_ahead.load();
}

std::size_t units_ahead_most(int workers)
{
    return units_ahead_budget(workers);
}

std::size_t held_bytes_now()
{
    return held_in_all.load();
}

int descriptors_claimed_now()
{
    return descriptors_held.load();
}

void set_descriptors_for_tests(int most)
{
    descriptors_most.store(most);
}

std::int64_t listings_now()
{
    return listings_ahead.load();
}

int read_buffers_lent_now()
{
    return buffers_lent.load();
}

int read_buffers_made()
{
    return buffers_made.load();
}
