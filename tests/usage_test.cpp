// The usage screen: the exact bytes painted on a terminal of each kind of
// size, the plain lines written without one, and the run that shows it.
#include "console_capture.h"
#include "harness.h"
#include "run/usage.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char* const texts[] = {
    "\n\r  Tirk  1.0                             Search   (c) 2026 The Tirk developers",
    "\n\r\n\r  Usage:    Tirk target  filez   [-options] ",
    "\n\r\n\r         target:    string to search for",
    "\n\r\n\r         filez:     file to search ",
    "\n\r                    or @filelist = list of files to search",
    "\n\r\n\r         Options    l   filenames only        (default = show finds)",
    "\n\r                    i   case insensitive      (default = case sensitive)",
    "\n\r                    d   sub-directories       (default = current dir only)",
    "\n\r\n\r         eg:    Tirk -i frog Pond.Txt",
    "\n\r                search for FROG in POND.TXT",
};

std::string cup(int row, int column)
{
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

std::string clear_rows(int first, int last, int width)
{
    std::string bytes;
    for (int row = first; row <= last; ++row)
        bytes += cup(row, 1) + "\x1b[" + std::to_string(width) + "X";
    return bytes + cup(first, 1);
}

// A text as the terminal receives it: line feed as index, return as itself.
std::string on_terminal(const std::string& text)
{
    std::string bytes;
    for (char c : text)
        bytes += c == '\n' ? std::string("\x1b" "D") : std::string(1, c);
    return bytes;
}

// A text whose last glyph fills a row (text 3, 40 glyphs, on 40 columns) has
// sent the cursor to the next row, as on the PC console: that row is cleared
// and the texts below move down one.
std::string painted_texts(int columns)
{
    std::string bytes;
    for (const char* text : texts) {
        std::string t = text;
        std::size_t shown = t.size() - t.rfind('\r') - 1;
        bytes += on_terminal(t) + (shown % columns == 0 ? "\x1b" "D\r\x1b[K" : "\x1b[K");
    }
    return bytes;
}

std::string usage_on_80_columns()
{
    return "\x1b[2;25r" + cup(2, 1) + "\x1b[30;47m" + clear_rows(2, 25, 80) + painted_texts(80);
}

std::string plain_usage()
{
    std::string lines;
    for (const char* text : texts)
        for (const char* p = text; *p != '\0'; ++p)
            if (*p != '\r')
                lines += *p;
    return lines + "\n";
}

const std::string given_back = "\x1b" "7" "\x1b[r" "\x1b" "8" "\x1b[m";

TEST(usage_screen, texts_put_search_in_column_41_and_fit_80_columns)
{
    std::string first = texts[0];
    EXPECT_EQ(first.find("Search"), 2 + 40u);  // after "\n\r"
    for (const char* text : texts) {
        std::string t = text;
        EXPECT_LT(t.size() - t.rfind('\r') - 1, 80u) << t;
    }
}

TEST(usage_screen, paints_rows_2_to_25_black_on_grey)
{
    struct row {
        int columns, rows;
    };
    for (row r : {row{80, 25}, row{80, 50}, row{132, 43}}) {
        console_capture screen(true, r.columns, r.rows);
        show_usage();
        std::string expected = usage_on_80_columns();
        if (r.columns > 80) {
            // Erasing to the window's edge counts the cells left of column 80.
            expected = "\x1b[2;25r" + cup(2, 1) + "\x1b[30;47m" + clear_rows(2, 25, 80);
            for (const char* text : texts) {
                std::string t = text;
                std::size_t shown = t.size() - t.rfind('\r') - 1;
                expected += on_terminal(t) + "\x1b[" + std::to_string(80 - shown) + "X";
            }
        }
        EXPECT_EQ(screen.bytes(), expected) << r.columns << "x" << r.rows;
    }
}

// Nothing reaches the terminal until the process ends: then the painting and
// the hand-back leave in one write, so no signal can come between them.
TEST(usage_screen, the_painting_leaves_with_the_hand_back_in_one_write)
{
    console_capture screen(true, 80, 25);
    show_usage();
    struct stat written {};
    ASSERT_EQ(fstat(screen.fd, &written), 0);
    EXPECT_EQ(written.st_size, 0);
    console_finish();
    EXPECT_EQ(screen.bytes(), usage_on_80_columns() + given_back);
}

TEST(usage_screen, a_screen_too_small_for_the_window_is_cleared_whole)
{
    struct row {
        int columns, rows;
    };
    for (row r : {row{40, 25}, row{80, 24}, row{79, 60}}) {
        console_capture screen(true, r.columns, r.rows);
        show_usage();
        EXPECT_EQ(screen.bytes(),
                  "\x1b[30;47m" + clear_rows(1, r.rows, r.columns) + painted_texts(r.columns))
            << r.columns << "x" << r.rows;
    }
}

TEST(usage_screen, without_a_terminal_the_texts_are_plain_lines)
{
    console_capture screen(false, 80, 25);
    show_usage();
    std::string bytes = screen.bytes();
    EXPECT_EQ(bytes, plain_usage());
    EXPECT_EQ(bytes.find('\x1b'), std::string::npos);
}

TEST(usage_screen, set_colour_splits_the_attribute)
{
    struct row {
        int attribute;
        std::string expected;
    };
    const row rows[] = {{0x70, "\x1b[30;47m"}, {0x07, "\x1b[37;40m"}, {0x1E, "\x1b[93;44m"},
                        {0xF0, "\x1b[30;107m"}};
    for (const row& r : rows) {
        console_capture screen(true, 80, 25);
        set_colour(r.attribute);
        EXPECT_EQ(screen.bytes(), r.expected) << r.attribute;
    }
}

TEST(usage_run, incomplete_command_lines_paint_the_screen_and_end_with_status_3)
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

TEST(usage_run, stdout_on_the_same_screen_or_redirected_changes_nothing)
{
    run_options shared;
    shared.stdout_on_pty = true;
    shared.stderr_on_pty = true;
    run_result r = run_binary({"frog"}, shared);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.console, usage_on_80_columns() + given_back);
}

TEST(usage_run, small_and_tall_terminals)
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
TEST(usage_run, no_colour_and_a_dumb_terminal)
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

TEST(usage_run, without_a_terminal_the_texts_go_to_standard_error)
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
