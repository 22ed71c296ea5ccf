// The work engine: worker threads that run units of work ahead of the
// writer, and the writer (the calling thread) that takes their output in the
// one-thread order and runs every unit no worker has taken itself.
//
// Overview
//
// Units and lanes. The work comes as lanes, each an ordered run of units: a
// directory of a walk is one lane (its listing with its first files, then
// its further files a batch at a time), a large file searched in chunks is
// another (a run of chunks a unit). The engine knows a unit only by its lane,
// its number in the lane and the three functions its owner gives the lane
// (names/walk, search/file_search): the step, which runs a unit on a worker
// into held output; write_here, which runs a unit, or the rest of one, on
// the writer, writing at once; replay, which writes blocks of held output.
//
// Order. A lane's place is a node of a tree (order_place): every unit of a
// place comes before the units of the places below it, and the places below
// one parent come in the order of their index. That is the order of the
// one-thread walk. A lane without a place is urgent: it comes before all
// others (the chunked file the writer is at). Workers always take the first
// untaken unit in that order, so they stay close to the writer.
//
// The writer reads a lane (read_lane), unit by unit in order. A unit nobody
// took it takes (writer_turn) and runs at once with write_here from the
// unit's start. A unit a worker took it waits for, replays as its blocks
// come, hands back (writer_done, which frees the slot and gives back to the
// ledger what the unit still held of it), and, where the worker stopped it,
// runs the rest with write_here from the point the step gave (stop_unit).
// There is one convention for that point, held_resume: at the unit's start
// (nothing of it done, the listing of a directory included), or at an item
// of the unit's own numbering (a file, a chunk) with what of that item is
// held already. A unit that finds its lane needs nothing more
// (held lane_ends, or write_here's false) ends the reading there: the lane
// is stopped and what workers took past that unit is waited for and dropped,
// as for a lane the writer passes over (drop_lane). The writer may take its
// turn at a lane's first unit before it reads the lane (take_first_turn), to
// learn whether a worker has it; that turn is kept in the lane's writer-only
// fields. Where a worker has it, the writer may wait for the unit's first
// word (wait_first_word), which the step tells as soon as it knows it and
// the engine tells for it (no_first_word) where the step ends without one:
// the walk, deciding how to enter a directory, learns so whether the worker
// listed it and it may be entered, before the unit's files are searched.
//
// Who owns what.
// - The writer owns the walk's way down (names/way), every directory
//   descriptor on it, standard output and the console: only the writer
//   writes.
// - A worker (or the writer, helping as one) owns the unit it took until it
//   finishes its held output; then the slot (and the held output in it) is
//   the writer's.
// - A lane belongs to its owner, who frees it once read_lane or drop_lane
//   returned: no worker holds a unit of it then, and none can take one, since
//   a lane leaves the queue when its last unit is taken and a stopped lane
//   leaves it at once.
//
// Guards. Every lock and wait of the engine, by file:
// - queue_lock (engine.cpp) guards the queue (which lanes have units to
//   take, in order, and each lane's 'queued'), the idle workers' count and
//   their sleep (work_wakes), and the workers' start-up (held by
//   start_workers while every worker settles). A worker takes it to take a
//   unit and to end uncounted; whoever offers units takes it (offer_units:
//   the writer for what it lists and for a file it shares out in chunks, a
//   worker for the directory it listed ahead); the writer takes it besides
//   to start the workers, to take a unit itself (writer_turn) or one to run
//   as a worker while it helps, to stop a lane, and in writer_done to wake
//   the idle workers when the units-ahead budget is half free again.
// - Each lane's own lock ('guard') guards the list of its taken units. A
//   lane's unit counts, 'units' and 'next', are written under both locks
//   (queue_lock, then the lane's: the only order in which a thread holds
//   both) and read under either: the writer's own turn at a unit a worker
//   took needs only the lane's lock, so its turns seldom wait for the
//   workers' turns at the queue, and the queue's code reads them under
//   queue_lock alone.
// - hold_lock (held_output.cpp) guards the fields of every held output
//   marked so (the blocks handed over), and worker_wakes is the sleep of a
//   worker whose unit holds more than held_limit_bytes, until the writer
//   takes the blocks out; kept_held's lock guards the held buffers the writer
//   is done with, kept for the next units.
// - room_lock (ledger.cpp) guards the count of workers waiting for room,
//   and room_wakes is their sleep until the held bytes are down to half the
//   cap; buffer_pool_lock guards the read buffers no unit holds and the
//   slots of the one mapping new ones are made in.
// - Three waits are on atomics, not on a lock's condition: the writer's for
//   a held output to change, on writer_signals (held_output.cpp,
//   writer_waits_on telling which output it waits on); the writer's for a
//   lane's first word; and start_workers' for the workers to settle
//   (workers_settled), under queue_lock, which no worker takes before it
//   settles.
// The rest are atomics:
// - the ledger's counters (ledger.cpp): units_ahead (raised under
//   queue_lock, lowered by the writer without it), held_in_all (claimed by
//   compare-and-swap, never past the cap), descriptors_most and
//   descriptors_held, listings_ahead (and the read buffers' counts, for
//   tests): counters that publish no data, in sequential order for
//   simplicity (once a unit or a buffer's growth, never a byte); the
//   lowering that frees half the units wakes under queue_lock, the one that
//   frees half the held bytes under room_lock, so no sleeper misses it;
// - workers_running: changed under queue_lock (raised as the workers start,
//   lowered by a worker that ends), read relaxed everywhere else (budgets
//   and sizing only: a reader that sees the count a moment late sizes by
//   the wrong number for a moment, which only takes fewer or more ahead
//   within the budgets' own checks);
// - workers_settled and workers_with_own_table: the start-up latch (wait
//   and notify) after which the owner that started the workers is told how
//   many have a table of their own (worker_start's settled: the process's
//   copy of the start directory may then be closed);
// - shared_start_fd (worker_start.cpp): the process's copy of the start,
//   stored by the writer before the workers start and, where it closes it,
//   once they settled, before any unit is offered: a worker reads it as it
//   starts (to keep its own copy) and then only in a unit, after that, and
//   sees it as it stays;
// - a lane's 'stopping': set under queue_lock (the lane's unit counts cut to
//   those taken, under both locks, in the same turn) and polled relaxed by
//   running chunk steps (it only cuts work short);
// - a lane's 'first_word': told once with a release, after what the step
//   wrote for the writer (a directory's listing), read with an acquire;
// - a held output's 'handed_any': set under hold_lock as its first block
//   goes over, read without it by the writer, which takes the bytes of a
//   unit that handed nothing over without the lock;
// - a held output's 'finished': its worker fills it without a lock and
//   publishes it with a sequentially consistent store (a release, and
//   ordered before the worker's look at whether the writer sleeps on it),
//   which the writer reads before it touches the bytes (held_output.h); what
//   a step wrote besides its held output and its first word (the unit's
//   claims in its slot among it) is published by the same store.
//
// Freeing. A unit's slot, with its held output, is freed by the writer in
// writer_done, after the worker finished it. A lane is freed by its owner
// (see above). Workers free only what they never published: a listing that
// failed or did not fit its budget, a file they kept open, their own
// thread's scratch; the ledger frees a read buffer of another size as it
// lends the next.
//
// The writer never waits for work nobody can take. It waits for: a unit a
// worker has taken and is running (its held output, held_take); the first
// word of a first unit a worker has taken (wait_first_word), which the step
// tells or, at the latest, the engine at its end; the workers' start-up in
// start_workers, where each worker settles before it takes any unit; and
// the locks' short turns. A running unit never waits for anything but the
// writer draining its own held output (held_output.h), which the writer
// does once it reaches that unit, the first one it waits for. Budgets only
// keep workers from taking more, or stop a running unit where it stands;
// they never hold back the writer, which takes any unit it reaches itself
// and finishes any unit a worker stopped.
//
// Budgets, each a bound on what is taken ahead of the writer, kept in one
// ledger (engine/ledger.h: units, held bytes, descriptors, listings, read
// buffers), where a step claims what its unit takes and the engine gives it
// back at the step's end or at the writer's hand-back:
// - units: units taken by workers and not yet handed back, at most
//   units_ahead_per_worker for each worker and as many again for the
//   writer, which takes units through the same door when it helps;
// - workers: at most one a processor the process may use beside the
//   writer's, two at least (and 96 at most), however many threads were
//   asked for (more would only take turns at the processors: 64 threads on
//   15 took 1.4x the time of 15 with -l); so the units running at once are
//   those workers' and the helping writer's, each lent a read buffer by the
//   ledger for its step: buffers follow the units that run, not the threads;
// - held output: held_limit_bytes a unit; held_cap_bytes in all, claimed as
//   a unit's buffers grow: a unit that would pass it stops there, and a
//   worker (or the helping writer) takes a new unit only while half the cap
//   is free, so that the units running seldom meet it (held_output.h);
// - descriptors: a unit holds at most descriptors_per_worker at once (the
//   start, when the helping writer opens it for the unit, among them), and
//   a worker none from one unit to the next but, with a table of its own,
//   the copies that table began with (its copy of the start among them,
//   which open no file anew) and the large file whose runs of chunks it took
//   last, claimed until it closes it. Every worker, with a table of its own
//   or not, claims them from one budget: what the limit leaves beside the
//   writer's reserve and, in a walk, the writer's way (the way holds a
//   bounded number of levels open, whatever the depth), so that no worker
//   opens what one thread at the writer's place could not. With a table of
//   its own a worker takes none from the writer's table, and the writer
//   holds none that one thread would not (the
//   process's copy of the start is closed once every worker has its own:
//   engine/worker_start). A worker that cannot open what it needs (no
//   descriptor, no memory) never reports it: it stops its unit there and the
//   writer goes on from that point itself, as one thread would; where memory
//   runs out in a step (run_unless_out_of_memory) the unit stops at the point
//   it reached.
// - memory: a worker's unit lists only small directories, and all listings
//   made ahead of the writer share one budget, claimed until the writer
//   hands back the unit that listed; under an address-space limit workers
//   are started only as far as a quarter of what is left affords.
// The writer, helping while it waits for a unit, or for a first unit's
// word, of a lane whose units hold little (small_output), runs the first
// untaken unit as a worker would, where that unit's own lane holds little
// too; for a start it uses the one its walk holds open, wherever the walk
// has taken it, or outside a walk the current directory, opened for that
// unit and used where it is the workers' start (it holds no copy of its
// own: engine/worker_start).
//
// The end. Workers are detached and end only where no memory is left for
// the slot of a unit (a worker then ends uncounted, and the writer takes
// what it would have): the run ends with _exit (platform/output's
// end_process) once the writer has written everything, with idle workers
// asleep on work_wakes and, after an early end (a walk that cannot go on),
// workers still in a step. exit would run the static destructors
// under them: work_wakes destroyed while they sleep on it (glibc's destroy
// waits for its sleepers: the run would hang), the queue and the held
// outputs' locks destroyed while a worker still reads them, the read-buffer
// pool freed under a running step. Tests that start workers end the same way.
//
// Tried and dropped: a task heap keyed by a vector of numbers a place
// (quadratic memory in a deep tree, a comparison cost that grows with the
// depth on every push); one task a file (a lock turn and a wake-up for each,
// and a writer whose work grew with files, not hits); descriptors opened by
// workers and handed to the writer (one descriptor table for every thread:
// opening and closing queued on its lock, and a worker could take every
// descriptor and turn the shortage into a message); a budget of directories
// ahead with no exception for the one the writer waits for (a deadlock: the
// writer must always be able to take what it waits for, and now it does);
// one lock for the queue and every lane (the writer, three turns of it a
// unit, waited behind the workers); a budget of four units a worker (workers
// slept and woke at every unit the writer wrote); the writer opening every
// directory for reading (twice the cost of a descriptor to enter and find
// only, and workers list nearly all of them); the cap in all checked only
// when a unit was taken (every running unit could then hold its own limit:
// 53 MiB at 256 threads); a read buffer kept by every thread (memory grew
// with the threads, not with the work); a cap of 512 KiB in all with units
// taken up to a block below it (with every hit shown, units stopped at the
// cap all the time and the writer finished them: 1.4 processors busy);
// smaller runs of chunks for context lines (a wake-up for the writer at
// every run cost more than the runs saved); the writer asleep on a condition
// variable (on waking it took the lock again, which the waking worker often
// still held: three futex calls a wake-up where an atomic wait takes one);
// two heaps for every thread (seven threads waited for their locks: a tenth
// more processor time); the queue's lock without its short spin (slower on
// 7 processors: 8% with every hit of "the" in the Python library, 4% more
// processor time); the writer helping
// only while fewer than three workers ran (with -l on 7 processors it spun
// or slept for half its time: a fifth more time than helping); a worker
// taking up to four units at a turn of the queue's lock (no more than its
// share of the lanes queued: medians within a few hundredths of one a
// turn, and more runs that stalled, with thousands of sleeps); the first
// worker starting the others while the writer went on with its walk (the
// writer took the first units itself and the workers, arriving one by one,
// stayed just ahead of it: a tenth slower on 7 processors, though 6% faster
// on 2), or the writer waiting for them only after its first offer, or not
// at all (within the noise); idle workers spinning a while before they
// sleep (within the noise); the writer spinning a while for a held output
// about to finish before it sleeps (every hit of "the" in the Python
// library on 7 processors: the same time and processor time; the spin took
// a seventh to a third of the writer's own samples).
#pragma once

