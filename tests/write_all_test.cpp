// The platform layer's one write loop: every byte, or the error that stopped it.
#include "platform/write_all.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Runs one table of descriptors through write_all and compares the returned errno value, 0 meaning
// success.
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
    // Writing a byte here fails with ENOSPC, yet the zero-length row must still give 0.
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    const int read_only = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(memory, 0);
    ASSERT_GE(full, 0);
    // A failed open would leave -1, which also gives EBADF, so the last row would pass without
    // testing a read-only descriptor.
    ASSERT_GE(read_only, 0);
    const row rows[] = {
        {"a memory file", memory, block.size(), 0},
        {"nothing to write, to a full device", full, 0, 0},
        {"a full device", full, 5, ENOSPC},
        {"a descriptor open for reading", read_only, 5, EBADF},
    };
    for (const row& c : rows)
        EXPECT_EQ(write_all(c.fd, block.data(), c.n), c.error) << c.where;
    // Only the first row puts bytes here, so a lost or repeated piece shows up even if the call
    // returned 0.
    EXPECT_EQ(file_bytes(memory), block);
    close(memory);
    close(full);
    close(read_only);
}

}  // namespace
