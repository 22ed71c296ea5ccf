// find_pattern against a naive search (the leftmost occurrence is the only
// right answer): same results over random and adversarial spans, on every code
// path the processor offers, and no byte read outside the span (each span is a
// heap block of its own size, so the sanitizer build catches a read past its
// end).
#include "search/matcher.h"
#include "search_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// The leftmost occurrence by trying every start in turn: 1 + its first
// byte's index, 0 when there is none. An empty target finds nothing.
std::size_t naive_find(const bytes& target, const unsigned char* span, std::size_t n)
{
    const std::size_t m = target.size();
    if (m == 0)
        return 0;
    for (std::size_t start = 0; start + m <= n; ++start)
        if (std::equal(target.begin(), target.end(), span + start))
            return start + 1;
    return 0;
}

// Every hit the scanner would see, restarting one byte after each hit's
// first byte, with the span copied into a heap block of exactly its size.
std::vector<std::size_t> all_hits(const bytes& target, const bytes& span, bool naive)
{
    std::unique_ptr<unsigned char[]> block(new unsigned char[span.size() + (span.empty() ? 1 : 0)]);
    std::copy(span.begin(), span.end(), block.get());
    std::vector<std::size_t> hits;
    std::size_t offset = 0;
    for (;;) {
        const unsigned char* at = block.get() + offset;
        const std::size_t n = span.size() - offset;
        const std::size_t r = naive ? naive_find(target, at, n)
                                        : find_pattern(target.data(), target.size(), at, n);
        if (r == 0)
            return hits;
        hits.push_back(offset + r);
        offset += r;
    }
}

// On the search path the test runs on.
void expect_same(const bytes& target, const bytes& span, const std::string& what)
{
    build_skip_table(target.data(), target.size());
    EXPECT_EQ(all_hits(target, span, false), all_hits(target, span, true))
        << what << ", m = " << target.size() << ", n = " << span.size();
}

bytes random_bytes(std::mt19937& random, std::size_t n, const bytes& alphabet)
{
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    bytes out(n);
    for (auto& b : out)
        b = alphabet[pick(random)];
    return out;
}

bytes letters(const std::string& text) { return bytes(text.begin(), text.end()); }

bytes high_bytes()
{
    bytes out;
    for (int b = 0x80; b <= 0xFF; b += 0x11)
        out.push_back(static_cast<unsigned char>(b));
    return out;
}

const std::vector<bytes>& alphabets()
{
    static const std::vector<bytes> all = {
        letters("a"), letters("ab"), letters("abc"), letters("abcd"),
        letters("etaoin shrdlu"), high_bytes(), {0x00, 0xFF, 0x80, 0x7F},
        letters("jqzxJQZX. "),  // bytes the pre-scan takes as rare, common here
    };
    return all;
}

// Places the target at the start, at the end and at a few places between.
void plant(bytes& span, const bytes& target, std::mt19937& random)
{
    if (span.size() < target.size())
        return;
    const std::size_t room = span.size() - target.size();
    std::uniform_int_distribution<std::size_t> where(0, room);
    std::vector<std::size_t> places = {0, room, where(random), where(random), where(random)};
    for (std::size_t at : places)
        std::copy(target.begin(), target.end(), span.begin() + static_cast<long>(at));
}

