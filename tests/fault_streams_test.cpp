// What each standard stream is, as the user's redirections make it: a
// message's carriage return reaches a terminal only, and /dev/tty is the
// terminal it stands for.
#include "harness.h"
#include "thread_counts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string> thread_counts = {"1", "3", "8"};

// Runs the binary in dir through sh with the given redirection.
run_result run_redirected(const temp_dir& dir, const std::vector<std::string>& args,
                          const std::string& redirect, const std::string& threads, bool stdout_on_pty,
                          bool stderr_on_pty)
{
    return run_binary(args, {.cwd = dir.path,
                             .prefix = threaded(threads, through_shell("\"$0\" \"$@\" " + redirect)),
                             .stdout_on_pty = stdout_on_pty,
                             .stderr_on_pty = stderr_on_pty});
}

}  // namespace

// A message's own carriage return goes to a terminal, where it starts the
// message at the row's left edge; a file or a pipe gets the message without
// it, so a log, a pager or grep sees no stray one.
TEST(fault_streams, a_message_keeps_its_carriage_return_on_a_terminal_only)
{
    temp_dir dir;
    dir.mkdir("d");
    dir.write("list", "nope.txt\nd\n");
    const std::string on_terminal = "\n\r File  nope.txt not found \n\n\r  error 21 opening d \n";
    const std::string elsewhere = "\n File  nope.txt not found \n\n  error 21 opening d \n";
    struct row {
        std::string redirect;
        bool stdout_on_pty, stderr_on_pty;
        std::string console, err, log;
    };
    const row rows[] = {
        {"", false, true, on_terminal, "", ""},                 // standard error the terminal
        {"2>&1", true, false, on_terminal, "", ""},             // both on the terminal
        {"2>/dev/tty", false, false, on_terminal, "", ""},      // the terminal by its other name
        {"", false, false, "", elsewhere, ""},                  // a pipe
        {"2>log", false, true, "", "", elsewhere},              // a file
        {">log 2>&1", false, true, "", "", elsewhere},          // one file for both
        {"2>&1 | cat >log", false, true, "", "", elsewhere},    // one pipe for both
        {"2>log", true, true, "", "", elsewhere},               // a file, standard output the terminal
    };
    for (const row& c : rows) {
        for (const std::string& threads : thread_counts) {
            std::remove(dir.at("log").c_str());
            const run_result r =
                run_redirected(dir, {"frog", "@list"}, c.redirect, threads, c.stdout_on_pty, c.stderr_on_pty);
            const std::string where = "TIRK_THREADS=" + threads + " " + c.redirect +
                                      (c.stdout_on_pty ? " stdout on the terminal" : "") +
                                      (c.stderr_on_pty ? " stderr on the terminal" : "");
            EXPECT_EQ(r.status, 0) << where;
            EXPECT_EQ(shown(r.console), shown(c.console)) << where;
            EXPECT_EQ(shown(r.out), "") << where;
            EXPECT_EQ(shown(r.err), shown(c.err)) << where;
            EXPECT_EQ(shown(file_bytes(dir.at("log"))), shown(c.log)) << where;
        }
    }
}

// A stream opened as /dev/tty is the terminal /dev/tty stands for: with the
// other stream on that terminal, the screen is the one terminal's, each
// header above its context lines, at every thread count.
TEST(fault_streams, dev_tty_is_the_terminal_it_stands_for)
{
    temp_dir dir;
    dir.write("a.txt", "a frog");
    dir.write("sub/b.txt", "a FROG");
    dir.write("pond.txt", std::string(100, 'x') + " a frog " + std::string(100, 'y') + "a frog");
    const std::string top = real_path(dir.path);
    // pond.txt's two context lines, and the screen of each search.
    const std::string pond_lines = "\n" + std::string(34, 'x') + " a frog " + std::string(37, 'y') + "\n" +
                                   std::string(35, 'y') + "a frog" + dot_glyphs(38);
    const std::string walked = "\na.txt\n" + folded(a_frog_line) + "\npond.txt" + folded(pond_lines) + "\n" + top +
                               "/sub/b.txt\n" + folded(a_frog_line);
    const std::string pond_screen = "\npond.txt" + pond_lines;
    struct row {
        std::vector<std::string> args;
        std::string redirect;
        bool stdout_on_pty, stderr_on_pty;
        std::string screen;
    };
    const std::vector<std::string> walk = {"-d", "-i", "frog", "*.txt"};
    const std::vector<std::string> pond = {"frog", "pond.txt"};
    const row rows[] = {
        {walk, "", true, true, walked},  // both streams the terminal itself
        {walk, "2>/dev/tty", true, false, walked},
        {walk, ">/dev/tty", false, true, walked},
        {walk, ">/dev/tty 2>/dev/tty", false, false, walked},
        {pond, "", true, true, pond_screen},
        {pond, ">/dev/tty", false, true, pond_screen},
        {pond, "2>/dev/tty", true, false, pond_screen},
    };
    for (const row& c : rows) {
        for (const std::string& threads : thread_counts) {
            const run_result r =
                run_redirected(dir, c.args, c.redirect, threads, c.stdout_on_pty, c.stderr_on_pty);
            const std::string where = "TIRK_THREADS=" + threads + joined(c.args) + " " + c.redirect;
            EXPECT_EQ(r.status, 0) << where;
            EXPECT_EQ(difference(c.screen, r.console), "") << where;
            EXPECT_EQ(r.out, "") << where;
            EXPECT_EQ(r.err, "") << where;
        }
    }
}
