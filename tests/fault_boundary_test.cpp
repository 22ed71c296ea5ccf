// Never a missed hit: targets of 1, 2, 17 and 255 bytes at every offset around
// the first and second read boundaries, rows of real text there, hits at the
// very end of a file, and NUL bytes around a hit. Each hit must be reported
// once, in column 38 of the context line its read gives.
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string dot = dot_glyphs(1);

// The columns of a console line, one glyph each.
std::vector<std::string> columns_of(const std::string& line)
{
    std::vector<std::string> columns;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t n = line.compare(i, dot.size(), dot) == 0 ? dot.size() : 1;
        columns.push_back(line.substr(i, n));
        i += n;
    }
    return columns;
}

// What a sweep checks at every offset: one context line on a row of its own,
// 78 or 79 columns (78 when it begins with blanks), the hit in column 38, and
// every other column the searched byte at that distance from the hit, a blank
// before the start of the read that holds the hit, or a dot past its end.
// Which read that is, the rows of real text below pin.
void expect_one_line_with_the_hit_in_column_38(const std::string& console, const std::string& searched,
                                               std::size_t at, std::size_t m, const std::string& where)
{
    ASSERT_EQ(console.compare(0, next_row.size(), next_row), 0) << where << ": no new row first";
    const std::vector<std::string> columns = columns_of(console.substr(next_row.size()));
    ASSERT_TRUE(columns.size() == 78 || columns.size() == 79) << where << ": " << console;
    if (columns[0] == " ") {
        EXPECT_EQ(columns.size(), 78u) << where << ": " << console;
    }
    bool in_blanks = true;
    bool in_dots = false;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::size_t offset = at + c - 37;
        if (c < 37 && in_blanks && columns[c] == " ")
            continue;
        in_blanks = false;
        in_dots = in_dots || (c >= 37 + m && columns[c] == dot);
        const std::string expected = in_dots ? dot : std::string(1, searched[offset]);
        if (columns[c] != expected) {
            ADD_FAILURE() << where << ": column " << c + 1 << " shows '" << columns[c] << "', not '"
                          << expected << "': " << console;
            return;
        }
    }
}

// Digits only, so no target letter occurs by chance and a shifted context shows.
std::string filler(std::size_t n)
{
    std::string bytes(n, '0');
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>('0' + i % 10);
    return bytes;
}

std::string target_of(std::size_t m)
{
    std::string target;
    for (std::size_t i = 0; i < m; ++i)
        target += static_cast<char>('a' + (i * 7) % 26);
    return target;
}

// What the file holds for a search with -i: every other letter upper case.
std::string mixed_case(std::string target)
{
    for (std::size_t i = 0; i < target.size(); i += 2)
        target[i] = folded(target.substr(i, 1))[0];
    return target;
}

void put(int fd, const std::string& bytes, std::size_t at)
{
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
}

