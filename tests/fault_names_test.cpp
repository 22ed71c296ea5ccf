// Names that could act on a terminal: a line feed, a title-setting OSC, a
// colour CSI, the CSI as a C1 control, invalid UTF-8 and a leading "-".
// Redirected, every name is written as it stands; on a terminal, no control
// byte of a name reaches it, in headers and in messages alike.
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

std::string real_path(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// The length of the well-formed UTF-8 sequence at 'at' that encodes a
// character a terminal shows (not a C1 control), or 0.
std::size_t shown_sequence(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (n == 0 || at + n > text.size())
        return 0;
    unsigned long code = lead & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code < 0xA0)
        return 0;
    return n;
}

// A name as a terminal must receive it: each control character, and each byte
// that is no part of a well-formed character, as "?".
std::string on_terminal(const std::string& name)
{
    std::string shown;
    for (std::size_t at = 0; at < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[at]);
        if (c >= 32 && c < 127) {
            shown += name[at++];
        } else if (std::size_t n = c >= 0x80 ? shown_sequence(name, at) : 0) {
            shown += name.substr(at, n);
            at += n;
        } else {
            shown += '?';
            at += c == 0xC2 && at + 1 < name.size() && (name[at + 1] & 0xE0) == 0x80 ? 2 : 1;
        }
    }
    return shown;
}

const std::vector<std::string> crafted = {
    "new\nline",
    "\x1b]0;X\x07",
    "\x1b[31m",
    "\xC2\x9B" "2J",          // the CSI as a C1 control, in UTF-8
    "\x9B" "2J",              // the same control as a lone byte
    "bad\xFF\xFE" "utf8\xC3",  // invalid UTF-8, cut short at the end
    "\xC3\xA9tang",           // well-formed UTF-8 stays as it is
    "-dash",
};

std::string shown(const std::string& name, bool terminal) { return terminal ? on_terminal(name) : name; }

// Each name searched as a plain name, and once more as a name that is missing.
TEST(fault_names, plain_names_in_headers_and_messages)
{
    temp_dir dir;
    for (const std::string& name : crafted)
        dir.write(name, "a frog");
    const std::string line = context_line("a frog", 3);
    for (bool terminal : {false, true}) {
        for (const std::string& name : crafted) {
            const run_options options{.cwd = dir.path, .stdout_on_pty = terminal, .stderr_on_pty = terminal};
            run_result r = run_tirk({"--", "frog", name}, options);
            const std::string header = "\n" + shown(name, terminal) + "\n";
            EXPECT_EQ(r.status, 0) << on_terminal(name);
            EXPECT_EQ(terminal ? r.console : r.out, terminal ? header + line : header) << on_terminal(name);
            r = run_tirk({"--", "frog", "gone " + name}, options);
            const std::string missing = "\n\r File  " + shown("gone " + name, terminal) + " not found \n";
            EXPECT_EQ(r.status, 0) << on_terminal(name);
            EXPECT_EQ(terminal ? r.console : r.err, missing) << on_terminal(name);
        }
    }
}

// The read error's message: a crafted link to a file that opens but cannot be read.
TEST(fault_names, crafted_name_in_the_read_error_message)
{
    temp_dir dir;
    const std::string name = "\x1b]0;X\x07mem";
    ASSERT_EQ(symlink("/proc/self/mem", dir.at(name).c_str()), 0);
    for (bool terminal : {false, true}) {
        run_result r = run_tirk({"frog", name}, {.cwd = dir.path, .stdout_on_pty = terminal,
                                                 .stderr_on_pty = terminal});
        const std::string expected = "\n\r  error 5 reading " + shown(name, terminal) + " \n";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(terminal ? r.console : r.err, expected);
    }
}

// Names met by the walk, in directory prefixes, in the walk's own messages and
// in the filelist's.
TEST(fault_names, walk_and_filelist_names_in_headers_and_messages)
{
    SKIP_UNLESS_ROOT();
    temp_dir dir;
    std::string list;
    for (const std::string& name : crafted) {
        dir.write("walk/" + name, "a frog");
        list += name + "\n";
    }
    dir.write("walk/\x1b[2J/pond", "a frog");
    dir.write("walk/\x1b[5m" "shut/pond", "a frog");
    dir.write("walk/\x1b]2;Y\x07" "secret", "a frog");
    dir.write("crafted.list", list);
    chmod(dir.at("walk/\x1b[5mshut").c_str(), 0);
    chmod(dir.at("walk/\x1b]2;Y\x07secret").c_str(), 0);
    const std::string top = real_path(dir.at("walk"));
    const std::string secret = "\x1b]2;Y\x07secret";
    std::vector<std::string> files = crafted;  // in byte order, as the walk finds them
    std::sort(files.begin(), files.end());
    for (bool terminal : {false, true}) {
        const run_options options{.cwd = dir.at("walk"), .prefix = as_nobody,
                                  .stdout_on_pty = terminal, .stderr_on_pty = terminal};
        const std::string refused = "\n\r  error 13 opening " + shown(secret, terminal) + " \n";
        std::string out;
        std::string screen;
        for (const std::string& name : files) {
            if (name > secret && screen.find(refused) == std::string::npos)
                screen += refused;
            out += "\n" + shown(name, terminal);
            screen += "\n" + shown(name, terminal);
        }
        const std::string below = "\n" + shown(top + "/\x1b[2J/pond", terminal) + "\n cant change to " +
                                  shown(top + "/\x1b[5mshut", terminal) + " ";
        const std::string why = "chdir(): Permission denied\n";
        run_result r = run_tirk({"-l", "-d", "frog", "*"}, options);
        EXPECT_EQ(r.status, 5) << terminal;
        if (terminal) {
            EXPECT_EQ(r.console, screen + below + why);
        } else {
            EXPECT_EQ(r.out, out + below);
            EXPECT_EQ(r.err, refused + why);
        }
        // A filelist naming every crafted file (the line feed splits one name
        // in two, neither found), and a filelist that is missing.
        r = run_tirk({"-l", "frog", "@../crafted.list"}, options);
        const std::string split = "\n\r File  new not found \n\n\r File  line not found \n";
        std::string listed;
        for (const std::string& name : crafted)
            if (name.find('\n') == std::string::npos)
                listed += "\n" + shown(name, terminal);
        EXPECT_EQ(r.status, 0);
        if (terminal) {
            EXPECT_EQ(r.console, split + listed);
        } else {
            EXPECT_EQ(r.out, listed);
            EXPECT_EQ(r.err, split);
        }
        r = run_tirk({"frog", "@\x1b]0;X\x07.list"}, options);
        const std::string cannot = "\n error opening " + shown("\x1b]0;X\x07.list", terminal) + " errno 2 ";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(terminal ? r.console : r.out, cannot);
    }
}

}  // namespace
