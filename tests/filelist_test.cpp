// Filelists in this process: cleaning a line, the text stream that reads the
// list, and read_filelist's messages (end to end: fault_filelist_test.cpp).
#include "harness.h"
#include "in_process.h"
#include "names/filelist.h"
#include "platform/text_stream.h"
#include "platform/process.h"
#include "run/settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// ---- clean_list_line -------------------------------------------------------

std::string cleaned(std::string line)
{
    std::vector<char> field(line.begin(), line.end());
    field.push_back('\0');
    EXPECT_EQ(clean_list_line(field.data()), 1);
    return field.data();
}

TEST(clean_list_line, cuts_each_line_down_to_its_name)
{
    struct row {
        const char* line;
        const char* name;
    };
    const row rows[] = {
        {"pond.txt\n", "pond.txt"},
        {"pond.txt", "pond.txt"},                        // a last line without a line feed
        {"\n", ""},                                      // a blank line
        {"", ""},
        {"POND.TXT:12: frog is found\n", "POND.TXT"},    // colon after the dot
        {"pond.txt:12: a frog\n", "pond.txt"},           // name:line:text
        {"pond.txt:a frog on a log\n", "pond.txt"},      // name:text
        {"./sub/pond.txt:7:frog\n", "./sub/pond.txt"},   // the first dot may lead the path
        {"C:/DATA/POND.TXT\n", "C:/DATA/POND.TXT"},      // colon before the dot
        {"C:/DATA/POND.TXT:3\n", "C:/DATA/POND.TXT:3"},  // ... even with one after it
        {"notes:3: a frog\n", "a frog"},                 // no dot: only the space cut
        {"3 POND.TXT\n", "POND.TXT"},                    // leading number and space
        {"12 POND.TXT:7\n", "POND.TXT"},                 // the colon cut comes first
        {"  pond.txt\n", " pond.txt"},                   // two leading spaces lose one
        {"my pond notes.txt\n", "pond notes.txt"},       // a name with spaces
        {"pond.txt \n", ""},                             // a trailing space
        {"pond.txt\nmore\n", "pond.txt"},                // cut at the first line feed
        {"a.b:c.d:e\n", "a.b"},
    };
    for (const row& r : rows)
        EXPECT_EQ(cleaned(r.line), r.name) << "line: " << r.line;
}

// ---- the text stream -------------------------------------------------------

// Every line the stream gives, read max_chars at a time.
std::vector<std::string> lines_of(const std::string& bytes, std::size_t max_chars)
{
    temp_dir dir;
    dir.write("list", bytes);
    text_stream* stream = text_open(dir.at("list").c_str());
    EXPECT_NE(stream, nullptr);
    std::vector<std::string> lines;
    if (stream == nullptr)
        return lines;
    std::vector<char> line(max_chars + 1, 'x');
    while (text_read_line(stream, line.data(), max_chars))
        lines.push_back(line.data());
    EXPECT_EQ(line[0], '\0');  // the end leaves an empty line behind
    EXPECT_EQ(text_error(stream), 0);
    text_close(stream);
    return lines;
}

using lines = std::vector<std::string>;

TEST(text_stream, reads_lines_as_a_text_stream)
{
    struct row {
        const char* what;
        std::string bytes;
        lines expected;
    };
    const row rows[] = {
        {"empty file", "", {}},
        {"unix lines", "a\nb\n", {"a\n", "b\n"}},
        {"blank lines", "\n\na\n", {"\n", "\n", "a\n"}},
        {"last line without a line feed", "a\nbc", {"a\n", "bc"}},
        {"carriage returns dropped", "a\r\nb\r\n", {"a\n", "b\n"}},
        {"a lone carriage return too", "a\rb\n\r", {"ab\n"}},
        {"Ctrl-Z ends the file", "a\nb\x1a" "c\nd\n", {"a\n", "b"}},
        {"Ctrl-Z first", "\x1a" "a\n", {}},
        {"after its own line", "a\n\x1a\n", {"a\n"}},
        {"line at the limit", "abcd\n", {"abcd", "\n"}},
        {"longer line in pieces", "abcdefghij\n", {"abcd", "efgh", "ij\n"}},
        {"carriage returns not counted", "ab\r\r\rc\n", {"abc\n"}},
        // No name holds a NUL: it ends a line as a line feed does.
        {"a NUL ends the line", std::string("a\0b\n", 4), {"a\n", "b\n"}},
        {"NUL-ended names", std::string("a\0bc\0", 5), {"a\n", "bc\n"}},
        {"a lone NUL is a blank line", std::string("\0\0a\n\0", 5), {"\n", "\n", "a\n", "\n"}},
        {"a NUL at the limit", std::string("abcd\0e\0", 7), {"abcd", "\n", "e\n"}},
        {"carriage return and NUL", std::string("a\r\0b", 4), {"a\n", "b"}},
        {"Ctrl-Z after a NUL", std::string("a\0\x1a" "b\0", 5), {"a\n"}},
    };
    for (const row& r : rows)
        EXPECT_EQ(lines_of(r.bytes, 4), r.expected) << r.what;
}

