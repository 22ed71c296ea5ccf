// Every thread count writes what one thread writes: a run with TIRK_THREADS=1
// is the reference, and runs with 2, 4 and 16 threads over the same generated
// tree must give the same standard output, standard error, console bytes and
// exit status, byte for byte. The tree has many small files, large files that
// are searched in chunks (with hits on every chunk boundary), deep and wide
// directories, unreadable files and directories, and a directory that cannot
// be entered midway. Memory stays bounded while a very common target is shown.
#include "platform/file_table.h"
#include "thread_counts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Several runs of each count, since a wrong order may show only now and then.
const char* const thread_counts[] = {"2", "4", "16", "2", "4", "16"};

const std::string frog = "frog";
const std::string long_target = "a_target_of_forty_bytes_across_a_border";

// Runs the words with one thread, then with each of thread_counts, and expects
// each run to give the one-thread run's bytes and status. Returns the
// one-thread run, for the caller to check that it found what it should.
run_result same_at_every_thread_count(const std::vector<std::string>& args, run_options options,
                                      const std::vector<std::string>& before = {})
{
    return same_at_thread_counts({std::begin(thread_counts), std::end(thread_counts)}, args, options, before);
}

// The generated content, from a fixed seed so every run sees the same tree.
struct generator {
    std::mt19937 random{20261222};

    std::size_t below(std::size_t n) { return static_cast<std::size_t>(random() % n); }

    // Words with the target in several cases, bytes the console replaces, line breaks.
    std::string text(std::size_t size)
    {
        static const char* const words[] = {"frog", "Frog", "FROG", "fRoG", "toad", "pond", "lily",
                                            "fro", "og", " ", " ", "\n", "\r\n", "\t", "frogfrog"};
        std::string bytes;
        while (bytes.size() < size) {
            std::size_t pick = below(200);
            if (pick < std::size(words))
                bytes += words[pick];
            else if (pick < 40)
                bytes += static_cast<char>(below(256));  // 0, 7, 8, 10, 13, 255 among them
            else
                bytes += static_cast<char>('a' + below(26));
        }
        bytes.resize(size);
        return bytes;
    }

    // Lower-case letters and line breaks, the targets put in at the given offsets.
    std::string large(std::size_t size, const std::vector<std::pair<std::size_t, std::string>>& hits)
    {
        std::string bytes(size, '.');
        for (char& c : bytes)
            c = below(16) == 0 ? '\n' : static_cast<char>('a' + below(26));
        for (const auto& [at, target] : hits)
            if (at + target.size() <= size)
                bytes.replace(at, target.size(), target);
        return bytes;
    }
};

// Offsets of hits around every place where a read of an m-byte target's
// chunks ends: the last that fits the chunk, the first that does not, and
// those either side; and hits near each chunk's start, whose context reaches
// back before it.
std::vector<std::size_t> border_offsets(std::size_t size, std::size_t m)
{
    std::vector<std::size_t> offsets;
    const std::size_t step = chunk_size - (m - 1);
    for (std::size_t start = 0; start < size; start += step) {
        const std::size_t end = start + chunk_size;
        for (std::size_t at : {end - m - 1, end - m, end - m + 1, end - 1, start + 1, start + 30})
            if (at + m <= size)
                offsets.push_back(at);
    }
    return offsets;
}

// A large file with both targets on its chunks' borders, in upper case now
// and then so that -i finds more, and a hit at its very end.
std::string large_file(generator& g, std::size_t size)
{
    std::vector<std::pair<std::size_t, std::string>> hits;
    for (std::size_t at : border_offsets(size, frog.size()))
        hits.push_back({at, g.below(3) == 0 ? "FrOg" : frog});
    for (std::size_t at : border_offsets(size, long_target.size()))
        hits.push_back({at, g.below(3) == 0 ? folded(long_target) : long_target});
    for (int i = 0; i < 100; ++i)
        hits.push_back({g.below(size), frog});
    hits.push_back({size - frog.size(), frog});
    return g.large(size, hits);
}

