// Output faults and memory at start: a run whose standard output could not be
// written ends with one message and status 1, never 0; a closed pipe ends the
// run at once and quietly; too little memory for the read buffer ends it with
// the buffer's message and status 2, never an abort.
#include "harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <pthread.h>
#include <sstream>
#include <string>

namespace {

TEST(fault_output, standard_output_that_cannot_be_written_ends_with_status_1)
{
    temp_dir dir;
    dir.write("one", "a frog");
    dir.write("many", frogs(50000));
    dir.write("none", "a toad");
    const std::string full = "tirk: error writing standard output: No space left on device\n";
    const std::string closed = "tirk: error writing standard output: Bad file descriptor\n";
    struct row {
        std::string redirect;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const row rows[] = {
        {">/dev/full", {"frog", "one"}, 1, full},
        {">/dev/full", {"frog", "many"}, 1, full},
        {">/dev/full", {"-l", "frog", "many"}, 1, full},
        {">/dev/full", {"frog", "none"}, 0, ""},  // nothing to write, nothing failed
        {">&-", {"frog", "one"}, 1, closed},
        {">&-", {"frog", "many"}, 1, closed},
        {">&-", {"-l", "frog", "one"}, 1, closed},
        {">&-", {"frog", "none"}, 0, ""},
        {">&- 2>&-", {"frog", "one"}, 1, ""},  // no stream left to say why
        // Closed standard input and error cost nothing but their bytes.
        {"2>&-", {"frog", "missing"}, 0, ""},
        {"0<&-", {"-l", "frog", "/dev/stdin"}, 0, ""},
        // Buffered (a file opened for reading only): the failure comes at the
        // last flush, as the run ends.
        {"1<none", {"frog", "one"}, 1, closed},
        {"1<none", {"frog", "many"}, 1, closed},
    };
    for (const row& c : rows) {
        run_result r = run_binary(c.args, {.cwd = dir.path,
                                         .prefix = through_shell("exec \"$0\" \"$@\" " + c.redirect)});
        const std::string where = c.redirect + " " + c.args[c.args.size() - 1];
        EXPECT_FALSE(r.signalled) << where;
        EXPECT_FALSE(r.timed_out) << where;
        EXPECT_EQ(r.status, c.status) << where;
        // The message last on the console's terminal, after the lines shown.
        const std::size_t from = r.console.size() < c.err.size() ? 0 : r.console.size() - c.err.size();
        EXPECT_EQ(r.console.substr(from), c.err) << where;
        EXPECT_EQ(occurrences(r.console, "tirk:"), c.err.empty() ? 0 : 1) << where;
    }
}

// Far more output than a pipe holds: once the reader has gone, the run must
// stop at its next write instead of searching on, and say nothing; also when
// it was started with SIGPIPE ignored, or blocked (then the write fails with
// EPIPE instead, and the run ends with status 1).
TEST(fault_output, closed_pipe_ends_the_run_at_once_and_quietly)
{
    temp_dir dir;
    const int files = 20;
    const int per_file = 20000;
    for (int i = 0; i < files; ++i)
        dir.write("sub/pond" + std::to_string(i), frogs(per_file));
    struct row {
        std::string start;
        bool blocked;
        std::string status;
    };
    const row rows[] = {
        {"", false, "141\n"},  // the shell's word for "ended by SIGPIPE"
        {"trap '' PIPE; ", false, "141\n"},
        {"", true, "1\n"},
    };
    for (const row& c : rows) {
        // The child inherits this thread's signal mask.
        sigset_t pipe_signal;
        sigset_t before;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(c.blocked ? SIG_BLOCK : SIG_UNBLOCK, &pipe_signal, &before);
        run_result r = run_binary(
            {"-d", "frog", "*"},
            {.cwd = dir.path,
             // bash, since dash clears the signal mask it was given.
             .prefix = {c.blocked ? "bash" : "sh", "-c",
                        c.start + "{ \"$0\" \"$@\"; echo $? >status; } | head -c1"},
             .timeout_ms = 60000});
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        const std::string where = c.start + (c.blocked ? "blocked" : "");
        EXPECT_FALSE(r.timed_out) << where;
        EXPECT_EQ(r.status, 0) << where;
        EXPECT_EQ(r.out, "\n") << where;
        EXPECT_EQ(r.err, "") << where;
        // Ended by the closed pipe, long before the last hit: standard output
        // goes into the pipe in large blocks, one line break a hit, and the
        // console starts a row for each hit shown.
        EXPECT_LT(occurrences(r.console, next_row), files * per_file / 2) << where;
        run_result status = run_binary({"status"}, {.cwd = dir.path, .binary = "cat"});
        EXPECT_EQ(status.out, c.status) << where;
    }
}

// "frog" and a line break as the console shows them, n times.
std::string frog_rows(std::size_t n)
{
    std::string shown;
    for (std::size_t i = 0; i < n; ++i)
        shown += "frog" + dot_glyphs(1);
    return shown;
}

// The context line of hit k of frogs(200), one hit every five bytes: blanks
// before the first eight, one window in the middle, dots past the file's end
// for the last eight.
std::string pond_line(std::size_t k)
{
    if (k < 8)
        return std::string(37 - 5 * k, ' ') + frog_rows(8 + k) + "f";
    if (k < 192)
        return "g" + dot_glyphs(1) + frog_rows(15) + "fr";
    return "g" + dot_glyphs(1) + frog_rows(207 - k) + dot_glyphs(5 * k - 958);
}

// Without a terminal the context lines go to standard error. When standard
// output goes to the same file or pipe, it reads as the terminal would show the
// run: header, line break, context line, ...; through both streams' buffers.
TEST(fault_output, without_a_terminal_one_log_holds_both_streams_in_order)
{
    temp_dir dir;
    const std::string notes = "one frog, two frogs";
    const std::string pond = frogs(200);  // far more than either buffer holds
    dir.write("notes.txt", notes);
    dir.write("pond.txt", pond);
    std::string headers = "\nnotes.txt\n\n";
    const std::string notes_1 = std::string(33, ' ') + notes + dot_glyphs(26);
    const std::string notes_2 = std::string(23, ' ') + notes + dot_glyphs(36);
    std::string lines = notes_1 + "\n" + notes_2 + "\n";
    std::string log = "\nnotes.txt\n" + notes_1 + "\n" + notes_2;
    headers += "\npond.txt";
    log += "\npond.txt";
    for (std::size_t k = 0; k < 200; ++k) {
        headers += "\n";
        lines += pond_line(k) + "\n";
        log += "\n" + pond_line(k);
    }
    struct row {
        std::string redirect;
        std::string out, err, log;
    };
    const row rows[] = {
        {">log 2>&1", "", "", log},
        {">>log 2>&1", "", "", log},
        {"2>&1", log, "", ""},  // one pipe
        {">log", "", lines, headers},  // two destinations: each keeps its own bytes, a line a hit
    };
    for (const row& c : rows) {
        std::remove(dir.at("log").c_str());
        run_result r = run_binary({"frog", "*.txt"}, {.cwd = dir.path,
                                                    .prefix = through_shell("exec \"$0\" \"$@\" " + c.redirect),
                                                    .stderr_on_pty = false});
        EXPECT_EQ(r.status, 0) << c.redirect;
        EXPECT_EQ(r.out, c.out) << c.redirect;
        EXPECT_EQ(r.err, c.err) << c.redirect;
        EXPECT_EQ(file_bytes(dir.at("log")), c.log) << c.redirect;
        EXPECT_EQ(r.console, "") << c.redirect;
    }
}

// Standard error redirected from the terminal takes the context lines with
// it, into one log or pipe with standard output, in the order written; the
// terminal the run was started from (its controlling one) gets nothing.
TEST(fault_output, redirected_standard_error_takes_the_context_lines_from_the_terminal)
{
    temp_dir dir;
    dir.write("a", "a frog");
    dir.write("b", "two frogs");
    dir.write("list", "a\nmissing\nb\n");
    const std::string log = "\na\n" + a_frog_line + "\n File  missing not found \n\nb\n" +
                            std::string(33, ' ') + "two frogs" + dot_glyphs(36);
    for (const std::string redirect : {">log 2>&1", "2>&1 | cat >log"}) {
        std::remove(dir.at("log").c_str());
        run_result r = run_binary({"frog", "@list"},
                                  {.cwd = dir.path, .prefix = through_shell("\"$0\" \"$@\" " + redirect)});
        EXPECT_EQ(r.status, 0) << redirect;
        EXPECT_EQ(file_bytes(dir.at("log")), log) << redirect;
        EXPECT_EQ(r.console, "") << redirect;
    }
}

// Without a terminal the console carries the results: when it cannot be
// written the run ends with status 1, as when standard output cannot, and
// with no message (standard error is the stream that fails). What standard
// output held until then is still written.
TEST(fault_output, without_a_terminal_a_console_that_cannot_be_written_ends_with_status_1)
{
    temp_dir dir;
    dir.write("one", "a frog");
    dir.write("many", frogs(50000));
    dir.write("none", "a toad");
    struct row {
        std::string redirect;
        std::vector<std::string> args;
        int status;
        std::optional<std::string> out;
    };
    const row rows[] = {
        {"2>/dev/full", {"frog", "one"}, 1, "\none\n"},
        {"2>/dev/full", {"frog", "many"}, 1, std::nullopt},  // ends at the first full buffer
        {"2<none", {"frog", "one"}, 1, "\none\n"},           // open for reading only
        {"2>/dev/full", {"-l", "frog", "many"}, 0, "\nmany"},  // no context line to write
        {"2>/dev/full", {"frog", "none"}, 0, ""},
        {">/dev/full 2>&1", {"frog", "one"}, 1, ""},
        // Closed: the context line has nowhere to go.
        {"2>&-", {"frog", "one"}, 1, "\none\n"},
        {"2>&-", {"-l", "frog", "one"}, 0, "\none"},  // nothing for the console
    };
    for (const row& c : rows) {
        run_result r = run_binary(c.args, {.cwd = dir.path,
                                         .prefix = through_shell("exec \"$0\" \"$@\" " + c.redirect),
                                         .stderr_on_pty = false});
        const std::string where = c.redirect + " " + c.args[c.args.size() - 1];
        EXPECT_FALSE(r.signalled) << where;
        EXPECT_FALSE(r.timed_out) << where;
        EXPECT_EQ(r.status, c.status) << where;
        EXPECT_EQ(r.err, "") << where;
        if (c.out) {
            EXPECT_EQ(r.out, *c.out) << where;
        }
    }
}

// The console can fail in the middle of a file's hits: the run ends there,
// before standard output gets another byte, so the next hit's line break and
// the next file's name never come.
TEST(fault_output, without_a_terminal_a_console_that_fails_in_a_file_ends_the_run_there)
{
    temp_dir dir;
    dir.write("many", frogs(50000));
    dir.write("one", "a frog");
    dir.write("list", "many\none\n");
    run_result r = run_binary({"frog", "@list"}, {.cwd = dir.path,
                                                .prefix = through_shell("exec \"$0\" \"$@\" 2>/dev/full"),
                                                .stderr_on_pty = false});
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    // "\nmany" and one line break per hit shown until the console failed.
    ASSERT_EQ(r.out.rfind("\nmany\n", 0), 0u) << r.out.substr(0, 40);
    EXPECT_EQ(r.out.find_first_not_of('\n', 5), std::string::npos);
    EXPECT_LT(r.out.size(), 5000u);
}

struct limit_outcome {
    bool loaded = false;          // the program got as far as its own start
    bool buffer_message = false;  // ended with the read buffer's message
};

// One run under an address-space limit: it must end in one of the program's
// own ways, or fail to load at all.
limit_outcome run_with_limit(const temp_dir& dir, int kib)
{
    run_result r = run_binary({"-l", "frog", "pond"},
                            {.cwd = dir.path,
                             .prefix = through_shell("ulimit -v " + std::to_string(kib) +
                                                     "; exec \"$0\" \"$@\"")});
    const std::string where = std::to_string(kib) + " KiB";
    EXPECT_FALSE(r.signalled) << where << " signal " << r.signal;
    EXPECT_FALSE(r.timed_out) << where;
    limit_outcome outcome;
    if (r.status == 127 && r.out.empty() && r.err.rfind("tirk: ", 0) != 0)
        return outcome;  // too little to load the program and its libraries
    outcome.loaded = true;
    if (r.status == 2) {
        EXPECT_TRUE(r.out == "\n Memory malloc error 1 \n" || r.out == "") << where;
        EXPECT_EQ(r.err, "") << where;
        outcome.buffer_message = !r.out.empty();
        return outcome;
    }
    EXPECT_EQ(r.status, 0) << where << ": " << r.err;
    EXPECT_EQ(r.out, "\npond") << where;
    return outcome;
}

// An address-space limit swept from too small to load the program at all,
// through too small for the read buffer, to enough.
TEST(fault_output, too_little_memory_at_start_ends_with_the_buffer_message_and_status_2)
{
    if (built_with_sanitizer())
        GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
    temp_dir dir;
    dir.write("pond", "a frog");
    int lowest = 1024;
    while (lowest < 65536 && !run_with_limit(dir, lowest).loaded)
        lowest += 64;
    ASSERT_LT(lowest, 65536) << "the program never loaded";
    int buffer_messages = 0;
    for (int kib = lowest - 64; kib <= lowest + 512; kib += 4)
        buffer_messages += run_with_limit(dir, kib).buffer_message ? 1 : 0;
    EXPECT_GT(buffer_messages, 0);
    EXPECT_EQ(run_with_limit(dir, lowest + 4096).buffer_message, false);
}

}  // namespace

namespace {

struct write_note {
    int fd;
    std::size_t bytes;
    int first;  // the first byte's value
};

// The writes the write hook noted, in order.
std::vector<write_note> noted_writes(const std::string& log)
{
    std::vector<write_note> notes;
    std::istringstream lines(file_bytes(log));
    write_note w{};
    while (lines >> w.fd >> w.bytes >> w.first)
        notes.push_back(w);
    return notes;
}

// Every write the same as one thread's: to the same stream, of the same
// size, in the same order.
void expect_the_writes_of(const std::vector<write_note>& one_thread, const std::vector<write_note>& notes,
                          const std::string& threads)
{
    ASSERT_EQ(notes.size(), one_thread.size()) << threads;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].fd, one_thread[i].fd) << threads << ": write " << i;
        EXPECT_EQ(notes[i].bytes, one_thread[i].bytes) << threads << ": write " << i;
    }
}

