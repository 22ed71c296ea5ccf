// Run control's read buffer: sized from the free-memory figure, less a reserve.
#include "platform/process.h"
#include "run/run.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

// 2,048 bytes are kept back, and a buffer never exceeds 65,533 bytes.
TEST(read_buffer_size, keeps_2048_bytes_back)
{
    struct row {
        unsigned free_bytes;
        std::size_t size;
    };
    const row rows[] = {
        {65535, 63487}, {2049, 1}, {10000, 7952}, {67580, 65532}, {67581, 65533}, {1000000, 65533},
    };
    for (const row& r : rows)
        EXPECT_EQ(read_buffer_size(r.free_bytes), r.size) << r.free_bytes;
}

// Without an address-space limit the free-memory figure is at its most,
// so the built binary reads in chunks of 63,487 bytes, as the tests assume.
TEST(read_buffer_size, the_tests_chunk_size_is_the_buffer_without_a_memory_limit)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
    if (limit.rlim_cur != RLIM_INFINITY)
        GTEST_SKIP() << "an address-space limit is set";
    EXPECT_EQ(free_memory(), 65535u);
    EXPECT_EQ(read_buffer_size(free_memory()), chunk_size);
}

}  // namespace
