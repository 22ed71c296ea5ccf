// Bounds that hold at every thread count: a run with TIRK_THREADS=1 is the
// reference, and at any limit at which it ends as it does without one (open
// descriptors, address space), runs with 2, 4, 16 and 64 threads write the
// same standard output, standard error and console bytes and end with the
// same status. Where one thread does not end so, every count must end with
// its status. The cases: many large files, each searched in chunks; a deep
// tree; a file of nothing but hits; a large directory. And the thread
// setting: a value out of range is reported once and the default is used.
#include "thread_counts.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::vector<std::string> thread_counts = {"2", "4", "16", "64"};

// Words that run the binary through sh under a limit that ulimit sets, soft
// and hard alike (the binary raises a soft limit to the hard one).
std::vector<std::string> under_ulimit(const std::string& option, long value)
{
    return through_shell("ulimit " + option + " " + std::to_string(value) + " && exec \"$0\" \"$@\"");
}

bool same_run(const run_result& a, const run_result& b)
{
    return !a.timed_out && !a.signalled && !b.timed_out && !b.signalled && a.status == b.status &&
           a.out == b.out && a.err == b.err && a.console == b.console;
}

// One thread under the limit (words from under_ulimit), then each thread
// count. When one thread writes what it writes without a limit ('unlimited'),
// every count must write the same bytes and end with the same status; when
// not, every count must end with its status. Returns whether one thread ended
// as without a limit.
bool same_under_limit(const std::vector<std::string>& args, run_options options,
                      const std::vector<std::string>& limit, const run_result& unlimited)
{
    options.timeout_ms = 60000;
    options.prefix = threaded("1", limit);
    const run_result one = run_binary(args, options);
    const bool normal = same_run(one, unlimited);
    for (const std::string& threads : thread_counts) {
        options.prefix = threaded(threads, limit);
        const run_result many = run_binary(args, options);
        const std::string what = "TIRK_THREADS=" + threads + joined(limit) + joined(args);
        if (normal) {
            expect_as_one_thread(one, many, what);
        } else {
            EXPECT_FALSE(many.signalled) << what << " signal " << many.signal;
            EXPECT_EQ(many.status, one.status) << what;
        }
    }
    return normal;
}

run_result one_thread_run(const std::vector<std::string>& args, run_options options,
                          const std::vector<std::string>& limit = {})
{
    options.timeout_ms = 60000;
    options.prefix = threaded("1", limit);
    return run_binary(args, options);
}

// The lowest limit, a multiple of 'step' from 'low' to 'high', at which one
// thread writes what it writes without a limit ('unlimited'), found by
// halving; 0 when not even 'high' is enough.
long lowest_limit(const std::vector<std::string>& args, const run_options& options, const std::string& option,
                  long low, long high, long step, const run_result& unlimited)
{
    auto enough = [&](long value) {
        return same_run(one_thread_run(args, options, under_ulimit(option, value)), unlimited);
    };
    if (!enough(high))
        return 0;
    while (high - low > step) {
        const long middle = low + (high - low) / step / 2 * step;
        if (enough(middle))
            high = middle;
        else
            low = middle;
    }
    return enough(low) ? low : high;
}

long hard_descriptor_limit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_max == RLIM_INFINITY ? 1L << 30 : static_cast<long>(limit.rlim_max);
}

// Letters and line breaks from a fixed seed, with no f among them, so that
// "frog" is only where it is put: near the start, across the first chunk's
// end and at the very end.
std::string large_content(std::mt19937& random, std::size_t size)
{
    std::string bytes(size, '.');
    for (char& c : bytes)
        c = random() % 16 == 0 ? '\n' : static_cast<char>('g' + random() % 20);
    for (std::size_t at : {std::size_t{7}, chunk_size - 2, size - 4})
        bytes.replace(at, 4, "frog");
    return bytes;
}

// A few dozen files over four read buffers, each searched in chunks by
// several threads, each under ten names (hard links, in the walk's order
// apart), so that far more are searched than descriptors are open.
void plant_large_files(const temp_dir& dir)
{
    std::mt19937 random(20260118);
    for (int f = 0; f < 40; ++f) {
        const std::string first = dir.at("files/n0_" + std::to_string(100 + f));
        dir.write("files/n0_" + std::to_string(100 + f), large_content(random, 4 * chunk_size + 1 + 997 * f));
        for (int name = 1; name < 10; ++name) {
            const std::string more = dir.at("files/n" + std::to_string(name) + "_" + std::to_string(100 + f));
            ASSERT_EQ(link(first.c_str(), more.c_str()), 0) << more;
        }
    }
}

