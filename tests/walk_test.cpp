// Wildcard names and the directory walk: in this process for the walker's own
// promises, end to end for what a user sees and for the walk's fatal ends.
#include "harness.h"
#include "in_process.h"
#include "names/name_source.h"
#include "names/walk.h"
#include "run/settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string both_message = "\n file cannot be both wild and have a directory";

std::string current_directory()
{
    char path[PATH_MAX];
    return getcwd(path, sizeof path) != nullptr ? path : "";
}

// Runs a test inside a directory and brings the process back out of it.
struct inside {
    explicit inside(const std::string& path) : saved(current_directory())
    {
        if (chdir(path.c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << path;
    }
    ~inside()
    {
        if (chdir(saved.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << saved;
    }
    inside(const inside&) = delete;
    inside& operator=(const inside&) = delete;
    std::string saved;
};

// Files at several depths, hidden, read-only, linked and special entries, an
// empty directory and two link loops.
void make_tree(const temp_dir& dir)
{
    dir.write("notes.txt", "a frog\n");
    dir.write("B.txt", "frog");
    dir.write("top.c", "frog");
    dir.write("toad.txt", "a toad\n");
    dir.write(".hidden.txt", "frog");
    dir.write("readonly.txt", "frog");
    chmod(dir.at("readonly.txt").c_str(), 0444);
    dir.write("a/a.txt", "frog");
    dir.write("a/frog.c", "frog frog");
    dir.write("a/b/deep.txt", "frog");
    dir.write("m/m.txt", "frog");
    dir.write("m/.hidden/in_hidden_below.txt", "frog");
    dir.write(".hidden_dir/in_hidden.txt", "frog");
    dir.mkdir("empty");
    EXPECT_EQ(symlink("notes.txt", dir.at("link.txt").c_str()), 0);
    EXPECT_EQ(symlink("nowhere", dir.at("dangling.txt").c_str()), 0);
    EXPECT_EQ(symlink("/dev/zero", dir.at("endless.txt").c_str()), 0);  // would never end
    EXPECT_EQ(symlink("a", dir.at("linkdir").c_str()), 0);
    EXPECT_EQ(symlink(".", dir.at("loop").c_str()), 0);
    EXPECT_EQ(symlink("../..", dir.at("a/b/up").c_str()), 0);
    EXPECT_EQ(mkfifo(dir.at("fifo.txt").c_str(), 0644), 0);
    EXPECT_EQ(mkfifo(dir.at("a/fifo.c").c_str(), 0644), 0);
}

std::string headers(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += "\n" + name;
    return text;
}

// ---- in this process ---------------------------------------------------------

TEST(is_wild, table)
{
    struct row {
        const char* name;
        int wild;
        bool refused;  // the message about a directory part
    };
    const row rows[] = {
        {"*.txt", 1, false}, {"a?c", 1, false},       {"*", 1, false},
        {"*.*", 1, false},   {"plain.txt", 0, false}, {"", 0, false},
        {"src/*.c", 0, true}, {"/*", 0, true},         {"a?/b", 0, true},
        {"src/plain.c", 0, false}, {"back\\*", 1, false},
    };
    for (const row& r : rows) {
        capture captured;
        EXPECT_EQ(is_wild(r.name), r.wild) << r.name;
        EXPECT_EQ(captured.out(), r.refused ? both_message : "") << r.name;
    }
}

TEST(walk_directory, starts_and_ends_in_the_same_directory_twice_in_a_row)
{
    temp_dir dir;
    make_tree(dir);
    const std::string root = real_path(dir.path);
    prepare_search("frog", false, false);
    search_settings.recurse = true;
    inside in(dir.path);
    const std::string expected =
        headers({".hidden.txt", "B.txt", "link.txt", "notes.txt", "readonly.txt", "top.c",
                 root + "/a/a.txt", root + "/a/frog.c", root + "/a/b/deep.txt",
                 root + "/m/m.txt"});
    for (int run = 0; run < 2; ++run) {
        capture captured;
        EXPECT_EQ(walk_directory("*"), 1);
        EXPECT_EQ(current_directory(), root) << "run " << run;
        EXPECT_STREQ(dir_prefix, "") << "run " << run;
        EXPECT_EQ(captured.out(), expected) << "run " << run;
    }
}

// A name searched after a walk is labelled as if no walk had run.
TEST(walk_directory, gives_the_prefix_back_as_it_found_it)
{
    temp_dir dir;
    make_tree(dir);
    prepare_search("frog", false, false);
    search_settings.recurse = true;
    inside in(dir.path);
    capture captured;
    walk_directory("deep.txt*");
    search_name("notes.txt");
    search_name("a/b/deep.txt");
    const std::string root = real_path(dir.path);
    EXPECT_EQ(captured.out(), headers({root + "/a/b/deep.txt", "notes.txt", "a/b/deep.txt"}));
}

TEST(walk_directory, without_recursion_only_the_current_directory)
{
    temp_dir dir;
    make_tree(dir);
    prepare_search("frog", false, false);
    inside in(dir.path);
    capture captured;
    walk_directory("*.c");
    EXPECT_EQ(captured.out(), headers({"top.c"}));
}

// ---- end to end --------------------------------------------------------------

TEST(walk_e2e, every_sub_directory_depth_first_files_first_in_name_order)
{
    temp_dir dir;
    make_tree(dir);
    const std::string root = real_path(dir.path);
    run_result r = run_tirk({"-d", "-l", "frog", "*"}, {.cwd = dir.path, .timeout_ms = 10000});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, headers({".hidden.txt", "B.txt", "link.txt", "notes.txt", "readonly.txt",
                              "top.c", root + "/a/a.txt", root + "/a/frog.c",
                              root + "/a/b/deep.txt", root + "/m/m.txt"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.console, "");
}

TEST(walk_e2e, patterns_with_and_without_recursion)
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
        run_result r = run_tirk(c.args, {.cwd = dir.path, .timeout_ms = 10000});
        std::string shown = c.args[c.args.size() - 1];
        EXPECT_FALSE(r.timed_out) << shown;
        EXPECT_EQ(r.status, 0) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
    }
}

TEST(walk_e2e, a_wildcard_name_with_a_directory_is_refused_then_not_found)
{
    temp_dir dir;
    dir.write("src/main.c", "frog");
    run_result r = run_tirk({"frog", "src/*.c"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, both_message);
    EXPECT_EQ(r.err, "\n\r File  src/*.c not found \n");
}

// Runs tirk with standard output on a small pipe that is left full until
// on_full has run; returns the exit status, with everything written in out and err.
int run_with_full_pipe(const std::vector<std::string>& args, const std::string& cwd,
                       void (*on_full)(const std::string&), const std::string& context,
                       std::string& out, std::string& err)
{
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        return -1;
    int capacity = fcntl(out_pipe[1], F_SETPIPE_SZ, 4096);
    if (capacity <= 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        setsid();  // no console: with -l nothing would go there anyway
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        std::vector<char*> argv;
        std::string binary = TIRK_BINARY;
        argv.push_back(binary.data());
        std::vector<std::string> words = args;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    // The pipe stays full only while the child is blocked writing to it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int queued = 0;
    while ((ioctl(out_pipe[0], FIONREAD, &queued) != 0 || queued < capacity) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    on_full(context);
    char block[4096];
    for (ssize_t got; (got = read(out_pipe[0], block, sizeof block)) > 0;)
        out.append(block, static_cast<std::size_t>(got));
    for (ssize_t got; (got = read(err_pipe[0], block, sizeof block)) > 0;)
        err.append(block, static_cast<std::size_t>(got));
    close(out_pipe[0]);
    close(err_pipe[0]);
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

void move_start_away(const std::string& root)
{
    EXPECT_EQ(rename((root + "/start").c_str(), (root + "/moved").c_str()), 0);
}

// The start directory is moved away while the walk is below it, so the way
// back no longer exists.
TEST(walk_e2e, a_parent_that_cannot_be_returned_to_ends_with_status_6)
{
    temp_dir dir;
    const std::string root = real_path(dir.path);
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        std::string name = "f" + std::to_string(1000 + i);
        dir.write("start/a/" + name, "frog");
        expected += "\n" + root + "/start/a/" + name;
    }
    dir.write("start/z/after.txt", "frog");
    std::string out;
    std::string err;
    int status = run_with_full_pipe({"-d", "-l", "frog", "*"}, dir.at("start"), move_start_away,
                                    root, out, err);
    EXPECT_EQ(status, 6);
    EXPECT_EQ(out, expected + "\n cant change to " + root + "/start ");
    EXPECT_EQ(err, "chdir(): No such file or directory\n");
}

}  // namespace
