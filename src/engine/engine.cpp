#include "engine/engine.h"

#include "platform/directory.h"
#include "platform/file_table.h"
#include "platform/process.h"
#include "platform/threads.h"

#include <climits>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <unistd.h>
#include <vector>

struct unit_slot {
    held_output held;
    unit_claims claims;  // what the unit holds of the ledger till it is handed back
    unit_slot* next = nullptr;  // the lane's next taken unit; under the lane's guard
};

namespace {

// What a worker costs in address space: its stack, read buffer, a small
// listing and its held output, with room to spare.
constexpr unsigned long worker_bytes = 1024 * 1024;
// Workers, at most: each unit a worker runs holds a read buffer (search/),
// so this bounds their memory at any thread count; start_workers starts no
// more than the processors the process may use leave beside the writer's
// (two at least, as on two processors three threads measure best): more
// would only take turns at them, each turn a wake-up, while the writer
// waits for a processor too.
constexpr int workers_cap = 96;

struct lane_order {
    bool operator()(const work_lane* a, const work_lane* b) const
    {
        return place_before(*a->place, *b->place);
    }
};

std::mutex queue_lock;
std::condition_variable work_wakes;
// Under queue_lock: the queue, the idle count and whether workers started.
std::set<work_lane*, lane_order> placed;  // lanes with units to take, in order
std::vector<work_lane*> urgent;           // lanes before them all, oldest first
std::atomic<int> workers_running{0};     // changed under the lock, read anywhere
int workers_idle = 0;
// The start-up: what the workers take along (written before the first
// starts, read-only after), the workers that have started and those of them
// with a table of their own (the latch start_workers waits on).
worker_start starting;
std::atomic<int> workers_settled{0};
std::atomic<int> workers_with_own_table{0};
bool workers_started = false;

std::unique_lock<std::mutex> lock_queue()
{
    // Held only for short steps: a little spinning costs less than a sleep.
    for (int i = 0; spinning_pays() && i < 1000; ++i) {
        if (queue_lock.try_lock())
            return std::unique_lock<std::mutex>(queue_lock, std::adopt_lock);
        spin_pause();
    }
    return std::unique_lock<std::mutex>(queue_lock);
}

// Under the lock.
void enqueue(work_lane& lane)
{
    if (lane.queued || lane.next >= lane.units)
        return;
    lane.queued = true;
    if (lane.place == nullptr)
        urgent.push_back(&lane);
    else
        placed.insert(&lane);
}

void dequeue(work_lane& lane)
{
    if (!lane.queued)
        return;
    lane.queued = false;
    if (lane.place == nullptr)
        std::erase(urgent, &lane);
    else
        placed.erase(&lane);
}

work_lane* first_lane()
{
    if (!urgent.empty())
        return urgent.front();
    return placed.empty() ? nullptr : *placed.begin();
}

// Under the lock: wakes an idle worker, where one could take a unit now (a
// worker woken only to find the budget spent would sleep again at once).
void wake_idle()
{
    if (workers_idle > 0 && unit_room(worker_count()))
        work_wakes.notify_one();
}

// Under the lock: gives the first untaken unit to a worker (or the helping
// writer) in the slot; false when there is none, the budget is spent, or,
// small_only, the first unit may hold more than little (its lane says so).
bool take_unit(unit_slot* slot, work_lane*& lane, std::size_t& unit, bool small_only)
{
    if (!unit_room(worker_count()))
        return false;
    lane = first_lane();
    if (lane == nullptr || (small_only && !lane->small_output))
        return false;
    bool last;
    {
        std::lock_guard<std::mutex> guard(lane->guard);
        unit = lane->next++;
        last = lane->next >= lane->units;
        if (lane->last_taken != nullptr)
            lane->last_taken->next = slot;
        else
            lane->first_taken = slot;
        lane->last_taken = slot;
    }
    if (last)
        dequeue(*lane);
    claim_unit();
    return true;
}

// Runs a taken unit on this thread: what the step claims is the unit's, and
// what only the step used is given back before the unit is finished.
void run_taken(work_lane& lane, std::size_t unit, unit_slot& slot)
{
    begin_unit(slot.claims);
    lane.step(lane, unit, &slot.held);
    if (unit == 0)
        tell_first_word(lane, no_first_word);
    end_step();
    held_finish(slot.held);
}

void work(void*)
{
    const bool own_table = own_file_table(starting.keep);
    if (own_table)
        workers_with_own_table.fetch_add(1);
    if (starting.started != nullptr)
        starting.started(own_table);
    workers_settled.fetch_add(1);
    workers_settled.notify_all();
    for (;;) {
        wait_for_room_to_start();
        auto* slot = new (std::nothrow) unit_slot;
        if (slot == nullptr) {
            // No memory for more: the worker ends, no longer counted, and
            // the writer does the rest.
            auto lock = lock_queue();
            workers_running.fetch_sub(1);
            return;
        }
        work_lane* lane = nullptr;
        std::size_t unit = 0;
        {
            auto lock = lock_queue();
            while (!take_unit(slot, lane, unit, false)) {
                ++workers_idle;
                work_wakes.wait(lock);
                --workers_idle;
            }
            // A burst of units wakes the workers one after another, each
            // the next, instead of all at once on the lock.
            if (first_lane() != nullptr)
                wake_idle();
        }
        run_taken(*lane, unit, *slot);
    }
}

// Starts the workers once: as many as threads allows beside the calling
// thread, but no more than workers_most, and fewer under an address-space
// limit.
int start_workers_within(int threads, int workers_most, const worker_start& start)
{
    auto lock = lock_queue();
    int wanted = threads;
    if (workers_started || wanted <= 1)
        return workers_running;
    workers_started = true;
    // Under an address-space limit, workers take at most a quarter of what is
    // left, so that the writer keeps room for what one thread would need.
    const unsigned long left = address_space_left();
    if (left != ULONG_MAX) {
        const unsigned long affordable = left / 4 / worker_bytes + 1;
        if (affordable < static_cast<unsigned long>(wanted))
            wanted = static_cast<int>(affordable);
    }
    if (workers_running + 1 >= wanted)
        return workers_running;
    // The allocator gives each thread a heap of its own, up to eight a
    // processor: one a thread that may run keeps the pages they hold to the
    // threads (two shared by seven threads measured a tenth more processor
    // time, waiting for the heaps' locks, for no less memory).
    limit_heap_arenas(workers_most + 1);
    share_descriptors_at_start();
    starting = start;
    while (workers_running + 1 < wanted && workers_running < workers_most &&
           start_worker(work, nullptr))
        workers_running.fetch_add(1);
    // Each worker copies the process's table as it starts (or shares it):
    // the owner learns when all have, to close what none needs.
    const int started = workers_running.load();
    for (int settled = workers_settled.load(); settled < started; settled = workers_settled.load())
        workers_settled.wait(settled);
    if (starting.settled != nullptr)
        starting.settled(started, workers_with_own_table.load());
    return workers_running;
}

}  // namespace

