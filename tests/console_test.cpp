// The console's window, colours, clearing and hand-back, byte for byte as a
// terminal receives them, and their silence in plain mode.
#include "console_capture.h"
#include "platform/console.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string cup(int row, int column)
{
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

std::string ech(int n) { return "\x1b[" + std::to_string(n) + "X"; }

TEST(console_terminal, one_text_and_its_clear_to_end)
{
    console_capture screen(true, 80, 25);
    console_text("\n\r\n\r  Usage:    Tirk target  filez   [-options] ");
    console_clear_to_eol();
    EXPECT_EQ(screen.bytes(),
              "\x1b" "D\r\x1b" "D\r  Usage:    Tirk target  filez   [-options] \x1b[K");
}

TEST(console_terminal, clear_to_end_reaches_the_window_edge_and_no_further)
{
    struct row {
        int columns;
        bool window;  // columns 1 to 80, rows 2 to 25
        std::size_t glyphs;
        std::string expected;
    };
    // A full row sends the cursor on to the next, as on the PC console,
    // which is then cleared; a window narrower than the screen never wraps.
    const std::string next_row = "\x1b" "D\r";
    const row rows[] = {
        {80, true, 0, "\x1b[K"},
        {80, true, 79, "\x1b[K"},
        {80, true, 80, next_row + "\x1b[K"},
        {80, true, 81, "\x1b[K"},    // wrapped onto the next row
        {100, true, 44, ech(36)},    // a wider screen: stop at column 80
        {100, true, 79, ech(1)},
        {100, true, 80, ""},         // nothing left to erase
        {100, true, 85, ""},         // past the window's edge
        {40, false, 39, "\x1b[K"},
        {40, false, 40, next_row + "\x1b[K"},
        {40, false, 41, "\x1b[K"},
        {40, false, 80, next_row + "\x1b[K"},
    };
    for (const row& r : rows) {
        console_capture screen(true, r.columns, 25);
        if (r.window)
            console_set_window(1, 2, 80, 25);
        console_text("\r");
        screen.bytes();
        console_text(std::string(r.glyphs, 'x').c_str());
        console_clear_to_eol();
        EXPECT_EQ(screen.bytes(), std::string(r.glyphs, 'x') + r.expected)
            << r.columns << " columns, " << r.glyphs << " glyphs";
    }
}

// After a full row the cursor stands on the next one, as on the PC console:
// a line feed goes one row further, a return or backspace stays at its left
// edge; a bell does not move it.
TEST(console_terminal, controls_after_a_full_row_act_on_the_next_row)
{
    const std::string full(40, 'x');
    const std::string next_row = "\x1b" "D\r";
    struct row {
        std::string control, expected;
    };
    const row rows[] = {
        {"\n", next_row + "\x1b" "D"},
        {"\r", next_row + "\r"},
        {"\b", next_row},
        {"\a", "\a"},
    };
    for (const row& r : rows) {
        console_capture screen(true, 40, 25);
        console_text((full + r.control).c_str());
        EXPECT_EQ(screen.bytes(), full + r.expected) << static_cast<int>(r.control[0]);
    }
    // A window narrower than the screen stays on its row.
    console_capture screen(true, 100, 25);
    console_set_window(1, 2, 80, 25);
    console_text("\r");
    screen.bytes();
    console_text((std::string(80, 'x') + "\b").c_str());
    EXPECT_EQ(screen.bytes(), std::string(80, 'x') + "\b");
}

TEST(console_terminal, window_is_set_only_where_it_fits)
{
    struct row {
        int columns, rows;
        std::string expected;
    };
    const row rows[] = {
        {80, 25, "\x1b[2;25r" + cup(2, 1)},
        {80, 50, "\x1b[2;25r" + cup(2, 1)},   // still ends at row 25
        {132, 43, "\x1b[2;25r" + cup(2, 1)},
        {79, 25, ""},
        {80, 24, ""},
        {40, 25, ""},
    };
    for (const row& r : rows) {
        console_capture screen(true, r.columns, r.rows);
        console_set_window(1, 2, 80, 25);
        EXPECT_EQ(screen.bytes(), r.expected) << r.columns << "x" << r.rows;
    }
}

TEST(console_terminal, a_window_that_does_not_fit_frees_the_one_before)
{
    console_capture screen(true, 80, 25);
    console_set_window(1, 2, 80, 25);
    console_set_window(1, 1, 80, 30);
    console_clear_window();
    std::string expected = "\x1b[2;25r" + cup(2, 1) + "\x1b[r";
    for (int row = 1; row <= 25; ++row)
        expected += cup(row, 1) + ech(80);
    EXPECT_EQ(screen.bytes(), expected + cup(1, 1));
}

TEST(console_terminal, pc_colours_become_ansi_colours)
{
    struct row {
        int foreground, background;
        std::string expected;
    };
    const row rows[] = {
        {0, 7, "\x1b[30;47m"},  {7, 0, "\x1b[37;40m"},  {1, 4, "\x1b[34;41m"},
        {2, 3, "\x1b[32;46m"},  {3, 2, "\x1b[36;42m"},  {4, 1, "\x1b[31;44m"},
        {5, 6, "\x1b[35;43m"},  {6, 5, "\x1b[33;45m"},  {8, 15, "\x1b[90;107m"},
        {9, 12, "\x1b[94;101m"}, {14, 9, "\x1b[93;104m"}, {15, 8, "\x1b[97;100m"},
    };
    for (const row& r : rows) {
        console_capture screen(true, 80, 25);
        console_set_colours(r.foreground, r.background);
        EXPECT_EQ(screen.bytes(), r.expected) << r.foreground << " on " << r.background;
    }
}

TEST(console_terminal, clear_window_erases_its_rows_and_homes_the_cursor)
{
    console_capture screen(true, 100, 30);
    console_set_window(1, 2, 80, 25);
    screen.bytes();
    console_clear_window();
    std::string expected;
    for (int row = 2; row <= 25; ++row)
        expected += cup(row, 1) + ech(80);
    EXPECT_EQ(screen.bytes(), expected + cup(2, 1));
}

TEST(console_terminal, finish_gives_back_what_was_changed_once)
{
    const std::string region_back = "\x1b" "7" "\x1b[r" "\x1b" "8";
    const std::string colours_back = "\x1b[m";
    {
        console_capture screen(true, 80, 25);
        console_set_window(1, 2, 80, 25);
        console_set_colours(0, 7);
        console_text("\n\rx");
        screen.bytes();
        console_finish();
        EXPECT_EQ(screen.bytes(), region_back + colours_back);
        console_finish();
        EXPECT_EQ(screen.bytes(), "");
    }
    {
        console_capture screen(true, 40, 25);
        console_set_window(1, 2, 80, 25);  // does not fit: no region to free
        console_set_colours(0, 7);
        screen.bytes();
        console_finish();
        EXPECT_EQ(screen.bytes(), colours_back);
    }
    {
        console_capture screen(true, 80, 25);
        console_text("x");
        console_finish();
        EXPECT_EQ(screen.bytes(), "x");
    }
}

// In a child process: a window and colours painted, then a signal at one of
// the moments that matter. The child's console bytes and how it ended.
struct signalled_child {
    std::string bytes;
    int wait_status = 0;
};

enum class moment { painted, still_buffered, after_finish };

signalled_child paint_then_signal(int signal_number, moment when, bool ignored_at_start)
{
    console_capture screen(true, 80, 25);
    pid_t child = fork();
    if (child == 0) {
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT dumps core otherwise
        if (ignored_at_start)
            std::signal(signal_number, SIG_IGN);
        console_set_window(1, 2, 80, 25);
        console_set_colours(0, 7);
        console_text("\n\rx");
        if (when != moment::still_buffered)
            console_flush();
        if (when == moment::after_finish)
            console_finish();
        raise(signal_number);
        _exit(99);
    }
    signalled_child result;
    waitpid(child, &result.wait_status, 0);
    result.bytes = screen.bytes();
    return result;
}

TEST(console_terminal, an_ending_signal_gives_the_terminal_back_and_ends_by_that_signal)
{
    const std::string painted = "\x1b[2;25r" + cup(2, 1) + "\x1b[30;47m\x1b" "D\rx";
    const std::string given_back = "\x1b" "7" "\x1b[r" "\x1b" "8" "\x1b[m";
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct row {
            moment when;
            std::string expected;  // the painting's bytes never left when still buffered
        };
        for (const row& r : {row{moment::painted, painted + given_back},
                             row{moment::still_buffered, given_back},
                             row{moment::after_finish, painted + given_back}}) {
            signalled_child c = paint_then_signal(signal_number, r.when, false);
            EXPECT_TRUE(WIFSIGNALED(c.wait_status)) << signal_number;
            EXPECT_EQ(WTERMSIG(c.wait_status), signal_number);
            EXPECT_EQ(c.bytes, r.expected) << signal_number << " at moment " << static_cast<int>(r.when);
        }
    }
}