// The tree: top files, among them large ones just over the size that is
// chunked and of several MiB; many/ with 40 directories of small files (one
// large file early, one late); deep/ 60 levels down; wide/ with 300
// directories; odd names and hidden ones.
void plant_tree(const temp_dir& dir)
{
    generator g;
    const std::size_t mib = std::size_t{1} << 20;
    dir.write("tree/big_3m", large_file(g, 3 * mib + 12345));
    dir.write("tree/big_5m", large_file(g, 5 * mib));
    dir.write("tree/big_edge", large_file(g, 4 * chunk_size + 1));
    dir.write("tree/big_four", large_file(g, 4 * chunk_size));
    for (const char* name : {"a.txt", "B.txt", "_x", "z", "\xc3\xa9t\xc3\xa9.txt", "\xff.bin", ".hidden", "empty"})
        dir.write(std::string("tree/") + name, std::string(name) == "empty" ? "" : g.text(g.below(3000)));
    for (int d = 0; d < 40; ++d) {
        const std::string sub = "tree/many/d" + std::to_string(10 + d) + "/";
        for (int f = 0; f < 20; ++f)
            dir.write(sub + "f" + std::to_string(f) + (f % 3 == 0 ? ".txt" : ".dat"), g.text(g.below(2500)));
    }
    dir.write("tree/many/d15/big", large_file(g, 2 * mib));
    dir.write("tree/many/d45/big.txt", large_file(g, 2 * mib));
    std::string deep = "tree/deep";
    for (int level = 0; level < 60; ++level) {
        deep += "/level_" + std::to_string(level);
        dir.write(deep + "/at.txt", g.text(g.below(400)));
    }
    for (int w = 0; w < 300; ++w)
        dir.write("tree/wide/w" + std::to_string(1000 + w) + "/one.txt", g.text(g.below(300)));
    dir.write("tree/.hidden_dir/inside.txt", "a frog");
    dir.mkdir("tree/many/empty_dir");
    dir.write("tree/list", "big_5m\n*.txt\nmany/d12/f3.txt\nnothing_here\n3 many/d20/f1.dat\n"
                           "d*\nbig_edge:12: frog\n*_x\n");
}

struct row {
    std::vector<std::string> args;
    bool shows;  // show-finds: the console holds context lines
};

const row tree_rows[] = {
    {{"frog", "*", "-d"}, true},
    {{"-l", "frog", "*", "-d"}, false},
    {{"-i", "frog", "*", "-d"}, true},
    {{"-i", "-l", "frog", "*", "-d"}, false},
    {{long_target, "*", "-d"}, true},
    {{"-i", "-l", long_target, "*", "-d"}, false},
    {{"frog", "*.txt", "-d"}, true},
    {{"-i", "frog", "big*"}, true},
    {{"frog", "big_5m"}, true},
    {{"-i", "frog", "big_edge"}, true},
    {{"-l", long_target, "big_3m"}, false},
    {{"frog", "@list"}, true},
    {{"-i", "-d", "frog", "@list"}, true},
};

TEST(fault_threads, a_generated_tree_gives_the_same_bytes_at_every_thread_count)
{
    temp_dir dir;
    plant_tree(dir);
    for (const row& c : tree_rows) {
        run_result one = same_at_every_thread_count(c.args, {.cwd = dir.at("tree")});
        EXPECT_EQ(one.status, 0) << joined(c.args);
        EXPECT_EQ(one.err.find("error"), std::string::npos) << joined(c.args) << ": " << one.err;
        EXPECT_NE(one.out.find("big"), std::string::npos) << joined(c.args);  // a large file was found
        EXPECT_EQ(one.console.empty(), !c.shows) << joined(c.args);
    }
}

// Where the streams meet: one log holding both (>log 2>&1), one pipe into a
// pager, /dev/null, standard output on the console's screen, and narrow
// terminals where every context line wraps. Each gives the one-thread run's
// bytes at 4 and 64 threads.
TEST(fault_threads, shared_destinations_give_the_same_bytes_at_every_thread_count)
{
    temp_dir dir;
    plant_tree(dir);
    struct way {
        std::string name;
        std::string script;  // empty: the binary straight on the terminal
        bool stdout_on_pty;
        int columns;
    };
    const way ways[] = {
        {"one log", "\"$0\" \"$@\" >../log 2>&1; s=$?; cat ../log; exit $s", false, 80},
        {"one pipe", "\"$0\" \"$@\" 2>&1 | cat", false, 80},
        {"/dev/null", "\"$0\" \"$@\" >/dev/null 2>&1", false, 80},
        {"one screen", "", true, 80},
        {"a narrow screen, standard output apart", "", false, 37},
        {"a narrow screen shared", "", true, 37},
    };
    const std::vector<std::vector<std::string>> runs = {
        {"frog", "*", "-d"}, {"-i", "frog", "big*"}, {"frog", "@list"}};
    for (const way& w : ways) {
        for (const std::vector<std::string>& args : runs) {
            const run_result one = same_at_thread_counts(
                {"4", "64"}, args,
                {.cwd = dir.at("tree"), .stdout_on_pty = w.stdout_on_pty, .stderr_on_pty = w.script.empty(),
                 .columns = w.columns},
                w.script.empty() ? std::vector<std::string>{} : through_shell(w.script));
            EXPECT_EQ(one.status, 0) << w.name << joined(args);
            if (w.name != "/dev/null") {
                EXPECT_NE((one.out + one.console).find("big"), std::string::npos) << w.name << joined(args);
            }
        }
    }
}

