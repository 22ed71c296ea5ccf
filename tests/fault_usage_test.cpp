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

TEST(fault_usage, without_a_terminal_the_texts_go_to_standard_error)
{
    run_options detached;
    detached.no_terminal = true;
    run_result r = run_binary({"a", "b", "c"}, detached);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, plain_usage());
    EXPECT_EQ(r.console, "");
}

}  // namespace