std::vector<std::size_t> sizes_to(const std::vector<write_note>& notes, int fd)
{
    std::vector<std::size_t> sizes;
    for (const write_note& w : notes) {
        if (w.fd == fd)
            sizes.push_back(w.bytes);
    }
    return sizes;
}

// Every write but the last a whole number of 64 KiB blocks.
bool in_large_blocks(const std::vector<std::size_t>& sizes)
{
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
        if (sizes[i] == 0 || sizes[i] % (64 * 1024) != 0)
            return false;
    }
    return true;
}

std::size_t total(const std::vector<std::size_t>& sizes)
{
    std::size_t sum = 0;
    for (std::size_t n : sizes)
        sum += n;
    return sum;
}

// Runs the binary through the shell with the write hook, the redirections
// after it: only the binary's own writes are noted, not those of a command
// it is piped into.
std::vector<std::string> noting_writes(const std::string& log, const std::string& threads,
                                       const std::string& redirect)
{
    return through_shell(std::string("LD_PRELOAD='") + TIRK_WRITE_HOOK +
                         "' ASAN_OPTIONS=verify_asan_link_order=0 TIRK_WRITE_LOG='" + log +
                         "' TIRK_THREADS=" + threads + " \"$0\" \"$@\" " + redirect);
}

// Runs the binary in dir at 1, 3 and 8 threads, the redirections after it,
// the console on the terminal or not: each run ends with status 0 and makes
// the writes one thread makes. The one-thread writes; none where the write
// hook is not reached (the caller skips).
std::vector<write_note> writes_as_one_thread(const temp_dir& dir, const std::vector<std::string>& args,
                                             const std::string& redirect, bool console_on_pty)
{
    const std::string log = dir.at("writes");
    std::vector<write_note> one_thread;
    for (const std::string threads : {"1", "3", "8"}) {
        std::remove(log.c_str());
        run_result r = run_binary(args, {.cwd = dir.path,
                                         .prefix = noting_writes(log, threads, redirect),
                                         .stderr_on_pty = console_on_pty,
                                         .timeout_ms = 60000});
        EXPECT_EQ(r.status, 0) << threads;
        const std::vector<write_note> notes = noted_writes(log);
        if (notes.empty())
            return {};
        if (threads == "1")
            one_thread = notes;
        else
            expect_the_writes_of(one_thread, notes, threads);
    }
    return one_thread;
}

}  // namespace

