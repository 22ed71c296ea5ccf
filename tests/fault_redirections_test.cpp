// Redirections a user writes: a busy pipe left non-blocking is waited for.
#include "harness.h"
#include "thread_counts.h"

#include <gtest/gtest.h>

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

