// How many threads a run takes: the CPU quota of the process's cgroup, read
// from fake cgroup and /proc files below a temporary root, and the default
// count for a number of usable processors.
#include "harness.h"
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A mixed layout: the v1 cpu controller, the v1 cpuset controller and the v2 hierarchy each have
// their own mount point. In a mountinfo line the fourth field is the mount's root within its
// hierarchy, the fifth is where it is mounted, and the type follows the lone dash.
const char* const hybrid_mounts =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "38 36 0:34 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

// The pure v2 layout, with one cgroup2 mount whose root is /, so the cgroup /job has its files in
// sys/fs/cgroup/job.
const char* const v2_mounts =
    "25 30 0:23 / /sys rw,nosuid shared:7 - sysfs sysfs rw\n"
    "26 25 0:24 / /sys/fs/cgroup rw,nosuid,nodev shared:8 - cgroup2 cgroup2 rw,nsdelegate\n";

// One fake machine and the answer expected from it. Paths in files have no leading slash, since
// they are taken relative to the temporary root.
struct quota_case {
    const char* what;
    const char* self_cgroup;  // /proc/self/cgroup; null: no such file
    // Null leaves this file out as well, which differs from writing an empty one.
    const char* mountinfo;
    // Files below the root: path, text; a null text ends the list.
    const char* files[8][2];
    // The expected whole number of processors, rounded up; 0 means that no usable quota was found.
    int processors;
};

