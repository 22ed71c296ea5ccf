// The directory services: the wildcard rule, listing a directory held open,
// holding and entering directories, the open limit and the current directory.
#include "harness.h"
#include "platform/directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The star must be tried at more than one place: "a*c" matches "abcbc" only when it takes "bcb",
// not when it stops at the first c. "*.*" is a special case that asks for no dot, while "*.*.*" is
// taken literally and needs two, so "a.b" fails it.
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
    // The old directory is read before the move, and the move is not tried when that fails. A
    // failure is recorded without ending the test, as a constructor cannot make the test return.
    explicit inside(const std::string& path)
    {
        if (getcwd(saved, sizeof saved) == nullptr || chdir(path.c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << path;
    }
    // An object declared after a temp_dir is destroyed before it, so the process has left the
    // directory by the time the temp_dir goes.
    ~inside()
    {
        if (chdir(saved) != 0)
            ADD_FAILURE() << "cannot return to " << saved;
    }
    inside(const inside&) = delete;
    inside& operator=(const inside&) = delete;
    // An absolute path, so the way back does not depend on where the test has moved to meanwhile.
    char saved[PATH_MAX];
};

using names = std::vector<std::string>;

// Keeps the record's own order, which the tests check, and copies each name, so the result
// outlives the find_close that follows in list_held.
names names_of(const find_record& record)
{
    names all;
    for (std::size_t i = 0; i < record.count; ++i)
        all.push_back(found_name(record, i));
    return all;
}

// One listing of a directory held open: the error and both lists of names.
struct listed {
    // Neither success nor an errno value until a listing has filled it in.
    int error = -1;
    names files;
    names directories;
    // The vectors compare element by element, so the right names in the wrong order count as
    // different.
    bool operator==(const listed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const names& all)
{
    out << "{";
    for (const std::string& name : all)
        out << " " << name;
    return out << " }";
}

// gtest finds this through the argument's namespace and uses it in failure messages, for example
// "error 0 files { a.txt } directories { sub }".
std::ostream& operator<<(std::ostream& out, const listed& l)
{
    return out << "error " << l.error << " files " << l.files << " directories " << l.directories;
}

// The descriptor stays the caller's to close. Without with_directories the call gets a null
// pointer and the directories list comes back empty. Both records are closed whatever the listing
// returned, after their names were copied.
listed list_held(int dir_fd, const char* pattern, bool with_directories = true)
{
    find_record files;
    find_record directories;
    listed l;
    l.error = list_directory(dir_fd, pattern, files, with_directories ? &directories : nullptr);
    l.files = names_of(files);
    l.directories = names_of(directories);
    find_close(files);
    find_close(directories);
    return l;
}

// Lists the directory at path through a descriptor of its own (one is
// listed once).
listed list_path(const std::string& path, const char* pattern, bool with_directories = true)
{
    // A path that cannot be opened is not reported here: the listing of descriptor -1 then gives
    // EBADF, which no expected result of this function's callers contains.
    int fd = open_directory_at(AT_FDCWD, path.c_str());
    listed l = list_held(fd, pattern, with_directories);
    close(fd);
    return l;
}

// A descriptor that closes itself.
struct held {
    explicit held(int fd) : fd(fd) {}
    // A negative descriptor, from an open that failed, is left alone, so errno still holds the
    // reason.
    ~held()
    {
        if (fd >= 0)
            close(fd);
    }
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // in between.
    held(const held&) = delete;
    held& operator=(const held&) = delete;
    int fd;
};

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
    // A link to the directory that holds it: anything that followed it as a subdirectory would
    // descend without end.
    EXPECT_EQ(symlink(".", dir.at("loop").c_str()), 0);
    EXPECT_EQ(symlink("nowhere", dir.at("dangling.txt").c_str()), 0);
    EXPECT_EQ(symlink("/dev/zero", dir.at("endless.txt").c_str()), 0);
    // The link is made before its target exists, which symlink allows; the FIFO comes on the next
    // line.
    EXPECT_EQ(symlink("fifo.txt", dir.at("link_to_fifo.txt").c_str()), 0);
    EXPECT_EQ(mkfifo(dir.at("fifo.txt").c_str(), 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string sock_path = dir.at("socket.txt");
    // The strict comparison leaves room for the terminating null that strcpy adds. A fatal
    // assertion returns from this function only, not from the test that called it.
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, sock_path.c_str());
    EXPECT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // It was bind that made the file, and closing the socket does not remove it, so the directory
    // keeps its socket entry.
    close(sock);
    // A device node needs the right to make one; without it the FIFO and
    // the socket stand for the special files.
    mknod(dir.at("device.txt").c_str(), S_IFCHR | 0666, makedev(1, 3));
}

// Byte order: '.' (2E), then 'B' (42), then the lower-case letters, then E2. Comparing signed
// characters would put the last name first, and a comparison that ignores case would move "B.txt".
const names mixed_files = {
    ".hidden.txt", "B.txt", "a.c", "b.txt", "link_to_file.txt", "readonly.txt", "\xE2\x82\xAC.txt",
};
// ".hidden_dir", "link_to_dir" and "loop" are left out on purpose: a hidden directory and two
// links to directories.
const names mixed_directories = {"sub", "sub.txt"};

TEST(list_directory, files_are_regular_files_and_links_to_them_in_byte_order)
{
    temp_dir dir;
    make_mixed_directory(dir);
    struct row {
        const char* pattern;
        names files;
    };
    // "?.txt" finds just two names because the question mark stands for one byte, and the name
    // that starts with E2 has three before its dot.
    const row rows[] = {
        {"*", mixed_files},
        {"*.*", mixed_files},
        {"*.txt", {".hidden.txt", "B.txt", "b.txt", "link_to_file.txt", "readonly.txt",
                   "\xE2\x82\xAC.txt"}},
        {"?.txt", {"B.txt", "b.txt"}},
        {"link*", {"link_to_file.txt"}},  // a link to a file, never one to a directory or a FIFO
        {"sub*", {}},                     // directories are never files
        {"*.h", {}},
    };
    for (const row& r : rows)
        EXPECT_EQ(list_path(dir.path, r.pattern, false), (listed{0, r.files, {}})) << r.pattern;
}

// The pattern selects files alone: "*.c" and even "nothing" still bring back both subdirectories.
TEST(list_directory, directories_are_neither_hidden_nor_links_whatever_the_pattern)
{
    temp_dir dir;
    make_mixed_directory(dir);
    EXPECT_EQ(list_path(dir.path, "*.*"), (listed{0, mixed_files, mixed_directories}));
    EXPECT_EQ(list_path(dir.path, "*.c"), (listed{0, {"a.c"}, mixed_directories}));
    EXPECT_EQ(list_path(dir.path, "nothing"), (listed{0, {}, mixed_directories}));
}

TEST(list_directory, nothing_found_leaves_both_records_empty)
{
    temp_dir dir;
    dir.write("a.txt", "x");
    dir.mkdir(".hidden");
    held d(open_directory_at(AT_FDCWD, dir.path.c_str()));
    ASSERT_GE(d.fd, 0);
    find_record files;
    find_record directories;
    EXPECT_EQ(list_directory(d.fd, "*.c", files, &directories), 0);
    EXPECT_EQ(files.count, 0u);
    EXPECT_EQ(files.entries, nullptr);
    EXPECT_EQ(files.order, nullptr);
    EXPECT_EQ(directories.count, 0u);
    EXPECT_EQ(directories.entries, nullptr);
    // A new descriptor, because the first has already been read to its end. The files record is
    // used again as the empty listing left it, with no find_close in between.
    held again(open_directory_at(AT_FDCWD, dir.path.c_str()));
    ASSERT_EQ(list_directory(again.fd, "*", files, nullptr), 0);
    EXPECT_EQ(files.count, 1u);
    // Closing also resets the record, so it reads as empty afterwards.
    find_close(files);
    EXPECT_EQ(files.count, 0u);
    EXPECT_EQ(files.entries, nullptr);
}

// What each kind of descriptor lists. One held for finding only has no right
// to read the directory through it: the listing opens the directory again.
TEST(list_directory, by_the_descriptor_it_is_given)
{
    temp_dir dir;
    dir.write("d/a.txt", "x");
    dir.mkdir("d/sub");
    dir.write("file", "x");
    dir.mkdir("gone");
    const listed d_listed = {0, {"a.txt"}, {"sub"}};
    // Opened before the rmdir, so the descriptor still refers to a directory that no longer has a
    // name.
    int gone = open_directory_at(AT_FDCWD, dir.at("gone").c_str());
    ASSERT_EQ(rmdir(dir.at("gone").c_str()), 0);
    struct row {
        const char* what;
        int fd;
        listed expected;
    };
    // The descriptors are opened while the table is built, and the loop closes each one after its
    // single listing.
    const row rows[] = {
        {"held open", open_directory_at(AT_FDCWD, dir.at("d").c_str()), d_listed},
        {"held for finding only (EBADF, then listed again)",
         open(dir.at("d").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), d_listed},
        {"removed since it was held", gone, {ENOENT, {}, {}}},
        {"a file open for reading", open(dir.at("file").c_str(), O_RDONLY | O_CLOEXEC),
         {ENOTDIR, {}, {}}},
        {"a file held for finding only", open(dir.at("file").c_str(), O_PATH | O_CLOEXEC),
         {ENOTDIR, {}, {}}},
        {"no descriptor", -1, {EBADF, {}, {}}},
    };
    for (const row& r : rows) {
        EXPECT_EQ(list_held(r.fd, "*"), r.expected) << r.what;
        if (r.fd >= 0)
            close(r.fd);
    }
}

// Far more entries than one block of raw records holds, each found once and in order.
TEST(list_directory, a_directory_of_100000_entries)
{
    temp_dir dir;
    const int total = 100000;
    names all;
    for (int i = 0; i < total; ++i) {
        // Scrambled so that the order read from disk is not already sorted.
        unsigned scrambled = static_cast<unsigned>(i) * 2654435761u;
        // The product wraps at 32 bits: 1 gives entry_2654435761_1 and 2 gives entry_1013904226_2,
        // which sorts first. The index at the end keeps every name unique whatever the product.
        all.push_back("entry_" + std::to_string(scrambled) + "_" + std::to_string(i));
        int fd = open(dir.at(all.back()).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // std::string compares its characters as unsigned bytes, the same order the listing must give.
    std::sort(all.begin(), all.end());
    listed l = list_path(dir.path, "*");
    EXPECT_EQ(l.error, 0);
    EXPECT_EQ(l.files.size(), all.size());
    // Compared as a plain truth value, so a failure does not print the names; the size check
    // before it shows how far off the count is.
    EXPECT_TRUE(l.files == all);
}

TEST(open_directory_at, holds_a_directory_and_never_a_link)
{
    temp_dir dir;
    make_mixed_directory(dir);
    dir.write("sub/inner.txt", "x");
    // A link to itself. Only the last part of a path is refused as a link; here the link is in the
    // middle, so it is followed and ends in ELOOP.
    EXPECT_EQ(symlink("circle", dir.at("circle").c_str()), 0);
    held d(open_directory_at(AT_FDCWD, dir.path.c_str()));
    ASSERT_GE(d.fd, 0);
    struct row {
        int dir_fd;
        const char* name;
        int error;  // 0: held
    };
    const row rows[] = {
        {d.fd, "sub", 0},
        {d.fd, ".hidden_dir", 0},
        {d.fd, "no_such_directory", ENOENT},
        {d.fd, "b.txt", ENOTDIR},
        {d.fd, "fifo.txt", ENOTDIR},  // refused without waiting for a writer
        {d.fd, "link_to_dir", ENOTDIR},  // a link, even to a directory
        {d.fd, "loop", ENOTDIR},
        {d.fd, "link_to_file.txt", ENOTDIR},
        {d.fd, "dangling.txt", ENOTDIR},
        {d.fd, "circle/sub", ELOOP},  // through links that lead round in a circle
        {-1, "sub", EBADF},
    };
    for (const row& r : rows) {
        // Cleared so that an error left by the row before cannot pass for this row's.
        errno = 0;
        held sub(open_directory_at(r.dir_fd, r.name));
        EXPECT_EQ(sub.fd >= 0 ? 0 : errno, r.error) << r.name;
    }
    held sub(open_directory_at(d.fd, "sub"));
    EXPECT_EQ(list_held(sub.fd, "*"), (listed{0, {"inner.txt"}, {}}));
}

// Runs fn in a child process as user nobody when the tests run as root
// (otherwise as this user, whom a directory's mode stops just the same) and
// gives back the numbers it returned.
std::vector<int> in_child_without_privilege(const std::function<std::vector<int>()>& fn)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return {};
    pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        // Groups go first and the user last: once the user is given up, the process no longer has
        // the right to change its groups.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(1);
        // Assertions that fail in the child are not seen by the parent's gtest, so fn reports
        // through numbers.
        std::vector<int> got = fn();
        ssize_t ignored = write(pipe_fds[1], got.data(), got.size() * sizeof(int));
        (void)ignored;
        // Ends without the exit handlers and stream flushing that belong to the parent's copy of
        // the test program.
        _exit(0);
    }
    // The parent's write end must be closed before the loop, or the read would never see the end
    // of the pipe and would wait for ever.
    close(pipe_fds[1]);
    std::vector<int> got;
    int number;
    while (read(pipe_fds[0], &number, sizeof number) == static_cast<ssize_t>(sizeof number))
        got.push_back(number);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child that could not drop its rights exits with 1 and sends nothing, so the caller gets an
    // empty list besides this failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not run";
    return got;
}

// Call it directly after the call being judged, with nothing between that could change errno.
int error_of(bool done)
{
    return done ? 0 : errno;
}

// Holding needs no right to read or enter a directory; listing needs the
// right to read it, entering the right to search it.
TEST(open_directory_at, a_directory_that_may_not_be_read_or_entered_is_still_held)
{
    temp_dir dir;
    dir.write("search_only/inner/a.txt", "x");
    dir.mkdir("closed");
    // Write and search for the owner, search alone for others: whichever of them the child is, it
    // may enter the directory but not read it.
    chmod(dir.at("search_only").c_str(), 0311);
    chmod(dir.at("closed").c_str(), 0);
    held d(open_directory_at(AT_FDCWD, dir.path.c_str()));
    ASSERT_GE(d.fd, 0);
    // The child inherits d.fd through the fork, and its changes of directory do not move the
    // test's own process.
    std::vector<int> got = in_child_without_privilege([&] {
        std::vector<int> errors;
        int search_only = open_directory_at(d.fd, "search_only");
        errors.push_back(error_of(search_only >= 0));
        errors.push_back(list_held(search_only, "*").error);
        int inner = open_directory_at(search_only, "inner");
        errors.push_back(error_of(inner >= 0));
        listed inner_listed = list_held(inner, "*");
        errors.push_back(inner_listed == listed{0, {"a.txt"}, {}} ? 0 : -1);
        errors.push_back(error_of(change_directory_to(search_only)));
        int closed = open_directory_at(d.fd, "closed");
        errors.push_back(error_of(closed >= 0));
        errors.push_back(list_held(closed, "*").error);
        errors.push_back(error_of(change_directory_to(closed)));
        return errors;
    });
    EXPECT_EQ(got, (std::vector<int>{0, EACCES, 0, 0, 0, 0, EACCES, EACCES}))
        << "held, listed, inner held, inner listed, entered; closed held, listed, entered";
}

TEST(current_directory, held_entered_and_its_path_read)
{
    temp_dir dir;
    dir.mkdir("sub");
    // The path is resolved first, since the system reports the current directory without links and
    // the temporary path may go through one.
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.path.c_str(), real), nullptr);
    inside in(dir.path);
    held start(open_current_directory());
    ASSERT_GE(start.fd, 0);
    EXPECT_EQ(list_held(start.fd, "*"), (listed{0, {}, {"sub"}}));
    char path[PATH_MAX];
    ASSERT_TRUE(get_current_directory(path, sizeof path));
    EXPECT_STREQ(path, real);
    held sub(open_directory_at(start.fd, "sub"));
    ASSERT_TRUE(change_directory_to(sub.fd));
    ASSERT_TRUE(get_current_directory(path, sizeof path));
    EXPECT_EQ(std::string(path), std::string(real) + "/sub");
    // Four bytes cannot hold the path and its null: it ends in "/sub", which is four characters
    // already.
    EXPECT_FALSE(get_current_directory(path, 4));
    EXPECT_EQ(errno, ERANGE);
    errno = 0;
    EXPECT_FALSE(change_directory_to(-1));
    EXPECT_EQ(errno, EBADF);
    ASSERT_TRUE(change_directory_to(start.fd));
    ASSERT_TRUE(get_current_directory(path, sizeof path));
    EXPECT_STREQ(path, real);
}

TEST(open_limit, raised_to_the_hard_limit)
{
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    raise_open_limit();
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    if (before.rlim_max != RLIM_INFINITY) {
        EXPECT_EQ(after.rlim_cur, before.rlim_max);
    }
    // An unlimited or very large soft limit is reported as 1073741824, so it fits an int; a limit
    // of 4096 is reported as it is.
    EXPECT_EQ(static_cast<rlim_t>(open_limit()), std::min<rlim_t>(after.rlim_cur, 1 << 30));
}

}  // namespace