// Where nobody watches (a file, a pipe, /dev/null), standard output and a
// console without a terminal go out in 64 KiB blocks, shared in one buffer
// where they reach one file or pipe: the same writes at every thread count.
TEST(fault_output, where_nobody_watches_the_streams_go_out_in_large_blocks)
{
    temp_dir dir;
    dir.write("pond/pond.txt", frogs(70000));
    const std::string log = dir.at("writes");
    struct row {
        std::string redirect;
        std::string out_file, err_file;  // where fds 1 and 2 reach, to weigh
        bool shared;                     // one file or pipe: every byte through fd 2
    };
    const row rows[] = {
        {">/dev/null 2>&1", "", "", true},
        {">../log 2>&1", "", "../log", true},
        {"2>&1 | cat >../log", "", "../log", true},
        {">../out 2>../err", "../out", "../err", false},
        {">../out 2>/dev/null", "../out", "", false},
        {"2>../err | cat >/dev/null", "", "../err", false},
    };
    for (const row& c : rows) {
        std::vector<std::size_t> one_thread;
        for (const std::string threads : {"1", "4"}) {
            std::remove(log.c_str());
            const std::vector<std::string> words = noting_writes(log, threads, c.redirect);
            run_result r = run_binary({"frog", "pond.txt"},
                                      {.cwd = dir.at("pond"), .prefix = words, .stderr_on_pty = false});
            const std::string where = c.redirect + " at " + threads;
            EXPECT_EQ(r.status, 0) << where;
            const std::vector<write_note> notes = noted_writes(log);
            if (notes.empty()) {
                // A sanitizer's own write, linked into the binary, comes first.
                GTEST_SKIP() << "the write hook is not reached in this build";
            }
            const std::vector<std::size_t> out = sizes_to(notes, 1), err = sizes_to(notes, 2);
            EXPECT_TRUE(in_large_blocks(out)) << where << ": " << out.size() << " writes";
            EXPECT_TRUE(in_large_blocks(err)) << where << ": " << err.size() << " writes";
            if (c.shared) {
                EXPECT_TRUE(out.empty()) << where;
            }
            if (!c.out_file.empty()) {
                EXPECT_EQ(total(out), file_bytes(dir.at("pond/" + c.out_file)).size()) << where;
            }
            if (!c.err_file.empty()) {
                EXPECT_EQ(total(err), file_bytes(dir.at("pond/" + c.err_file)).size()) << where;
            }
            EXPECT_GT(total(err), std::size_t{70000} * 78) << where;
            if (threads == "1")
                one_thread = err;
            else
                EXPECT_EQ(err, one_thread) << where;
        }
    }
}

