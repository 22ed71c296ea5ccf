// End to end: the runs that show the usage screen, on terminals of several
// sizes, with standard output on the same screen, and without a terminal.
#include "harness.h"
#include "usage_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(fault_usage, incomplete_command_lines_paint_the_screen_and_end_with_status_3)
{
    const std::vector<std::vector<std::string>> cases = {
        {}, {"frog"}, {"a", "b", "c"}, {"-l"}, {"-i", "a", "b", "c"},
    };
    for (const auto& args : cases) {
        run_result r = run_binary(args);
        EXPECT_EQ(r.status, 3) << args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.console, usage_on_80_columns() + given_back) << args.size();
    }
}

TEST(fault_usage, stdout_on_the_same_screen_or_redirected_changes_nothing)
{
    run_options shared;
    shared.stdout_on_pty = true;
    shared.stderr_on_pty = true;
    run_result r = run_binary({"frog"}, shared);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.console, usage_on_80_columns() + given_back);
}

TEST(fault_usage, small_and_tall_terminals)
{
    run_options narrow;
    narrow.columns = 40;
    run_result r = run_binary({}, narrow);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.console, "\x1b[30;47m" + clear_rows(1, 25, 40) + painted_texts(40) + "\x1b[m");

    run_options tall;
    tall.rows = 50;
    r = run_binary({}, tall);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.console, usage_on_80_columns() + given_back);
}

// The terminal's conventions, as the environment states them: NO_COLOR set
// and not empty keeps the layout without a colour change; TERM unset, empty
// or "dumb" gets the plain lines, without a single escape sequence.
TEST(fault_usage, no_colour_and_a_dumb_terminal)
{
    const std::string uncoloured = "\x1b[2;25r" + cup(2, 1) + clear_rows(2, 25, 80) + painted_texts(80) +
                                   "\x1b" "7" "\x1b[r" "\x1b" "8";
    struct row {
        std::vector<std::string> env;
        std::string console;
    };
    const row rows[] = {
        {{"NO_COLOR=1"}, uncoloured},
        {{"NO_COLOR=1", "TERM=dumb"}, plain_usage()},
        {{"NO_COLOR="}, usage_on_80_columns() + given_back},
        {{"TERM=dumb"}, plain_usage()},
        {{"TERM="}, plain_usage()},
        {{"-u", "TERM"}, plain_usage()},
        {{"TERM=vt100"}, usage_on_80_columns() + given_back},
    };
    for (const row& c : rows) {
        run_options options;
        options.prefix = {"env"};
        options.prefix.insert(options.prefix.end(), c.env.begin(), c.env.end());
        run_result r = run_binary({"frog"}, options);
        EXPECT_EQ(r.status, 3) << c.env[0];
        EXPECT_EQ(r.out, "") << c.env[0];
        EXPECT_EQ(r.err, "") << c.env[0];
        EXPECT_EQ(r.console, c.console) << c.env[0] << (c.env.size() > 1 ? " " + c.env[1] : "");
    }
}

TEST(fault_usage, without_a_terminal_the_texts_go_to_standard_error)
{
    run_options detached;
    detached.stderr_on_pty = false;
    run_result r = run_binary({"a", "b", "c"}, detached);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, plain_usage());
    EXPECT_EQ(r.console, "");
}

}  // namespace
