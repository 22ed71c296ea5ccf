// End to end: one named file searched by the built binary.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The first "frog" starts at offset 2. After the 20-character sentence and its CR LF, the second
// starts at offset 26.
const std::string pond = "A frog sat on a log.\r\nThe frog jumped.\r\n";
// Padding puts the hit at column 37 in both lines: 35 + 2 here, 11 + 26 in the next. Each line
// totals 78 glyphs, here 35 + 20 + 2 + 16 + 5, so changing the text means recounting the dots.
const std::string pond_line_1 = std::string(35, ' ') + "A frog sat on a log." + dot_glyphs(2) +
                                "The frog jumped." + dot_glyphs(5);
const std::string pond_line_2 = std::string(11, ' ') + "A frog sat on a log." + dot_glyphs(2) +
                                "The frog jumped." + dot_glyphs(29);

TEST(fault_search, worked_example_byte_for_byte)
{
    temp_dir dir;
    dir.write("POND.TXT", pond);
    run_result r = run_binary({"frog", "POND.TXT"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0);
    // The header carries no break of its own at the end; each of the two hits adds one.
    EXPECT_EQ(r.out, "\nPOND.TXT\n\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.console, next_row + pond_line_1 + next_row + pond_line_2);
}

TEST(fault_search, one_screen_shows_header_then_each_context_line)
{
    temp_dir dir;
    dir.write("POND.TXT", pond);
    run_result r = run_binary({"frog", "POND.TXT"}, {.cwd = dir.path, .stdout_on_pty = true});
    EXPECT_EQ(r.status, 0);
    // With both streams on one terminal, standard output's breaks separate the lines, so next_row
    // does not appear.
    EXPECT_EQ(r.console, "\nPOND.TXT\n" + pond_line_1 + "\n" + pond_line_2);
}

TEST(fault_search, options_anywhere_and_case_folding)
{
    temp_dir dir;
    dir.write("Pond.Txt", pond);
    const std::string folded_1 = std::string(35, ' ') + "A FROG SAT ON A LOG." + dot_glyphs(2) +
                                 "THE FROG JUMPED." + dot_glyphs(5);
    struct row {
        std::vector<std::string> args;
        std::string out;
        // Only the start of the console's text, or empty when nothing at all may be shown.
        std::string console;
    };
    // A search that finds nothing, as with the wrong case or an empty pattern, still ends with
    // status 0.
    const row rows[] = {
        {{"-i", "FROG", "Pond.Txt"}, "\nPond.Txt\n\n", next_row + folded_1},
        {{"frog", "Pond.Txt", "-l"}, "\nPond.Txt", ""},
        {{"-l", "frog", "Pond.Txt"}, "\nPond.Txt", ""},
        {{"-xl", "-D", "frog", "Pond.Txt"}, "\nPond.Txt", ""},
        {{"FROG", "Pond.Txt"}, "", ""},
        {{"", "Pond.Txt"}, "", ""},
        {{"frog", dir.at("Pond.Txt"), "-l"}, "\n" + dir.at("Pond.Txt"), ""},
    };
    for (const row& c : rows) {
        run_result r = run_binary(c.args, {.cwd = dir.path});
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
        EXPECT_EQ(r.console.substr(0, c.console.size()), c.console) << c.args[0];
        // An empty prefix matches any text, so the comparison above would prove nothing for these
        // rows.
        if (c.console.empty()) {
            EXPECT_EQ(r.console, "") << c.args[0];
        }
    }
}

TEST(fault_search, double_dash_ends_the_options)
{
    temp_dir dir;
    dir.write("notes.txt", "say -frog twice: -frog");
    run_result r = run_binary({"-l", "--", "-frog", "notes.txt"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0);
    // Two hits in the file still list its name once.
    EXPECT_EQ(r.out, "\nnotes.txt");
}

TEST(fault_search, messages_about_a_file_byte_for_byte)
{
    temp_dir dir;
    dir.mkdir("folder");
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    // On Linux 21 is EISDIR and 5 is EIO: address 0 of the process, where the read starts, is not
    // mapped.
    const row rows[] = {
        {{"frog", "missing.txt"}, "\n\r File  missing.txt not found \n"},
        {{"frog", "folder"}, "\n\r  error 21 opening folder \n"},
        {{"frog", "/proc/self/mem"}, "\n\r  error 5 reading /proc/self/mem \n"},
    };
    for (const row& c : rows) {
        run_result r = run_binary(c.args, {.cwd = dir.path});
        EXPECT_EQ(r.status, 0) << c.args[1];
        EXPECT_EQ(r.out, "") << c.args[1];
        EXPECT_EQ(r.console, c.err) << c.args[1];
    }
}

}  // namespace