TEST(text_stream, lines_cross_its_buffer)
{
    std::string bytes;
    lines expected;
    for (int i = 0; i < 3000; ++i) {
        std::string line = "line" + std::to_string(i) + "\r\n";
        bytes += line;
        expected.push_back("line" + std::to_string(i) + "\n");
    }
    EXPECT_EQ(lines_of(bytes, max_path_chars), expected);
    std::string long_line(20000, 'q');
    EXPECT_EQ(lines_of(long_line, max_path_chars),
              (lines{std::string(4095, 'q'), std::string(4095, 'q'), std::string(4095, 'q'),
                     std::string(4095, 'q'), std::string(20000 - 4 * 4095, 'q')}));
}

TEST(text_stream, open_failures_leave_their_error_number)
{
    temp_dir dir;
    dir.mkdir("sub");
    errno = 0;
    EXPECT_EQ(text_open(dir.at("missing").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(text_open(dir.at("sub").c_str()), nullptr);
    EXPECT_EQ(errno, EISDIR);
    dir.write("list", "a\n");
    text_fail_next_buffer();
    errno = 0;
    EXPECT_EQ(text_open(dir.at("list").c_str()), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    text_stream* stream = text_open(dir.at("list").c_str());  // the hook acts once
    ASSERT_NE(stream, nullptr);
    text_close(stream);
}

// A read that fails ends the stream with its error number.
TEST(text_stream, a_read_error_ends_it)
{
    // Reading the process's own memory at address 0 fails with EIO.
    text_stream* stream = text_open("/proc/self/mem");
    ASSERT_NE(stream, nullptr);
    char line[16] = "x";
    EXPECT_FALSE(text_read_line(stream, line, 15));
    EXPECT_EQ(text_error(stream), EIO);
    EXPECT_FALSE(text_read_line(stream, line, 15));
    text_close(stream);
}

// ---- read_filelist in this process -----------------------------------------

TEST(read_filelist, out_of_memory_at_opening_reports_the_free_memory)
{
    temp_dir dir;
    dir.write("names", "pond.txt\n");
    dir.write("pond.txt", "frog\n");
    prepare_search("frog", false, false);
    capture captured;
    std::string list = dir.at("names");
    text_fail_next_buffer();
    read_filelist(list.c_str());
    char coreleft[32];
    std::snprintf(coreleft, sizeof coreleft, "%lX", static_cast<unsigned long>(free_memory()));
    EXPECT_EQ(captured.out(), "\n error opening " + list + " errno 12 " +
                                  "not enough memory, coreleft = " + coreleft + " ");
    EXPECT_EQ(captured.console(), "");
}

TEST(read_filelist, a_read_error_is_reported_with_its_error_number)
{
    prepare_search("frog", false, false);
    capture captured;
    read_filelist("/proc/self/mem");
    EXPECT_EQ(captured.out(), "\n error reading /proc/self/mem errno 5 ");
}

TEST(read_filelist, list_names_on_a_terminal_lose_their_control_bytes)
{
    prepare_search("frog", false, false);
    capture captured;
    output_use(to_stdout, captured.out_fd, true);
    read_filelist("no\x1b[2Jsuch");
    output_use(to_stdout, captured.out_fd, false);
    EXPECT_EQ(captured.out(), "\n error opening no?[2Jsuch errno 2 ");
}

}  // namespace
