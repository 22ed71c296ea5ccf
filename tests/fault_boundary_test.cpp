// Never a missed hit: targets of 1, 2, 17 and 255 bytes at every offset around
// the first and second read boundaries, hits at the very end of a file, and NUL
// bytes around a hit. Each hit must be reported once, with the context line
// its chunk gives.
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The console bytes of the one hit at offset 'at' in 'file' (already folded
// under -i), as the chunk that holds it shows it.
std::string expected_context(const std::string& file, std::size_t at, std::size_t m)
{
    const std::size_t start = static_cast<std::size_t>(chunk_start_of(static_cast<off_t>(at), m));
    return next_row + context_line(file.substr(start, chunk_size), at - start + 1);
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
            EXPECT_EQ(r.console, expected_context(searched, at, m)) << where;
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

TEST(fault_boundary, hit_at_the_very_end_of_a_file_without_a_final_line_break)
{
    temp_dir dir;
    struct row {
        const char* name;
        std::string bytes;
    };
    const row rows[] = {
        {"only", "frog"},
        {"short", "a pond, a frog"},
        {"one_read", filler(chunk_size - 4) + "frog"},
        {"one_byte_more", filler(chunk_size - 3) + "frog"},
        {"second_read", filler(2 * chunk_size - 3 - 4) + "frog"},
    };
    for (const row& c : rows) {
        dir.write(c.name, c.bytes);
        run_result r = run_binary({"frog", c.name}, {.cwd = dir.path});
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, "\n" + std::string(c.name) + "\n") << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.console, expected_context(c.bytes, c.bytes.size() - 4, 4)) << c.name;
    }
}

TEST(fault_boundary, nul_bytes_before_inside_the_context_of_and_after_a_hit)
{
    temp_dir dir;
    const std::string nul(1, '\0');
    struct row {
        const char* name;
        std::string bytes;
        std::size_t hit_at;
    };
    const row rows[] = {
        {"before", std::string(100, '\0') + "frog", 100},
        {"around", nul + "x" + nul + "frog" + nul + nul + "y", 3},
        {"in_context", "ab" + std::string(30, '\0') + "cd frog ef" + std::string(50, '\0') + "gh", 35},
        {"after", "frog" + std::string(70000, '\0'), 0},
        {"binary", std::string(chunk_size - 2, '\0') + "frog" + std::string(10, '\0'), chunk_size - 2},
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
            const std::string shown = ignore_case ? folded(c.bytes) : c.bytes;
            EXPECT_EQ(r.console, expected_context(shown, c.hit_at, 4)) << c.name << " i=" << ignore_case;
        }
    }
}

}  // namespace
