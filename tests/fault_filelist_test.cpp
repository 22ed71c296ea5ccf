// Filelists end to end: every kind of line, lists written by other tools, a
// list through standard input, lists that cannot be opened or read.
#include "harness.h"
#include "thread_counts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string not_found(const std::string& name)
{
    return "\n\r File  " + name + " not found \n";
}

// The pond with a frog in it, a toad without, and a frog below.
void make_pond(const temp_dir& dir)
{
    dir.write("pond.txt", "a frog\n");
    dir.write("toad.txt", "a toad\n");
    dir.write("notes.log", "frog notes\n");
    dir.write("sub/deep.txt", "deep frog\n");
}

// Every kind of line in one list, run with -l -d so that only headers and
// messages are written.
const std::string mixed_list =
    "pond.txt\n"
    "missing.txt\r\n"
    "\n"
    "*.txt\r\n"
    "sub/*.txt\n"
    "pond.txt\n" +
    std::string(4086, '7') + " pond.txt\n"  // 4,095 characters, then its line feed alone
    "12 notes.log:3: a frog\r\n"
    "pond.txt\x1a"                           // the end of the list
    "toad.txt\nmissing.txt\n";

TEST(fault_filelist, every_kind_of_line_byte_for_byte)
{
    temp_dir dir;
    make_pond(dir);
    dir.write("names", mixed_list);
    run_result r = run_binary({"-ld", "frog", "@names"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\npond.txt"
                     "\npond.txt\n" + real_path(dir.path) + "/sub/deep.txt"
                     "\n file cannot be both wild and have a directory"
                     "\npond.txt"
                     "\npond.txt"
                     "\nnotes.log"
                     "\npond.txt");
    EXPECT_EQ(r.console, not_found("missing.txt") + not_found("") + not_found("sub/*.txt") +
                             not_found(""));
}

// On one screen the messages and headers keep the order of the lines.
TEST(fault_filelist, one_screen_shows_each_line_in_turn)
{
    temp_dir dir;
    make_pond(dir);
    dir.write("names", mixed_list);
    run_result r = run_binary({"-ld", "frog", "@names"},
                            {.cwd = dir.path, .stdout_on_pty = true, .stderr_on_pty = true});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, "\npond.txt" + not_found("missing.txt") + not_found("") +
                             "\npond.txt\n" + real_path(dir.path) + "/sub/deep.txt"
                             "\n file cannot be both wild and have a directory" +
                             not_found("sub/*.txt") + "\npond.txt\npond.txt" + not_found("") +
                             "\nnotes.log\npond.txt");
}

// A walk that entered a sub-directory leaves the labels of later lines alone.
TEST(fault_filelist, names_after_a_walk_are_labelled_as_if_no_walk_had_run)
{
    temp_dir dir;
    make_pond(dir);
    dir.write("sub/pond.txt", "frog\n");
    dir.write("names", "*.txt\npond.txt\nsub/pond.txt\n" + dir.at("pond.txt") + "\n");
    run_result r = run_binary({"-d", "-l", "frog", "@names"}, {.cwd = dir.path});
    std::string sub = real_path(dir.path) + "/sub/";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\npond.txt\n" + sub + "deep.txt\n" + sub + "pond.txt"
                     "\npond.txt\nsub/pond.txt\n" + dir.at("pond.txt"));
    EXPECT_EQ(r.err, "");
}

