// The walk against a tree that changes under it, each race made exact by a
// preloaded hook that changes the tree when a given name is opened: a
// directory swapped for a link, the start replaced by one, files swapped for
// a FIFO or a device, a parent that can no longer be entered; and the walk's
// other ways of being stopped: a list that grows with the run's own output,
// a file that blocks on read.
#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Words that run the binary with the hook armed: when a path ending in name
// is first opened, command runs. One thread, so the race is exact.
std::vector<std::string> hooked(const std::string& name, const std::string& command,
                                const std::string& threads = "1",
                                const std::string& library = TIRK_OPEN_HOOK)
{
    return {"env",
            "LD_PRELOAD=" + library,
            "ASAN_OPTIONS=verify_asan_link_order=0",
            "TIRK_HOOK_NAME=" + name,
            "TIRK_HOOK_COMMAND=" + command,
            "TIRK_THREADS=" + threads};
}

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// tree/ holding a/a.txt and b/b.txt, and outside/secret.txt beside it; b is
// swapped for a link to outside as soon as a.txt is opened. Returns the
// walk's run in tree/.
run_result walk_while_b_is_swapped(const temp_dir& dir, const std::string& threads)
{
    dir.write("tree/a/a.txt", "a frog");
    dir.write("tree/b/b.txt", "a frog");
    dir.write("outside/secret.txt", "a frog");
    const std::string tree = real_path(dir.at("tree"));
    const std::string swap = "cd '" + tree + "' && mv b b.orig && ln -s ../outside b";
    return run_binary({"-d", "-l", "frog", "*"}, {.cwd = tree, .prefix = hooked("a.txt", swap, threads)});
}

TEST(fault_races, a_directory_swapped_for_a_link_after_the_listing_is_passed_over)
{
    temp_dir dir;
    run_result r = walk_while_b_is_swapped(dir, "1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n" + real_path(dir.at("tree")) + "/a/a.txt");
    EXPECT_EQ(r.err, "");
    // On several threads the swap runs beside the walk: b may be listed
    // before it, passed over as a link after it, or found missing in
    // between (the move and the link are two steps), where the walk cannot
    // change to b and ends. Whichever, the walk never leaves the tree.
    for (int run = 0; run < 20; ++run) {
        temp_dir again;
        run_result p = walk_while_b_is_swapped(again, "4");
        const std::string tree = real_path(again.at("tree"));
        const std::string a = "\n" + tree + "/a/a.txt";
        const bool listed_or_passed_over =
            p.status == 0 && p.err.empty() && (p.out == a || p.out == a + "\n" + tree + "/b/b.txt");
        const bool found_missing = p.status == 5 && p.out == a + "\n cant change to " + tree + "/b " &&
                                   p.err == "chdir(): No such file or directory\n";
        EXPECT_TRUE(listed_or_passed_over || found_missing)
            << "status " << p.status << ", standard output " << p.out << ", standard error " << p.err;
        EXPECT_EQ(p.out.find("secret"), std::string::npos) << p.out;
    }
}

