// End to end: one named file searched by the built binary.
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

const std::string pond = "A frog sat on a log.\r\nThe frog jumped.\r\n";
const std::string dot = "\xC2\xB7";  // byte 250 as the console shows it

// Each dot takes two bytes in UTF-8, so the string is built by appending, and n counts columns
// rather than bytes.
std::string dots(int n)
{
    std::string shown;
    for (int i = 0; i < n; ++i)
        shown += dot;
    return shown;
}

// A hit's first byte belongs in column 38. This frog begins at byte 3, so 35 blanks precede the
// text. Of the five closing dots, two are the final CR and LF and three lie past the file's end,
// which fills the line to 78 columns.
const std::string pond_line_1 = std::string(35, ' ') + "A frog sat on a log." + dots(2) +
                                "The frog jumped." + dots(5);
// The first line takes 22 bytes with its CR and LF, so the second frog begins at byte 22 + 5 = 27
// and needs only 11 blanks.
const std::string pond_line_2 = std::string(11, ' ') + "A frog sat on a log." + dots(2) +
                                "The frog jumped." + dots(29);

TEST(search_one_file, worked_example_byte_for_byte)
{
    temp_dir dir;
    dir.write("POND.TXT", pond);
    run_result r = run_tirk({"frog", "POND.TXT"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0);
    // Standard output gets the header and then one newline for each hit; the context lines go to
    // the console alone, where nothing separates them.
    EXPECT_EQ(r.out, "\nPOND.TXT\n\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.console, pond_line_1 + pond_line_2);
}

TEST(search_one_file, one_screen_shows_header_then_each_context_line)
{
    temp_dir dir;
    dir.write("POND.TXT", pond);
    run_result r = run_tirk({"frog", "POND.TXT"}, {.cwd = dir.path, .stdout_on_pty = true});
    EXPECT_EQ(r.status, 0);
    // With standard output on the terminal too, both streams meet in one place, which shows their
    // order: each hit's newline comes out before its context line.
    EXPECT_EQ(r.console, "\nPOND.TXT\n" + pond_line_1 + "\n" + pond_line_2);
}

TEST(search_one_file, options_anywhere_and_case_folding)
{
    temp_dir dir;
    dir.write("Pond.Txt", pond);
    // Under -i the context line shows the folded text, while the header keeps the file name's own
    // case.
    const std::string folded_1 = std::string(35, ' ') + "A FROG SAT ON A LOG." + dots(2) +
                                 "THE FROG JUMPED." + dots(5);
    struct row {
        std::vector<std::string> args;
        std::string out;
        std::string console;
    };
    const row rows[] = {
        {{"-i", "FROG", "Pond.Txt"}, "\nPond.Txt\n\n", folded_1},
        {{"frog", "Pond.Txt", "-l"}, "\nPond.Txt", ""},
        {{"-l", "frog", "Pond.Txt"}, "\nPond.Txt", ""},
        {{"-xl", "-D", "frog", "Pond.Txt"}, "\nPond.Txt", ""},
        {{"FROG", "Pond.Txt"}, "", ""},
        {{"", "Pond.Txt"}, "", ""},
        {{"frog", dir.at("Pond.Txt"), "-l"}, "\n" + dir.at("Pond.Txt"), ""},
    };
    for (const row& c : rows) {
        run_result r = run_tirk(c.args, {.cwd = dir.path});
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
        // The -i row lists only the first of its two context lines, so just the beginning is
        // compared. An empty expectation would match any output this way, hence the exact check
        // below.
        EXPECT_EQ(r.console.substr(0, c.console.size()), c.console) << c.args[0];
        if (c.console.empty()) {
            EXPECT_EQ(r.console, "") << c.args[0];
        }
    }
}

TEST(search_one_file, double_dash_ends_the_options)
{
    temp_dir dir;
    dir.write("notes.txt", "say -frog twice: -frog");
    run_result r = run_tirk({"-l", "--", "-frog", "notes.txt"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\nnotes.txt");
    r = run_tirk({"--", "-frog", "notes.txt", "--"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 3);  // the second "--" is a third file word
}

TEST(search_one_file, messages_about_a_file_byte_for_byte)
{
    temp_dir dir;
    dir.mkdir("folder");
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    // The two rows that begin with -i leave no word for the file, so the message has an empty name
    // between its blanks. The numbers are Linux errno values: 21 for a directory, 5 for a read
    // that fails after /proc/self/mem was opened. None of these failures changes the exit status
    // from 0.
    const row rows[] = {
        {{"frog", "missing.txt"}, "\n\r File  missing.txt not found \n"},
        {{"-i", "frog"}, "\n\r File   not found \n"},
        {{"-i", "-d"}, "\n\r File   not found \n"},
        {{"frog", "folder"}, "\n\r  error 21 opening folder \n"},
        {{"frog", "/proc/self/mem"}, "\n\r  error 5 reading /proc/self/mem \n"},
    };
    for (const row& c : rows) {
        run_result r = run_tirk(c.args, {.cwd = dir.path});
        EXPECT_EQ(r.status, 0) << c.args[1];
        EXPECT_EQ(r.out, "") << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
    }
}

TEST(search_one_file, unreadable_file_for_an_ordinary_user)
{
    temp_dir dir;
    dir.write("secret", "frog");
    chmod(dir.at("secret").c_str(), 0);
    // Root may read a file whatever its mode, so setpriv starts the program under another user and
    // group id; without that, a test run as root would find the frog. Switching ids needs
    // privilege itself.
    run_result r = run_tirk({"frog", "secret"},
                            {.cwd = dir.path,
                             .prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "\n\r  error 13 opening secret \n");
}

TEST(search_one_file, incomplete_or_refused_command_lines_end_with_status_3)
{
    temp_dir dir;
    dir.write("pond", "frog");
    const std::string long_target(256, 't');
    const std::string long_name(4096, 'n');
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    // The last two rows are each one past the limit: 256 bytes against 255, and 4096 characters
    // against 4095. An empty err means that the row's standard error is not compared.
    const row rows[] = {
        {{}, ""},
        {{"frog"}, ""},
        {{"a", "b", "c"}, ""},
        {{long_target, "pond"}, "tirk: the target is longer than 255 bytes\n"},
        {{"frog", long_name}, "tirk: the file argument is longer than 4095 characters\n"},
    };
    for (const row& c : rows) {
        run_result r = run_tirk(c.args, {.cwd = dir.path, .no_terminal = true});
        EXPECT_EQ(r.status, 3) << c.args.size();
        EXPECT_EQ(r.out, "");
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
    }
    // The longest words that fit are taken.
    dir.write("p", std::string(255, 't'));
    run_result r = run_tirk({"-l", std::string(255, 't'), "p"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\np");
}

TEST(search_one_file, large_sparse_file_is_searched_to_its_end)
{
    temp_dir dir;
    const std::string name = dir.at("sparse");
    int fd = open(name.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The offset does not fit in 32 bits: cut to that width it would be 12345. The write leaves a
    // hole before it that takes almost no disk space but reads as zeros, so the program has over 4
    // GiB to go through, and the timeout is raised to a minute.
    const off_t beyond_4_gib = (off_t{1} << 32) + 12345;
    ASSERT_EQ(pwrite(fd, "frog", 4, beyond_4_gib), 4);
    close(fd);
    run_result r = run_tirk({"-l", "frog", "sparse"}, {.cwd = dir.path, .timeout_ms = 60000});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\nsparse");
}

}  // namespace

namespace {

// The read buffer holds 63,487 bytes: hits at and across its edge.
TEST(search_one_file, hits_at_the_read_boundary_are_found_once)
{
    const std::size_t chunk = 63487;
    temp_dir dir;
    struct row {
        const char* name;
        std::size_t size;
        std::size_t hit_at;
    };
    // hit_at is 0-based. In the straddling row the frog starts at 63484, so "fro" ends the first
    // read and "g" is the only byte of the second; a search of each read by itself would miss it.
    const row rows[] = {
        {"ends_the_first_read", chunk, chunk - 4},
        {"straddles", chunk + 1, chunk - 3},
        {"begins_the_second_read", chunk + 4, chunk},
    };
    for (const row& c : rows) {
        std::string content(c.size, 'x');
        content.replace(c.hit_at, 4, "frog");
        dir.write(c.name, content);
        run_result r = run_tirk({"frog", c.name}, {.cwd = dir.path});
        EXPECT_EQ(r.status, 0) << c.name;
        // The single newline after the name proves one hit: a frog reported from both reads would
        // add another.
        EXPECT_EQ(r.out, "\n" + std::string(c.name) + "\n") << c.name;
        EXPECT_NE(r.console.find("frog"), std::string::npos) << c.name;
    }
}

}  // namespace