// Unreadable files (small and large), directories that can be entered but not
// listed and a hidden one that cannot be entered: each reported or passed
// over at its place, the run going on.
TEST(fault_threads, unreadable_files_and_directories_are_reported_at_their_place)
{
    SKIP_UNLESS_ROOT();
    temp_dir dir;
    plant_tree(dir);
    for (const char* file : {"tree/big_3m", "tree/a.txt", "tree/many/d12/f4.dat", "tree/many/d45/big.txt",
                             "tree/deep/level_0/level_1/at.txt", "tree/wide/w1100/one.txt"})
        chmod(dir.at(file).c_str(), 0);
    for (const char* unlisted : {"tree/many/d20", "tree/deep/level_0/level_1/level_2", "tree/wide/w1200"})
        chmod(dir.at(unlisted).c_str(), 0311);
    chmod(dir.at("tree/.hidden_dir").c_str(), 0);
    std::string walk_errors;  // of the first row, a walk of the whole tree
    for (const row& c : tree_rows) {
        run_result one = same_at_every_thread_count(c.args, {.cwd = dir.at("tree")}, as_nobody);
        EXPECT_EQ(one.status, 0) << joined(c.args);
        if (&c == &tree_rows[0])
            walk_errors = one.console;
    }
    const std::string top = real_path(dir.at("tree"));
    for (const std::string& reported : {std::string("error 13 opening big_3m"), std::string("error 13 opening f4.dat"),
                                       "error 13 reading " + top + "/many/d20 ",
                                       "error 13 reading " + top + "/wide/w1200 "})
        EXPECT_NE(walk_errors.find(reported), std::string::npos) << reported << " in " << walk_errors;
}

// A directory that cannot be entered, with large files and many small ones
// before and after it in the walk's order: everything before it is written,
// then the walk's message, and nothing after it, at every thread count.
TEST(fault_threads, a_directory_that_cannot_be_entered_midway_ends_the_run_there)
{
    SKIP_UNLESS_ROOT();
    temp_dir dir;
    plant_tree(dir);
    const std::string top = real_path(dir.at("tree"));
    for (const char* shut : {"tree/many/d30", "tree/deep/level_0/level_1/level_2/level_3", "tree/wide/w1299"}) {
        chmod(dir.at(shut).c_str(), 0);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"-d", "frog", "*"},
                                                    {"-d", "-l", "-i", "frog", "*"},
                                                    {"-d", "frog", "@list"}}) {
            run_result one = same_at_every_thread_count(args, {.cwd = dir.at("tree")}, as_nobody);
            const std::string message = "\n cant change to " + top + std::string(shut).substr(4) + " ";
            EXPECT_EQ(one.status, 5) << shut << joined(args);
            EXPECT_TRUE(one.out.ends_with(message)) << shut << joined(args);
            EXPECT_TRUE(one.console.ends_with("chdir(): Permission denied\n")) << shut << joined(args);
            EXPECT_EQ(occurrences(one.console, "chdir()"), 1) << shut << joined(args);
        }
        chmod(dir.at(shut).c_str(), 0755);
    }
}

// The peak resident memory in KiB of a run measured by /usr/bin/time, whose
// own small image forks the binary; 0 when the report cannot be read. (The
// harness's own child is a copy of this process until it runs the binary, and
// its figure would count this process's memory.)
long peak_kib(const std::string& report_file)
{
    std::ifstream report(report_file);
    std::string line, last;
    while (std::getline(report, line))
        if (!line.empty())
            last = line;
    return last.empty() ? 0 : std::strtol(last.c_str(), nullptr, 10);
}

