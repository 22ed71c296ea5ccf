// Redirections a user writes: a busy pipe left non-blocking is waited for,
// and a console of its own holds one context line a line.
#include "harness.h"
#include "thread_counts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string> thread_counts = {"1", "3", "8"};

// The shell words that run the binary, its status written to the file
// 'status' in its directory, with its streams as the script's 'redirect' and
// 'after' say: "\"$0\" \"$@\" REDIRECT; echo $? >status; } AFTER".
std::vector<std::string> with_status(const std::string& before, const std::string& redirect,
                                     const std::string& after)
{
    return through_shell("{ " + before + "\"$0\" \"$@\" " + redirect + "; echo $? >status; } " + after);
}

std::string status_of(const temp_dir& dir)
{
    return file_bytes(dir.at("status"));
}

// n numbered lines, each with the word "needle" in it.
std::string numbered_needles(int n)
{
    std::string text;
    for (int i = 1; i <= n; ++i)
        text += "needle " + std::to_string(i) + "\n";
    return text;
}

}  // namespace

// A stream its parent left non-blocking, on a pipe whose reader is slow or
// busy: the run waits for the reader, as through a blocking pipe, at every
// thread count, and every byte arrives.
TEST(fault_redirections, a_full_non_blocking_pipe_is_waited_for)
{
    temp_dir dir;
    dir.write("many.txt", frogs(300000));  // far more line breaks than a pipe holds
    dir.write("lines.txt", frogs(30000));  // far more context lines than a pipe holds
    struct row {
        std::string which;  // the descriptors left non-blocking
        std::string file;
        std::string redirect;
    };
    const row rows[] = {
        {"1", "many.txt", "2>/dev/null"},          // standard output alone
        {"2", "lines.txt", "2>&1 >/dev/null"},     // the console, no terminal
        {"12", "lines.txt", "2>&1"},               // both, one pipe
    };
    for (const row& c : rows) {
        for (const std::string reader : {"cat", "(sleep 0.2; cat)"}) {
            std::string blocking_out;
            for (const std::string& threads : thread_counts) {
                for (const bool non_blocking : {false, true}) {
                    const std::string hook = non_blocking ? std::string("LD_PRELOAD='") + TIRK_NONBLOCK_HOOK +
                                                                "' ASAN_OPTIONS=verify_asan_link_order=0 TIRK_NONBLOCK=" +
                                                                c.which + " "
                                                          : "";
                    const std::string where = "TIRK_THREADS=" + threads + (non_blocking ? " non-blocking " : " ") +
                                              c.which + " " + c.redirect + " | " + reader;
                    std::remove(dir.at("status").c_str());
                    const run_result r =
                        run_binary({"frog", c.file}, {.cwd = dir.path,
                                                      .prefix = with_status("TIRK_THREADS=" + threads + " " + hook,
                                                                            c.redirect, "| " + reader),
                                                      .stderr_on_pty = false,
                                                      .timeout_ms = 60000});
                    EXPECT_FALSE(r.timed_out) << where;
                    EXPECT_EQ(status_of(dir), "0\n") << where;
                    EXPECT_EQ(r.err, "") << where;
                    if (blocking_out.empty())
                        blocking_out = r.out;
                    EXPECT_EQ(difference(blocking_out, r.out), "") << where;
                }
            }
            // What the blocking run gave: every hit.
            const int hits = c.file == "many.txt" ? 300000 : 30000;
            if (c.which == "1")
                EXPECT_EQ(blocking_out, "\n" + c.file + std::string(hits, '\n')) << c.redirect;
            else
                EXPECT_GE(blocking_out.size(), std::size_t{80} * hits) << c.redirect;
        }
    }
}

