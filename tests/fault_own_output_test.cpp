// The run's own output: a regular file that is the run's standard output or
// standard error (the console's stream) is not searched,
// whether it is named, listed or found by the walk. One message on standard
// error names it, the status stays as it was, and every thread count writes
// the same bytes, the log's included: read, the log would grow while searched,
// and what a worker read of it ahead would depend on timing.
#include "thread_counts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The message on the terminal, and in a file (no carriage return).
const std::string passed_over = "\n\r File  m.log is this run's output: not searched \n";
const std::string passed_over_logged = "\n File  m.log is this run's output: not searched \n";

struct logged_run {
    run_result r;
    std::string log;  // m.log after the run
};

// Runs the binary in dir with the given redirection at the given thread
// count, m.log holding old_log before it.
logged_run run_with_log(const temp_dir& dir, const std::string& old_log, const std::string& redirect,
                        const std::vector<std::string>& args, const std::string& threads)
{
    dir.write("m.log", old_log);
    logged_run run;
    run.r = run_binary(args, {.cwd = dir.path,
                              .prefix = threaded(threads, through_shell("exec \"$0\" \"$@\" " + redirect)),
                              .timeout_ms = 60000});
    run.log = file_bytes(dir.at("m.log"));
    return run;
}

// A small tree, each transcript in full, at 1, 4 and 16 threads.
TEST(fault_own_output, its_own_log_is_passed_over_with_one_message)
{
    temp_dir dir;
    dir.write("a.txt", "a frog");
    dir.write("z.txt", "a frog");
    dir.write("list", "a.txt\nm.log\nz.txt\n");
    const std::string old_log = "an old frog";
    // The message between the two files' lines on the terminal.
    const std::string lines = next_row + a_frog_line + passed_over + next_row + a_frog_line;
    struct row {
        std::string redirect;
        std::vector<std::string> args;
        std::string out, console, log;
    };
    const row rows[] = {
        // Named: nothing else to search.
        {">m.log", {"-l", "frog", "m.log"}, "", passed_over, ""},
        {">>m.log", {"frog", "m.log"}, "", passed_over, old_log},
        {">m.log 2>&1", {"frog", "m.log"}, "", "", passed_over_logged},
        // Listed.
        {">m.log", {"-l", "frog", "@list"}, "", passed_over, "\na.txt\nz.txt"},
        {">>m.log", {"frog", "@list"}, "", lines, old_log + "\na.txt\n\nz.txt\n"},
        // Both streams in one file: in the order written.
        {">>m.log 2>&1", {"-l", "frog", "@list"}, "", "", old_log + "\na.txt" + passed_over_logged + "\nz.txt"},
        // Found by the walk.
        {">m.log", {"-l", "frog", "*"}, "", passed_over, "\na.txt\nz.txt"},
        {">>m.log", {"-d", "frog", "*"}, "", lines, old_log + "\na.txt\n\nz.txt\n"},
        {">m.log 2>&1", {"-l", "frog", "*"}, "", "", "\na.txt" + passed_over_logged + "\nz.txt"},
        // The console is standard error: its file is the run's output too.
        {">m.log 2>&1", {"frog", "*"}, "", "",
         "\na.txt\n" + a_frog_line + passed_over_logged + "\nz.txt\n" + a_frog_line},
        {"2>m.log", {"frog", "*"}, "\na.txt\n\nz.txt\n", "",
         a_frog_line + "\n" + passed_over_logged + a_frog_line + "\n"},
        {"2>>m.log", {"-l", "frog", "@list"}, "\na.txt\nz.txt", "", old_log + passed_over_logged},
    };
    for (const row& c : rows) {
        for (const std::string threads : {"1", "4", "16"}) {
            const std::string where = "TIRK_THREADS=" + threads + joined(c.args) + " " + c.redirect;
            const bool appends = c.redirect.find(">>") != std::string::npos;
            const logged_run run = run_with_log(dir, appends ? old_log : "", c.redirect, c.args, threads);
            EXPECT_FALSE(run.r.timed_out) << where;
            EXPECT_EQ(run.r.status, 0) << where;
            EXPECT_EQ(shown(run.r.out), shown(c.out)) << where;
            EXPECT_EQ(shown(run.r.err), "") << where;
            EXPECT_EQ(shown(run.r.console), shown(c.console)) << where;
            EXPECT_EQ(shown(run.log), shown(c.log)) << where;
        }
    }
}

// Enough files that workers read ahead of the writer, the log among them,
// and an old log large enough to be searched in chunks: every thread count
// writes what one thread writes, and the log's file is never read.
TEST(fault_own_output, every_thread_count_passes_over_its_own_log_alike)
{
    temp_dir dir;
    std::string list;
    for (int i = 0; i < 60; ++i) {
        const std::string name = std::string(i < 30 ? "a" : "p") + std::to_string(100 + i) + ".txt";
        dir.write(name, frogs(1 + i % 7));
        dir.write("sub/" + name, frogs(1 + i % 5));
        list += name + "\n";
        if (i == 30)
            list += "m.log\n";
    }
    dir.write("list", list);
    const std::string small_log = "an old frog\n";
    const std::string large_log = frogs(60000);  // several read buffers
    const std::string redirects[] = {">m.log", ">>m.log", ">m.log 2>&1", ">>m.log 2>&1", "2>m.log"};
    const std::vector<std::string> searches[] = {
        {"-l", "frog", "m.log"}, {"frog", "m.log"}, {"-l", "frog", "@list"}, {"frog", "@list"},
        {"-l", "frog", "*"},     {"frog", "*"},     {"-d", "-l", "frog", "*"}, {"-d", "frog", "*"},
    };
    for (const std::string& redirect : redirects) {
        const bool appends = redirect.find(">>") != std::string::npos;
        const bool errors_to_log = redirect.find('2') != std::string::npos;
        const bool output_to_log = redirect.find("2>m.log") == std::string::npos;
        for (const std::string& old_log : {small_log, large_log}) {
            if (!appends && old_log == large_log)
                continue;  // emptied before the run
            for (const auto& args : searches) {
                const std::string where = joined(args) + " " + redirect + " old log of " +
                                          std::to_string(old_log.size()) + " bytes";
                const logged_run one = run_with_log(dir, old_log, redirect, args, "1");
                EXPECT_FALSE(one.r.timed_out) << where;
                EXPECT_EQ(one.r.status, 0) << where;
                const std::string errors = errors_to_log ? one.log : one.r.console;
                EXPECT_EQ(occurrences(errors, errors_to_log ? passed_over_logged : passed_over), 1) << where;
                const std::string output = output_to_log ? one.log : one.r.out;
                EXPECT_EQ(occurrences(output, "\nm.log"), 0) << where;
                if (appends) {
                    EXPECT_EQ(one.log.substr(0, old_log.size()), old_log) << where;
                }
                for (const std::string threads : {"4", "16"}) {
                    const logged_run many = run_with_log(dir, old_log, redirect, args, threads);
                    const std::string what = "TIRK_THREADS=" + threads + " " + where;
                    expect_as_one_thread(one.r, many.r, what);
                    EXPECT_EQ(difference(one.log, many.log), "") << what << ": m.log";
                }
            }
        }
    }
}

}  // namespace
