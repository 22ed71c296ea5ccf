// The engine reading lanes of its own: each unit of a fake lane writes
// "lane L unit k item i" lines, on a worker into its held output or on the
// writer at once. What comes out must be every line in the writer's order,
// whatever the workers did, within every budget. Each case runs in a process
// of its own, as the program does: workers start once a process and never
// end, and what the fake lanes observed starts afresh.
#include "engine/engine.h"
#include "engine/held_output.h"
#include "engine/ledger.h"
#include "platform/directory.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <vector>

namespace {

struct fake_lane {
    work_lane lane;
    order_place place;
    int id = 0;
    std::size_t units = 1;
    std::size_t items = 2;           // lines a unit writes
    std::size_t pad = 0;             // bytes of padding a line, to fill held output
    std::size_t ends_after = SIZE_MAX;  // the lane needs no unit after this one
    bool until_writer_waits = false;  // a step goes on only once the writer waits for it
    std::unique_ptr<std::atomic<bool>[]> taken;  // by a worker
    std::unique_ptr<bool[]> seen;                // by the writer
    std::atomic<bool> done{false};  // the writer is through with it: no step may run
};

// What a step claims from the ledger before it writes, where a case asks:
// where the claim is refused, the unit stops at its start, for the writer.
enum class step_claims { none, descriptors, kept_descriptor, listing, read_buffer };

// What the steps and the writer observe, across every lane of a test.
struct observed {
    std::string written;  // the writer's
    std::atomic<long> outstanding{0};  // units workers took that the writer has not reached
    std::atomic<long> most_outstanding{0};
    std::atomic<std::size_t> most_ahead{0};
    std::atomic<std::size_t> most_held{0};
    std::atomic<int> steps_too_late{0};
    std::atomic<int> steps_begun{0};
    std::atomic<int> steps_running{0};
    std::atomic<int> writer_steps{0};  // run by the helping writer
    bool stops = false;        // some units stop half-way or at their start
    std::atomic<bool> gate{true};  // steps wait while it is closed
    std::atomic<bool> slow{false};  // the writer dawdles at the first unit it reaches
    std::mutex order_lock;
    std::vector<std::pair<int, std::size_t>> take_order;  // (lane, unit), as steps began
    step_claims claims = step_claims::none;
    std::atomic<int> claims_refused{0};
    std::atomic<int> most_descriptors{0};
    std::atomic<int> threads_keeping{0};  // threads that keep a descriptor past their unit
    std::atomic<std::int64_t> most_listings{0};
};
observed seen;

// A listing's claim in the listing cases: a fifth of the budget.
constexpr std::int64_t listing_a_unit = listings_ahead_bytes / 5;
thread_local bool thread_keeps = false;

template <class T>
void note_most(std::atomic<T>& most, T value)
{
    T now = most.load();
    while (value > now && !most.compare_exchange_weak(now, value)) {
    }
}

std::string line(int lane, std::size_t unit, std::size_t item, std::size_t pad)
{
    char head[64];
    std::snprintf(head, sizeof head, "lane %d unit %zu item %zu", lane, unit, item);
    return head + std::string(pad, '.') + "\n";
}

// The writer reached a unit (a replayed line or its own run of it); it
// dawdles at the first it reaches, where asked, so that workers run ahead.
void writer_reaches(fake_lane& f, std::size_t unit)
{
    if (seen.slow.exchange(false))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (f.seen[unit])
        return;
    f.seen[unit] = true;
    if (f.taken[unit])
        --seen.outstanding;
}

void write_held(fake_lane& f, std::size_t unit, held_output& held);

// Descriptors as a step that opens a file claims them; kept, one stays with
// the thread past the unit, as a large file searched again in its next
// units does, and is given back before the next claim.
bool claim_step_descriptors(bool keep)
{
    if (keep && thread_keeps) {
        give_back_kept_descriptor();
        thread_keeps = false;
        --seen.threads_keeping;
    }
    if (!claim_descriptors())
        return false;
    note_most(seen.most_descriptors, descriptors_claimed_now());
    if (keep) {
        keep_descriptor();
        thread_keeps = true;
        ++seen.threads_keeping;
    }
    // Held a while, so that the units running claim at once.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    return true;
}

// The read buffer a step reads into: the same for every claim of the step,
// its bytes the step's alone while it runs.
bool claim_step_buffer()
{
    chunk_buffer* buffer = claim_read_buffer(4096, 64);
    if (buffer == nullptr)
        return false;
    EXPECT_EQ(claim_read_buffer(4096, 64), buffer);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->bytes) % 64, 0u);
    EXPECT_EQ(buffer->size, 4096u);
    // No other running step writes into it meanwhile (each buffer in a
    // place of its own, however it was made).
    static std::atomic<unsigned> steps{0};
    const auto tag = static_cast<unsigned char>(steps.fetch_add(1) % 251 + 1);
    std::memset(buffer->bytes, tag, 4096);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    EXPECT_EQ(std::count(buffer->bytes, buffer->bytes + 4096, tag), 4096);
    return true;
}