// Shown and listed, at limits from a few descriptors more than the console
// and the standard streams take to thousands.
TEST(fault_bounds, many_large_files_end_alike_at_every_descriptor_limit)
{
    temp_dir dir;
    plant_large_files(dir);
    const run_options options = {.cwd = dir.at("files")};
    for (const std::vector<std::string>& args : {std::vector<std::string>{"frog", "*"}, {"-l", "frog", "*"}}) {
        const run_result unlimited = one_thread_run(args, options);
        EXPECT_EQ(unlimited.status, 0) << joined(args);
        EXPECT_EQ(unlimited.err, "") << joined(args);
        EXPECT_EQ(occurrences(unlimited.out, "\nn"), 400) << joined(args);
        EXPECT_EQ(occurrences(unlimited.console, "frog"), args[0] == "-l" ? 0 : 1200) << joined(args);
        for (long descriptors : {16, 24, 64, 256, 1024, 4096}) {
            if (descriptors > hard_descriptor_limit())
                continue;  // cannot be set here
            const bool normal = same_under_limit(args, options, under_ulimit("-n", descriptors), unlimited);
            // Sixteen are far more than one thread needs here.
            EXPECT_TRUE(normal) << descriptors << " descriptors" << joined(args);
        }
    }
}

// A tree 'levels' deep, each level holding a hit, a large file (one more
// name for it each level) and two directories beside the way down, each with
// a hit: one thread holds a descriptor for each level above it.
void plant_deep_tree(const temp_dir& dir, int levels)
{
    std::mt19937 random(20260119);
    dir.write("large", large_content(random, 4 * chunk_size + 1));
    std::string level = "deep";
    for (int i = 0; i < levels; ++i) {
        dir.write(level + "/pond", "a frog");
        dir.write(level + "/a/pond", "a frog");
        dir.write(level + "/b/pond", "a frog");
        const std::string large = dir.at(level + "/large");
        ASSERT_EQ(link(dir.at("large").c_str(), large.c_str()), 0) << large;
        level += "/d";
    }
}

// At the lowest descriptor limit at which one thread walks the whole tree,
// and a little above it, every thread count walks it too.
TEST(fault_bounds, a_deep_tree_ends_alike_at_the_descriptor_limit_one_thread_needs)
{
    const int levels = 300;
    temp_dir dir;
    plant_deep_tree(dir, levels);
    const run_options options = {.cwd = dir.at("deep")};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-d", "frog", "*"}, {"-d", "-l", "frog", "*"}}) {
        const run_result unlimited = one_thread_run(args, options);
        EXPECT_EQ(unlimited.status, 0) << joined(args);
        EXPECT_EQ(occurrences(unlimited.out, "/pond"), 3 * levels - 1) << joined(args);  // the top's own is "pond"
        const long lowest = lowest_limit(args, options, "-n", 4, levels + 64, 1, unlimited);
        ASSERT_GT(lowest, 0) << joined(args);
        for (long descriptors : {lowest, lowest + 8})
            EXPECT_TRUE(same_under_limit(args, options, under_ulimit("-n", descriptors), unlimited))
                << descriptors << " descriptors" << joined(args);
    }
}

// Levels of long names until the full path no longer fits: every thread
// count writes the hits above, then the walk's message, and ends with status 5.
TEST(fault_bounds, a_tree_deeper_than_the_longest_path_ends_alike_at_every_thread_count)
{
    temp_dir dir;
    dir.mkdir("deep");
    const std::string name(200, 'n');
    int at = open(dir.at("deep").c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < 25 && at >= 0; ++level) {
        int file = openat(at, "pond", O_CREAT | O_WRONLY, 0644);
        EXPECT_EQ(write(file, "a frog", 6), 6);
        close(file);
        EXPECT_EQ(mkdirat(at, name.c_str(), 0755), 0);
        int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(at);
        at = next;
    }
    ASSERT_GE(at, 0);
    close(at);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-d", "frog", "*"}, {"-d", "-l", "frog", "*"}}) {
        const run_result one = same_at_thread_counts(thread_counts, args, {.cwd = dir.at("deep")});
        EXPECT_EQ(one.status, 5) << joined(args);
        EXPECT_EQ(one.console.substr(one.console.size() - 28), "chdir(): File name too long\n") << joined(args);
    }
}

// A file of nothing but the target: every byte a hit, each a context line.
void plant_dense_hits(const temp_dir& dir, std::size_t size)
{
    dir.write("dense/a", std::string(size, 'a'));
}

// Its header on standard output, then a line break a hit.
std::string dense_headers(std::size_t size)
{
    return "\na" + std::string(size, '\n');
}

// Every thread count shows every hit of a file that is all hits, searched in
// chunks, as one thread does.
TEST(fault_bounds, dense_hits_are_shown_alike_at_every_thread_count)
{
    temp_dir dir;
    plant_dense_hits(dir, 4 * chunk_size + 1);
    const run_result one =
        same_at_thread_counts(thread_counts, {"a", "a"}, {.cwd = dir.at("dense"), .stderr_on_pty = false});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(difference(one.out, dense_headers(4 * chunk_size + 1)), "");
}