#include "engine/held_output.h"
#include "engine/ledger.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

// A node of the order tree: a lane's place in the one-thread order.
struct order_place {
    const order_place* parent = nullptr;  // null at the root
    std::uint32_t index = 0;              // among its parent's children
    std::uint32_t depth = 0;              // its parent's and one
};

// True when the units of place a come before those of place b.
bool place_before(const order_place& a, const order_place& b);

struct unit_slot;

struct work_lane {
    // Set by the owner before the lane is offered; read-only afterwards.
    const order_place* place = nullptr;  // null: urgent, before every placed lane
    // A unit on a worker: records its output in held; where it cannot go on,
    // it stops the unit (stop_unit) and the writer runs the rest.
    void (*step)(work_lane& lane, std::size_t unit, held_output* held) = nullptr;
    // A unit on the writer, from 'from' on, writing at once: the whole unit
    // when no worker took it, the rest of it when its worker stopped. False
    // when the lane needs no unit after this one.
    bool (*write_here)(work_lane& lane, std::size_t unit, const held_resume& from) = nullptr;
    // Writes blocks of a worker's held output, taken together, as the unit
    // would have.
    void (*replay)(work_lane& lane, const std::vector<held_bytes>& blocks) = nullptr;
    void* owner = nullptr;
    // Units hold little (no lines of context): the writer may help while it
    // waits for one.
    bool small_output = false;
    // Under the queue's lock and the lane's own, 'guard', both: the lane's
    // unit counts. Read under either, so that the writer's turns at a lane
    // seldom wait for the workers' turns at the queue, and a worker taking a
    // unit (it holds both) is seen by both.
    std::mutex guard;
    std::size_t units = 0;  // known so far
    std::size_t next = 0;   // the first unit not taken
    // Under the lane's guard: taken by workers, not yet written, oldest first.
    unit_slot* first_taken = nullptr;
    unit_slot* last_taken = nullptr;
    // Under queue_lock.
    bool queued = false;  // in the queue: it has units to take
    // Set under queue_lock when the lane is stopped; polled by running steps
    // without a lock (relaxed: it only cuts work short).
    std::atomic<bool> stopping{false};
    // The first unit's word to the writer (tell_first_word), 0 until it is
    // told: stored with a release once, read by the writer with an acquire.
    std::atomic<int> first_word{0};
    // The writer's alone: its turn at the first unit, taken before it reads
    // the lane (take_first_turn), and that unit's held output (null: the
    // writer's own to run).
    bool first_turn_taken = false;
    held_output* first_held = nullptr;
};