void sweep_boundaries(std::size_t m, bool ignore_case)
{
    temp_dir dir;
    const std::string target = target_of(m);
    const std::string written = ignore_case ? mixed_case(target) : target;
    std::string file = filler(2 * chunk_size + 300);
    dir.write("sweep", file);
    int fd = open(dir.at("sweep").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::size_t second = 2 * chunk_size - (m - 1);  // end of the second read
    std::vector<std::string> args{target, "sweep"};
    if (ignore_case)
        args.insert(args.begin(), "-i");
    for (std::size_t boundary : {chunk_size, second}) {
        for (std::size_t at = boundary - m - 1; at <= boundary + 1; ++at) {
            const std::string before = file.substr(at, m);
            put(fd, written, at);
            std::string searched = file;
            searched.replace(at, m, written);
            if (ignore_case)
                searched = folded(searched);
            run_result r = run_binary(args, {.cwd = dir.path});
            const std::string where = "m=" + std::to_string(m) + " i=" + std::to_string(ignore_case) +
                                      " at=" + std::to_string(at);
            EXPECT_EQ(r.status, 0) << where;
            EXPECT_EQ(r.out, "\nsweep\n") << where;
            EXPECT_EQ(r.err, "") << where;
            expect_one_line_with_the_hit_in_column_38(r.console, searched, at, m, where);
            put(fd, before, at);
            if (::testing::Test::HasFailure())
                break;
        }
    }
    close(fd);
}

TEST(fault_boundary, one_byte_target_at_every_offset_around_both_reads)
{
    sweep_boundaries(1, false);
    sweep_boundaries(1, true);
}

TEST(fault_boundary, two_byte_target_at_every_offset_around_both_reads)
{
    sweep_boundaries(2, false);
    sweep_boundaries(2, true);
}

TEST(fault_boundary, seventeen_byte_target_at_every_offset_around_both_reads)
{
    sweep_boundaries(17, false);
    sweep_boundaries(17, true);
}

// The longest target in two halves, since each makes 516 runs.
TEST(fault_boundary, longest_target_at_every_offset_around_both_reads)
{
    sweep_boundaries(255, false);
}

TEST(fault_boundary, longest_target_at_every_offset_around_both_reads_ignoring_case)
{
    sweep_boundaries(255, true);
}

// Rows of real text at the two first read boundaries: a read ends after
// 63,487 bytes, and the next begins with the last three bytes of the one
// before, so a hit belongs to the first read that holds it whole. Past a
// read's end its context shows dots, before its start blanks.
TEST(fault_boundary, real_text_at_the_read_boundaries)
{
    temp_dir dir;
    const std::string verse = "The pond is still at dusk; reeds lean over the water.\n";
    std::string text;
    while (text.size() < 2 * chunk_size + 300)
        text += verse;
    struct row {
        std::size_t at;
        std::string written;
        bool ignore_case;
        std::string line;
    };
    const row rows[] = {
        {63483, "frog", false,  // the last four bytes of the first read
         "er.·The pond is still at dusk; reeds frog" + dot_glyphs(38)},
        {63484, "frog", false,  // one byte over: the second read, from 63,484 on
         std::string(37, ' ') + "frogover the water.·The pond is still at "},
        {63487, "frog", false,  // the first byte the second read adds
         std::string(34, ' ') + "eanfrogr the water.·The pond is still at dus"},
        {63485, "FrOg", true,  // under -i the whole line in capitals
         std::string(36, ' ') + "EFROGVER THE WATER.·THE POND IS STILL AT D"},
        {126967, "frog", false,  // the last four bytes of the second read
         "ds lean over the water.·The pond is sfrog" + dot_glyphs(38)},
        {126968, "frog", false,  // one byte over: the third read
         std::string(37, ' ') + "frogat dusk; reeds lean over the water.·T"},
    };
    for (const row& c : rows) {
        std::string bytes = text;
        bytes.replace(c.at, c.written.size(), c.written);
        dir.write("pond.txt", bytes);
        std::vector<std::string> args{"frog", "pond.txt"};
        if (c.ignore_case)
            args.insert(args.begin(), "-i");
        run_result r = run_binary(args, {.cwd = dir.path});
        EXPECT_EQ(r.status, 0) << c.at;
        EXPECT_EQ(r.out, "\npond.txt\n") << c.at;
        EXPECT_EQ(r.err, "") << c.at;
        EXPECT_EQ(r.console, next_row + c.line) << c.at;
    }
}

TEST(fault_boundary, hit_at_the_very_end_of_a_file_without_a_final_line_break)
{
    temp_dir dir;
    struct row {
        const char* name;
        std::string bytes;
        std::string line;
    };
    const row rows[] = {
        {"only", "frog", std::string(37, ' ') + "frog" + dot_glyphs(37)},
        {"short", "a pond, a frog", std::string(27, ' ') + "a pond, a frog" + dot_glyphs(37)},
        {"one_read", filler(chunk_size - 4) + "frog",
         "6789012345678901234567890123456789012frog" + dot_glyphs(38)},
        {"one_byte_more", filler(chunk_size - 3) + "frog", std::string(37, ' ') + "frog" + dot_glyphs(37)},
        {"second_read", filler(2 * chunk_size - 3 - 4) + "frog",
         "0123456789012345678901234567890123456frog" + dot_glyphs(38)},
    };
    for (const row& c : rows) {
        dir.write(c.name, c.bytes);
        run_result r = run_binary({"frog", c.name}, {.cwd = dir.path});
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, "\n" + std::string(c.name) + "\n") << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.console, next_row + c.line) << c.name;
    }
}

