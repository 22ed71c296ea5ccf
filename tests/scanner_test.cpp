#include "engine/held_output.h"
#include "harness.h"
#include "in_process.h"
#include "run/settings.h"
#include "search/file_search.h"
#include "search/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// n of the byte 250 (code page 437's dot) that a context line holds for the
// bytes it does not show.
std::string dot_bytes(std::size_t n) { return std::string(n, static_cast<char>(250)); }

// Searches the named file as the program does, labelled with dir_prefix:
// 1 when it was read, 0 when it could not be.
int search_named(const char* name)
{
    hit_sink sink;
    sink.prefix = dir_prefix;
    sink.name = name;
    return search_one_file(origin_named, AT_FDCWD, sink) ? 1 : 0;
}

// The console's bytes (plain mode) for a file holding text whose byte at
// 1-based position p is the one-byte target X: the context line of that hit,
// without the line feed that ends it.
std::string context_of(std::string text, std::size_t p)
{
    text[p - 1] = 'X';
    temp_dir dir;
    dir.write("f", text);
    prepare_search("X");
    capture captured;
    EXPECT_EQ(search_named(dir.at("f").c_str()), 1);
    std::string line = captured.console();
    EXPECT_TRUE(!line.empty() && line.back() == '\n') << "P=" << p;
    if (!line.empty())
        line.pop_back();
    return line;
}

TEST(context_line, puts_the_hit_in_column_38)
{
    std::string digits;
    for (int i = 0; i < 200; ++i)
        digits += static_cast<char>('0' + i % 10);
    struct row {
        std::size_t p;
        std::size_t first;  // of the bytes shown
        std::size_t shown;
        std::size_t blanks;  // before them
        std::size_t dots;    // after them
    };
    const row rows[] = {
        {1, 0, 41, 37, 0},
        {2, 0, 42, 36, 0},
        {38, 0, 78, 0, 0},
        {39, 1, 79, 0, 0},
        {100, 62, 79, 0, 0},
        {170, 132, 68, 0, 11},  // past the file's end: zero fill
    };
    for (const row& r : rows) {
        std::string text = digits;
        text[r.p - 1] = 'X';
        const std::string expected =
            std::string(r.blanks, ' ') + text.substr(r.first, r.shown) + dot_bytes(r.dots);
        EXPECT_EQ(context_of(digits, r.p), glyphs(expected)) << "P=" << r.p;
    }
}

TEST(context_line, substitutes_the_six_acting_bytes_and_shows_the_rest_as_glyphs)
{
    const std::string text = std::string("\0\a\b\n\r\xFF", 6) + "\t\f\x1b\x80\xB0\xFE" + "?";
    const std::string expected =
        std::string(25, ' ') + dot_bytes(6) + "\t\f\x1b\x80\xB0\xFE" + "X" + dot_bytes(40);
    EXPECT_EQ(context_of(text, 13), glyphs(expected));
}

TEST(context_line, past_the_buffer_end_shows_dots)
{
    prepare_search("X");
    const std::string text(buffer_size, 'a');
    EXPECT_EQ(context_of(text, buffer_size), glyphs(std::string(37, 'a') + "X" + dot_bytes(41)));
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
    EXPECT_EQ(search_named(dir.at("f").c_str()), 1);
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

TEST(search_one_file, shows_folded_context_under_ignore_case)
{
    temp_dir dir;
    dir.write("pond", "frog Frog FROG");
    prepare_search("frog", true);
    capture captured;
    search_named(dir.at("pond").c_str());
    EXPECT_EQ(captured.out(), "\n" + dir.at("pond") + "\n\n\n");
    std::string folded = "FROG FROG FROG";
    const std::string expected = glyphs(std::string(37, ' ') + folded + dot_bytes(27)) + "\n" +
                                 glyphs(std::string(32, ' ') + folded + dot_bytes(32)) + "\n" +
                                 glyphs(std::string(27, ' ') + folded + dot_bytes(37)) + "\n";
    EXPECT_EQ(captured.console(), expected);
}

TEST(search_one_file, option_l_prints_the_header_alone)
{
    temp_dir dir;
    dir.write("pond", "frog frog");
    prepare_search("frog", false, false);
    capture captured;
    search_named(dir.at("pond").c_str());
    EXPECT_EQ(captured.out(), "\n" + dir.at("pond"));
    EXPECT_EQ(captured.console(), "");
}

TEST(search_one_file, header_carries_the_directory_prefix)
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
        search_named(cwd_name.c_str());
        std::filesystem::current_path(previous);
        EXPECT_EQ(captured.out(), r.header);
    }
    dir_prefix[0] = '\0';
}

}  // namespace

