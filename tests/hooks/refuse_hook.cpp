// A preloaded library that refuses what some container policies refuse: a
// thread's own descriptor table (unshare) and openat2, each with the error
// such a policy gives (EPERM, ENOSYS). The first refusal of each is noted in
// the file TIRK_REFUSE_REPORT, so a test can tell that the fallback ran.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<bool> unshare_noted{false};
std::atomic<bool> openat2_noted{false};

void note(std::atomic<bool>& noted, const char* line)
{
    const char* report = std::getenv("TIRK_REFUSE_REPORT");
    if (report == nullptr || noted.exchange(true))
        return;
    int fd = open(report, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (write(fd, line, std::strlen(line)) < 0) {
    }
    close(fd);
}

}  // namespace

extern "C" int unshare(int)
{
    note(unshare_noted, "unshare refused\n");
    errno = EPERM;
    return -1;
}

// The real syscall, found once as the library loads: a guarded local
// static would take a lock that itself calls syscall under contention.
using real_syscall = long (*)(long, ...);
static real_syscall real = nullptr;

__attribute__((constructor)) static void find_real_syscall()
{
    real = reinterpret_cast<real_syscall>(dlsym(RTLD_NEXT, "syscall"));
}

extern "C" long syscall(long number, ...)
{
    if (number == SYS_openat2) {
        note(openat2_noted, "openat2 refused\n");
        errno = ENOSYS;
        return -1;
    }
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& word : a)
        word = va_arg(args, long);
    va_end(args);
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
