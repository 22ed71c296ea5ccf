// Names that could act on a terminal: a line feed, a title-setting OSC, a
// colour CSI, the CSI as a C1 control, every kind of malformed UTF-8 and a
// leading "-". Redirected, every name is written as it stands; on a terminal,
// no control byte of a name reaches it, in headers and in messages alike.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Crafted names and what a terminal must show of each: every control byte,
// every C1 control (one "?" for its two bytes) and every byte of anything
// that is not well-formed UTF-8 (RFC 3629) as "?"; well-formed characters as
// they stand.
struct crafted_name {
    std::string name;
    std::string on_terminal;
};

const std::vector<crafted_name> crafted = {
    {"new\nline", "new?line"},
    {"\x1b]0;X\x07", "?]0;X?"},            // sets the window title
    {"\x1b[31m", "?[31m"},                  // a colour CSI
    {"del\x7F", "del?"},
    {"\xC2\x9B" "2J", "?2J"},                // the CSI as a C1 control, in UTF-8
    {"\xC2\x80\xC2\x9F", "??"},             // the first and last C1 controls
    {"\x9B" "2J", "?2J"},                    // the same control as a lone byte
    {"bad\xFF\xFE" "utf8\xC3", "bad??utf8?"},
    {"\xC3\xA9tang", "\xC3\xA9tang"},         // well-formed UTF-8 stays as it is
    {"-dash", "-dash"},
    // Each class of lead byte, with continuation bytes after it.
    {"\x80\xBF" "A", "??A"},                 // continuation bytes alone
    {"\xC0\x9B" "A", "??A"},                 // 0xC0 and 0xC1 begin only overlong forms
    {"\xC1\xBF" "A", "??A"},
    {"\xC2\xA0" "A", "\xC2\xA0" "A"},         // U+00A0, the first after the C1 controls
    {"\xDF\xBF" "A", "\xDF\xBF" "A"},         // U+07FF
    {"\xE0\xA0\x80" "A", "\xE0\xA0\x80" "A"}, // U+0800
    {"\xE0\x9F\xBF" "A", "???A"},            // U+07FF in three bytes: overlong
    {"\xED\x9F\xBF" "A", "\xED\x9F\xBF" "A"}, // U+D7FF
    {"\xED\xA0\x80" "A", "???A"},            // U+D800, a surrogate
    {"\xED\xBF\xBF" "A", "???A"},            // U+DFFF, a surrogate
    {"\xEF\xBF\xBF" "A", "\xEF\xBF\xBF" "A"}, // U+FFFF
    {"\xF0\x90\x80\x80" "A", "\xF0\x90\x80\x80" "A"},  // U+10000
    {"\xF0\x8F\xBF\xBF" "A", "????A"},       // U+FFFF in four bytes: overlong
    {"\xF4\x8F\xBF\xBF" "A", "\xF4\x8F\xBF\xBF" "A"},  // U+10FFFF, the last
    {"\xF4\x90\x80\x80" "A", "????A"},       // U+110000
    {"\xF5\x80\x80\x80" "A", "????A"},
    {"\xF8\x88\x80\x80\x80" "A", "?????A"},
    {"\xFF\x9B\x9B" "A", "???A"},            // 0x9B would pass as CSI
    // Sequences cut short, in the middle and at the end of a name.
    {"\xE2\x82" "A", "??A"},
    {"\xF0\x9F\x90" "A", "???A"},
    {"\xE2\x82\xC3\xA9", "??\xC3\xA9"},
    {"end\xC3", "end?"},
    {"end\xE2\x82", "end??"},
    {"end\xF0\x9F\x90", "end???"},
};

const std::string& shown(const crafted_name& c, bool terminal) { return terminal ? c.on_terminal : c.name; }

// A message's own carriage return reaches a terminal only.
std::string message_start(bool terminal) { return terminal ? "\n\r" : "\n"; }

// Each name searched as a plain name, and once more as a name that is missing.
TEST(fault_names, plain_names_in_headers_and_messages)
{
    temp_dir dir;
    for (const crafted_name& c : crafted)
        dir.write(c.name, "a frog");
    const std::string line = a_frog_line;
    for (bool terminal : {false, true}) {
        for (const crafted_name& c : crafted) {
            const run_options options{.cwd = dir.path, .stdout_on_pty = terminal, .stderr_on_pty = terminal};
            run_result r = run_binary({"--", "frog", c.name}, options);
            const std::string header = "\n" + shown(c, terminal) + "\n";
            EXPECT_EQ(r.status, 0) << c.on_terminal;
            EXPECT_EQ(terminal ? r.console : r.out, terminal ? header + line : header) << c.on_terminal;
            r = run_binary({"--", "frog", "gone " + c.name}, options);
            const std::string missing = message_start(terminal) + " File  gone " + shown(c, terminal) + " not found \n";
            EXPECT_EQ(r.status, 0) << c.on_terminal;
            EXPECT_EQ(terminal ? r.console : r.err, missing) << c.on_terminal;
        }
    }
}

