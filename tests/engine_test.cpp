// The engine's parts on their own, in this process: the order in which lanes
// are taken, held output handed from one thread to another within its caps,
// and the chunks a large file is searched in.
#include "engine/engine.h"
#include "engine/held_output.h"
#include "harness.h"
#include "in_process.h"
#include "platform/files.h"
#include "run/settings.h"
#include "search/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

struct named_place {
    std::string name;
    order_place place;
};

// Places of a small tree, made below their parent's.
named_place& add(std::deque<named_place>& tree, const std::string& name, named_place* parent,
                 std::uint32_t index)
{
    order_place place{};
    if (parent != nullptr)
        place = order_place{&parent->place, index, parent->place.depth + 1};
    tree.push_back(named_place{name, place});
    return tree.back();
}

TEST(engine, places_come_in_the_order_of_the_walk)
{
    std::deque<named_place> tree;
    named_place& top = add(tree, "top", nullptr, 0);
    named_place& a = add(tree, "a", &top, 0);
    named_place& b = add(tree, "b", &top, 1);
    named_place& ax = add(tree, "a/x", &a, 0);
    add(tree, "a/y", &a, 1);
    add(tree, "a/x/deep", &ax, 0);
    add(tree, "b/z", &b, 0);
    std::vector<named_place*> shuffled;
    for (named_place& p : tree)
        shuffled.push_back(&p);
    std::reverse(shuffled.begin(), shuffled.end());
    std::swap(shuffled[1], shuffled[4]);
    std::sort(shuffled.begin(), shuffled.end(),
              [](const named_place* x, const named_place* y) { return place_before(x->place, y->place); });
    std::string order;
    for (const named_place* p : shuffled)
        order += p->name + " ";
    EXPECT_EQ(order, "top a a/x a/x/deep a/y b b/z ");
}

TEST(engine, a_deep_place_comes_before_the_next_sibling_of_its_ancestor)
{
    std::deque<named_place> tree;
    named_place* at = &add(tree, "top", nullptr, 0);
    named_place& first = add(tree, "first", at, 0);
    named_place& second = add(tree, "second", at, 1);
    at = &first;
    for (int level = 0; level < 3000; ++level)
        at = &add(tree, "down", at, 0);
    EXPECT_TRUE(place_before(at->place, second.place));
    EXPECT_FALSE(place_before(second.place, at->place));
    EXPECT_TRUE(place_before(first.place, at->place));
    EXPECT_FALSE(place_before(at->place, at->place));
}

std::string pattern_bytes(std::size_t n)
{
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
    return bytes;
}

