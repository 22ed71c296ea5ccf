#include "platform/file_table.h"

#include "platform/retry.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sched.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

thread_local bool table_is_own = false;

// Once openat2 has been refused, it is not asked again.
std::atomic<bool> openat2_refused{false};

bool refusal(int error)
{
    return error == ENOSYS || error == EPERM;
}

// The fallback: each name opened in the one before, never through a link.
int open_name_by_name(int start_fd, const char* path)
{
    constexpr int step_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    constexpr int last_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = start_fd;
    std::string name;
    const char* at = path;
    for (;;) {
        const char* slash = std::strchr(at, '/');
        const bool last = slash == nullptr;
        name.assign(at, last ? std::strlen(at) : static_cast<std::size_t>(slash - at));
        int next = open_at(fd, name.c_str(), last ? last_flags : step_flags);
        int error = errno;
        if (fd != start_fd)
            close(fd);
        if (next < 0) {
            errno = error;
            return -1;
        }
        if (last)
            return next;
        fd = next;
        at = slash + 1;
    }
}

}  // namespace

bool own_file_table(int keep)
{
    // ThreadSanitizer takes a descriptor number for the same file on every
    // thread, so tables of their own would look to it like races on every
    // number: under it, threads share the process's table (the fallback,
    // which it then checks).
    if (built_with_thread_sanitizer || unshare(CLONE_FILES) != 0)
        return false;
    table_is_own = true;
    // The copy holds whatever the process had open at this moment; the thread
    // needs none of it but the start, and holding the rest would keep files
    // and pipes open after the process closed them.
    if (keep > 3)
        close_range(3, static_cast<unsigned>(keep) - 1, 0);
    close_range(static_cast<unsigned>(keep < 3 ? 3 : keep + 1), ~0u, 0);
    return true;
}

bool file_table_is_own()
{
    return table_is_own;
}

int open_directory_beneath(int start_fd, const char* path)
{
    if (path[0] == '\0')
        return open_at(start_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!openat2_refused.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd =
            retry_interrupted([&] { return syscall(SYS_openat2, start_fd, path, &how, sizeof how); });
        if (fd >= 0 || !refusal(errno))
            return static_cast<int>(fd);
        openat2_refused.store(true, std::memory_order_relaxed);
    }
    return open_name_by_name(start_fd, path);
}

int open_directory_to_enter(int dir_fd, const char* name)
{
    return open_at(dir_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool may_enter(int dir_fd)
{
    // Finding "." in it already needs the right to search it; the name
    // (rather than an empty one) works on kernels without faccessat2 too.
    return faccessat(dir_fd, ".", X_OK, AT_EACCESS) == 0;
}
