// The file services a walk uses: opening what a listing found without waiting
// on it, and reading at an offset.
#include "harness.h"
#include "platform/file_table.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a listing found may have been swapped since for something that would
// block a read or is no file at all: such a name is closed unread (errno 0),
// and the open never waits.
TEST(file_open_in_walk, opens_regular_files_only_and_never_waits)
{
    temp_dir dir;
    dir.write("pond.txt", "a frog\n");
    dir.write("empty.txt", "");
    dir.mkdir("swapped_for_a_directory.txt");
    ASSERT_EQ(mkfifo(dir.at("swapped_for_a_fifo.txt").c_str(), 0644), 0);
    ASSERT_EQ(symlink("pond.txt", dir.at("link_to_file.txt").c_str()), 0);
    ASSERT_EQ(symlink("swapped_for_a_fifo.txt", dir.at("link_to_fifo.txt").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.at("link_to_device.txt").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.at("dangling.txt").c_str()), 0);
    int dir_fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    struct row {
        const char* name;
        bool opened;
        int error;            // when not opened
        std::uint64_t size;   // when opened
    };
    const row rows[] = {
        {"pond.txt", true, 0, 7},
        {"empty.txt", true, 0, 0},
        {"link_to_file.txt", true, 0, 7},
        {"swapped_for_a_fifo.txt", false, 0, 0},
        {"swapped_for_a_directory.txt", false, 0, 0},
        {"link_to_fifo.txt", false, 0, 0},
        {"link_to_device.txt", false, 0, 0},
        {"dangling.txt", false, ENOENT, 0},
        {"missing.txt", false, ENOENT, 0},
    };
    for (const row& r : rows) {
        binary_file file;
        errno = EINVAL;
        bool opened = file_open_in_walk(dir_fd, r.name, file);
        EXPECT_EQ(opened, r.opened) << r.name;
        if (!opened) {
            EXPECT_EQ(errno, r.error) << r.name;
            continue;
        }
        EXPECT_TRUE(file.regular) << r.name;
        EXPECT_EQ(file.size, r.size) << r.name;
        EXPECT_EQ(lseek(file.fd, 0, SEEK_CUR), 0) << r.name;
        EXPECT_NE(fcntl(file.fd, F_GETFL) & O_NONBLOCK, 0) << r.name;
        file_close(file);
        EXPECT_EQ(file.fd, -1);
    }
    close(dir_fd);
}

// Reads at an offset leave the read position alone.
TEST(file_read_at, reads_at_an_offset_and_leaves_the_position_alone)
{
    temp_dir dir;
    dir.write("digits", "0123456789");
    binary_file file;
    ASSERT_TRUE(file_open_binary(dir.at("digits").c_str(), file));
    struct row {
        std::uint64_t offset;
        std::size_t n;
        std::string expected;
    };
    const row rows[] = {
        {3, 4, "3456"}, {0, 10, "0123456789"}, {8, 4, "89"}, {10, 4, ""}, {1000, 4, ""},
    };
    for (const row& r : rows) {
        unsigned char bytes[16] = {};
        long got = file_read_at(file, bytes, r.n, r.offset);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), got > 0 ? got : 0), r.expected)
            << "at " << r.offset;
        EXPECT_EQ(got, static_cast<long>(r.expected.size())) << "at " << r.offset;
    }
    unsigned char first[2] = {};
    ASSERT_EQ(file_read(file, first, 2), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first), 2), "01");
    EXPECT_EQ(lseek(file.fd, 0, SEEK_CUR), 2);
    file_close(file);
    unsigned char byte = 0;
    errno = 0;
    EXPECT_EQ(file_read_at(file, &byte, 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
