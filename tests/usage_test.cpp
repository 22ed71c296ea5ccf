// The usage screen: the exact bytes painted on a terminal of each kind of
// size and the plain lines written without one (the runs that show it are in
// fault_usage_test.cpp).
#include "console_capture.h"
#include "run/usage.h"
#include "usage_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace {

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

}  // namespace