bool place_before(const order_place& a, const order_place& b)
{
    const order_place* x = &a;
    const order_place* y = &b;
    while (x->depth > y->depth)
        x = x->parent;
    while (y->depth > x->depth)
        y = y->parent;
    if (x == y)
        return a.depth < b.depth;  // a place's own units come before its subtree
    while (x->parent != y->parent) {
        x = x->parent;
        y = y->parent;
    }
    return x->index < y->index;
}

int start_workers(int threads, const worker_start& start)
{
    // No more workers than processors beside the writer: one more would only
    // take turns at them, yet cost its start, its stack and its wake-ups.
    const int beside_writer = usable_processors() - 1 > 2 ? usable_processors() - 1 : 2;
    return start_workers_within(threads, beside_writer < workers_cap ? beside_writer : workers_cap, start);
}

int start_workers_for_tests(int workers)
{
    return start_workers_within(workers + 1, workers < workers_cap ? workers : workers_cap, worker_start{});
}

int worker_count()
{
    return workers_running.load(std::memory_order_relaxed);
}

void offer_units(work_lane& lane, std::size_t units, work_lane* const* more, std::size_t count)
{
    auto lock = lock_queue();
    // A lane stopped meanwhile (its directory passed over) offers nothing.
    if (lane.stopping.load(std::memory_order_relaxed))
        return;
    {
        std::lock_guard<std::mutex> guard(lane.guard);
        lane.units = units;
    }
    enqueue(lane);
    for (std::size_t i = 0; i < count; ++i) {
        {
            std::lock_guard<std::mutex> guard(more[i]->guard);
            more[i]->units = 1;
        }
        enqueue(*more[i]);
    }
    wake_idle();
}