// Standard output and a console of its own, neither watched, each in 64 KiB
// blocks: the two streams' writes come in the order one thread gives them
// (which stream writes first, with what), at every thread count, though the
// workers hand their hits over in runs of lines; so a stream that fails
// leaves the other as one thread would.
TEST(fault_output, where_nobody_watches_the_two_streams_write_in_the_one_thread_order)
{
    temp_dir dir;
    std::string numbered;
    for (int i = 1; i <= 130000; ++i)
        numbered += "needle " + std::to_string(i) + "\n";
    dir.write("h.txt", numbered);
    const std::vector<write_note> one_thread = writes_as_one_thread(dir, {"needle", "h.txt"}, ">out 2>err", false);
    if (one_thread.empty())
        GTEST_SKIP() << "the write hook is not reached in this build";
    EXPECT_GT(sizes_to(one_thread, 1).size(), 1u);
}

// On a terminal the console's context lines go out as they are found, whole
// and in few writes: every write starts a line (the row standard output's
// line break owes it), at any thread count; standard output, a file, goes
// out with them at each batch's end, after the console's bytes, since a
// person watches: the same writes at every thread count.
TEST(fault_output, on_a_terminal_the_lines_go_out_whole)
{
    temp_dir dir;
    dir.write("pond.txt", frogs(70000));
    const std::string log = dir.at("writes");
    std::vector<write_note> one_thread;
    for (const std::string threads : {"1", "3", "8"}) {
        std::remove(log.c_str());
        const std::vector<std::string> words = noting_writes(log, threads, ">out");
        run_result r = run_binary({"frog", "pond.txt"}, {.cwd = dir.path, .prefix = words, .timeout_ms = 60000});
        EXPECT_EQ(r.status, 0) << threads;
        EXPECT_EQ(occurrences(r.console, next_row), 70000) << threads;
        const std::vector<write_note> notes = noted_writes(log);
        if (notes.empty())
            GTEST_SKIP() << "the write hook is not reached in this build";
        std::size_t console_writes = 0;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            const write_note& w = notes[i];
            if (w.fd == 1) {
                EXPECT_TRUE(i > 0 && notes[i - 1].fd == 2) << threads << ": standard output's write " << i;
                continue;
            }
            ++console_writes;
            EXPECT_EQ(w.first, '\r') << threads << ": a write of " << w.bytes << " bytes";
        }
        // Not a write a line: the lines of a chunk go out together.
        EXPECT_GT(console_writes, 0u) << threads;
        EXPECT_LE(console_writes, 70000u / 50) << threads;
        const std::vector<std::size_t> out = sizes_to(notes, 1);
        EXPECT_GT(out.size(), 1u) << threads;
        EXPECT_EQ(total(out), std::size_t{70000} + 9) << threads;  // "\npond.txt", a break a hit
        if (threads == "1") {
            one_thread = notes;
            continue;
        }
        expect_the_writes_of(one_thread, notes, threads);
    }
}