TEST(fault_filelist, hits_of_listed_files_show_their_context_lines)
{
    temp_dir dir;
    make_pond(dir);
    dir.write("names", "toad.txt\npond.txt");  // the last line has no line feed
    run_result r = run_binary({"frog", "@names"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\npond.txt\n");
    EXPECT_EQ(r.err, "");
    // The hit at byte 3: its line feed and the empty rest of the buffer show as dots.
    EXPECT_EQ(r.console, next_row + std::string(35, ' ') + "a frog" + glyphs(std::string(37, '\xFA')));
}

// The output of other tools read as lists: grep -n and grep name:text lines,
// find's long relative paths, a list saved with carriage returns.
TEST(fault_filelist, lists_written_by_other_tools)
{
    temp_dir dir;
    std::string long_dir = "./" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" +
                           std::string(100, 'c');
    dir.write(long_dir + "/toad.c", "toad\n");
    dir.write("pond.txt", "a frog and a toad\n");
    dir.write("bog.txt", "frog, no t-word\n");
    dir.write("hits", "pond.txt:1:a frog and a toad\nbog.txt:frog, no t-word\n");
    dir.write("found", "./pond.txt\r\n" + long_dir + "/toad.c\r\n");
    struct row {
        std::string list;
        std::string out;
    };
    const row rows[] = {
        {"@hits", "\npond.txt"},
        {"@found", "\n./pond.txt\n" + long_dir + "/toad.c"},
    };
    for (const row& c : rows) {
        run_result r = run_binary({"-il", "TOAD", c.list}, {.cwd = dir.path});
        EXPECT_EQ(r.status, 0) << c.list;
        EXPECT_EQ(r.out, c.out) << c.list;
        EXPECT_EQ(r.err, "") << c.list;
    }
}

// No name holds a NUL: in a list it ends a name as a line end does, so a
// list written by find -print0 names one file a NUL, and nothing after a NUL
// is lost. Each list gives the bytes of the same list with line feeds for its
// NULs, at every thread count (its wildcard names are walked by the workers).
TEST(fault_filelist, a_nul_ends_a_name_as_a_line_end_does)
{
    temp_dir dir;
    make_pond(dir);
    const std::string nul(1, '\0');
    // With " pond.txt", a line of 4,095 characters: one whole piece.
    const std::string long_word(4086, '7');
    struct row {
        const char* what;
        std::string list;
        std::string out;
        std::string console;
    };
    const row rows[] = {
        {"find . -print0", "./pond.txt" + nul + "./sub/deep.txt" + nul + "./toad.txt" + nul + "./notes.log" + nul,
         "\n./pond.txt\n./sub/deep.txt\n./notes.log", ""},
        {"NULs and line feeds mixed", "pond.txt" + nul + "notes.log\r\ntoad.txt" + nul + "sub/deep.txt",
         "\npond.txt\nnotes.log\nsub/deep.txt", ""},
        {"wildcard names walked", "*.log" + nul + "*.txt" + nul,
         "\nnotes.log\npond.txt\n" + real_path(dir.path) + "/sub/deep.txt", ""},
        {"an empty name between two NULs", "pond.txt" + nul + nul + "notes.log" + nul, "\npond.txt\nnotes.log",
         not_found("")},
        {"a NUL as a piece's last character", long_word.substr(1) + " pond.txt" + nul + "notes.log" + nul,
         "\npond.txt\nnotes.log", ""},
        {"a NUL just past a whole piece", long_word + " pond.txt" + nul + "notes.log" + nul,
         "\npond.txt\nnotes.log", not_found("")},
        {"each name cleaned as a line is", "12 notes.log" + nul + "pond.txt:1:a frog" + nul,
         "\nnotes.log\npond.txt", ""},
        {"a Ctrl-Z still ends the list", "pond.txt" + nul + "\x1a" + "notes.log" + nul, "\npond.txt", ""},
    };
    for (const row& c : rows) {
        dir.write("names", c.list);
        const run_result r = same_at_thread_counts({"3", "8"}, {"-ld", "frog", "@names"}, {.cwd = dir.path});
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.console, c.console) << c.what;
        std::string lines = c.list;
        std::replace(lines.begin(), lines.end(), '\0', '\n');
        dir.write("lines", lines);
        const run_result by_lines = run_binary({"-ld", "frog", "@lines"}, {.cwd = dir.path});
        EXPECT_EQ(by_lines.out, r.out) << c.what;
        EXPECT_EQ(by_lines.console, r.console) << c.what;
    }
}

TEST(fault_filelist, a_list_piped_in_through_standard_input)
{
    temp_dir dir;
    make_pond(dir);
    run_result r = run_binary({"-l", "frog", "@/dev/stdin"},
                            {.cwd = dir.path, .stdin_data = "notes.log\ntoad.txt\npond.txt\n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\nnotes.log\npond.txt");
    EXPECT_EQ(r.err, "");
}

// A list that cannot be opened is reported with its error number; nothing is
// searched and the run ends with status 0. (A list the user may not read is a
// permission case, with the others.)
TEST(fault_filelist, a_list_that_cannot_be_opened)
{
    temp_dir dir;
    make_pond(dir);
    struct row {
        std::string list;
        std::string out;
    };
    const row rows[] = {
        {"@missing", "\n error opening missing errno 2 "},
        {"@sub", "\n error opening sub errno 21 "},
        {"@", "\n error opening  errno 2 "},
        {"@" + std::string(300, 'n'), "\n error opening " + std::string(300, 'n') + " errno 36 "},
    };
    for (const row& c : rows) {
        run_result r = run_binary({"frog", c.list}, {.cwd = dir.path});
        EXPECT_EQ(r.status, 0) << c.list;
        EXPECT_EQ(r.out, c.out) << c.list;
        EXPECT_EQ(r.err, "") << c.list;
        EXPECT_EQ(r.console, "") << c.list;
    }
}

TEST(fault_filelist, a_read_error_ends_the_list_with_its_message)
{
    run_result r = run_binary({"frog", "@/proc/self/mem"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n error reading /proc/self/mem errno 5 ");
    EXPECT_EQ(r.err, "");
}

}  // namespace
