// Wildcard names and the directory walk, in this process: the walker's own
// promises (what a user sees of a walk is in fault_walk_test.cpp).
#include "in_process.h"
#include "names/name_source.h"
#include "names/walk.h"
#include "run/settings.h"
#include "walk_tree.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>

namespace {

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

}  // namespace
