// The walk as a user sees it: the order it searches in, the patterns, and its
// hazards: links that lead back up or in circles, links to nothing or to
// devices, FIFOs and sockets; a tree deeper than the longest path; a start
// directory moved away; a directory of 100,000 entries in bounded memory. The
// walk ends, searches every regular file once and opens nothing else.
#include "harness.h"
#include "run/settings.h"
#include "walk_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void make_socket(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

void make_link(const std::string& target, const std::string& path)
{
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

// The names opened in the watched directories while the watch was on.
struct open_watch {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    void watch(const std::string& dir) { inotify_add_watch(fd, dir.c_str(), IN_OPEN); }
    std::set<std::string> opened()
    {
        std::set<std::string> names;
        alignas(inotify_event) char events[65536];
        for (ssize_t got; (got = read(fd, events, sizeof events)) > 0;) {
            for (char* at = events; at < events + got;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                if (event->len > 0)
                    names.insert(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }
    ~open_watch() { close(fd); }
};

TEST(fault_walk, links_fifos_sockets_and_devices_are_neither_followed_nor_opened)
{
    temp_dir dir;
    dir.write("a.txt", "a frog");
    dir.write("x/x.txt", "a frog");
    dir.write("y/y.txt", "a frog");
    make_link(".", dir.at("dot"));
    make_link("..", dir.at("dotdot"));
    make_link("../y", dir.at("x/to_y"));
    make_link("../x", dir.at("y/to_x"));
    make_link("self", dir.at("self"));
    make_link("nowhere", dir.at("dangling"));
    make_link("/dev/zero", dir.at("zero"));
    ASSERT_EQ(mkfifo(dir.at("fifo").c_str(), 0644), 0);
    make_socket(dir.at("sock"));
    const std::string top = real_path(dir.path);
    const std::string line = a_frog_line;
    struct row {
        std::vector<std::string> args;
        std::string out;
        std::string console;
    };
    const row rows[] = {
        {{"-d", "frog", "*"}, "\na.txt\n\n" + top + "/x/x.txt\n\n" + top + "/y/y.txt\n",
         next_row + line + next_row + line + next_row + line},
        {{"-d", "-l", "frog", "*.*"}, "\na.txt\n" + top + "/x/x.txt\n" + top + "/y/y.txt", ""},
        {{"-l", "frog", "*"}, "\na.txt", ""},
        {{"-l", "-d", "frog", "????"}, "", ""},  // only the hazards' names
    };
    for (const row& c : rows) {
        open_watch watch;
        for (const char* sub : {"", "/x", "/y"})
            watch.watch(dir.path + sub);
        run_result r = run_binary(c.args, {.cwd = dir.path, .timeout_ms = 10000});
        const std::string& pattern = c.args.back();
        EXPECT_FALSE(r.timed_out) << pattern;
        EXPECT_EQ(r.status, 0) << pattern;
        EXPECT_EQ(r.out, c.out) << pattern;
        EXPECT_EQ(r.err, "") << pattern;
        EXPECT_EQ(r.console, c.console) << pattern;
        const std::set<std::string> opened = watch.opened();
        if (!c.out.empty()) {
            EXPECT_EQ(opened.count("a.txt"), 1u) << pattern;  // the watch sees opens
        }
        for (const std::string& name : opened)
            EXPECT_TRUE(name == "a.txt" || name == "x.txt" || name == "y.txt" || name == "x" || name == "y")
                << pattern << " opened " << name;
    }
}

// No descriptor left to read the directory with (the standard streams hold
// the only ones; standard input closed, so the loader has one to load with
// until the placeholder takes it): the walk says so instead of finding
// nothing without a word.
TEST(fault_walk, directory_that_cannot_be_read_is_reported)
{
    if (built_with_sanitizer())
        GTEST_SKIP() << "a sanitizer's runtime needs a descriptor of its own as the binary starts";
    temp_dir dir;
    dir.write("pond", "a frog");
    dir.write("sub/pond", "a frog");
    const std::vector<std::string> last_descriptor = through_shell("exec 0<&-; ulimit -n 3; exec \"$0\" \"$@\"");
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    const row rows[] = {
        {{"-l", "frog", "*"}, "\n\r  error 24 reading . \n"},
        {{"-l", "-d", "frog", "*"}, "\n\r  error 24 reading . \n"},
        {{"-l", "frog", "pond"}, "\n\r  error 24 opening pond \n"},
    };
    for (const row& c : rows) {
        run_result r = run_binary(c.args, {.cwd = dir.path, .prefix = last_descriptor});
        EXPECT_EQ(r.status, 0) << c.args.back();
        EXPECT_EQ(r.out, "") << c.args.back();
        EXPECT_EQ(r.console, c.err) << c.args.back();
    }
}

TEST(fault_walk, every_sub_directory_depth_first_files_first_in_name_order)
{
    temp_dir dir;
    make_tree(dir);
    const std::string root = real_path(dir.path);
    run_result r = run_binary({"-d", "-l", "frog", "*"}, {.cwd = dir.path, .timeout_ms = 10000});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, headers({".hidden.txt", "B.txt", "link.txt", "notes.txt", "readonly.txt",
                              "top.c", root + "/a/a.txt", root + "/a/frog.c",
                              root + "/a/b/deep.txt", root + "/m/m.txt"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.console, "");
}

TEST(fault_walk, patterns_with_and_without_recursion)
{
    temp_dir dir;
    make_tree(dir);
    const std::string root = real_path(dir.path);
    struct row {
        std::vector<std::string> args;
        std::string out;
        std::string err = "";
    };
    const row rows[] = {
        {{"-l", "frog", "*"},
         headers({".hidden.txt", "B.txt", "link.txt", "notes.txt", "readonly.txt", "top.c"})},
        {{"-l", "frog", "*.txt"},
         headers({".hidden.txt", "B.txt", "link.txt", "notes.txt", "readonly.txt"})},
        {{"-l", "-d", "frog", "*.c"}, headers({"top.c", root + "/a/frog.c"})},
        {{"-l", "-d", "frog", "?.txt"}, headers({"B.txt", root + "/a/a.txt", root + "/m/m.txt"})},
        {{"-l", "-d", "frog", "*.TXT"}, ""},
        {{"-d", "frog", "*.c"}, "\ntop.c\n\n" + root + "/a/frog.c\n\n"},  // two hits
        // A plain name is never walked, whatever the options.
        {{"-l", "-d", "frog", "deep.txt"}, "", "\n\r File  deep.txt not found \n"},
        {{"-l", "-d", "frog", "a/b/deep.txt"}, headers({"a/b/deep.txt"})},
    };
    for (const row& c : rows) {
        run_result r = run_binary(c.args, {.cwd = dir.path, .timeout_ms = 10000});
        std::string shown = c.args[c.args.size() - 1];
        EXPECT_FALSE(r.timed_out) << shown;
        EXPECT_EQ(r.status, 0) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        // The message alone on the terminal; without one, only context lines.
        if (!c.err.empty())
            EXPECT_EQ(r.console, c.err) << shown;
        else
            EXPECT_EQ(occurrences(r.console, "\n\r"), 0) << shown;
    }
}

TEST(fault_walk, a_wildcard_name_with_a_directory_is_refused_then_not_found)
{
    temp_dir dir;
    dir.write("src/main.c", "frog");
    run_result r = run_binary({"frog", "src/*.c"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, both_message);
    EXPECT_EQ(r.console, "\n\r File  src/*.c not found \n");
}

// Builds a chain of directories below top, each level named by name_length
// copies of one letter, with a pond at the top and, when asked, at every
// level; returns the levels' names.
std::vector<std::string> make_deep_chain(const std::string& top, int levels,
                                         std::size_t name_length, bool files)
{
    std::vector<std::string> names;
    int at = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < levels && at >= 0; ++level) {
        if (level == 0 || files) {
            int file = openat(at, "pond", O_CREAT | O_WRONLY, 0644);
            EXPECT_EQ(write(file, "a frog", 6), 6);
            close(file);
        }
        names.push_back(std::string(name_length, static_cast<char>('a' + level % 26)));
        EXPECT_EQ(mkdirat(at, names.back().c_str(), 0755), 0);
        int next = openat(at, names.back().c_str(), O_RDONLY | O_DIRECTORY);
        close(at);
        at = next;
    }
    EXPECT_GE(at, 0);
    close(at);
    return names;
}

// Levels until the full path no longer fits: the hits above that level are
// all written, then the walk's message about the first level that does not.
TEST(fault_walk, tree_deeper_than_the_longest_path_ends_with_status_5_after_its_hits)
{
    struct row {
        int levels;
        std::size_t name_length;
        bool files;
    };
    // Long names with a hit at every level; one-byte names, as many levels as
    // a path can hold.
    for (const row& c : {row{25, 200, true}, row{2100, 1, false}}) {
        temp_dir dir;
        dir.mkdir("deep");
        const std::string top = real_path(dir.at("deep"));
        const std::vector<std::string> names = make_deep_chain(top, c.levels, c.name_length, c.files);
        const std::string line = a_frog_line;
        std::string expected_out = "\npond\n";
        std::string expected_console = next_row + line;
        std::string path = top;
        bool too_long = false;
        for (const std::string& name : names) {
            if (path.size() + 1 + name.size() > max_path_chars) {
                expected_out += "\n cant change to " + path + "/" + name + " ";
                too_long = true;
                break;
            }
            path += "/" + name;
            if (c.files) {
                expected_out += "\n" + path + "/pond\n";
                expected_console += next_row + line;
            }
        }
        ASSERT_TRUE(too_long) << c.name_length;
        // A 256 KiB stack is enough at any depth: the walk keeps its way
        // down on the heap.
        const std::vector<std::string> small_stack = through_shell("ulimit -s 256; exec \"$0\" \"$@\"");
        run_result r = run_binary({"-d", "frog", "*"}, {.cwd = top, .prefix = small_stack, .timeout_ms = 30000});
        EXPECT_FALSE(r.signalled) << r.signal;
        EXPECT_EQ(r.status, 5) << c.name_length;
        EXPECT_EQ(r.out, expected_out) << c.name_length;
        EXPECT_EQ(r.console, expected_console + "chdir(): File name too long\n") << c.name_length;
    }
}

// Every entry of a big directory is looked at, within a fixed address space.
TEST(fault_walk, directory_of_100000_entries_in_bounded_memory)
{
    temp_dir dir;
    dir.mkdir("many");
    const std::string many = dir.at("many");
    std::string expected;
    std::set<std::string> hits;
    for (int i = 0; i < 100000; ++i) {
        const std::string name = "entry_" + std::to_string(100000 + i);
        int fd = open((many + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        if (i % 5000 == 4999) {
            ASSERT_EQ(write(fd, "frog", 4), 4);
            expected += "\n" + name;
        }
        close(fd);
    }
    std::vector<std::string> prefix;
    if (!built_with_sanitizer())
        prefix = through_shell("ulimit -v 32768; exec \"$0\" \"$@\"");
    run_result r = run_binary({"-l", "frog", "*"}, {.cwd = many, .prefix = prefix, .timeout_ms = 60000});
    EXPECT_FALSE(r.signalled) << r.signal;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

}  // namespace