// A very common target shown in a big tree and in a large file: the output,
// some 40 MiB each time, runs far past what is held for its turn, and memory
// stays small at 16 threads as at one. Without a terminal the console is
// standard error, read faster than a pseudo-terminal.
TEST(fault_threads, a_very_common_target_shown_in_bounded_memory)
{
    if (access("/usr/bin/time", X_OK) != 0)
        GTEST_SKIP() << "needs /usr/bin/time to measure the binary's peak memory";
    if (built_with_sanitizer())
        GTEST_SKIP() << "a sanitizer's own memory would be measured";
    temp_dir dir;
    std::string dense(64 * 1024, '.');
    for (std::size_t at = 0; at < dense.size(); at += 32)
        dense[at] = '#';
    for (int d = 0; d < 16; ++d)
        for (int f = 0; f < 16; ++f)
            dir.write("tree/d" + std::to_string(d) + "/f" + std::to_string(f), dense);
    std::string large;
    for (int i = 0; i < 256; ++i)
        large += dense;
    dir.write("large/big", large);
    large.clear();
    large.shrink_to_fit();
    struct memory_row {
        std::string where;
        std::vector<std::string> args;
        int headers;
    };
    const memory_row rows[] = {
        {"tree", {"-d", "#", "*"}, 256},
        {"large", {"#", "big"}, 1},
    };
    const long most_kib = 16 * 1024;  // what held output may grow to is far more
    for (const memory_row& c : rows) {
        run_result one;
        for (const char* threads : {"1", "16"}) {
            const std::string report = dir.at("peak");
            run_result r = run_binary(c.args, {.cwd = dir.at(c.where),
                                               .prefix = threaded(threads, {"/usr/bin/time", "-f", "%M", "-o", report}),
                                               .stderr_on_pty = false, .timeout_ms = 60000});
            const std::string what = c.where + " TIRK_THREADS=" + threads;
            EXPECT_FALSE(r.timed_out) << what;
            EXPECT_EQ(r.status, 0) << what;
            EXPECT_EQ(occurrences(r.out, "\n"), c.headers + 524288) << what;  // a line break a hit
            const long peak = peak_kib(report);
            EXPECT_GT(peak, 0) << what;
            EXPECT_LT(peak, most_kib) << what;
            if (std::string(threads) == "1") {
                one = r;
                continue;
            }
            EXPECT_EQ(difference(one.out, r.out), "") << what << ": standard output";
            EXPECT_EQ(difference(one.err, r.err), "") << what << ": the console on standard error";
        }
    }
}

// A tree forty levels deep with a side directory at each level, searched at
// every descriptor limit from 12 to 28: the walk holds a bounded number of
// its levels open whatever the depth, so one thread lists every file with
// status 0 at each limit, and every thread count writes exactly its bytes
// (workers, with a table of their own or not, take their descriptors from
// what the limit leaves the writer).
TEST(fault_threads, the_same_bytes_at_every_descriptor_limit_in_a_deep_tree)
{
    temp_dir dir;
    std::string level = "tree";
    int files = 0;
    for (int depth = 0; depth < 40; ++depth) {
        dir.write(level + "/a.txt", "a frog\n");
        dir.write(level + "/side/b.txt", "a frog\n");
        files += 2;
        level += "/d";
    }
    const std::string counts[] = {"2", "4", "8"};
    for (int limit = 12; limit <= 28; ++limit) {
        const std::vector<std::string> limited = {"prlimit", "--nofile=" + std::to_string(limit) + ":" + std::to_string(limit)};
        for (const char* shows : {"-l", "-i"}) {
            const run_result one = same_at_thread_counts({std::begin(counts), std::end(counts)}, {"-d", shows, "frog", "*"},
                                                         {.cwd = dir.at("tree")}, limited);
            const std::string what = "limit " + std::to_string(limit) + " " + shows;
            EXPECT_EQ(one.status, 0) << what;
            EXPECT_EQ(occurrences(one.out, "a.txt") + occurrences(one.out, "b.txt"), files) << what;
            EXPECT_EQ(one.err, "") << what;
        }
    }
}

}  // namespace

// Where the system refuses a thread a descriptor table of its own and
// openat2, as some container policies do, workers share the process's table
// and find directories name by name, their descriptors from a budget that
// leaves the writer what the deepest walk needs: the same bytes at every
// thread count, at a common descriptor limit.
TEST(fault_threads, refused_descriptor_tables_and_openat2_give_the_same_bytes)
{
    temp_dir dir;
    plant_tree(dir);
    const std::string report = dir.at("refused.txt");
    const std::vector<std::string> refusing = {"env", std::string("LD_PRELOAD=") + TIRK_REFUSE_HOOK,
                                               "ASAN_OPTIONS=verify_asan_link_order=0",
                                               "TIRK_REFUSE_REPORT=" + report};
    std::vector<std::string> limited = {"prlimit", "--nofile=4096:4096"};
    limited.insert(limited.end(), refusing.begin(), refusing.end());
    for (const row& c : tree_rows)
        same_at_every_thread_count(c.args, {.cwd = dir.at("tree")}, limited);
    std::ifstream noted(report);
    const std::string refusals((std::istreambuf_iterator<char>(noted)), std::istreambuf_iterator<char>());
    // Under ThreadSanitizer threads never ask for a table of their own.
    if (!built_with_thread_sanitizer) {
        EXPECT_NE(refusals.find("unshare refused\n"), std::string::npos) << refusals;
    }
    EXPECT_NE(refusals.find("openat2 refused\n"), std::string::npos) << refusals;
}
