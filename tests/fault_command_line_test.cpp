// Malformed command lines: every one ends with status 0 (a search, perhaps of
// nothing) or 3 (the usage screen or a refused word), as the rules give, and
// never with anything else.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(fault_command_line, malformed_command_lines_end_with_0_or_3)
{
    temp_dir dir;
    dir.write("pond", "a frog");
    const std::string not_found_empty = "\n\r File   not found \n";
    const std::string long_target(256, 't');
    const std::string longest_target(255, 't');
    const std::string long_name(4096, 'n');
    const std::string longest_name(4095, 'n');
    struct row {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const row rows[] = {
        // Too few words, or a third file word.
        {{}, 3, "", ""},
        {{"frog"}, 3, "", ""},
        {{"-i"}, 3, "", ""},
        {{"--"}, 3, "", ""},
        {{""}, 3, "", ""},
        {{"frog", "pond", "pond"}, 3, "", ""},
        {{"-l", "a", "-i", "b", "-d", "c"}, 3, "", ""},
        {{"", "", ""}, 3, "", ""},
        // Words too long for their fields; the longest that fit are taken.
        {{long_target, "pond"}, 3, "", "tirk: the target is longer than 255 bytes\n"},
        {{"frog", long_name}, 3, "", "tirk: the file argument is longer than 4095 characters\n"},
        {{long_target, long_name}, 3, "", "tirk: the target is longer than 255 bytes\n"},
        {{"-l", longest_target, "pond"}, 0, "", ""},
        {{"frog", longest_name}, 0, "", "\n\r File  " + longest_name + " not found \n"},
        // Option words only: an empty target and an empty name.
        {{"-i", "-d"}, 0, "", not_found_empty},
        {{"-i", "-d", "-l"}, 0, "", not_found_empty},
        {{"-", "-"}, 0, "", not_found_empty},
        {{"-xyz", "-DIL"}, 0, "", not_found_empty},
        // "--" in every position.
        {{"--", "frog", "pond"}, 0, "\npond\n", ""},
        {{"frog", "--", "pond"}, 0, "\npond\n", ""},
        {{"frog", "pond", "--"}, 0, "\npond\n", ""},
        {{"--", "-l", "pond"}, 0, "", ""},
        {{"-l", "--", "frog", "pond"}, 0, "\npond", ""},
        {{"--", "--", "pond"}, 0, "", ""},
        {{"--", "--"}, 0, "", not_found_empty},
        {{"--", "frog", "pond", "--"}, 3, "", ""},
        {{"--", "--", "--", "--"}, 3, "", ""},
        {{"-i", "--"}, 0, "", not_found_empty},
        // Empty words are words: an empty target finds nothing, an empty name
        // is not found.
        {{"", "pond"}, 0, "", ""},
        {{"frog", ""}, 0, "", not_found_empty},
        {{"", ""}, 0, "", not_found_empty},
        {{"-l", "", "pond"}, 0, "", ""},
    };
    for (const row& c : rows) {
        std::string where = "tirk";
        for (const std::string& word : c.args)
            where += " '" + word.substr(0, 12) + (word.size() > 12 ? "...'" : "'");
        run_result r = run_binary(c.args, {.cwd = dir.path});
        EXPECT_FALSE(r.signalled) << where;
        EXPECT_FALSE(r.timed_out) << where;
        EXPECT_EQ(r.status, c.status) << where;
        EXPECT_EQ(r.out, c.out) << where;
        // The message comes first on the console's terminal, and nothing
        // after it is another (the usage screen or a context line may follow).
        EXPECT_EQ(r.console.substr(0, c.err.size()), c.err) << where;
        const std::string after = r.console.substr(c.err.size());
        EXPECT_TRUE(after.rfind("tirk:", 0) != 0 && after.rfind("\n\r", 0) != 0) << where;
    }
}

}  // namespace