// 4 MiB above the lowest address-space limit at which one thread shows every
// hit of such a file, room enough for the workers' stacks and buffers but
// not for held output without a cap, every thread count shows them too.
// Without a terminal the console is standard error, read faster than a
// pseudo-terminal.
TEST(fault_bounds, dense_hits_end_alike_under_an_address_space_limit)
{
    if (built_with_sanitizer())
        GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
    temp_dir dir;
    const std::size_t size = 1 << 20;  // smaller files leave too little held for a fault to show
    plant_dense_hits(dir, size);
    const std::vector<std::string> args = {"a", "a"};
    const run_options options = {.cwd = dir.at("dense"), .stderr_on_pty = false};
    const run_result unlimited = one_thread_run(args, options);
    EXPECT_EQ(unlimited.status, 0);
    EXPECT_EQ(difference(unlimited.out, dense_headers(size)), "");
    const long lowest_kib = lowest_limit(args, options, "-v", 1024, 65536, 1024, unlimited);
    ASSERT_GT(lowest_kib, 0);
    const long kib = lowest_kib + 4096;
    EXPECT_TRUE(same_under_limit(args, options, under_ulimit("-v", kib), unlimited)) << kib << " KiB";
}

// 1 MiB above the lowest address-space limit at which one thread lists every
// name of a large directory, little room for what a listing holds, every
// thread count lists them too.
TEST(fault_bounds, a_large_directory_ends_alike_under_an_address_space_limit)
{
    if (built_with_sanitizer())
        GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
    temp_dir dir;
    dir.mkdir("many");
    const int entries = 50000;  // with fewer, what workers hold for each entry has too little weight
    for (int i = 0; i < entries; ++i) {
        const std::string name = dir.at("many/entry_" + std::to_string(100000 + i));
        int fd = open(name.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << name;
        if (i % 5000 == 4999) {
            EXPECT_EQ(write(fd, "frog", 4), 4);
        }
        close(fd);
    }
    const std::vector<std::string> args = {"-l", "frog", "*"};
    const run_options options = {.cwd = dir.at("many")};
    const run_result unlimited = one_thread_run(args, options);
    EXPECT_EQ(unlimited.status, 0);
    EXPECT_EQ(occurrences(unlimited.out, "\nentry_"), entries / 5000);
    const long lowest_kib = lowest_limit(args, options, "-v", 1024, 65536, 1024, unlimited);
    ASSERT_GT(lowest_kib, 0);
    const long kib = lowest_kib + 1024;
    EXPECT_TRUE(same_under_limit(args, options, under_ulimit("-v", kib), unlimited)) << kib << " KiB";
}

// A thread setting other than a decimal number from 1 to 256 gets one line on
// standard error, and the search is the one-thread search; one in range is
// taken without a word.
TEST(fault_bounds, a_thread_setting_out_of_range_is_reported_once)
{
    temp_dir dir;
    std::mt19937 random(20260120);
    dir.write("pond", "a frog");
    dir.write("large", large_content(random, 4 * chunk_size + 1));
    const std::vector<std::string> args = {"frog", "*"};
    const run_result one = one_thread_run(args, {.cwd = dir.path});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.err, "");
    EXPECT_EQ(occurrences(one.console, "frog"), 4);
    for (const std::string value : {"0", "-1", "abc", "", "4x", "0x10", "1e3", "4 ", " 4", "+3", "257"}) {
        run_result r = run_binary(args, {.cwd = dir.path, .prefix = threaded(value)});
        const std::string what = "TIRK_THREADS=\"" + value + "\"";
        EXPECT_EQ(r.status, one.status) << what;
        EXPECT_EQ(r.out, one.out) << what;
        // The message first, on the console's terminal, then the search's lines.
        ASSERT_GE(r.console.size(), one.console.size()) << what;
        EXPECT_EQ(r.console.substr(r.console.size() - one.console.size()), one.console) << what;
        const std::string told = r.console.substr(0, r.console.size() - one.console.size());
        // The default follows the processors: its number is this machine's.
        const std::string said = "tirk: TIRK_THREADS=" + value + " is not a number from 1 to 256; using the default, ";
        EXPECT_EQ(told.substr(0, said.size()), said) << what;
        EXPECT_TRUE(told.size() > said.size() + 9 && told.substr(told.size() - 9) == " threads\n" &&
                    std::isdigit(static_cast<unsigned char>(told[said.size()])))
            << what << ": " << told;
    }
    for (const std::string value : {"1", "2", "256"}) {
        run_result r = run_binary(args, {.cwd = dir.path, .prefix = threaded(value)});
        expect_as_one_thread(one, r, "TIRK_THREADS=" + value);
    }
}

}  // namespace
