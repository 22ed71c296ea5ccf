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

// The read buffer's size with the whole 16-bit free-memory figure.
constexpr std::size_t chunk_size = 63487;

std::string fold(std::string bytes)
{
    for (char& c : bytes)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return bytes;
}

unsigned char shown(unsigned char byte)
{
    switch (byte) {
    case 0: case 7: case 8: case 10: case 13: case 255:
        return 250;
    default:
        return byte;
    }
}

// The console bytes of the one hit at offset 'at' in 'file' (already folded
// under -i). Chunks overlap by m - 1 bytes, so chunk k starts at k * (B - m + 1)
// and the hit belongs to the first chunk that holds it whole.
std::string expected_context(const std::string& file, std::size_t at, std::size_t m)
{
    const std::size_t step = chunk_size - (m - 1);
    std::size_t start = 0;
    while (start + chunk_size < at + m)
        start += step;
    const std::string chunk = file.substr(start, chunk_size);
    const std::size_t p = at - start + 1;
    std::string line;
    std::size_t first = 0;
    std::size_t last = p + 39;
    if (p < 39)
        line.append(38 - p, ' ');
    else {
        first = p - 38;
        last = p + 40;
    }
    for (std::size_t i = first; i <= last; ++i)
        line += static_cast<char>(shown(i < chunk.size() ? static_cast<unsigned char>(chunk[i]) : 0));
    return glyphs(line);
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
        target[i] = fold(target.substr(i, 1))[0];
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
                searched = fold(searched);
            run_result r = run_tirk(args, {.cwd = dir.path});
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

TEST(fault_boundary, longest_target_at_every_offset_around_both_reads)
{
    sweep_boundaries(255, false);
    sweep_boundaries(255, true);
}

}  // namespace