// What the case asks a step to claim; false where the ledger refused it.
bool claim_for_step()
{
    switch (seen.claims) {
    case step_claims::none:
        return true;
    case step_claims::descriptors:
    case step_claims::kept_descriptor:
        return claim_step_descriptors(seen.claims == step_claims::kept_descriptor);
    case step_claims::listing:
        if (!claim_listing(listing_a_unit))
            return false;
        note_most(seen.most_listings, listings_now());
        return true;
    case step_claims::read_buffer:
        return claim_step_buffer();
    }
    return true;
}

void fake_step(work_lane& lane, std::size_t unit, held_output* held)
{
    auto& f = *static_cast<fake_lane*>(lane.owner);
    if (f.done)
        ++seen.steps_too_late;
    ++seen.steps_begun;
    ++seen.steps_running;
    if (held->writer_own)
        ++seen.writer_steps;
    while (!seen.gate || (f.until_writer_waits && !held_writer_waits_for(*held)))
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (claim_for_step()) {
        write_held(f, unit, *held);
    } else {
        ++seen.claims_refused;
        stop_unit(*held, held_resume{});
    }
    --seen.steps_running;
}

void write_held(fake_lane& f, std::size_t unit, held_output& held)
{
    {
        std::lock_guard<std::mutex> lock(seen.order_lock);
        seen.take_order.emplace_back(f.id, unit);
    }
    f.taken[unit] = true;
    note_most(seen.most_outstanding, ++seen.outstanding);
    note_most(seen.most_ahead, units_ahead_now());
    for (std::size_t i = 0; i < f.items; ++i) {
        if (seen.stops && unit % 7 == 3 && i == 0) {
            stop_unit(held, held_resume{});  // no descriptor for it
            return;
        }
        if (seen.stops && unit % 4 == 1 && i == f.items / 2) {
            stop_unit(held, resume_at(i));  // out of memory half-way
            return;
        }
        const std::string text = line(f.id, unit, i, f.pad);
        try {
            held_append(held, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        } catch (const std::bad_alloc&) {
            stop_unit(held, resume_at(i));  // the cap in all
            return;
        }
        note_most(seen.most_held, held_bytes_now());
        held_maybe_hand_over(held);
    }
    if (unit == f.ends_after)
        held.lane_ends = true;
}

bool fake_write_here(work_lane& lane, std::size_t unit, const held_resume& from)
{
    auto& f = *static_cast<fake_lane*>(lane.owner);
    writer_reaches(f, unit);
    for (std::size_t i = from.at_start ? 0 : from.item; i < f.items; ++i)
        seen.written += line(f.id, unit, i, f.pad);
    return unit != f.ends_after;
}

void fake_replay(work_lane& lane, const std::vector<held_bytes>& blocks)
{
    auto& f = *static_cast<fake_lane*>(lane.owner);
    std::string text;
    for (const held_bytes& block : blocks)
        text.append(block.begin(), block.end());
    for (std::size_t at = 0; at < text.size();) {
        int id = -1;
        std::size_t unit = 0;
        std::size_t item = 0;
        ASSERT_EQ(std::sscanf(text.c_str() + at, "lane %d unit %zu item %zu", &id, &unit, &item), 3);
        ASSERT_EQ(id, f.id);
        writer_reaches(f, unit);
        at = text.find('\n', at) + 1;
    }
    seen.written += text;
}

// The writer is through with the lane: units workers took that it dropped
// unread (past the lane's end, or all of a lane passed over) are no longer held.
void writer_through(fake_lane& f)
{
    f.done = true;
    for (std::size_t unit = 0; unit < f.units; ++unit)
        if (f.taken[unit] && !f.seen[unit]) {
            f.seen[unit] = true;
            --seen.outstanding;
        }
}

// Lanes in a tree of places, each with its units; the deque keeps them put.
struct lane_tree {
    std::deque<fake_lane> lanes;
    fake_lane& add(fake_lane* parent, std::uint32_t index, std::size_t units)
    {
        fake_lane& f = lanes.emplace_back();
        f.id = static_cast<int>(lanes.size() - 1);
        f.units = units;
        if (parent != nullptr)
            f.place = order_place{&parent->place, index, parent->place.depth + 1};
        f.lane.place = &f.place;
        f.lane.step = fake_step;
        f.lane.write_here = fake_write_here;
        f.lane.replay = fake_replay;
        f.lane.owner = &f;
        f.taken.reset(new std::atomic<bool>[units]());
        f.seen.reset(new bool[units]());
        return f;
    }
};

std::string expected_lines(const fake_lane& f)
{
    std::string text;
    const std::size_t units = f.ends_after < f.units ? f.ends_after + 1 : f.units;
    for (std::size_t unit = 0; unit < units; ++unit)
        for (std::size_t i = 0; i < f.items; ++i)
            text += line(f.id, unit, i, f.pad);
    return text;
}

// A root with four children of three each: 17 lanes, listed in the order
// one thread reads them.
std::vector<fake_lane*> plant(lane_tree& tree, std::size_t units, std::size_t items, std::size_t pad)
{
    std::vector<fake_lane*> order;
    fake_lane& root = tree.add(nullptr, 0, units);
    order.push_back(&root);
    for (std::uint32_t c = 0; c < 4; ++c) {
        fake_lane& child = tree.add(&root, c, units);
        order.push_back(&child);
        for (std::uint32_t g = 0; g < 3; ++g)
            order.push_back(&tree.add(&child, g, units));
    }
    for (fake_lane* f : order) {
        f->items = items;
        f->pad = pad;
    }
    return order;
}

// Offers the lanes in a shuffled order, each with all its units.
void offer_shuffled(const std::vector<fake_lane*>& order)
{
    std::vector<fake_lane*> shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    for (fake_lane* f : shuffled)
        offer_units(f->lane, f->units, nullptr, 0);
}

// Reads every lane in order; what was written must be every line of it.
void read_in_order(const std::vector<fake_lane*>& order)
{
    std::string expected;
    for (fake_lane* f : order) {
        read_lane(f->lane);
        writer_through(*f);
        expected += expected_lines(*f);
    }
    EXPECT_TRUE(seen.written == expected) << "written " << seen.written.size() << " bytes of "
                                          << expected.size();
}

// After the writer is through: nothing taken, nothing held, no step late.
void expect_all_handed_back()
{
    EXPECT_EQ(units_ahead_now(), 0u);
    EXPECT_EQ(held_bytes_now(), 0u);
    EXPECT_EQ(seen.steps_too_late.load(), 0);
    EXPECT_EQ(seen.outstanding.load(), 0);
}

// How many threads this process may start at once, up to n (a thread limit
// may allow fewer): each started and ended again.
int threads_allowed(int n)
{
    std::atomic<bool> go{false};
    std::vector<std::thread> started;
    try {
        while (static_cast<int>(started.size()) < n)
            started.emplace_back([&] {
                while (!go)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            });
    } catch (const std::system_error&) {
    }
    go = true;
    for (std::thread& t : started)
        t.join();
    return static_cast<int>(started.size());
}

// Runs a case in a process of its own with that many workers, whatever the
// processors, where the machine allows that many threads: its failures are
// told on the child's standard error, which the verdict shows. Where this
// process has no workers, a fork of it is that process (and an emulator that
// cannot start the test binary again runs it too); where it has, a fork would
// carry the workers' state without the workers, so the binary starts afresh.
void alone(int workers, void (*run_case)())
{
    const int allowed = threads_allowed(workers);
    if (allowed < workers)
        GTEST_SKIP() << "the machine allows " << allowed << " threads, not " << workers;
    GTEST_FLAG_SET(death_test_style, worker_count() == 0 ? "fast" : "threadsafe");
    EXPECT_EXIT(
        {
            ::testing::TestPartResultArray failures;
            {
                ::testing::ScopedFakeTestPartResultReporter reporter(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
                const int started = start_workers_for_tests(workers);
                EXPECT_EQ(started, workers) << "workers started";
                if (started == workers)
                    run_case();
            }
            for (int i = 0; i < failures.size(); ++i) {
                const ::testing::TestPartResult& failure = failures.GetTestPartResult(i);
                std::fprintf(stderr, "%s:%d: %s\n", failure.file_name(), failure.line_number(),
                             failure.message());
            }
            // The workers still run: like the program, the case ends without the
            // static destructors, which would destroy the queue's condition
            // variable under the sleeping workers (a hang in glibc).
            std::fflush(nullptr);
            std::_Exit(failures.size() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Far more units than the budget lets workers take ahead, a writer that
// dawdles at first: every line comes out in order, and workers never held
// more units than the budget, the helping writer counted as a worker.
void every_line_in_order_within_the_units_ahead_budget()
{
    lane_tree tree;
    std::vector<fake_lane*> order = plant(tree, 300, 2, 0);
    seen.slow = true;
    offer_shuffled(order);
    read_in_order(order);
    EXPECT_LE(seen.most_ahead.load(), units_ahead_most(worker_count()));
    EXPECT_LE(static_cast<std::size_t>(seen.most_outstanding.load()), units_ahead_most(worker_count()));
    EXPECT_GT(seen.most_outstanding.load(), 0);  // the workers did take units
    expect_all_handed_back();
}

// Units that write far more than a block, far more than the cap in all
// when all run at once: what all units hold together never passes the cap,
// and units stopped by it are finished by the writer from where they stopped.
void held_output_in_all_stays_within_the_cap()
{
    lane_tree tree;
    std::vector<fake_lane*> order = plant(tree, 12, 40, 4000);
    seen.slow = true;
    offer_shuffled(order);
    read_in_order(order);
    EXPECT_LE(seen.most_held.load(), held_cap_bytes);
    EXPECT_GT(seen.most_held.load(), 0u);
    expect_all_handed_back();
}

// Units stopped at their start (no descriptor) or half-way (no memory):
// the writer runs the whole unit or the rest of it, each line once.
void a_stopped_unit_is_finished_by_the_writer_from_where_it_stopped()
{
    lane_tree tree;
    std::vector<fake_lane*> order = plant(tree, 40, 6, 0);
    seen.stops = true;
    seen.slow = true;
    offer_shuffled(order);
    read_in_order(order);
    expect_all_handed_back();
}

// A lane ends at a unit that says so while workers hold units after it; a
// lane passed over is dropped: neither writes more, and nothing of them is
// run, held or taken once the writer is through.
void a_lane_stopped_or_dropped_while_workers_hold_its_units()
{
    lane_tree tree;
    std::vector<fake_lane*> order = plant(tree, 200, 2, 0);
    order[1]->ends_after = 3;    // ended by a unit
    order[6]->ends_after = 150;  // ended late
    seen.slow = true;
    offer_shuffled(order);
    std::string expected;
    for (std::size_t i = 0; i < order.size(); ++i) {
        fake_lane& f = *order[i];
        if (i == 2 || i == 9) {
            // Wait until workers hold some of it, then pass it over.
            for (int spin = 0; spin < 2000 && !f.taken[0]; ++spin)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            drop_lane(f.lane);
            writer_through(f);
            continue;
        }
        read_lane(f.lane);
        writer_through(f);
        expected += expected_lines(f);
    }
    EXPECT_TRUE(seen.written == expected) << "written " << seen.written.size() << " bytes of "
                                          << expected.size();
    // Late steps would show up now if any were still to come.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    expect_all_handed_back();
}

// Each case with 1, 2 and 4 workers, and with 16 and 64: more workers than
// most machines have processors (the program would start fewer there), so
// that the engine's own guards, not the processors' count, keep the order.
class lanes : public ::testing::TestWithParam<int> {};

TEST_P(lanes, every_line_in_order_within_the_units_ahead_budget)
{
    alone(GetParam(), every_line_in_order_within_the_units_ahead_budget);
}

TEST_P(lanes, held_output_in_all_stays_within_the_cap)
{
    alone(GetParam(), held_output_in_all_stays_within_the_cap);
}

TEST_P(lanes, a_stopped_unit_is_finished_by_the_writer_from_where_it_stopped)
{
    alone(GetParam(), a_stopped_unit_is_finished_by_the_writer_from_where_it_stopped);
}

TEST_P(lanes, a_lane_stopped_or_dropped_while_workers_hold_its_units)
{
    alone(GetParam(), a_lane_stopped_or_dropped_while_workers_hold_its_units);
}

INSTANTIATE_TEST_SUITE_P(workers, lanes, ::testing::Values(1, 2, 4, 16, 64),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_workers";
                         });

// With one worker held at its first unit while the rest is offered, the
// worker then takes units strictly in order: the urgent lane first, then
// the places as one thread walks them.
void takes_the_urgent_lane_first_then_places_in_order()
{
    lane_tree tree;
    std::vector<fake_lane*> order = plant(tree, 20, 1, 0);
    fake_lane& urgent = tree.add(nullptr, 0, 20);
    urgent.lane.place = nullptr;
    seen.gate = false;
    offer_shuffled(order);
    offer_units(urgent.lane, urgent.units, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen.gate = true;
    // The writer waits until the worker has run well ahead (a loaded
    // machine may leave it little time), then reads.
    for (int wait = 0; wait < 2000; ++wait) {
        {
            std::lock_guard<std::mutex> lock(seen.order_lock);
            if (seen.take_order.size() > 40)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<fake_lane*> reading{&urgent};
    reading.insert(reading.end(), order.begin(), order.end());
    // The writer reads the urgent lane first, as it would the file it is at.
    std::string expected;
    read_lane(urgent.lane);
    writer_through(urgent);
    expected += expected_lines(urgent);
    for (fake_lane* f : order) {
        read_lane(f->lane);
        writer_through(*f);
        expected += expected_lines(*f);
    }
    EXPECT_TRUE(seen.written == expected);
    // Past the unit it was held at, each take comes later in the order.
    std::vector<std::size_t> rank(tree.lanes.size());
    for (std::size_t i = 0; i < reading.size(); ++i)
        rank[static_cast<std::size_t>(reading[i]->id)] = i;
    std::vector<std::pair<std::size_t, std::size_t>> takes;
    for (std::size_t i = 1; i < seen.take_order.size(); ++i)
        takes.emplace_back(rank[static_cast<std::size_t>(seen.take_order[i].first)], seen.take_order[i].second);
    EXPECT_TRUE(std::is_sorted(takes.begin(), takes.end()));
    EXPECT_GT(takes.size(), 20u);
    expect_all_handed_back();
}

TEST(lanes_one_worker, takes_the_urgent_lane_first_then_places_in_order)
{
    alone(1, takes_the_urgent_lane_first_then_places_in_order);
}

// Each bound on held output alone. The units write less than a unit may
// hold (held_limit_bytes), so no step waits for the writer to take bytes
// out, and the writer reads nothing until the bound is met.
constexpr std::size_t line_pad = 4000;
constexpr std::size_t lines_a_unit(std::size_t bytes)
{
    return bytes / line_pad;
}

// Waits until no step runs and none began for a while, or n steps began.
void wait_until_quiet_or(int n)
{
    int last = -1;
    for (int calm = 0; calm < 20 && seen.steps_begun < n;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int begun = seen.steps_begun;
        calm = begun == last && seen.steps_running == 0 ? calm + 1 : 0;
        last = begun;
    }
}

// Eight units start at once, each to hold most of a unit's limit, nearly
// twice the cap together: the cap in all stops them, whatever the processors.
void the_cap_in_all_stops_units_that_started_together()
{
    static_assert(8 * 900 * 1024 > held_cap_bytes + held_cap_bytes / 2 && 900 * 1024 < held_limit_bytes);
    lane_tree tree;
    fake_lane& f = tree.add(nullptr, 0, 8);
    f.items = lines_a_unit(900 * 1024);
    f.pad = line_pad;
    seen.gate = false;
    offer_units(f.lane, f.units, nullptr, 0);
    for (int wait = 0; wait < 20000 && seen.steps_begun < 8; ++wait)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_EQ(seen.steps_begun.load(), 8);
    seen.gate = true;
    wait_until_quiet_or(9);
    EXPECT_LE(held_bytes_now(), held_cap_bytes);
    EXPECT_LE(seen.most_held.load(), held_cap_bytes);
    EXPECT_GT(seen.most_held.load(), held_cap_bytes / 2);
    read_in_order({&f});
    expect_all_handed_back();
}

// Two workers, many units of a little more than a twentieth of the cap
// each, a writer that reads nothing for a while: workers start units only
// while half the cap is free, so they stop taking them with little more
// than half held (a unit each past it), whatever the processors.
void units_start_only_while_half_the_cap_is_free()
{
    constexpr std::size_t unit_bytes = held_cap_bytes / 20 + 4096;
    lane_tree tree;
    fake_lane& f = tree.add(nullptr, 0, 40);
    f.items = lines_a_unit(unit_bytes);
    f.pad = line_pad;
    offer_units(f.lane, f.units, nullptr, 0);
    wait_until_quiet_or(40);
    EXPECT_LT(seen.steps_begun.load(), 40);
    EXPECT_LE(held_bytes_now(), held_cap_bytes / 2 + 2 * (unit_bytes + piece_room_bytes));
    EXPECT_GE(held_bytes_now(), held_cap_bytes / 2);
    read_in_order({&f});
    expect_all_handed_back();
}

// Two workers: one holds the only unit of a lane whose units hold little,
// going on only once the writer waits for it; the other runs units of a
// lane after it, a fifth of the cap each, until more than half the cap is
// held. The writer, waiting for the first, helps with none of the units
// left, as no worker would start one then.
void the_waiting_writer_starts_no_unit_while_half_the_cap_is_taken()
{
    lane_tree tree;
    fake_lane& small = tree.add(nullptr, 0, 1);
    small.lane.small_output = true;
    small.until_writer_waits = true;
    fake_lane& large = tree.add(&small, 0, 10);
    large.items = lines_a_unit(held_cap_bytes / 5);
    large.pad = line_pad;
    offer_units(small.lane, small.units, nullptr, 0);
    offer_units(large.lane, large.units, nullptr, 0);
    for (int wait = 0; wait < 20000 && held_bytes_now() <= held_cap_bytes / 2; ++wait)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_GT(held_bytes_now(), held_cap_bytes / 2);
    read_in_order({&small, &large});
    EXPECT_EQ(seen.writer_steps.load(), 0);
    expect_all_handed_back();
}

TEST(lanes_held_bounds, the_cap_in_all_stops_units_that_started_together)
{
    alone(8, the_cap_in_all_stops_units_that_started_together);
}

TEST(lanes_held_bounds, units_start_only_while_half_the_cap_is_free)
{
    alone(2, units_start_only_while_half_the_cap_is_free);
}

TEST(lanes_held_bounds, the_waiting_writer_starts_no_unit_while_half_the_cap_is_taken)
{
    alone(2, the_waiting_writer_starts_no_unit_while_half_the_cap_is_taken);
}

// One worker holds the only unit of a lane whose units hold little, going on
// only once the writer waits for it; the units next in order are a lane's
// whose units may hold much. The writer, waiting for the first, helps with
// none of them: it would have to drain their output itself.
void the_waiting_writer_helps_only_with_units_that_hold_little()
{
    lane_tree tree;
    fake_lane& small = tree.add(nullptr, 0, 1);
    small.lane.small_output = true;
    small.until_writer_waits = true;
    fake_lane& large = tree.add(&small, 0, 10);
    offer_units(small.lane, small.units, nullptr, 0);
    for (int wait = 0; wait < 20000 && seen.steps_begun < 1; ++wait)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_EQ(seen.steps_begun.load(), 1);
    offer_units(large.lane, large.units, nullptr, 0);
    read_in_order({&small, &large});
    EXPECT_EQ(seen.writer_steps.load(), 0);
    expect_all_handed_back();
}

TEST(lanes_one_worker, the_waiting_writer_helps_only_with_units_that_hold_little)
{
    alone(1, the_waiting_writer_helps_only_with_units_that_hold_little);
}

}  // namespace

namespace {

// Each budget of the ledger alone, with fake steps that claim from it: the
// lines come out in order whatever was refused, the budget is never passed,
// and what is given back is given back at its moment.

// Descriptors for two units' claims among eight workers: never more claimed
// at once, some units refused (the writer runs them), none left claimed.
void descriptor_claims_stay_within_the_budget()
{
    set_descriptors_for_tests(2 * descriptors_per_worker);
    lane_tree tree;
    std::vector<fake_lane*> order = plant(tree, 20, 2, 0);
    seen.claims = step_claims::descriptors;
    seen.slow = true;
    offer_shuffled(order);
    read_in_order(order);
    EXPECT_LE(seen.most_descriptors.load(), 2 * descriptors_per_worker);
    EXPECT_GT(seen.most_descriptors.load(), 0);
    EXPECT_GT(seen.claims_refused.load(), 0);
    EXPECT_EQ(descriptors_claimed_now(), 0);
    expect_all_handed_back();
}

// A descriptor kept past its unit stays claimed: after the run, what is
// claimed is one for each thread that keeps one, and while they were kept
// no more than the budget was ever claimed.
void a_kept_descriptor_stays_claimed_until_given_back()
{
    set_descriptors_for_tests(3 * descriptors_per_worker);
    lane_tree tree;
    std::vector<fake_lane*> order = plant(tree, 20, 2, 0);
    seen.claims = step_claims::kept_descriptor;
    seen.slow = true;
    offer_shuffled(order);
    read_in_order(order);
    EXPECT_LE(seen.most_descriptors.load(), 3 * descriptors_per_worker);
    EXPECT_GT(seen.threads_keeping.load(), 0);
    EXPECT_EQ(descriptors_claimed_now(), seen.threads_keeping.load());
    expect_all_handed_back();
}

// Listings claimed by units a writer has not reached stay claimed until it
// hands each unit back: with two workers and a slow writer, far more than two
// units' claims are held at once, never more than the budget, some refused,
// and none once the writer is through.
void listing_claims_last_until_the_writer_hands_the_unit_back()
{
    lane_tree tree;
    std::vector<fake_lane*> order = plant(tree, 20, 2, 0);
    seen.claims = step_claims::listing;
    seen.slow = true;
    offer_shuffled(order);
    read_in_order(order);
    EXPECT_LE(seen.most_listings.load(), listings_ahead_bytes);
    EXPECT_GT(seen.most_listings.load(), 2 * listing_a_unit);
    EXPECT_GT(seen.claims_refused.load(), 0);
    EXPECT_EQ(listings_now(), 0);
    expect_all_handed_back();
}

// Read buffers follow the units that run, not the units run: four workers
// through hundreds of units make no more buffers than run at once, and none
// is lent once the writer is through.
void read_buffers_follow_the_units_that_run()
{
    lane_tree tree;
    std::vector<fake_lane*> order = plant(tree, 40, 2, 0);
    seen.claims = step_claims::read_buffer;
    seen.slow = true;
    offer_shuffled(order);
    read_in_order(order);
    EXPECT_GT(read_buffers_made(), 0);
    EXPECT_LE(read_buffers_made(), worker_count() + 1);
    EXPECT_EQ(read_buffers_lent_now(), 0);
    EXPECT_EQ(seen.claims_refused.load(), 0);
    expect_all_handed_back();
}

TEST(lanes_ledger, descriptor_claims_stay_within_the_budget)
{
    alone(8, descriptor_claims_stay_within_the_budget);
}

TEST(lanes_ledger, a_kept_descriptor_stays_claimed_until_given_back)
{
    alone(8, a_kept_descriptor_stays_claimed_until_given_back);
}

TEST(lanes_ledger, listing_claims_last_until_the_writer_hands_the_unit_back)
{
    alone(2, listing_claims_last_until_the_writer_hands_the_unit_back);
}

TEST(lanes_ledger, read_buffers_follow_the_units_that_run)
{
    alone(4, read_buffers_follow_the_units_that_run);
}

// How many threads of their own claim descriptors at once, each holding its
// claim until all have tried.
int claims_granted(int threads)
{
    std::atomic<int> granted{0};
    std::atomic<int> tried{0};
    std::vector<std::thread> claimants;
    for (int i = 0; i < threads; ++i)
        claimants.emplace_back([&] {
            if (claim_descriptors())
                ++granted;
            ++tried;
            while (tried < threads)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            end_step();
        });
    for (std::thread& t : claimants)
        t.join();
    return granted;
}

// The split of what the descriptor limit leaves: the writer's reserve first,
// then half for a walk's way (at most the levels asked for, one at least),
// the rest for the units ahead; at the workers' start, all of it theirs.
void the_descriptor_limit_is_split_between_the_way_and_the_units_ahead()
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const int reserve = 4;
    const auto set_limit_leaving = [&](int left) {
        rlimit low = limit;
        low.rlim_cur = static_cast<rlim_t>(open_descriptor_count() + reserve + left);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    };
    struct row {
        int left;        // beside those open and the reserve
        int most_levels;
        int levels;      // the way's
        int units;       // units that may claim at once
    };
    const row rows[] = {
        {20, 1000, 10, 3}, {20, 4, 4, 5}, {21, 1000, 10, 3}, {6, 1000, 3, 1},
        {5, 1000, 2, 1},   {2, 1000, 1, 0}, {0, 1000, 1, 0},
    };
    for (const row& r : rows) {
        set_limit_leaving(r.left);
        EXPECT_EQ(share_descriptors_with_way(r.most_levels), r.levels) << r.left << " left";
        EXPECT_EQ(workers_may_open(), r.units > 0) << r.left << " left";
        EXPECT_EQ(claims_granted(8), r.units) << r.left << " left";
    }
    set_limit_leaving(20);
    share_descriptors_at_start();
    EXPECT_EQ(claims_granted(8), 20 / descriptors_per_worker);
    EXPECT_EQ(descriptors_claimed_now(), 0);
}

TEST(lanes_ledger, the_descriptor_limit_is_split_between_the_way_and_the_units_ahead)
{
    alone(1, the_descriptor_limit_is_split_between_the_way_and_the_units_ahead);
}

}  // namespace