// Plain mode, standard error a file or a pipe of its own: each context line
// ends with a line feed, so it holds one context line a line, a text file
// for wc -l, grep and sort; standard output keeps its headers and breaks.
TEST(fault_redirections, a_console_of_its_own_holds_one_context_line_a_line)
{
    temp_dir dir;
    dir.write("a.txt", "a frog");
    dir.write("b.txt", "one frog, two frogs");
    dir.write("sub/c.txt", "a frog");
    const std::string b_1 = std::string(33, ' ') + "one frog, two frogs" + dot_glyphs(26);
    const std::string b_2 = std::string(23, ' ') + "one frog, two frogs" + dot_glyphs(36);
    const std::string lines = a_frog_line + "\n" + b_1 + "\n" + b_2 + "\n" + a_frog_line + "\n";
    const std::string headers = "\na.txt\n\nb.txt\n\n\n" + real_path(dir.at("sub")) + "/c.txt\n";
    struct row {
        std::string redirect;
        std::string out, err;  // what the harness's pipes get
        std::string file;      // what the file 'f' gets
    };
    const row rows[] = {
        {"2>f", headers, "", lines},
        {"2>&1 >f | cat", lines, "", headers},
        {"2>&1 >f", lines, "", headers},
        {">f", "", lines, headers},
    };
    for (const row& c : rows) {
        for (const std::string& threads : thread_counts) {
            std::remove(dir.at("f").c_str());
            const run_result r = run_binary({"-d", "frog", "*.txt"},
                                            {.cwd = dir.path,
                                             .prefix = through_shell("TIRK_THREADS=" + threads + " \"$0\" \"$@\" " +
                                                                     c.redirect),
                                             .stderr_on_pty = false});
            const std::string where = c.redirect + " at " + threads;
            EXPECT_EQ(r.status, 0) << where;
            EXPECT_EQ(r.out, c.out) << where;
            EXPECT_EQ(r.err, c.err) << where;
            EXPECT_EQ(file_bytes(dir.at("f")), c.file) << where;
        }
    }
    // A file searched in chunks: one line a hit, each of its 78 or 79 glyphs.
    dir.write("big/pond.txt", frogs(100000));
    const run_result one = same_at_thread_counts({"3", "8"}, {"frog", "pond.txt"},
                                                 {.cwd = dir.at("big"), .stderr_on_pty = false},
                                                 through_shell("exec \"$0\" \"$@\" 2>&1 >/dev/null"));
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(occurrences(one.out, "\n"), 100000);
    EXPECT_EQ(one.out.back(), '\n');
    std::size_t glyphs_in_line = 0, odd_lines = 0;
    for (const unsigned char c : one.out) {
        if (c == '\n') {
            odd_lines += glyphs_in_line == 78 || glyphs_in_line == 79 ? 0 : 1;
            glyphs_in_line = 0;
        } else if ((c & 0xC0) != 0x80) {
            ++glyphs_in_line;
        }
    }
    EXPECT_EQ(odd_lines, 0u);
}

// Standard output that fails (a full device, a closed descriptor) while a
// file searched in chunks fills it: what reaches standard error before the
// run ends, context lines and the message, is what one thread gives, at
// every thread count, with the console a pipe or the terminal; and what
// reaches standard output where the console fails.
TEST(fault_redirections, a_failing_standard_output_leaves_standard_error_as_one_thread_does)
{
    temp_dir dir;
    dir.write("h.txt", numbered_needles(130000));
    const std::string full = "tirk: error writing standard output: No space left on device\n";
    const std::string closed = "tirk: error writing standard output: Bad file descriptor\n";
    struct row {
        std::string redirect;
        bool console_on_terminal;
        std::string message;
    };
    const row rows[] = {
        {"2>&1 >/dev/full", false, full},
        {"2>&1 >&-", false, closed},
        {">/dev/full", true, full},
        {">&-", true, closed},
    };
    for (const row& c : rows) {
        const run_result one = same_at_thread_counts(
            {"3", "8", "64"}, {"needle", "h.txt"}, {.cwd = dir.path, .stderr_on_pty = c.console_on_terminal},
            through_shell("exec \"$0\" \"$@\" " + c.redirect));
        EXPECT_EQ(one.status, 1) << c.redirect;
        const std::string& err = c.console_on_terminal ? one.console : one.out;
        ASSERT_GT(err.size(), c.message.size()) << c.redirect;
        EXPECT_EQ(err.substr(err.size() - c.message.size()), c.message) << c.redirect;
        if (!c.console_on_terminal) {
            // Standard output's first block, "\nh.txt" and a line break a
            // hit, fills at hit 65,530: the context lines before it came.
            EXPECT_EQ(occurrences(err, "\n"), 65529 + 1) << c.redirect;
        }
    }
    // The other way round: a console without a terminal that fails ends the
    // run, and standard output has what one thread gives it by then; also
    // where the first hits lie far into the file, so that the block that
    // fails is filled by a worker's run of held lines.
    dir.write("late.txt", std::string(24 << 20, '.') + numbered_needles(20000));
    for (const std::string name : {"h.txt", "late.txt"}) {
        for (const std::string redirect : {"2>/dev/full", "2>&-"}) {
            const run_result one = same_at_thread_counts({"3", "8", "64"}, {"needle", name},
                                                         {.cwd = dir.path, .stderr_on_pty = false},
                                                         through_shell("exec \"$0\" \"$@\" " + redirect));
            EXPECT_EQ(one.status, 1) << redirect;
            EXPECT_EQ(one.out.rfind("\n" + name + "\n", 0), 0u) << redirect;
        }
    }
}