// A quota is the allowed time divided by the period, rounded up: 150000 over 100000 is 1.5 and
// gives 2, while 5000 over 100000 gives 1, never 0. With nesting, the smallest result from the
// cgroup up to the mount counts: a child with 400000 over 50000 has 8, its parent with 250000 over
// 100000 has 2.5, so the answer is 3. Where the mount's root is /docker/ab, that prefix comes off
// the cgroup's path, so /docker/ab/inner is looked up as inner below the mount point.
const quota_case quota_cases[] = {
    {"v2 without a quota", "0::/user.slice/session-1.scope\n", v2_mounts,
     {{"sys/fs/cgroup/user.slice/session-1.scope/cpu.max", "max 100000\n"},
      {"sys/fs/cgroup/user.slice/cpu.max", "max 100000\n"}, {nullptr, nullptr}},
     0},
    {"v2 quota of two processors", "0::/job\n", v2_mounts,
     {{"sys/fs/cgroup/job/cpu.max", "200000 100000\n"}, {nullptr, nullptr}},
     2},
    {"v2 quota of a fraction, rounded up", "0::/job\n", v2_mounts,
     {{"sys/fs/cgroup/job/cpu.max", "150000 100000\n"}, {nullptr, nullptr}},
     2},
    {"v2 quota below one processor", "0::/job\n", v2_mounts,
     {{"sys/fs/cgroup/job/cpu.max", "5000 100000\n"}, {nullptr, nullptr}},
     1},
    {"v2 nested: the smallest on the way up counts", "0::/a/b/c\n", v2_mounts,
     {{"sys/fs/cgroup/a/b/c/cpu.max", "max 100000\n"},
      {"sys/fs/cgroup/a/b/cpu.max", "300000 100000\n"},
      {"sys/fs/cgroup/a/cpu.max", "800000 100000\n"}, {nullptr, nullptr}},
     3},
    {"v2 nested: a parent's smaller quota over the child's", "0::/a/b\n", v2_mounts,
     {{"sys/fs/cgroup/a/b/cpu.max", "400000 50000\n"},
      {"sys/fs/cgroup/a/cpu.max", "250000 100000\n"}, {nullptr, nullptr}},
     3},
    {"v2 at the root, which has no cpu.max", "0::/\n", v2_mounts, {{nullptr, nullptr}}, 0},
    {"v2 mounted at the cgroup itself (a namespace)", "0::/\n",
     "26 25 0:24 /docker/ab /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
     {{"sys/fs/cgroup/cpu.max", "100000 100000\n"}, {nullptr, nullptr}},
     1},
    {"v2 mount root a prefix of the cgroup's path", "0::/docker/ab/inner\n",
     "26 25 0:24 /docker/ab /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
     {{"sys/fs/cgroup/inner/cpu.max", "700000 100000\n"},
      {"sys/fs/cgroup/cpu.max", "400000 100000\n"}, {nullptr, nullptr}},
     4},
    {"v2 files unreadable or malformed", "0::/job\n", v2_mounts,
     {{"sys/fs/cgroup/job/cpu.max", "lots\n"}, {nullptr, nullptr}},
     0},
    {"v2 quota with a zero period", "0::/job\n", v2_mounts,
     {{"sys/fs/cgroup/job/cpu.max", "100000 0\n"}, {nullptr, nullptr}},
     0},
    {"v1 without a quota", "4:cpu,cpuacct:/job\n0::/\n", hybrid_mounts,
     {{"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"},
      {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}, {nullptr, nullptr}},
     0},
    {"v1 quota of two and a half processors", "4:cpu,cpuacct:/job\n0::/\n", hybrid_mounts,
     {{"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"},
      {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}, {nullptr, nullptr}},
     3},
    {"v1 nested", "4:cpu,cpuacct:/a/b\n", hybrid_mounts,
     {{"sys/fs/cgroup/cpu,cpuacct/a/b/cpu.cfs_quota_us", "-1\n"},
      {"sys/fs/cgroup/cpu,cpuacct/a/b/cpu.cfs_period_us", "100000\n"},
      {"sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_quota_us", "100000\n"},
      {"sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_period_us", "100000\n"}, {nullptr, nullptr}},
     1},
    {"v1 quota without its period", "4:cpu,cpuacct:/job\n", hybrid_mounts,
     {{"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "200000\n"}, {nullptr, nullptr}},
     0},
    {"v1 and v2 both limited: the smaller", "4:cpu,cpuacct:/job\n0::/job\n", hybrid_mounts,
     {{"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "600000\n"},
      {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"},
      {"sys/fs/cgroup/unified/job/cpu.max", "500000 100000\n"}, {nullptr, nullptr}},
     5},
    {"cpuset is no cpu controller", "3:cpuset:/job\n", hybrid_mounts,
     {{"sys/fs/cgroup/cpuset/job/cpu.cfs_quota_us", "100000\n"},
      {"sys/fs/cgroup/cpuset/job/cpu.cfs_period_us", "100000\n"}, {nullptr, nullptr}},
     0},
    {"no /proc/self/cgroup", nullptr, v2_mounts,
     {{"sys/fs/cgroup/cpu.max", "100000 100000\n"}, {nullptr, nullptr}},
     0},
    {"no mountinfo", "0::/job\n", nullptr,
     {{"sys/fs/cgroup/job/cpu.max", "100000 100000\n"}, {nullptr, nullptr}},
     0},
    {"a cgroup whose directory is gone", "0::/gone\n", v2_mounts, {{nullptr, nullptr}}, 0},
};

// Each case gets its own temporary root, so a file written for one case cannot supply a quota to
// the next.
TEST(quota_processors, reads_the_smallest_quota_from_the_cgroup_up)
{
    for (const quota_case& c : quota_cases) {
        temp_dir root;
        if (c.self_cgroup != nullptr)
            root.write("proc/self/cgroup", c.self_cgroup);
        if (c.mountinfo != nullptr)
            root.write("proc/self/mountinfo", c.mountinfo);
        for (const auto& file : c.files) {
            // The list must end here: the unused slots of the array are null too, and a null path
            // or text must not reach write.
            if (file[0] == nullptr)
                break;
            root.write(file[0], file[1]);
        }
        // The root goes in front of the proc and sys paths. A mismatch does not stop the loop, so
        // the message names the case.
        EXPECT_EQ(quota_processors(root.path.c_str()), c.processors) << c.what;
    }
}

// The real quota and processor count differ between machines, so only the bounds that hold on each
// of them are checked.
TEST(quota_processors, reads_this_machine_without_failing)
{
    // An empty root leaves the paths absolute, so the real files are read.
    const int quota = quota_processors("");
    EXPECT_GE(quota, 0);
    const int usable = usable_processors();
    EXPECT_GE(usable, 1);
    EXPECT_LE(usable, processor_count());
    // Zero stands for no quota, not for a limit of zero, so it cannot serve as an upper bound: at
    // least one processor is usable in any case.
    if (quota > 0) {
        EXPECT_LE(usable, quota);
    }
}

TEST(threads_for_processors, one_a_processor_three_on_two)
{
    // Each row is a processor count and the threads expected for it. The rows sit at the edges of
    // the rule: 0 still gives one thread, 2 gives three, 3 and up give one each, and from 256 on
    // the count stays at 256.
    const int rows[][2] = {{0, 1}, {1, 1}, {2, 3}, {3, 3}, {4, 4}, {15, 15}, {255, 255},
                           {256, 256}, {257, 256}, {4096, 256}};
    for (const auto& row : rows)
        EXPECT_EQ(threads_for_processors(row[0]), row[1]) << row[0] << " processors";
}

}  // namespace