TEST(console_terminal, a_signal_ignored_at_start_stays_ignored)
{
    signalled_child c = paint_then_signal(SIGHUP, moment::painted, true);
    ASSERT_TRUE(WIFEXITED(c.wait_status));
    EXPECT_EQ(WEXITSTATUS(c.wait_status), 99);
}

// TERM unset, empty or "dumb": the terminal gets plain mode's bytes.
TEST(console_dumb_terminal, plain_bytes_on_the_terminal)
{
    console_capture screen(true, 80, 25);
    console_use_conventions(false, true);
    EXPECT_FALSE(console_is_terminal());
    EXPECT_TRUE(console_on_terminal());
    console_set_window(1, 2, 80, 25);
    console_set_colours(0, 7);
    console_clear_window();
    console_text("\n\r  a\b\a \n");
    console_clear_to_eol();
    console_text("frog");
    EXPECT_EQ(screen.bytes(), "\n  a \nfrog");
    console_finish();
    EXPECT_EQ(screen.bytes(), "");
}

// NO_COLOR: no colour change is sent and none given back; the window, the
// clearing and the texts stay as they are.
TEST(console_terminal, no_colour_keeps_the_layout_without_colour_changes)
{
    console_capture screen(true, 80, 25);
    console_use_conventions(true, false);
    console_set_window(1, 2, 80, 3);
    console_set_colours(0, 7);
    console_clear_window();
    console_text("\n\rx");
    console_finish();
    EXPECT_EQ(screen.bytes(), "\x1b[2;3r" + cup(2, 1) + cup(2, 1) + ech(80) + cup(3, 1) + ech(80) + cup(2, 1) +
                                  "\x1b" "D\rx" "\x1b" "7" "\x1b[r" "\x1b" "8");
}

TEST(console_plain, window_colours_clearing_and_finish_write_nothing)
{
    console_capture screen(false, 80, 25);
    console_set_window(1, 2, 80, 25);
    console_set_colours(0, 7);
    console_clear_window();
    console_text("\n\r  a\b\a \n");
    console_clear_to_eol();
    console_finish();
    EXPECT_EQ(screen.bytes(), "\n  a \n");
}

}  // namespace