namespace {

// Scans the file with scan_whole_file as the writer does, the file taken for
// a regular one or not (a pipe's kind: read to its end, one buffer-full at a
// time), optionally cut to cut_to bytes after it was opened: the headers and
// context lines it shows.
struct scan_output {
    std::string out;
    std::string console;
    bool read;
};

scan_output scan_as(const std::string& path, bool as_regular, std::size_t cut_to = std::string::npos)
{
    binary_file file;
    EXPECT_TRUE(file_open_binary(path.c_str(), file)) << path;
    if (cut_to != std::string::npos) {
        EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(cut_to)), 0);
    }
    file.regular = as_regular;
    hit_sink sink;
    sink.name = path.c_str();
    capture captured;
    bool read = scan_whole_file(file, main_scan_buffer(), sink);
    file_close(file);
    return {captured.out(), captured.console(), read};
}

// Digits, with the target at every chunk boundary, at a distance from it
// that moves by one from chunk to chunk over -(m+1) .. m+1: hits that end
// just before a chunk's end, straddle it, or begin in its kept tail.
std::string boundary_hits(std::size_t size, const std::string& target)
{
    const std::size_t m = target.size();
    const std::size_t keep = m > 1 ? m - 1 : 0;
    const std::size_t fresh = buffer_size - keep;
    std::string bytes(size, '0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('0' + i % 10);
    for (std::size_t k = 0;; ++k) {
        const std::size_t chunk_end = buffer_size + k * fresh;
        const std::size_t span = 2 * m + 3;
        const std::size_t at = chunk_end - (m + 1) + k % span;
        if (at + m > size)
            break;
        bytes.replace(at, m, target);
    }
    return bytes;
}

// A worker's part of a file: every hit of what the file then held goes into
// held output, as a worker that ran out of memory just after them leaves it;
// the point it reached is what such a worker gives the writer.
held_resume worker_part(const std::string& path, held_output& held)
{
    hit_sink sink;
    sink.held = &held;
    sink.name = path.c_str();
    search_one_file(origin_named, AT_FDCWD, sink);
    return resume_at(0, sink.hits_through, sink.header_printed);
}

// The writer's part: the worker's held output written, then the file searched
// again from the point the worker reached.
void writer_part(const std::string& path, held_output& held, const held_resume& from)
{
    hit_sink sink;
    sink.name = path.c_str();
    held_finish(held);
    replay_all(held, sink);
    sink.header_printed = from.header;
    sink.hits_through = from.hits_through;
    search_one_file(origin_named, AT_FDCWD, sink);
}

std::size_t count_of(const std::string& text, const std::string& word)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

// A file rewritten between a worker's part and the writer's: the writer
// goes on after the last hit held, by its place in the file, so no hit is
// shown twice and none after that place is passed over. Chunks of 64 bytes:
// the three hits lie in reads of their own, each near a chunk's start (its
// context line shows it whole), the last nearer its read's start than the
// second, as places counted from a read's start would not tell.
TEST(search_one_file, a_file_rewritten_before_the_writer_resumes_shows_no_hit_twice)
{
    auto pond = [](bool a, bool b, bool c) {
        std::string text(600, '-');
        if (a)
            text.replace(0, 5, "FROGa");
        if (b)
            text.replace(305, 5, "FROGb");
        if (c)
            text.replace(498, 5, "FROGc");
        return text;
    };
    const struct {
        const char* name;
        std::string worker_saw, writer_sees;
        std::size_t a, b, c;  // how many times each hit is shown in all
    } rows[] = {
        {"a hit written in before the point", pond(false, true, false), pond(true, true, true), 0, 1, 1},
        {"a hit taken out before the point", pond(true, false, false), pond(false, true, true), 1, 1, 1},
        {"unchanged up to the point", pond(true, false, false), pond(true, true, false), 1, 1, 0},
    };
    temp_dir dir;
    prepare_search("FROG");
    buffer_size = 64;
    for (const auto& r : rows) {
        dir.write("pond", r.worker_saw);
        const std::string path = dir.at("pond");
        capture captured;
        held_output held;
        const held_resume from = worker_part(path, held);
        dir.write("pond", r.writer_sees);
        writer_part(path, held, from);
        const std::string shown = captured.console();
        // Each context line's line break goes to standard output.
        EXPECT_EQ(captured.out(), "\n" + path + std::string(r.a + r.b + r.c, '\n')) << r.name;
        EXPECT_EQ(count_of(shown, "FROGa"), r.a) << r.name;
        EXPECT_EQ(count_of(shown, "FROGb"), r.b) << r.name;
        EXPECT_EQ(count_of(shown, "FROGc"), r.c) << r.name;
    }
}

// A run of chunks resumed at a chunk after the one whose hit a worker held
// last: the places are the file's, not the chunk's, so a hit early in the
// next chunk is still shown.
TEST(walk_chunks, a_run_resumed_at_the_next_chunk_shows_its_hits)
{
    temp_dir dir;
    std::string text(120, '-');
    text.replace(10, 5, "FROGa");  // chunk 0
    text.replace(65, 5, "FROGb");  // chunk 1, 5 bytes into it
    dir.write("pond", text);
    prepare_search("FROG");
    buffer_size = 64;
    const std::string path = dir.at("pond");
    binary_file file;
    ASSERT_TRUE(file_open_binary(path.c_str(), file));
    capture captured;
    held_output held;
    hit_sink worker;
    worker.held = &held;
    worker.name = path.c_str();
    const file_plan plan = plan_file(file);
    chunk_walk walk = walk_from(plan, file, main_scan_buffer(), 0);
    EXPECT_EQ(walk_chunks(walk, 1, worker), chunk_more);
    const held_resume from = resume_at(1, worker.hits_through, worker.header_printed);
    hit_sink writer;
    writer.name = path.c_str();
    held_finish(held);
    replay_all(held, writer);
    writer.hits_through = from.hits_through;
    walk = walk_from(plan, file, main_scan_buffer(), from.item);
    EXPECT_EQ(walk_chunks(walk, from.item + 1, writer), chunk_last);
    file_close(file);
    const std::string shown = captured.console();
    EXPECT_EQ(count_of(shown, "FROGa"), 1u);
    EXPECT_EQ(count_of(shown, "FROGb"), 1u);
    EXPECT_EQ(captured.out(), "\n" + path + "\n\n");
}


// A file whose reads fail is a file not read, whichever way it would be
// searched: read whole, or (with option l and threads to share it out) by
// the look at its first chunk that may settle it before it is shared out.
TEST(search_open_file, a_file_whose_reads_fail_is_not_read)
{
    temp_dir dir;
    dir.write("pond", std::string(8 * chunk_size, '-'));
    const std::string path = dir.at("pond");
    const struct {
        int threads;
        bool show_finds;
    } rows[] = {{1, true}, {1, false}, {3, false}};
    for (const auto& r : rows) {
        const std::string where = std::to_string(r.threads) + " threads" + (r.show_finds ? "" : ", option l");
        prepare_search("frog", false, r.show_finds);
        search_settings.threads = r.threads;
        binary_file file;
        ASSERT_TRUE(file_open_binary(path.c_str(), file));
        // The same file through a descriptor open for writing only: reading fails.
        const int writing = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writing, 0);
        ASSERT_EQ(dup2(writing, file.fd), file.fd);
        close(writing);
        hit_sink sink;
        sink.name = "pond";
        capture captured;
        EXPECT_FALSE(search_open_file(file, sink)) << where;
        file_close(file);
        EXPECT_EQ(captured.out(), "") << where;
        EXPECT_EQ(captured.console(), "\n  error 9 reading pond \n") << where;  // not a terminal: no carriage return
    }
    search_settings.threads = 1;
}