// A step that cannot go on stops its unit: the writer runs the rest from
// 'from' (held_resume{}: the whole unit).
inline void stop_unit(held_output& held, const held_resume& from)
{
    held.stopped = true;
    held.resume = from;
}

// Runs work, the part of a step where memory may run out (or the cap on
// held output be met: held_append throws bad_alloc then, as memory running
// out does): there the unit stops at the point reached() gives, for the
// writer to go on from. False when it stopped so.
template <class Work, class Reached>
bool run_unless_out_of_memory(held_output& held, Work&& work, Reached&& reached)
{
    try {
        work();
        return true;
    } catch (const std::bad_alloc&) {
        stop_unit(held, reached());
        return false;
    }
}

// A step's word to the writer about its lane's first unit, told before the
// unit ends, for a writer that took its first turn (take_first_turn) and must
// know something of the unit before it reads the lane (the walk: whether the
// directory the unit listed may be entered). The first word counts and
// publishes what the step wrote before it; a first unit that ends without
// one tells no_first_word. wait_first_word: the writer's wait for it.
inline constexpr int no_first_word = -1;
void tell_first_word(work_lane& lane, int word);
int wait_first_word(work_lane& lane);

// What the workers take along from the process when they start, given by
// the one place that starts them (engine/worker_start: the directory they
// find the walk's directories and a chunked file from): keep, a descriptor a
// worker keeps in a table of its own
// (-1: none); started, run on each worker as it starts, with whether its
// table is its own; settled, run on the caller (under the engine's lock)
// once every worker has, with how many have a table of their own.
struct worker_start {
    int keep = -1;
    void (*started)(bool own_table) = nullptr;
    void (*settled)(int workers, int with_own_table) = nullptr;
};