// The start directory is renamed and a link put in its place while the walk
// is below it: the walk comes back to the directory it left, not to the link.
TEST(fault_races, a_start_replaced_by_a_link_is_not_returned_to)
{
    temp_dir dir;
    dir.write("start/a/a.txt", "a frog");
    dir.write("start/z/z.txt", "a frog");
    dir.write("decoy/z/secret.txt", "a frog");
    const std::string root = real_path(dir.path);
    const std::string swap = "cd '" + root + "' && mv start moved && ln -s decoy start";
    run_result r = run_binary({"-d", "-l", "frog", "*"},
                            {.cwd = dir.at("start"), .prefix = hooked("a.txt", swap)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n" + root + "/start/a/a.txt\n" + root + "/start/z/z.txt");
    EXPECT_EQ(r.err, "");
}

// Files swapped after the listing for a FIFO and for a link to a device that
// never ends are closed unread; the walk ends and searches the rest.
TEST(fault_races, files_swapped_for_a_fifo_or_a_device_are_closed_unread)
{
    for (const std::string threads : {"1", "4"}) {
        temp_dir dir;
        dir.write("a.txt", "a frog");
        dir.write("b.txt", "a toad");
        dir.write("c.txt", "a toad");
        dir.write("d.txt", "a frog");
        const std::string swap = "rm b.txt c.txt && mkfifo b.txt && ln -s /dev/zero c.txt";
        run_result r = run_binary({"-l", "frog", "*"},
                                {.cwd = dir.path, .prefix = hooked("a.txt", swap, threads), .timeout_ms = 10000});
        EXPECT_FALSE(r.timed_out) << threads;
        EXPECT_EQ(r.status, 0) << threads;
        EXPECT_EQ(r.out, "\na.txt\nd.txt") << threads;
        EXPECT_EQ(r.err, "") << threads;
    }
}

// The parent loses its search right while the walk is below it: going back
// fails, and the walk ends there with status 6.
TEST(fault_races, a_parent_that_cannot_be_entered_again_ends_with_status_6)
{
    SKIP_UNLESS_ROOT();
    temp_dir dir;
    dir.write("start/a/a.txt", "a frog");
    dir.write("start/z/z.txt", "a frog");
    const std::string root = real_path(dir.path);
    ASSERT_EQ(system(("chown -R 65534:65534 '" + root + "/start'").c_str()), 0);
    const std::string shut = "chmod 0 '" + root + "/start'";
    // Loaded by nobody: a copy where anyone may read it, whoever owns the build.
    const std::string library = root + "/open_hook.so";
    ASSERT_EQ(system(("cp '" TIRK_OPEN_HOOK "' '" + library + "' && chmod 755 '" + library + "'").c_str()), 0);
    run_result r = run_binary({"-d", "-l", "frog", "*"},
                              {.cwd = dir.at("start"),
                               .prefix = joined(hooked("a.txt", shut, "1", library), as_nobody)});
    chmod(dir.at("start").c_str(), 0755);
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.out, "\n" + root + "/start/a/a.txt\n cant change to " + root + "/start ");
    EXPECT_EQ(r.console, "chdir(): Permission denied\n");
}

// At a low descriptor limit the walk holds few of its levels open and opens
// the others again on the way back, by name from the nearest one held: a
// level swapped meanwhile for a link to outside, or for another directory,
// is not the one it left, and the walk ends there with status 6, never
// reading outside the tree nor the directory put in its place.
TEST(fault_races, a_level_opened_again_on_the_way_back_must_be_the_one_left)
{
    struct row {
        std::string swap;
        std::string error;
    };
    const row rows[] = {
        {"mv d d.orig && ln -s ../../outside d", "chdir(): Not a directory\n"},
        {"mv d d.orig && mkdir d && mkdir d/side && echo frog > d/side/secret.txt", "chdir(): No such file or directory\n"},
    };
    for (const row& c : rows) {
        temp_dir dir;
        std::string level = "tree";
        for (int depth = 0; depth < 12; ++depth) {
            dir.write(level + "/a.txt", "a frog");
            level += "/d";
        }
        dir.write(level + "/z.txt", "a frog");
        dir.write("outside/side/secret.txt", "a frog");
        const std::string tree = real_path(dir.at("tree"));
        const std::string swap = "cd '" + tree + "/d' && " + c.swap;
        run_result r = run_binary({"-d", "-l", "frog", "*"},
                                  {.cwd = tree, .prefix = joined({"prlimit", "--nofile=12:12"}, hooked("z.txt", swap))});
        EXPECT_EQ(r.status, 6) << c.swap;
        EXPECT_NE(r.out.find(level.substr(4) + "/z.txt\n cant change to " + tree + "/d/d "), std::string::npos)
            << c.swap << ": " << r.out;
        EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
        EXPECT_TRUE(r.console.ends_with(c.error)) << c.swap << ": " << r.console;
    }
}

// A run whose output is appended to its own list reads the list as it was
// when it was opened, and ends.
TEST(fault_races, a_list_that_receives_the_runs_own_output_ends)
{
    temp_dir dir;
    dir.write("pond.txt", "a frog");
    // Long enough that output reaches the list while it is still being read.
    std::string list;
    std::string appended;
    for (int i = 0; i < 2000; ++i) {
        list += "pond.txt\n";
        appended += "\npond.txt";
    }
    dir.write("lst", list);
    run_result r = run_binary({"-l", "frog", "@lst"},
                            {.cwd = dir.path, .prefix = through_shell("exec \"$0\" \"$@\" >> lst"),
                             .timeout_ms = 10000});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    int fd = open(dir.at("lst").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(file_bytes(fd), list + appended);
    close(fd);
}

// The kernel's message buffer is a regular file whose read waits for the next
// message: a walk reports it as a read error instead of waiting for ever.
TEST(fault_races, a_regular_file_that_would_block_is_a_read_error_in_a_walk)
{
    int kmsg = open("/proc/kmsg", O_RDONLY | O_NONBLOCK);
    if (kmsg < 0)
        GTEST_SKIP() << "/proc/kmsg cannot be read here";
    // Emptied first, so that the walk's read finds nothing waiting.
    char block[8192];
    while (read(kmsg, block, sizeof block) > 0) {
    }
    const bool empty = errno == EAGAIN;
    close(kmsg);
    if (!empty)
        GTEST_SKIP() << "/proc/kmsg cannot be emptied here";
    run_result r = run_binary({"-l", "x", "kms?"}, {.cwd = "/proc", .timeout_ms = 10000});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.console, "\n\r  error 11 reading kmsg \n");
}

}  // namespace