// The read error's message: a crafted link to a file that opens but cannot be read.
TEST(fault_names, crafted_name_in_the_read_error_message)
{
    temp_dir dir;
    const crafted_name mem = {"\x1b]0;X\x07mem", "?]0;X?mem"};
    ASSERT_EQ(symlink("/proc/self/mem", dir.at(mem.name).c_str()), 0);
    for (bool terminal : {false, true}) {
        run_result r = run_binary({"frog", mem.name}, {.cwd = dir.path, .stdout_on_pty = terminal,
                                                     .stderr_on_pty = terminal});
        const std::string expected = message_start(terminal) + "  error 5 reading " + shown(mem, terminal) + " \n";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(terminal ? r.console : r.err, expected);
    }
}

// Names met by the walk, in directory prefixes, in the walk's own messages and
// in the filelist's.
TEST(fault_names, walk_and_filelist_names_in_headers_and_messages)
{
    SKIP_UNLESS_ROOT();
    const crafted_name cleared = {"\x1b[2J", "?[2J"};
    const crafted_name shut = {"\x1b[5mshut", "?[5mshut"};
    const crafted_name secret = {"\x1b]2;Y\x07secret", "?]2;Y?secret"};
    const crafted_name missing_list = {"\x1b]0;X\x07.list", "?]0;X?.list"};
    temp_dir dir;
    std::string list;
    for (const crafted_name& c : crafted) {
        dir.write("walk/" + c.name, "a frog");
        list += c.name + "\n";
    }
    dir.write("walk/" + cleared.name + "/pond", "a frog");
    dir.write("walk/" + shut.name + "/pond", "a frog");
    dir.write("walk/" + secret.name, "a frog");
    dir.write("crafted.list", list);
    chmod(dir.at("walk/" + shut.name).c_str(), 0);
    chmod(dir.at("walk/" + secret.name).c_str(), 0);
    const std::string top = real_path(dir.at("walk"));
    std::vector<crafted_name> files = crafted;  // in byte order, as the walk finds them
    std::sort(files.begin(), files.end(),
              [](const crafted_name& a, const crafted_name& b) { return a.name < b.name; });
    for (bool terminal : {false, true}) {
        const run_options options{.cwd = dir.at("walk"), .prefix = as_nobody,
                                  .stdout_on_pty = terminal, .stderr_on_pty = terminal};
        const std::string refused = message_start(terminal) + "  error 13 opening " + shown(secret, terminal) + " \n";
        std::string out;
        std::string screen;
        for (const crafted_name& c : files) {
            if (c.name > secret.name && screen.find(refused) == std::string::npos)
                screen += refused;
            out += "\n" + shown(c, terminal);
            screen += "\n" + shown(c, terminal);
        }
        const std::string below = "\n" + top + "/" + shown(cleared, terminal) + "/pond\n cant change to " +
                                  top + "/" + shown(shut, terminal) + " ";
        const std::string why = "chdir(): Permission denied\n";
        run_result r = run_binary({"-l", "-d", "frog", "*"}, options);
        EXPECT_EQ(r.status, 5) << terminal;
        if (terminal) {
            EXPECT_EQ(r.console, screen + below + why);
        } else {
            EXPECT_EQ(r.out, out + below);
            EXPECT_EQ(r.err, refused + why);
        }
        // A filelist naming every crafted file (the line feed splits one name
        // in two, neither found), and a filelist that is missing.
        r = run_binary({"-l", "frog", "@../crafted.list"}, options);
        const std::string split = message_start(terminal) + " File  new not found \n" + message_start(terminal) +
                                  " File  line not found \n";
        std::string listed;
        for (const crafted_name& c : crafted)
            if (c.name.find('\n') == std::string::npos)
                listed += "\n" + shown(c, terminal);
        EXPECT_EQ(r.status, 0);
        if (terminal) {
            EXPECT_EQ(r.console, split + listed);
        } else {
            EXPECT_EQ(r.out, listed);
            EXPECT_EQ(r.err, split);
        }
        r = run_binary({"frog", "@" + missing_list.name}, options);
        const std::string cannot = "\n error opening " + shown(missing_list, terminal) + " errno 2 ";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(terminal ? r.console : r.out, cannot);
    }
}

}  // namespace