// Hits so dense that a chunk's lines pass the cap on held output: workers
// stop their runs there and the writer goes on from where each stopped,
// still in the chunk's one batch, so the terminal and standard output (a
// file) get the writes one thread gives them.
TEST(fault_output, on_a_terminal_a_chunk_stopped_at_the_cap_goes_out_as_one_thread_writes_it)
{
    temp_dir dir;
    dir.write("x.txt", std::string(5 * chunk_size, 'x'));
    if (writes_as_one_thread(dir, {"x", "x.txt"}, ">out", true).empty())
        GTEST_SKIP() << "the write hook is not reached in this build";
}

// A walk with the console on a terminal and standard output a pipe (| cat):
// each file's header reaches the pipe right after the file's lines reach the
// terminal, one write each, in the same writes at every thread count, though
// workers hold many files' output in one block.
TEST(fault_output, on_a_terminal_each_header_follows_its_lines_through_a_pipe)
{
    temp_dir dir;
    const int files = 120;
    for (int i = 0; i < files; ++i)
        dir.write("pond/p" + std::to_string(1000 + i) + ".h", frogs(1 + i % 9));
    const std::string log = dir.at("writes");
    std::vector<write_note> one_thread;
    for (const std::string threads : {"1", "3", "8"}) {
        std::remove(log.c_str());
        run_result r = run_binary({"-d", "frog", "*.h"}, {.cwd = dir.at("pond"),
                                                          .prefix = noting_writes(log, threads, "| cat"),
                                                          .timeout_ms = 60000});
        EXPECT_EQ(r.status, 0) << threads;
        const std::vector<write_note> notes = noted_writes(log);
        if (notes.empty())
            GTEST_SKIP() << "the write hook is not reached in this build";
        ASSERT_EQ(notes.size(), 2u * files) << threads;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            EXPECT_EQ(notes[i].fd, i % 2 == 0 ? 2 : 1) << threads << ": write " << i;
            EXPECT_EQ(notes[i].first, i % 2 == 0 ? '\r' : '\n') << threads << ": write " << i;
        }
        if (threads == "1") {
            one_thread = notes;
            continue;
        }
        for (std::size_t i = 0; i < notes.size(); ++i)
            EXPECT_EQ(notes[i].bytes, one_thread[i].bytes) << threads << ": write " << i;
    }
}