// With a person at the console's terminal, standard output's pipe gets its
// bytes at each batch's end, as the terminal does: a reader that has gone
// ends the run within one batch, quietly and with SIGPIPE's status, at
// every thread count.
TEST(fault_redirections, a_reader_that_has_gone_ends_the_run_within_one_batch)
{
    // One hit a file, so standard output's bytes (a header and a break a
    // file) outgrow the pipe long before the run ends: the run cannot finish
    // into the pipe before the reader reads, however slow it is to be
    // scheduled. The reader takes its three lines a byte at a time (the
    // shell's read) and goes.
    temp_dir dir;
    const int files = 5000;
    for (int i = 0; i < files; ++i)
        dir.write("pond/p" + std::to_string(1000 + i) + ".h", "a frog\n");
    const std::string first = "\n" + real_path(dir.at("pond")) + "/p1000.h\n\n";
    const std::string three_lines = "| { read -r a; read -r b; read -r c; printf '%s\\n' \"$a\" \"$b\" \"$c\"; }";
    // The files whose bytes a pipe holds: a run held up by a reader that
    // has not yet read shows their lines and the one whose write waits;
    // standard output in 64 KiB blocks would show a second block's too.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int pipe_bytes = fcntl(ends[1], F_GETPIPE_SZ);
    close(ends[0]);
    close(ends[1]);
    const int pipe_files = pipe_bytes / static_cast<int>(first.size() - 1);
    ASSERT_LT(2 * pipe_files, files);
    for (const std::string& threads : thread_counts) {
        std::remove(dir.at("status").c_str());
        const run_result r = run_binary(
            {"-d", "frog", "*.h"},
            {.cwd = dir.path, .prefix = with_status("TIRK_THREADS=" + threads + " ", "", three_lines)});
        EXPECT_FALSE(r.timed_out) << threads;
        EXPECT_EQ(status_of(dir), "141\n") << threads;  // the shell's word for SIGPIPE
        EXPECT_EQ(r.out, first) << threads;
        EXPECT_EQ(r.err, "") << threads;
        EXPECT_GE(occurrences(r.console, next_row), 1) << threads;
        EXPECT_LE(occurrences(r.console, next_row), pipe_files + 1) << threads;
    }
    // A reader gone before the run starts (its end of the pipe closed): the
    // first batch's write ends the run, so the terminal shows the first
    // file's line alone, at every thread count.
    for (const std::string& threads : thread_counts) {
        std::remove(dir.at("status").c_str());
        const run_result r = run_binary(
            {"-d", "frog", "*.h"},
            {.cwd = dir.path,
             .prefix = {"bash", "-c",
                        "exec {gone}> >(:); wait $!; { TIRK_THREADS=" + threads +
                            " \"$0\" \"$@\" >&$gone; echo $? >status; }"}});
        EXPECT_FALSE(r.timed_out) << threads;
        EXPECT_EQ(status_of(dir), "141\n") << threads;
        EXPECT_EQ(r.err, "") << threads;
        EXPECT_EQ(occurrences(r.console, next_row), 1) << threads;
    }
}
