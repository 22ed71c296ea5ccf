#include "platform/threads.h"

#include "platform/process.h"
#include "platform/retry.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t worker_stack_bytes = 256 * 1024;

struct start_record {
    void (*work)(void*);
    void* argument;
};

void* run_worker(void* record)
{
    start_record start = *static_cast<start_record*>(record);
    delete static_cast<start_record*>(record);
    start.work(start.argument);
    return nullptr;
}

// The text of a small file of /proc or a cgroup, "" when it cannot be read.
std::string small_file_text(const std::string& path)
{
    std::string text;
    const int fd = open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char block[4096];
    for (;;) {
        const ssize_t got = retry_interrupted([&] { return read(fd, block, sizeof block); });
        if (got <= 0 || text.size() > (1u << 20))
            break;
        text.append(block, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

bool listed(std::string_view list, std::string_view name)
{
    for (std::string_view item : split(list, ','))
        if (item == name)
            return true;
    return false;
}

// A decimal number, the whole of text but for a line break; false for
// anything else (a sign, "max", nothing).
bool decimal(std::string_view text, std::uint64_t& n)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    if (text.empty() || text.size() > 18)
        return false;
    n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// Processors for a quota of that many microseconds a period: rounded up,
// since a fraction of a processor still runs a thread; 0 for none.
int processors_of_quota(std::uint64_t quota, std::uint64_t period)
{
    if (quota == 0 || period == 0)
        return 0;
    const std::uint64_t n = (quota + period - 1) / period;
    return n < 1024 * 1024 ? static_cast<int>(n) : 1024 * 1024;
}

// cgroup v2: cpu.max holds "max PERIOD" (no quota) or "QUOTA PERIOD".
int v2_quota(const std::string& dir)
{
    const std::string text = small_file_text(dir + "/cpu.max");
    std::vector<std::string_view> fields = split(text, ' ');
    std::uint64_t quota = 0, period = 0;
    if (fields.size() != 2 || !decimal(fields[0], quota) || !decimal(fields[1], period))
        return 0;
    return processors_of_quota(quota, period);
}

// cgroup v1: cpu.cfs_quota_us is -1 for no quota.
int v1_quota(const std::string& dir)
{
    std::uint64_t quota = 0, period = 0;
    if (!decimal(small_file_text(dir + "/cpu.cfs_quota_us"), quota) ||
        !decimal(small_file_text(dir + "/cpu.cfs_period_us"), period))
        return 0;
    return processors_of_quota(quota, period);
}

// A hierarchy the process belongs to: where it is mounted and the process's
// cgroup in it.
struct cgroup_place {
    std::string mount_point;  // "" when not mounted
    std::string mount_root;   // the hierarchy's directory mounted there
    std::string path;         // the process's cgroup, from the hierarchy's root
};

// Fills in where the hierarchy is mounted from /proc/self/mountinfo: lines
// of "ID PARENT DEV ROOT MOUNT_POINT OPTIONS [TAGS] - TYPE SOURCE SUPER".
void find_mount(const std::string& mountinfo, bool v2, cgroup_place& place)
{
    for (std::string_view line : split(mountinfo, '\n')) {
        const std::size_t dash = line.find(" - ");
        if (dash == std::string_view::npos)
            continue;
        std::vector<std::string_view> before = split(line.substr(0, dash), ' ');
        std::vector<std::string_view> after = split(line.substr(dash + 3), ' ');
        if (before.size() < 5 || after.size() < 3)
            continue;
        const bool fits = v2 ? after[0] == "cgroup2" : after[0] == "cgroup" && listed(after[2], "cpu");
        if (fits) {
            place.mount_root = before[3];
            place.mount_point = before[4];
            return;
        }
    }
}

// The smallest quota from the process's cgroup up to the mount point; a
// cgroup outside the mounted part counts from the mount point itself.
int smallest_quota(const char* root, const cgroup_place& place, bool v2)
{
    if (place.mount_point.empty() || place.mount_point[0] != '/')
        return 0;
    std::string below = place.path;
    if (place.mount_root != "/") {
        const std::string& r = place.mount_root;
        const bool inside = below.compare(0, r.size(), r) == 0 &&
                            (below.size() == r.size() || below[r.size()] == '/');
        below = inside ? below.substr(r.size()) : "";
    }
    const std::string top = root + (place.mount_point == "/" ? "" : place.mount_point);
    std::string dir = top + below;
    while (dir.size() > top.size() && dir.back() == '/')
        dir.pop_back();
    int smallest = 0;
    for (;;) {
        const int n = v2 ? v2_quota(dir) : v1_quota(dir);
        if (n > 0 && (smallest == 0 || n < smallest))
            smallest = n;
        if (dir.size() <= top.size())
            return smallest;
        const std::size_t slash = dir.rfind('/');
        dir.resize(slash == std::string::npos || slash < top.size() ? top.size() : slash);
    }
}

int quota_processors_from(const char* root)
{
    const std::string base = root;
    // /proc/self/cgroup: "0::PATH" for v2, "ID:CONTROLLERS:PATH" for v1.
    cgroup_place v2_place, v1_place;
    bool in_v2 = false, in_v1 = false;
    const std::string self = small_file_text(base + "/proc/self/cgroup");
    for (std::string_view line : split(self, '\n')) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        std::string_view id = line.substr(0, first);
        std::string_view controllers = line.substr(first + 1, second - first - 1);
        std::string_view path = line.substr(second + 1);
        if (id == "0" && controllers.empty()) {
            v2_place.path = path;
            in_v2 = true;
        } else if (listed(controllers, "cpu")) {
            v1_place.path = path;
            in_v1 = true;
        }
    }
    if (!in_v2 && !in_v1)
        return 0;
    const std::string mountinfo = small_file_text(base + "/proc/self/mountinfo");
    int v2 = 0, v1 = 0;
    if (in_v2) {
        find_mount(mountinfo, true, v2_place);
        v2 = smallest_quota(root, v2_place, true);
    }
    if (in_v1) {
        find_mount(mountinfo, false, v1_place);
        v1 = smallest_quota(root, v1_place, false);
    }
    if (v2 == 0 || (v1 > 0 && v1 < v2))
        return v1;
    return v2;
}

}  // namespace

int quota_processors(const char* root)
{
    // Under a low limit on memory the files may not fit: a quota unknown is
    // no quota, and the run goes on as one thread would.
    try {
        return quota_processors_from(root);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int usable_processors()
{
    static const int usable = [] {
        const int affinity = processor_count();
        const int quota = quota_processors("");
        return quota > 0 && quota < affinity ? quota : affinity;
    }();
    return usable;
}

int processor_count()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

bool start_worker(void (*work)(void*), void* argument)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setstacksize(&attributes, worker_stack_bytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* record = new (std::nothrow) start_record{work, argument};
    pthread_t thread;
    bool started = record != nullptr && pthread_create(&thread, &attributes, run_worker, record) == 0;
    if (!started)
        delete record;
    pthread_attr_destroy(&attributes);
    return started;
}

bool spinning_pays()
{
    return usable_processors() > 2;
}

void spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

int threads_for_processors(int usable)
{
    if (usable < 1)
        return 1;
    // On two processors the writer, which mostly waits, leaves one idle:
    // a third thread measured 0.76-0.93x the time of two on a tree's -l.
    // On one, more threads only take turns.
    if (usable == 2)
        return 3;
    return usable < most_threads ? usable : most_threads;
}

int threads_wanted()
{
    const int by_default = threads_for_processors(usable_processors());
    const char* setting = std::getenv("TIRK_THREADS");
    if (setting == nullptr)
        return by_default;
    // Decimal digits only: a sign, a space, a base or an exponent is a
    // mistake to point out, not a number to guess at.
    long n = 0;
    const char* at = setting;
    for (; *at >= '0' && *at <= '9' && n <= most_threads; ++at)
        n = n * 10 + (*at - '0');
    if (at != setting && *at == '\0' && n >= 1 && n <= most_threads)
        return static_cast<int>(n);
    message(to_stderr, "tirk: TIRK_THREADS=%s is not a number from 1 to %d; using the default, %d threads\n",
            setting, most_threads, by_default);
    return by_default;
}
