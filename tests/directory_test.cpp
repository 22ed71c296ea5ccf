// The directory services: the wildcard rule, find-first / find-next over the
// current directory, and the current directory itself.
#include "harness.h"
#include "platform/directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(wildcard_match, table)
{
    struct row {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const row rows[] = {
        {"*", "anything", true},
        {"*", ".hidden", true},
        {"*.*", "no_dot", true},  // the every-name convention
        {"*.*", ".hidden", true},
        {"*.*", "a.b", true},
        {"*.txt", "pond.txt", true},
        {"*.txt", ".txt", true},
        {"*.txt", "pond.txt.bak", false},
        {"*.bak", "pond.txt.bak", true},
        {"*.txt.*", "pond.txt.bak", true},
        {"*.*.*", "a.b", false},
        {"*.*.*", "a.b.c", true},
        {"*.", "a.", true},
        {"*.", "a", false},
        {"*.TXT", "pond.txt", false},  // case counts
        {"*.txt", "POND.TXT", false},
        {"P*", "pond", false},
        {"?", "a", true},
        {"?", "", false},
        {"?", "ab", false},
        {"??", "\xC3\xA9", true},  // one two-byte character is two bytes
        {"?", "\xC3\xA9", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a*c", "ac", true},
        {"a*c", "abcbc", true},
        {"a*c", "abcb", false},
        {"*a*b*", "xaxxbx", true},
        {"*a*b*", "xbxxax", false},
        {"**", "", true},
        {"*?", "", false},
        {"*?*", "x", true},
        {"", "", true},
        {"", "a", false},
        {"abc", "abc", true},
        {"abc", "abcd", false},
        {"\xFF*", "\xFFz", true},
    };
    for (const row& r : rows)
        EXPECT_EQ(wildcard_match(r.pattern, r.name), r.matches)
            << "pattern '" << r.pattern << "' name '" << r.name << "'";
}

// Runs a test inside a directory and brings the process back out of it.
struct inside {
    explicit inside(const std::string& path)
    {
        if (getcwd(saved, sizeof saved) == nullptr || chdir(path.c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << path;
    }
    ~inside()
    {
        if (chdir(saved) != 0)
            ADD_FAILURE() << "cannot return to " << saved;
    }
    inside(const inside&) = delete;
    inside& operator=(const inside&) = delete;
    char saved[PATH_MAX];
};

struct found_entry {
    std::string name;
    int attribute;
    bool operator==(const found_entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const found_entry& e)
{
    return out << "{" << e.name << ", 0x" << std::hex << e.attribute << std::dec << "}";
}

std::vector<found_entry> find_all(const char* pattern, unsigned char mask)
{
    std::vector<found_entry> all;
    find_record record;
    if (!find_first(pattern, mask, record))
        return all;
    do
        all.push_back({record.name, record.attribute});
    while (find_next(record));
    return all;
}

// Regular, hidden, read-only, linked and special entries side by side.
void make_mixed_directory(const temp_dir& dir)
{
    dir.write("b.txt", "x");
    dir.write("B.txt", "x");
    dir.write("a.c", "x");
    dir.write(".hidden.txt", "x");
    dir.write("readonly.txt", "x");
    chmod(dir.at("readonly.txt").c_str(), 0444);
    dir.write("\xE2\x82\xAC.txt", "x");  // bytes above 127 sort last
    dir.mkdir("sub");
    dir.mkdir("sub.txt");
    dir.mkdir(".hidden_dir");
    EXPECT_EQ(symlink("b.txt", dir.at("link_to_file.txt").c_str()), 0);
    EXPECT_EQ(symlink("sub", dir.at("link_to_dir").c_str()), 0);
    EXPECT_EQ(symlink(".", dir.at("loop").c_str()), 0);
    EXPECT_EQ(symlink("nowhere", dir.at("dangling.txt").c_str()), 0);
    EXPECT_EQ(symlink("/dev/zero", dir.at("endless.txt").c_str()), 0);
    EXPECT_EQ(symlink("fifo.txt", dir.at("link_to_fifo.txt").c_str()), 0);
    EXPECT_EQ(mkfifo(dir.at("fifo.txt").c_str(), 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string sock_path = dir.at("socket.txt");
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, sock_path.c_str());
    EXPECT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(sock);
    // A device node needs the right to make one; without it the FIFO and
    // the socket stand for the special files.
    mknod(dir.at("device.txt").c_str(), S_IFCHR | 0666, makedev(1, 3));
}

TEST(find_first, file_mask_finds_regular_files_and_links_to_them_in_byte_order)
{
    temp_dir dir;
    make_mixed_directory(dir);
    inside in(dir.path);
    const std::vector<found_entry> expected = {
        {".hidden.txt", attribute_hidden},
        {"B.txt", 0},
        {"a.c", 0},
        {"b.txt", 0},
        {"link_to_file.txt", 0},
        {"readonly.txt", 0},
        {"\xE2\x82\xAC.txt", 0},
    };
    EXPECT_EQ(find_all("*", mask_files), expected);
    EXPECT_EQ(find_all("*.*", mask_files), expected);
    std::vector<found_entry> only_txt;
    for (const found_entry& e : expected)
        if (e.name != "a.c")
            only_txt.push_back(e);
    EXPECT_EQ(find_all("*.txt", mask_files), only_txt);
    EXPECT_EQ(find_all("?.txt", mask_files),
              (std::vector<found_entry>{{"B.txt", 0}, {"b.txt", 0}}));
}

TEST(find_first, directory_mask_adds_directories_but_no_hidden_ones_and_no_links)
{
    temp_dir dir;
    make_mixed_directory(dir);
    inside in(dir.path);
    const std::vector<found_entry> expected = {
        {".hidden.txt", attribute_hidden},
        {"B.txt", 0},
        {"a.c", 0},
        {"b.txt", 0},
        {"link_to_file.txt", 0},
        {"readonly.txt", 0},
        {"sub", attribute_directory},
        {"sub.txt", attribute_directory},
        {"\xE2\x82\xAC.txt", 0},
    };
    EXPECT_EQ(find_all("*.*", mask_directories), expected);
}

TEST(find_first, nothing_found_leaves_errno_zero_and_the_record_empty)
{
    temp_dir dir;
    dir.write("a.txt", "x");
    inside in(dir.path);
    find_record record;
    errno = EINVAL;
    EXPECT_FALSE(find_first("*.c", mask_files, record));
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(record.entries, nullptr);
    EXPECT_EQ(record.order, nullptr);
    EXPECT_EQ(record.name, nullptr);
    EXPECT_FALSE(find_first("*", mask_files, record) && find_next(record));
}

TEST(find_first, a_saved_record_keeps_its_place_across_another_search)
{
    temp_dir dir;
    for (const char* name : {"1", "2", "3", "4"})
        dir.write(name, "x");
    dir.write("sub/inner", "x");
    inside in(dir.path);
    find_record level;
    ASSERT_TRUE(find_first("*", mask_files, level));
    ASSERT_TRUE(find_next(level));
    EXPECT_STREQ(level.name, "2");
    find_record saved = level;
    level = find_record{};
    ASSERT_EQ(chdir("sub"), 0);
    EXPECT_EQ(find_all("*", mask_files), (std::vector<found_entry>{{"inner", 0}}));
    ASSERT_EQ(chdir(".."), 0);
    level = saved;
    std::vector<std::string> rest;
    while (find_next(level))
        rest.push_back(level.name);
    EXPECT_EQ(rest, (std::vector<std::string>{"3", "4"}));
    EXPECT_EQ(level.entries, nullptr);
}

TEST(find_first, closing_early_frees_the_entries)
{
    temp_dir dir;
    dir.write("a", "x");
    dir.write("b", "x");
    inside in(dir.path);
    find_record record;
    ASSERT_TRUE(find_first("*", mask_files, record));
    find_close(record);
    EXPECT_EQ(record.entries, nullptr);
    EXPECT_FALSE(find_next(record));
}

// Far more entries than one block of raw records holds, each found once and in order.
TEST(find_first, a_directory_of_100000_entries)
{
    temp_dir dir;
    const int total = 100000;
    std::vector<std::string> names;
    for (int i = 0; i < total; ++i) {
        // Scrambled so that the order read from disk is not already sorted.
        unsigned scrambled = static_cast<unsigned>(i) * 2654435761u;
        names.push_back("entry_" + std::to_string(scrambled) + "_" + std::to_string(i));
        int fd = open(dir.at(names.back()).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    std::sort(names.begin(), names.end());
    inside in(dir.path);
    find_record record;
    ASSERT_TRUE(find_first("*", mask_files, record));
    std::size_t index = 0;
    bool in_order = true;
    do
        in_order = in_order && index < names.size() && names[index++] == record.name;
    while (find_next(record));
    EXPECT_TRUE(in_order);
    EXPECT_EQ(index, names.size());
}

TEST(current_directory, round_trip_and_a_buffer_too_small)
{
    temp_dir dir;
    dir.mkdir("sub");
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.path.c_str(), real), nullptr);
    inside in(dir.path);
    char path[PATH_MAX];
    ASSERT_TRUE(get_current_directory(path, sizeof path));
    EXPECT_STREQ(path, real);
    ASSERT_TRUE(change_directory("sub"));
    ASSERT_TRUE(get_current_directory(path, sizeof path));
    EXPECT_EQ(std::string(path), std::string(real) + "/sub");
    EXPECT_FALSE(get_current_directory(path, 4));
    EXPECT_EQ(errno, ERANGE);
    errno = 0;
    EXPECT_FALSE(change_directory("no_such_directory"));
    EXPECT_EQ(errno, ENOENT);
    ASSERT_TRUE(change_directory(real));
}

}  // namespace