// A short file searched after a longer one in the same buffer shows dots
// past its end, never the longer file's bytes: a one-byte target as the last
// byte reaches furthest, 41 bytes past the end.
TEST(fault_boundary, a_short_file_after_a_longer_one_shows_dots_past_its_end)
{
    temp_dir dir;
    dir.write("long.txt", std::string(chunk_size + 5000, 'y'));
    dir.write("short.txt", std::string(49, 'x') + "Q");
    dir.write("both.lst", "long.txt\nshort.txt\n");
    const std::string line = std::string(37, 'x') + "Q" + dot_glyphs(41);
    for (const char* threads : {"1", "3", "8"}) {
        run_result r = run_binary({"Q", "@both.lst"},
                                  {.cwd = dir.path, .prefix = {"env", std::string("TIRK_THREADS=") + threads}});
        EXPECT_EQ(r.status, 0) << threads;
        EXPECT_EQ(r.out, "\nshort.txt\n") << threads;
        EXPECT_EQ(r.err, "") << threads;
        EXPECT_EQ(r.console, next_row + line) << threads;
    }
}

// A NUL shows as a dot, like the zeros past the end of a read.
TEST(fault_boundary, nul_bytes_before_inside_the_context_of_and_after_a_hit)
{
    temp_dir dir;
    const std::string nul(1, '\0');
    struct row {
        const char* name;
        std::string bytes;
        std::string line;
        std::string line_ignoring_case;
    };
    const row rows[] = {
        {"before", std::string(100, '\0') + "frog", dot_glyphs(37) + "frog" + dot_glyphs(38),
         dot_glyphs(37) + "FROG" + dot_glyphs(38)},
        {"around", nul + "x" + nul + "frog" + nul + nul + "y",
         std::string(34, ' ') + "·x·frog··y" + dot_glyphs(34),
         std::string(34, ' ') + "·X·FROG··Y" + dot_glyphs(34)},
        {"in_context", "ab" + std::string(30, '\0') + "cd frog ef" + std::string(50, '\0') + "gh",
         "  ab" + dot_glyphs(30) + "cd frog ef" + dot_glyphs(34),
         "  AB" + dot_glyphs(30) + "CD FROG EF" + dot_glyphs(34)},
        {"after", "frog" + std::string(70000, '\0'), std::string(37, ' ') + "frog" + dot_glyphs(37),
         std::string(37, ' ') + "FROG" + dot_glyphs(37)},
        // Over the first read's end: the second read, from 63,484 on.
        {"binary", std::string(chunk_size - 2, '\0') + "frog" + std::string(10, '\0'),
         std::string(36, ' ') + "·frog" + dot_glyphs(37), std::string(36, ' ') + "·FROG" + dot_glyphs(37)},
    };
    for (const row& c : rows) {
        dir.write(c.name, c.bytes);
        for (bool ignore_case : {false, true}) {
            std::vector<std::string> args{"frog", c.name};
            if (ignore_case)
                args.insert(args.begin(), "-i");
            run_result r = run_binary(args, {.cwd = dir.path});
            EXPECT_EQ(r.status, 0) << c.name;
            EXPECT_EQ(r.out, "\n" + std::string(c.name) + "\n") << c.name;
            EXPECT_EQ(r.err, "") << c.name;
            EXPECT_EQ(r.console, next_row + (ignore_case ? c.line_ignoring_case : c.line))
                << c.name << " i=" << ignore_case;
        }
    }
}

}  // namespace