// Starts the workers once a process, as many as threads allows beside the
// calling thread, but no more than one a processor the process may use
// beside the writer's (two at least) and fewer under an address-space
// limit; the number running. Called again, it starts none (nor runs start's
// hooks).
int start_workers(int threads, const worker_start& start = worker_start{});
// Test hook: starts that many workers once, whatever the processors (up to
// the engine's cap, fewer under an address-space limit); the number running.
int start_workers_for_tests(int workers);
int worker_count();

// Offers a lane with its first units, or more units of a lane already
// offered, and new lanes of one unit each: all in one turn of the lock.
void offer_units(work_lane& lane, std::size_t units, work_lane* const* more, std::size_t count);

// The writer's side of a lane. read_lane writes every unit in order: one
// nobody took it runs at once (write_here from the start); one a worker took
// it waits for, replays and hands back, and runs the rest of where the
// worker stopped it. It ends at the lane's last unit, or earlier where a
// unit says the lane needs no more: then it stops the lane and drops what
// workers took of it. On return no worker holds or can take a unit of the
// lane, and its owner may free it.
void read_lane(work_lane& lane);
// Before reading a lane, the writer may take its turn at the first unit, so
// that no worker starts it from now on: true when a worker took it already
// (the writer then waits for it in read_lane or drop_lane).
bool take_first_turn(work_lane& lane);
// Ends a lane the writer passes over: nothing more is taken from it, what
// workers took is waited for and dropped, nothing is written. On return, as
// after read_lane.
void drop_lane(work_lane& lane);

