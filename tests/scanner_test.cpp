#include "harness.h"
#include "in_process.h"
#include "run/settings.h"
#include "search/scanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

// n of the byte 250 (code page 437's dot) that a context line holds for the
// bytes it does not show.
std::string dot_bytes(std::size_t n) { return std::string(n, static_cast<char>(250)); }

// The context line of position p in plain mode: its cp437 bytes as glyphs.
std::string context_of(std::size_t p)
{
    capture captured;
    write_context_line(p);
    return captured.console();
}

TEST(context_line, puts_the_hit_in_column_38)
{
    prepare_search("X");
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += static_cast<char>('0' + i % 10);
    std::memcpy(read_buffer, text.data(), text.size());
    struct row {
        std::size_t p;
        std::string expected;
    };
    const row rows[] = {
        {1, std::string(37, ' ') + text.substr(0, 41)},
        {2, std::string(36, ' ') + text.substr(0, 42)},
        {38, text.substr(0, 78)},
        {39, text.substr(1, 79)},
        {100, text.substr(62, 79)},
        {170, text.substr(132, 68) + dot_bytes(11)},  // beyond the chunk: zero fill
    };
    for (const row& r : rows)
        EXPECT_EQ(context_of(r.p), glyphs(r.expected)) << "P=" << r.p;
}

TEST(context_line, substitutes_the_six_acting_bytes_and_shows_the_rest_as_glyphs)
{
    prepare_search("X");
    std::string text = std::string("\0\a\b\n\r\xFF", 6) + "\t\f\x1b\x80\xB0\xFE";
    std::memcpy(read_buffer, text.data(), text.size());
    std::string expected = std::string(37, ' ') + dot_bytes(6) + "\t\f\x1b\x80\xB0\xFE" + dot_bytes(29);
    EXPECT_EQ(context_of(1), glyphs(expected));
}

TEST(context_line, past_the_buffer_end_shows_dots)
{
    prepare_search("X");
    std::memset(read_buffer, 'a', buffer_size);
    EXPECT_EQ(context_of(buffer_size), glyphs(std::string(38, 'a') + dot_bytes(41)));
}

struct scan_case {
    const char* name;
    std::size_t chunk;  // buffer_size for the run
    std::string content;
    std::string target;
    std::size_t hits;
};

// Test listings show a case by its name, not by its bytes.
void PrintTo(const scan_case& c, std::ostream* out)
{
    *out << c.name;
}

class chunked_scan : public ::testing::TestWithParam<scan_case> {};

// Every occurrence is reported once, whether or not it straddles two reads.
TEST_P(chunked_scan, reports_every_occurrence_once)
{
    const scan_case& c = GetParam();
    temp_dir dir;
    dir.write("f", c.content);
    prepare_search(c.target);
    buffer_size = c.chunk;
    capture captured;
    EXPECT_EQ(search_file(dir.at("f").c_str()), 1);
    std::string expected_out = c.hits > 0 ? "\n" + dir.at("f") + std::string(c.hits, '\n') : "";
    EXPECT_EQ(captured.out(), expected_out);
}

INSTANTIATE_TEST_SUITE_P(
    chunks, chunked_scan,
    ::testing::Values(
        scan_case{"straddles", 8, "abcdefgFROGxyz", "FROG", 1},
        scan_case{"at_each_end", 8, "FROGabcdefghFROG", "FROG", 2},
        scan_case{"overlapping_across", 5, "aaaaaaaaaaaa", "aaa", 10},
        scan_case{"one_byte_target", 3, "xaxaxaxa", "a", 4},
        scan_case{"exactly_one_chunk", 16, "0123456789abFROG", "FROG", 1},
        scan_case{"one_byte_longer", 16, "0123456789abcFROG", "FROG", 1},
        scan_case{"empty_file", 16, "", "FROG", 0},
        scan_case{"target_longer_than_chunk", 4, "xxFROGGYxx", "FROGGY", 0},
        scan_case{"one_byte_chunks", 1, "xFROGxFROG", "F", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(search_file, shows_folded_context_under_ignore_case)
{
    temp_dir dir;
    dir.write("pond", "frog Frog FROG");
    prepare_search("frog", true);
    capture captured;
    search_file(dir.at("pond").c_str());
    EXPECT_EQ(captured.out(), "\n" + dir.at("pond") + "\n\n\n");
    std::string folded = "FROG FROG FROG";
    std::string expected = std::string(37, ' ') + folded + dot_bytes(27) +
                           std::string(32, ' ') + folded + dot_bytes(32) +
                           std::string(27, ' ') + folded + dot_bytes(37);
    EXPECT_EQ(captured.console(), glyphs(expected));
}

TEST(search_file, option_l_prints_the_header_alone)
{
    temp_dir dir;
    dir.write("pond", "frog frog");
    prepare_search("frog", false, false);
    capture captured;
    search_file(dir.at("pond").c_str());
    EXPECT_EQ(captured.out(), "\n" + dir.at("pond"));
    EXPECT_EQ(captured.console(), "");
}

TEST(search_file, header_carries_the_directory_prefix)
{
    temp_dir dir;
    dir.write("pond", "frog");
    prepare_search("frog", false, false);
    const struct {
        const char* prefix;
        std::string header;
    } rows[] = {{"", "\npond"}, {"/data", "\n/data/pond"}, {"/", "\n/pond"}};
    for (const auto& r : rows) {
        std::strcpy(dir_prefix, r.prefix);
        capture captured;
        dir.write("pond", "frog");
        std::string cwd_name = "pond";
        // search by relative name from inside the directory
        std::string previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
        search_file(cwd_name.c_str());
        std::filesystem::current_path(previous);
        EXPECT_EQ(captured.out(), r.header);
    }
    dir_prefix[0] = '\0';
}

}  // namespace
