// The tree the walk tests search, in this process and end to end, and what
// the walk writes about it.
#pragma once

#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

inline const std::string both_message = "\n file cannot be both wild and have a directory";

// Files at several depths, hidden, read-only, linked and special entries, an
// empty directory and two link loops.
inline void make_tree(const temp_dir& dir)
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

// The headers -l writes for the names, in order.
inline std::string headers(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += "\n" + name;
    return text;
}