// A worker writes far more than a unit may hold while the writer is slow:
// the worker waits, what arrives is every byte in order, and what is held
// never passes the unit's limit by more than the blocks on their way.
TEST(held_output, a_slow_writer_gets_every_byte_in_order_within_the_cap)
{
    const std::string expected = pattern_bytes(2 * 1024 * 1024);
    held_output held;
    std::thread worker([&] {
        for (std::size_t at = 0; at < expected.size(); at += 1000) {
            const std::size_t n = std::min<std::size_t>(1000, expected.size() - at);
            held_append(held, reinterpret_cast<const unsigned char*>(expected.data()) + at, n);
            held_maybe_hand_over(held);
        }
        held_finish(held);
    });
    std::string received;
    std::vector<held_bytes> blocks;
    std::size_t most_held = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int taken = 0; held_take(held, blocks); ++taken) {
        most_held = std::max(most_held, held_bytes_now());  // the blocks taken count till written
        for (const held_bytes& block : blocks)
            received.append(block.begin(), block.end());
        held_written(blocks);
        if (taken % 16 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
    EXPECT_LE(most_held, held_limit_bytes + 2 * hand_over_bytes);
    EXPECT_EQ(held_bytes_now(), 0u);
}

// The worker finishes as the writer comes to take, again and again, so that
// the writer's look and its sleep meet the finish at every moment.
TEST(held_output, a_small_finished_output_is_taken_whole)
{
    for (int round = 0; round < 2000; ++round) {
        held_output held;
        held_append(held, reinterpret_cast<const unsigned char*>("abc"), 3);
        std::thread worker([&] { held_finish(held); });
        std::vector<held_bytes> blocks;
        ASSERT_TRUE(held_take(held, blocks));
        worker.join();
        ASSERT_EQ(blocks.size(), 1u);
        ASSERT_EQ(std::string(blocks[0].begin(), blocks[0].end()), "abc");
        EXPECT_GT(held_bytes_now(), 0u);  // until written
        held_written(blocks);
        ASSERT_FALSE(held_take(held, blocks));
    }
    EXPECT_EQ(held_bytes_now(), 0u);
}

// Buffers the writer is done with are taken again by the next units, on
// other threads: each unit still receives its own bytes and no more, at
// every size a buffer grows through, and nothing stays charged.
TEST(held_output, reused_buffers_carry_only_their_units_bytes)
{
    const std::size_t sizes[] = {1, 127, 128, 129, 4095, 4096, 4097, hand_over_bytes - 1,
                                 hand_over_bytes, hand_over_bytes + 1, 3 * hand_over_bytes + 5};
    for (int round = 0; round < 3; ++round) {
        for (std::size_t n : sizes) {
            const std::string expected = pattern_bytes(n + static_cast<std::size_t>(round));
            std::vector<held_output> units(4);
            std::vector<std::thread> workers;
            for (held_output& held : units) {
                workers.emplace_back([&] {
                    for (std::size_t at = 0; at < expected.size(); at += 100) {
                        const std::size_t k = std::min<std::size_t>(100, expected.size() - at);
                        held_append(held, reinterpret_cast<const unsigned char*>(expected.data()) + at, k);
                        held_maybe_hand_over(held);
                    }
                    held_finish(held);
                });
            }
            for (held_output& held : units) {
                std::string received;
                std::vector<held_bytes> blocks;
                while (held_take(held, blocks)) {
                    for (const held_bytes& block : blocks)
                        received.append(block.begin(), block.end());
                    held_written(blocks);
                }
                EXPECT_TRUE(received == expected) << "size " << n << ", received " << received.size();
            }
            for (std::thread& worker : workers)
                worker.join();
            EXPECT_EQ(held_bytes_now(), 0u);
        }
    }
}

// A file around the sizes where chunks begin and end: read whole and read
// chunk by chunk, it shows the same hits, also those across a border.
TEST(chunks, chunk_by_chunk_finds_what_one_read_after_another_finds)
{
    prepare_search("frog");
    ASSERT_EQ(buffer_size, 63487u);
    // Each chunk after the first keeps the last 3 bytes of the one before:
    // chunk k ends at 63,487 + k * 63,484 bytes.
    struct row {
        std::size_t size;
        std::size_t chunks;
    };
    const row rows[] = {
        {63486, 1}, {63487, 1}, {63488, 2},
        {253938, 4}, {253939, 4}, {253940, 5},
        {4 * 63487 - 1, 5}, {4 * 63487, 5}, {4 * 63487 + 1, 5},
    };
    temp_dir dir;
    for (const row& r : rows) {
        std::string text = pattern_bytes(r.size);
        // A hit at the start, across every border, at the very end.
        text.replace(0, 4, "frog");
        for (std::size_t end = 63487; end + 2 < r.size; end += 63484)
            text.replace(end - 2, 4, "frog");
        text.replace(r.size - 4, 4, "frog");
        dir.write("f", text);
        EXPECT_EQ(chunk_count(r.size), r.chunks) << r.size;

        binary_file file;
        ASSERT_TRUE(file_open_binary(dir.at("f").c_str(), file));
        hit_sink sink;
        sink.name = "f";
        std::string whole, chunked;
        {
            capture captured;
            scan_whole_file(file, main_scan_buffer(), sink);
            whole = captured.out() + captured.console();
        }
        {
            capture captured;
            hit_sink by_chunks;
            by_chunks.name = "f";
            // Each chunk walked on its own, as a worker's run begins.
            const file_plan plan = plan_file(file);
            std::size_t k = 0;
            for (;; ++k) {
                chunk_walk walk = walk_from(plan, file, main_scan_buffer(), k);
                if (walk_chunks(walk, k + 1, by_chunks) != chunk_more)
                    break;
            }
            EXPECT_EQ(k + 1, r.chunks) << r.size;
            chunked = captured.out() + captured.console();
        }
        file_close(file);
        EXPECT_EQ(chunked, whole) << r.size;
        EXPECT_NE(whole.find("frog"), std::string::npos);
    }
}

}  // namespace
