// Wildcard names and the directory walk: in this process for the walker's own
// promises, end to end for what a user sees and for the walk's fatal ends.
#include "harness.h"
#include "in_process.h"
#include "names/walk.h"
#include "names/name_source.h"
#include "run/settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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

const std::vector<std::string> nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                         "--clear-groups"};

const std::string both_message = "\n file cannot be both wild and have a directory";

std::string real_path(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    std::string text = resolved != nullptr ? resolved : path;
    std::free(resolved);
    return text;
}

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

TEST(walk_e2e, a_sub_directory_that_cannot_be_entered_ends_with_status_5)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run as another user";
    temp_dir dir;
    dir.write("top.txt", "frog");
    dir.write("a/x.txt", "frog");
    dir.write("b/locked.txt", "frog");
    dir.write("c/y.txt", "frog");
    chmod(dir.at("b").c_str(), 0700);
    const std::string root = real_path(dir.path);
    run_result r = run_tirk({"-d", "-l", "frog", "*.txt"}, {.cwd = dir.path, .prefix = nobody});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, headers({"top.txt", root + "/a/x.txt"}) + "\n cant change to " + root + "/b ");
    EXPECT_EQ(r.err, "chdir(): Permission denied\n");
}

TEST(walk_e2e, a_directory_that_can_be_entered_but_not_read_is_passed_over)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run as another user";
    temp_dir dir;
    dir.write("a/x.txt", "frog");
    dir.write("b/hidden_by_mode.txt", "frog");
    dir.write("c/y.txt", "frog");
    chmod(dir.at("b").c_str(), 0711);
    const std::string root = real_path(dir.path);
    run_result r = run_tirk({"-d", "-l", "frog", "*.txt"}, {.cwd = dir.path, .prefix = nobody});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, headers({root + "/a/x.txt", root + "/c/y.txt"}));
    EXPECT_EQ(r.err, "");
}

// Builds a chain of directories whose full path passes the longest path, with
// a file at the top and, when asked, at every level; returns the levels' names.
std::vector<std::string> make_deep_chain(const std::string& top, int levels,
                                         std::size_t name_length, bool files)
{
    std::vector<std::string> names;
    int at = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < levels && at >= 0; ++level) {
        names.push_back(std::string(name_length, static_cast<char>('a' + level % 26)));
        if (level == 0 || files) {
            int file = openat(at, "f.txt", O_CREAT | O_WRONLY, 0644);
            EXPECT_EQ(write(file, "frog", 4), 4);
            close(file);
        }
        EXPECT_EQ(mkdirat(at, names.back().c_str(), 0755), 0);
        int next = openat(at, names.back().c_str(), O_RDONLY | O_DIRECTORY);
        close(at);
        at = next;
    }
    EXPECT_GE(at, 0);
    close(at);
    return names;
}

// Removes a tree of any depth by stepping into it: neither its full path nor
// one descriptor per level is ever needed.
void remove_tree(const char* name)
{
    struct stat st;
    if (lstat(name, &st) != 0 || !S_ISDIR(st.st_mode) || chdir(name) != 0) {
        unlink(name);
        return;
    }
    std::vector<std::string> entries;
    DIR* stream = opendir(".");
    while (dirent* entry = stream != nullptr ? readdir(stream) : nullptr)
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            entries.push_back(entry->d_name);
    if (stream != nullptr)
        closedir(stream);
    for (const std::string& entry : entries)
        remove_tree(entry.c_str());
    EXPECT_EQ(chdir(".."), 0);
    rmdir(name);
}

// What the walk over such a chain prints: the headers of the levels whose
// path fits, then the message about the first that does not.
std::string deep_chain_output(const std::string& top, const std::vector<std::string>& names,
                              bool files)
{
    std::string expected = "\nf.txt";
    std::string path = top;
    for (const std::string& name : names) {
        if (path.size() + 1 + name.size() > 4095)
            return expected + "\n cant change to " + path + "/" + name + " ";
        path += "/" + name;
        if (files)
            expected += "\n" + path + "/f.txt";
    }
    return expected;
}

TEST(walk_e2e, a_directory_whose_full_path_does_not_fit_ends_with_status_5)
{
    struct row {
        int levels;
        std::size_t name_length;
        bool files;
    };
    // Long names at every level; then one-byte names, as many levels as a path can hold.
    for (const row& c : {row{25, 200, true}, row{2100, 1, false}}) {
        temp_dir dir;
        dir.mkdir("deep");
        const std::string top = real_path(dir.at("deep"));
        std::vector<std::string> names = make_deep_chain(top, c.levels, c.name_length, c.files);
        run_result r = run_tirk({"-d", "-l", "frog", "*"}, {.cwd = top});
        EXPECT_EQ(r.status, 5) << c.name_length;
        EXPECT_EQ(r.out, deep_chain_output(top, names, c.files)) << c.name_length;
        EXPECT_EQ(r.err, "chdir(): File name too long\n") << c.name_length;
        inside in(dir.path);
        remove_tree("deep");
    }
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