// One thread on a large file, the console on a terminal and standard output
// a file: each hit reaches the terminal as its chunk is searched, not in one
// write at the end (the file searched in place once held them all).
TEST(fault_output, on_a_terminal_the_hits_of_a_large_file_appear_as_they_are_found)
{
    temp_dir dir;
    std::string text(20 * 1000 * 1000, 'x');
    for (std::size_t k = 0; k < 200; ++k)
        text.replace(50000 + k * 99000, 4, "frog");
    dir.write("big", text);
    text.clear();
    const std::string log = dir.at("writes");
    run_result r = run_binary({"frog", "big"}, {.cwd = dir.path, .prefix = noting_writes(log, "1", ">out"),
                                                .timeout_ms = 60000});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(occurrences(r.console, next_row), 200);
    const std::vector<write_note> notes = noted_writes(log);
    if (notes.empty())
        GTEST_SKIP() << "the write hook is not reached in this build";
    EXPECT_GE(sizes_to(notes, 2).size(), 100u) << "the lines waited for each other";
}

// Standard output on the console's own terminal: a header, a line break and
// its context line share one buffer, so a file's hits take one write, not
// two writes a hit, at any thread count.
TEST(fault_output, on_one_terminal_a_files_hits_take_one_write)
{
    temp_dir dir;
    std::string pond;
    for (int i = 0; i < 25; ++i)
        pond += "a frog, and then some more words to pass the line by far.\n";
    for (int i = 0; i < 200; ++i)
        dir.write("pond/p" + std::to_string(1000 + i), pond);
    const std::string log = dir.at("writes");
    for (const std::string threads : {"1", "4"}) {
        std::remove(log.c_str());
        run_result r = run_binary({"-d", "frog", "*"}, {.cwd = dir.at("pond"), .prefix = noting_writes(log, threads, ""),
                                                        .stdout_on_pty = true, .timeout_ms = 60000});
        EXPECT_EQ(r.status, 0) << threads;
        EXPECT_EQ(occurrences(r.console, "a frog"), 200 * 25) << threads;
        const std::vector<write_note> notes = noted_writes(log);
        if (notes.empty())
            GTEST_SKIP() << "the write hook is not reached in this build";
        EXPECT_LE(notes.size(), 200u * 25 / 10) << threads << ": at most a write for ten hits";
    }
}