// A regular file is read several chunks at a time; a pipe one chunk at a
// time. Both must show the same chunks: every context line byte for byte,
// the dots past a chunk's end included.
TEST(scan_whole_file, several_chunks_a_read_show_what_one_a_read_shows)
{
    struct row {
        std::size_t chunk;  // buffer_size
        std::string target;
        bool show_finds;
        std::size_t chunks;
    };
    const row rows[] = {
        {1100, "a", true, 1600},
        {1100, "ab", true, 1600},
        {1100, "abcdefghijklmnopq", true, 1600},
        {1100, std::string(255, 'z'), true, 1600},
        {4096, "frog", true, 1100},
        {1100, "frog", false, 1600},
        {chunk_size, "frog", true, 40},
    };
    temp_dir dir;
    for (const row& r : rows) {
        prepare_search(r.target, false, r.show_finds);
        buffer_size = r.chunk;
        const std::size_t keep = r.target.size() - 1;
        const std::size_t fresh = buffer_size - keep;
        // Many reads, the file ending on a chunk's end, just past it and
        // just before it, and in a chunk's kept tail.
        const std::size_t whole = buffer_size + r.chunks * fresh;
        const std::size_t sizes[] = {whole, whole + 1, whole - 1, whole - keep / 2, 5 * buffer_size + 7};
        for (std::size_t size : sizes) {
            dir.write("big", boundary_hits(size, r.target));
            const std::string where = std::to_string(r.chunk) + "-byte chunks, target of " +
                                      std::to_string(r.target.size()) + ", " + std::to_string(size) +
                                      " bytes";
            const scan_output piped = scan_as(dir.at("big"), false);
            const scan_output regular = scan_as(dir.at("big"), true);
            EXPECT_TRUE(regular.read) << where;
            EXPECT_EQ(regular.out, piped.out) << where;
            EXPECT_TRUE(regular.console == piped.console) << where;
            const std::size_t lines = static_cast<std::size_t>(
                std::count(piped.out.begin(), piped.out.end(), '\n'));
            EXPECT_GT(lines, r.show_finds ? size / buffer_size : 0) << where;
        }
    }
}