// Each test runs on every search path; one the processor lacks is skipped,
// naming it.
class differential : public ::testing::TestWithParam<search_path> {
protected:
    void SetUp() override
    {
        if (!use_search_path(GetParam()))
            GTEST_SKIP() << "this processor cannot run the " << search_path_name(GetParam()) << " search";
    }
    void TearDown() override { use_search_path(widest_search_path()); }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(every_path, differential, ::testing::ValuesIn(every_search_path()),
                         [](const auto& info) { return std::string(search_path_name(info.param)); });

TEST_P(differential, find_pattern_random_spans_over_small_alphabets)
{
    std::mt19937 random(20240601);
    const std::size_t lengths[] = {0, 1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 127, 128,
                                   129, 255, 256, 300, 1000, 4096, 65533};
    const std::size_t target_lengths[] = {1, 2, 3, 4, 5, 7, 8, 16, 17, 20, 31, 32, 33, 64, 100, 255};
    for (const bytes& alphabet : alphabets()) {
        for (std::size_t m : target_lengths) {
            for (std::size_t n : lengths) {
                if (n == 65533 && alphabet.size() < 3)
                    continue;  // millions of hits: the short spans cover these alphabets
                bytes target = random_bytes(random, m, alphabet);
                bytes span = random_bytes(random, n, alphabet);
                expect_same(target, span, "random");
                plant(span, target, random);
                expect_same(target, span, "planted");
            }
        }
    }
}

TEST_P(differential, find_pattern_every_target_length_and_span_end)
{
    std::mt19937 random(7);
    const bytes alphabet = letters("xyz");
    for (std::size_t m = 1; m <= 255; ++m) {
        // Spans whose ends fall at each place in a 64-byte block.
        for (std::size_t n : {m - 1, m, m + 1, m + 31, m + 63, m + 64, m + 65, m + 200}) {
            bytes target = random_bytes(random, m, alphabet);
            bytes span = random_bytes(random, n, alphabet);
            plant(span, target, random);
            expect_same(target, span, "lengths");
        }
    }
}

TEST_P(differential, find_pattern_adversarial_spans)
{
    struct row {
        std::string target;
        std::string unit;  // repeated to fill the span
    };
    const std::string a254(254, 'a');
    const std::string b253(253, 'b');
    const row rows[] = {
        {"aa", "a"},                        // a hit at every byte
        {"aba", "a"},                       // first and last byte at every window, never a hit
        {"baa", "a"},                       // last byte everywhere, first nowhere
        {"a" + a254, "a"},                  // m = 255 over a run of its own byte
        {"a" + b253 + "a", "a"},
        {"b" + a254, "a"},
        {"abab", "ab"},                     // the last byte recurs in the target
        {"abcabd", "abcab"},                // shifts by the skip entry of a byte in the target
        {"ZQXJKV", "ZQXJKZ....V"},          // first and last byte in place, middle wrong
        {"the", "the tie tee thee tthe "},
        {"etaoinsr", "etaoinsXretaoXnsretaoinsr "},  // longest target compared whole: near misses
        {"etaoinsrh", "etaoinsrXhetaoinsrh"},         // one byte longer: the backward compare
        {"eeeXeee", "e"},                   // the rare middle byte is tested, not the first
        {"eeeXeee", "eeeX"},
        {"eeeXeee", "eeeXeeeXee"},
        {"zzzze", "z"},                     // a byte rare in text, common here
        {"ZQXJKV", "Z"},                    // the pre-scan's probe common: the next one taken
        {"ZQXJKV", "ZQ.....X.....J"},       // every probe common: the pre-scan steps aside
        {"QZQZQZQZQZX", "QZ"},              // a long target of common probes
        {"qqqqe", "qqqqeq"},
        {"\xFF\x80\xFF", "\xFF\x80"},
        {std::string("\0\0\x01", 3), std::string("\0\0\0\x01", 4)},
    };
    for (const row& r : rows) {
        std::string text;
        while (text.size() < 65533)
            text += r.unit;
        text.resize(65533);
        expect_same(letters(r.target), letters(text), "adversarial " + r.unit);
        // The target itself at both ends of the same text.
        std::string framed = r.target + text.substr(0, 65533 - 2 * r.target.size()) + r.target;
        expect_same(letters(r.target), letters(framed), "framed " + r.unit);
    }
}

TEST_P(differential, find_pattern_a_hit_wherever_the_prescan_changes_its_probe)
{
    // A stretch without the target's bytes, one where its rarest byte comes
    // every 40 bytes (the pre-scan takes the next one), one where the next
    // comes as often too (it steps aside); the target at each place in turn.
    std::string text(4096, '.');
    while (text.size() < 12288)
        text += "Z" + std::string(39, '.');
    while (text.size() < 20480)
        text += "Q" + std::string(19, '.') + "Z" + std::string(19, '.');
    const std::string target = "ZQXJKV";
    for (std::size_t at = 0; at + target.size() <= text.size(); at += 61) {
        std::string span = text;
        span.replace(at, target.size(), target);
        expect_same(letters(target), letters(span), "planted at " + std::to_string(at));
    }
}

TEST_P(differential, find_pattern_hits_at_both_ends_of_every_short_span)
{
    const bytes target = letters("frog");
    for (std::size_t n = 4; n <= 200; ++n) {
        bytes span(n, '.');
        std::copy(target.begin(), target.end(), span.begin());
        expect_same(target, span, "at start");
        bytes tail(n, '.');
        std::copy(target.begin(), target.end(), tail.end() - 4);
        expect_same(target, tail, "at end");
        // One byte short of the end: must not be found.
        tail.back() = 'o';
        expect_same(target, tail, "cut short");
    }
}

TEST_P(differential, fold_upper_every_length_and_alignment)
{
    std::mt19937 random(99);
    std::uniform_int_distribution<int> any(0, 255);
    for (std::size_t offset = 0; offset < 80; ++offset) {
        for (std::size_t n = 0; n <= 300; ++n) {
            // Bytes around the span must stay as they are.
            bytes text(offset + n + 80);
            for (auto& b : text)
                b = static_cast<unsigned char>(any(random));
            bytes expected = text;
            for (std::size_t i = offset; i < offset + n; ++i)
                if (expected[i] >= 'a' && expected[i] <= 'z')
                    expected[i] = static_cast<unsigned char>(expected[i] - 32);
            fold_upper(text.data() + offset, n);
            ASSERT_EQ(text, expected) << "offset " << offset << ", n = " << n;
        }
    }
}
