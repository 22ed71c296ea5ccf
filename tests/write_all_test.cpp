// The platform layer's one write loop: every byte, or the error that stopped it.
#include "platform/write_all.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs write_all against descriptors with known outcomes and compares its return value, 0 or an
// errno code, with each row; the memory file is then read back to show that success meant all
// 100000 bytes arrived.
TEST(write_all, writes_every_byte_or_gives_the_error)
{
    const std::string block(100000, 'f');
    struct row {
        const char* where;
        int fd;
        std::size_t n;
        int error;
    };
    const int memory = memfd_create("write_all", 0);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    const int read_only = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(memory, 0);
    ASSERT_GE(full, 0);
    ASSERT_GE(read_only, 0);
    const row rows[] = {
        {"a memory file", memory, block.size(), 0},
        {"nothing to write, to a full device", full, 0, 0},
        {"a full device", full, 5, ENOSPC},
        {"a descriptor open for reading", read_only, 5, EBADF},
    };
    for (const row& c : rows)
        EXPECT_EQ(write_all(c.fd, block.data(), c.n), c.error) << c.where;
    EXPECT_EQ(file_bytes(memory), block);
    close(memory);
    close(full);
    close(read_only);
}

// A pipe left non-blocking whose reader comes late and reads slowly: the
// write waits for room instead of failing with EAGAIN.
TEST(write_all, waits_for_a_full_non_blocking_pipe)
{
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
    std::string block(1000000, 'f');
    // Marks at a stride of 997 make lost, repeated or reordered pieces show up, which a uniform
    // block would reveal only by its length.
    for (std::size_t i = 0; i < block.size(); i += 997)
        block[i] = 'g';
    std::string read_back;
    std::thread reader([&] {
        // The 100 ms head start lets the writer fill the pipe, whose default capacity on Linux is
        // 65536 bytes.
        usleep(100000);
        char piece[4096];
        ssize_t got;
        while ((got = read(ends[0], piece, sizeof piece)) > 0) {
            read_back.append(piece, static_cast<std::size_t>(got));
            // Pauses about once per 64 KiB: with full reads, at 65536 bytes the remainder is 0, at
            // 69632 it is 4096 and there is no pause.
            if (read_back.size() % 65536 < sizeof piece)
                usleep(1000);
        }
    });
    EXPECT_EQ(write_all_two(ends[1], block.data(), 10, block.data() + 10, block.size() - 10), 0);
    EXPECT_EQ(write_all(ends[1], block.data(), block.size()), 0);
    // Must precede the join: the reader's loop ends only at end of file, which needs the write end
    // closed.
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_TRUE(read_back == block + block) << read_back.size();
}

}  // namespace