namespace {

std::size_t lane_units(work_lane& lane)
{
    std::lock_guard<std::mutex> guard(lane.guard);
    return lane.units;
}

// Ends a lane early: nothing more is taken from it. Returns the number of
// units taken so far, each of which the writer still hands back.
std::size_t stop_lane(work_lane& lane)
{
    auto lock = lock_queue();
    lane.stopping.store(true, std::memory_order_relaxed);
    dequeue(lane);
    std::lock_guard<std::mutex> guard(lane.guard);
    lane.units = lane.next;
    return lane.next;
}

// The writer's turn at the lane's next unit: null when no worker took it
// (it is the writer's now, to run at once), otherwise the unit's held output,
// to replay and hand back with writer_done.
held_output* writer_turn(work_lane& lane, std::size_t unit)
{
    if (unit == 0 && lane.first_turn_taken)
        return lane.first_held;
    {
        std::lock_guard<std::mutex> guard(lane.guard);
        if (unit < lane.next)
            return &lane.first_taken->held;
    }
    // The writer takes it: with the queue's lock, since the lane may leave
    // the queue.
    auto lock = lock_queue();
    std::lock_guard<std::mutex> guard(lane.guard);
    if (unit < lane.next)
        return &lane.first_taken->held;  // a worker was first after all
    lane.next = unit + 1;
    if (lane.next >= lane.units)
        dequeue(lane);
    return nullptr;
}

// The writer hands the oldest taken unit back: its slot is freed.
void writer_done(work_lane& lane)
{
    unit_slot* slot;
    {
        std::lock_guard<std::mutex> guard(lane.guard);
        slot = lane.first_taken;
        lane.first_taken = slot->next;
        if (lane.first_taken == nullptr)
            lane.last_taken = nullptr;
    }
    const bool half_free = hand_back_unit(slot->claims, worker_count());
    delete slot;
    // The wake-up takes the queue's lock, under which idle workers sleep, so
    // that none misses it.
    if (half_free) {
        auto lock = lock_queue();
        wake_idle();
    }
}

// The writer runs a unit as a worker would, its output held, while it waits
// for one (or for a first unit's word): at any number of workers, since it
// would otherwise only wait (with -l on 7 processors it waited for half its
// time, and helping took a fifth off the run). Never a unit whose output it
// would itself have to drain while running it (lines of context), since that
// output is bounded only by the unit: take_unit gives it only a unit whose
// own lane holds little. The waited lane's flag only spares the turn at the
// lock where it would find none; and, as a worker, it starts none while more
// than half the cap on held output is taken.
bool writer_helps(bool waited_small)
{
    if (!waited_small || !room_to_start())
        return false;
    auto* slot = new (std::nothrow) unit_slot;
    if (slot == nullptr)
        return false;
    slot->held.writer_own = true;
    work_lane* lane = nullptr;
    std::size_t unit = 0;
    bool taken;
    {
        auto lock = lock_queue();
        taken = take_unit(slot, lane, unit, true);
    }
    if (!taken) {
        delete slot;
        return false;
    }
    run_taken(*lane, unit, *slot);
    return true;
}

// While the held output is not ready, the writer runs units itself where
// their output cannot grow large.
void wait_helping(const held_output& held, bool small_output)
{
    while (!held_ready(held) && writer_helps(small_output)) {
    }
}

// Takes every block of the held output out, waiting for its worker to
// finish; writes them where the lane is read, drops them where it is not.
void take_all(work_lane& lane, held_output& held, bool write)
{
    std::vector<held_bytes> blocks;
    while (held_take(held, blocks)) {
        if (write)
            lane.replay(lane, blocks);
        held_written(blocks);
    }
}

// The units from 'unit' on that workers took before the lane was stopped:
// waited for and dropped.
void drop_taken(work_lane& lane, std::size_t unit)
{
    const std::size_t taken = stop_lane(lane);
    for (; unit < taken; ++unit) {
        held_output* held = writer_turn(lane, unit);
        if (held == nullptr)
            continue;  // the writer's own first unit, never run
        take_all(lane, *held, false);
        writer_done(lane);
    }
}

// The writer's turn at one unit; false when the lane needs no more.
bool read_unit(work_lane& lane, std::size_t unit)
{
    held_output* held = writer_turn(lane, unit);
    if (held == nullptr)
        return lane.write_here(lane, unit, held_resume{});
    wait_helping(*held, lane.small_output);
    take_all(lane, *held, true);
    const bool stopped = held->stopped;
    const held_resume from = held->resume;
    const bool lane_ends = held->lane_ends;
    writer_done(lane);
    return stopped ? lane.write_here(lane, unit, from) : !lane_ends;
}

}  // namespace

void tell_first_word(work_lane& lane, int word)
{
    int untold = 0;
    if (lane.first_word.compare_exchange_strong(untold, word, std::memory_order_release))
        lane.first_word.notify_one();
}

int wait_first_word(work_lane& lane)
{
    // As while it waits for held output, the writer runs units that hold
    // little meanwhile: asleep, it waited a fifth of its time on two
    // processors, each wait as long as a processor took to run the worker.
    int word;
    while ((word = lane.first_word.load(std::memory_order_acquire)) == 0 &&
           writer_helps(lane.small_output)) {
    }
    while ((word = lane.first_word.load(std::memory_order_acquire)) == 0)
        lane.first_word.wait(0, std::memory_order_acquire);
    return word;
}

bool take_first_turn(work_lane& lane)
{
    lane.first_held = writer_turn(lane, 0);
    lane.first_turn_taken = true;
    return lane.first_held != nullptr;
}

void read_lane(work_lane& lane)
{
    // Every lane has its first unit, offered or not (the walk's start is
    // never offered). The count is asked again after every unit: the first
    // unit of a directory lists it and so settles it.
    std::size_t unit = 0;
    bool more;
    do {
        more = read_unit(lane, unit);
        lane.first_turn_taken = false;
        ++unit;
    } while (more && unit < lane_units(lane));
    if (!more)
        drop_taken(lane, unit);
}

void drop_lane(work_lane& lane)
{
    drop_taken(lane, 0);
    lane.first_turn_taken = false;
}