// A file cut shorter after it was opened: the search of a regular file, read
// several chunks at a time, ends where reads of one chunk at a time end it,
// and a hit is shown once.
TEST(scan_whole_file, a_file_cut_shorter_ends_as_reads_end_it)
{
    prepare_search("frog");
    buffer_size = 1100;
    const std::size_t fresh = buffer_size - 3;
    const std::size_t size = buffer_size + 2000 * fresh;
    const std::size_t cuts[] = {0,
                                100,
                                buffer_size + 5 * fresh - 2,  // in a chunk's kept tail
                                buffer_size + 700 * fresh,    // a chunk's end
                                buffer_size + 700 * fresh + 1,
                                read_bytes,  // where reads may end
                                read_bytes + 1,
                                3 * read_bytes - 1,
                                size / 2 + 4093,
                                size - 1};
    temp_dir dir;
    for (std::size_t cut : cuts) {
        const std::string where = "cut to " + std::to_string(cut);
        dir.write("big", boundary_hits(size, "frog"));
        const scan_output piped = scan_as(dir.at("big"), false, cut);
        dir.write("big", boundary_hits(size, "frog"));
        const scan_output regular = scan_as(dir.at("big"), true, cut);
        EXPECT_TRUE(regular.read) << where;
        EXPECT_EQ(regular.out, piped.out) << where;
        EXPECT_TRUE(regular.console == piped.console) << where;
    }
}

// A file with holes: islands of data at random places, between holes of
// whole blocks, each island holding the target at its edges and inside it,
// bytes that make the target with a hole's zeros (a target that begins or
// ends with zero bytes), and zero bytes of its own. Returns false when the
// file system keeps no holes.
bool write_sparse(const std::string& path, std::mt19937& random, const std::string& target,
                  std::size_t size)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    const std::string alphabet("frogFROG \0\n", 11);
    const std::size_t islands = 1 + random() % 12;
    for (std::size_t i = 0; i < islands; ++i) {
        std::string island(1 + random() % 9000, ' ');
        for (char& c : island)
            c = alphabet[random() % alphabet.size()];
        for (std::size_t at : {std::size_t{0}, island.size() / 2, island.size() - 1})
            island.replace(at, target.size(), target);
        island.resize(std::min(island.size(), size));
        const std::size_t at = random() % (size - island.size() + 1);
        EXPECT_EQ(pwrite(fd, island.data(), island.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(island.size()));
    }
    struct stat st{};
    fstat(fd, &st);
    close(fd);
    return static_cast<std::size_t>(st.st_blocks) * 512 < size;
}

// Its holes skipped, a file shows what reading every byte of it shows:
// every context line that reaches into a hole (its zeros' dots, in the same
// columns), and every chunk boundary that falls in a hole or at its edge.
TEST(scan_whole_file, a_file_with_holes_skipped_shows_what_reading_it_shows)
{
    struct row {
        std::size_t chunk;
        std::string target;
        bool ignore_case;
        bool show_finds;
    };
    const row rows[] = {
        {1100, "frog", false, true},
        {1100, "frog", true, true},
        {1100, "frog", false, false},
        {1100, std::string("\0fr", 3), false, true},
        {1100, std::string("og\0\0", 4), true, true},
        {5000, "ROG", false, true},
        {chunk_size, "frog", false, true},
        {chunk_size, "frog", true, false},
    };
    temp_dir dir;
    std::mt19937 random(28);
    std::size_t sparse = 0;
    for (const row& r : rows) {
        for (int round = 0; round < 6; ++round) {
            prepare_search(r.target, r.ignore_case, r.show_finds);
            buffer_size = r.chunk;
            const std::size_t size = r.chunk * (5 + random() % 60) + random() % r.chunk;
            sparse += write_sparse(dir.at("holes"), random, r.target, size) ? 1 : 0;
            const std::string where = std::to_string(r.chunk) + "-byte chunks, target of " +
                                      std::to_string(r.target.size()) + ", " + std::to_string(size) +
                                      " bytes, round " + std::to_string(round);
            const scan_output read = scan_as(dir.at("holes"), false);
            const scan_output skipped = scan_as(dir.at("holes"), true);
            EXPECT_TRUE(skipped.read) << where;
            EXPECT_EQ(skipped.out, read.out) << where;
            EXPECT_TRUE(skipped.console == read.console) << where;
        }
    }
    if (sparse == 0)
        GTEST_SKIP() << "the file system here keeps no holes";
}

}  // namespace
