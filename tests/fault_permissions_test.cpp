// Permissions, as an ordinary user: an unreadable file or list is reported and
// the next name still searched; a directory that cannot be entered ends the
// walk with the walk's message and status, one that can be entered but not
// read is passed over; a current directory that cannot be read finds nothing,
// one that has been removed is reported by a walk, and either way the run ends
// normally. Running as nobody needs root; as anyone else these are skipped.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace {

const std::string pond_line = a_frog_line;

TEST(fault_permissions, unreadable_file_is_reported_and_the_next_name_still_searched)
{
    SKIP_UNLESS_ROOT();
    temp_dir dir;
    dir.write("a_secret", "a frog");
    dir.write("b_pond", "a frog");
    dir.write("list", "a_secret\nb_pond\n");
    chmod(dir.at("a_secret").c_str(), 0);
    struct row {
        const char* file_argument;
        std::string out;
        std::string console;
    };
    const row rows[] = {
        {"a_secret", "", ""},
        {"*_*", "\nb_pond\n", next_row + pond_line},
        {"@list", "\nb_pond\n", next_row + pond_line},
    };
    for (const row& c : rows) {
        run_result r = run_binary({"frog", c.file_argument}, {.cwd = dir.path, .prefix = as_nobody});
        EXPECT_EQ(r.status, 0) << c.file_argument;
        EXPECT_EQ(r.out, c.out) << c.file_argument;
        EXPECT_EQ(r.err, "") << c.file_argument;
        EXPECT_EQ(r.console, "\n\r  error 13 opening a_secret \n" + c.console) << c.file_argument;
    }
}

TEST(fault_permissions, unreadable_list_is_reported_and_nothing_searched)
{
    SKIP_UNLESS_ROOT();
    temp_dir dir;
    dir.write("pond", "a frog");
    dir.write("locked", "pond\n");
    chmod(dir.at("locked").c_str(), 0);
    run_result r = run_binary({"frog", "@locked"}, {.cwd = dir.path, .prefix = as_nobody});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n error opening locked errno 13 ");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.console, "");
}

// The files of the start directory come first, then the sub-directories in
// order, so the walk has searched the top and a before it meets b.
TEST(fault_permissions, directory_that_cannot_be_entered_ends_the_walk_with_status_5)
{
    SKIP_UNLESS_ROOT();
    temp_dir dir;
    dir.write("top", "a frog");
    dir.write("a/pond", "a frog");
    dir.write("b/pond", "a frog");
    dir.write("c/pond", "a frog");
    chmod(dir.at("b").c_str(), 0);
    const std::string top = real_path(dir.path);
    run_result r = run_binary({"frog", "*", "-d"}, {.cwd = dir.path, .prefix = as_nobody});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "\ntop\n\n" + top + "/a/pond\n" + "\n cant change to " + top + "/b ");
    // The hits written before the walk ended, then why it ended.
    EXPECT_EQ(r.console, next_row + pond_line + next_row + pond_line + "chdir(): Permission denied\n");
}

TEST(fault_permissions, directory_that_can_be_entered_but_not_read_is_reported_and_passed_over)
{
    SKIP_UNLESS_ROOT();
    temp_dir dir;
    dir.write("a/pond", "a frog");
    dir.write("b/pond", "a frog");
    dir.write("c/pond", "a frog");
    chmod(dir.at("b").c_str(), 0311);
    const std::string top = real_path(dir.path);
    run_result r = run_binary({"-l", "-d", "frog", "*"}, {.cwd = dir.path, .prefix = as_nobody});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n" + top + "/a/pond" + "\n" + top + "/c/pond");
    EXPECT_EQ(r.console, "\n\r  error 13 reading " + top + "/b \n");
}

TEST(fault_permissions, current_directory_unreadable_or_removed)
{
    SKIP_UNLESS_ROOT();
    temp_dir dir;
    dir.write("shut/pond", "a frog");
    dir.write("blind/pond", "a frog");
    dir.write("gone/pond", "a frog");
    chmod(dir.at("shut").c_str(), 0);       // neither read nor search
    chmod(dir.at("blind").c_str(), 0311);   // search only
    std::string remove_it = "cd gone && rm pond && rmdir ../gone && exec";
    for (const std::string& word : as_nobody)
        remove_it += " " + word;
    remove_it += " \"$0\" \"$@\"";
    const std::string not_found = "\n\r File  pond not found \n";
    const std::string gone = "\n\r  error 2 reading . \n";
    const std::string unreadable = "\n\r  error 13 reading . \n";  // a walk says why it found nothing
    struct row {
        std::string where;
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const row rows[] = {
        {"shut", {"-l", "frog", "pond"}, "", not_found},
        {"shut", {"-l", "frog", "*"}, "", unreadable},
        {"shut", {"-l", "-d", "frog", "*"}, "", unreadable},
        {"blind", {"-l", "frog", "pond"}, "\npond", ""},
        {"blind", {"-l", "frog", "*"}, "", unreadable},
        {"blind", {"-l", "-d", "frog", "*"}, "", unreadable},
        {"gone", {"-l", "frog", "pond"}, "", not_found},
        {"gone", {"-l", "frog", "*"}, "", gone},
        {"gone", {"-l", "-d", "frog", "*"}, "", gone},
    };
    for (const row& c : rows) {
        if (c.where == "gone")
            dir.write("gone/pond", "a frog");
        run_result r = c.where == "gone"
                           ? run_binary(c.args, {.cwd = dir.path, .prefix = through_shell(remove_it)})
                           : run_binary(c.args, {.cwd = dir.at(c.where), .prefix = as_nobody});
        const std::string what = c.where + " " + c.args[c.args.size() - 1];
        EXPECT_FALSE(r.signalled) << what;
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.console, c.err) << what;
    }
}

}  // namespace
