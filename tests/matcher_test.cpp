/*
 * Checks find_pattern, fold_upper and the skip table on small worked cases, then find_pattern
 * against a plain loop on random spans. A result is 1 plus the index of the leftmost hit, counted
 * from where the search began, and 0 means no hit. The skip table and the chosen search path are
 * shared by the whole process. So find rebuilds the table before every search, and the on_path
 * fixture selects a path before each test and puts the widest back after it.
 */
#include "search/matcher.h"
#include "search_paths.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

bytes to_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

std::size_t find(const bytes& target, const bytes& span, std::size_t from = 0)
{
    build_skip_table(target.data(), target.size());
    return find_pattern(target.data(), target.size(), span.data() + from, span.size() - from);
}

// The obvious search the matcher must agree with.
std::size_t naive_find(const bytes& target, const bytes& span, std::size_t from)
{
    // from must not exceed span.size(), as the subtraction is unsigned. The result counts from
    // there: with from 2, a match at index 3 gives 2.
    if (target.empty() || span.size() - from < target.size())
        return 0;
    for (std::size_t i = from; i + target.size() <= span.size(); ++i)
        if (std::equal(target.begin(), target.end(), span.begin() + static_cast<long>(i)))
            return i - from + 1;
    return 0;
}

TEST(skip_table, holds_distance_from_last_occurrence)
{
    // The last index is 4. The last b is at 4, giving 0, the last a at 3, giving 1, and c at 2,
    // giving 2. A byte not in the target gets the whole length, 5.
    bytes target = to_bytes("abcab");
    build_skip_table(target.data(), target.size());
    EXPECT_EQ(skip_table[static_cast<unsigned char>('b')], 0);
    EXPECT_EQ(skip_table[static_cast<unsigned char>('a')], 1);
    EXPECT_EQ(skip_table[static_cast<unsigned char>('c')], 2);
    EXPECT_EQ(skip_table[static_cast<unsigned char>('z')], 5);
    EXPECT_EQ(skip_table[0xFF], 5);
}

TEST(search_path, the_widest_and_every_narrower_one_can_be_taken)
{
    const search_path widest = widest_search_path();
    EXPECT_TRUE(search_path_available(search_path::portable));
    for (search_path path : every_search_path()) {
        // Comparing with <= relies on search_path's values running from narrowest to widest.
        EXPECT_EQ(search_path_available(path), path <= widest) << search_path_name(path);
        EXPECT_EQ(use_search_path(path), path <= widest) << search_path_name(path);
    }
    // The loop has switched paths, so the widest is put back for the tests that follow.
    EXPECT_TRUE(use_search_path(widest));
#if defined(__x86_64__)
    EXPECT_GE(widest, search_path::sse2);
#else
    EXPECT_EQ(widest, search_path::portable);
#endif
}

// Each test below runs on every search path; one the processor lacks is
// skipped, naming it.
class on_path : public ::testing::TestWithParam<search_path> {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, but TearDown still runs.
        if (!use_search_path(GetParam()))
            GTEST_SKIP() << "this processor cannot run the " << search_path_name(GetParam()) << " search";
    }
    void TearDown() override { use_search_path(widest_search_path()); }
};

INSTANTIATE_TEST_SUITE_P(every_path, on_path, ::testing::ValuesIn(every_search_path()),
                         [](const auto& info) { return std::string(search_path_name(info.param)); });

TEST_P(on_path, fold_upper_folds_only_ascii_letters)
{
    bytes all(256);
    for (int b = 0; b < 256; ++b)
        all[b] = static_cast<unsigned char>(b);
    fold_upper(all.data(), all.size());
    for (int b = 0; b < 256; ++b) {
        int expected = (b >= 'a' && b <= 'z') ? b - 32 : b;
        EXPECT_EQ(all[b], expected) << b;
    }
    fold_upper(all.data(), 0);  // touches nothing
}

TEST_P(on_path, find_pattern_table_of_edges)
{
    struct row {
        const char* target;
        const char* span;
        std::size_t expected;
    };
    // Expected values are 1-based: abab first fits abaabab at index 3, so 4. An empty target finds
    // nothing, and bytes from 0x80 up must compare as unsigned.
    const row rows[] = {
        {"f", "frog", 1},          {"g", "frog", 4},       {"frog", "frog", 1},
        {"frog", "fro", 0},        {"frog", "", 0},        {"frog", "a frog", 3},
        {"frog", "frofrog", 4},    {"abab", "abaabab", 4}, {"aa", "aaaa", 1},
        {"frog", "xfrogx", 2},     {"frog", "frox", 0},    {"", "frog", 0},
        {"\x84", "\x8E\x84", 2},   {"\xFF\x80", "\x80\xFF\x80", 2},
    };
    for (const row& r : rows)
        EXPECT_EQ(find(to_bytes(r.target), to_bytes(r.span)), r.expected)
            << r.target << " in " << r.span;
}

TEST_P(on_path, find_pattern_overlapping_hits_found_by_restarting_one_byte_on)
{
    bytes target = to_bytes("aa");
    bytes span = to_bytes("aaaa");
    std::vector<std::size_t> positions;
    std::size_t offset = 0;
    // Since r is 1-based, adding it moves offset just past the hit's first byte. Here r is 1 three
    // times, at offsets 0, 1 and 2; at offset 3 one byte is left, too short for the target, and 0
    // ends the loop.
    while (std::size_t r = find(target, span, offset)) {
        positions.push_back(offset + r);
        offset += r;
    }
    EXPECT_EQ(positions, (std::vector<std::size_t>{1, 2, 3}));
}

TEST_P(on_path, find_pattern_reads_nothing_outside_the_span)
{
    // The span sits at the end of a heap block, so a read past it shows under
    // the address sanitizer; the byte before it would complete the target.
    bytes target = to_bytes("xfrog");
    std::vector<unsigned char> block = to_bytes("xfrogfro");
    EXPECT_EQ(find_pattern(target.data(), target.size(), block.data() + 1, 7), 0u);
    EXPECT_EQ(find_pattern(target.data(), target.size(), block.data() + 5, 3), 0u);
}

TEST_P(on_path, find_pattern_agrees_with_a_naive_search_on_random_spans)
{
    // The fixed seed gives the same rounds on every run, so a failure can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 20000; ++round) {
        // One to four distinct byte values make hits and near misses frequent; every third round
        // draws them from 0x80 up.
        int alphabet = 1 + static_cast<int>(random() % 4);
        unsigned char base = (round % 3 == 0) ? 0x80 : 'a';
        auto pick = [&] { return static_cast<unsigned char>(base + random() % alphabet); };
        // Every tenth round goes up to a 255-byte target and a 1999-byte span; the rest stay
        // within 8 and 63.
        std::size_t m = 1 + random() % (round % 10 == 0 ? 255 : 8);
        std::size_t n = random() % (round % 10 == 0 ? 2000 : 64);
        bytes target(m), span(n);
        for (auto& b : target) b = pick();
        for (auto& b : span) b = pick();
        // The n >= m test also keeps n - m from wrapping below zero.
        if (n >= m && random() % 2) {  // plant the target at one end or the other
            std::size_t at = random() % 2 ? 0 : n - m;
            std::copy(target.begin(), target.end(), span.begin() + static_cast<long>(at));
        }
        // from can equal n, which searches an empty span, and may fall past the start of a planted
        // target.
        std::size_t from = n > 0 ? random() % (n + 1) : 0;
        ASSERT_EQ(find(target, span, from), naive_find(target, span, from))
            << "m=" << m << " n=" << n << " from=" << from;
    }
}

}  // namespace
