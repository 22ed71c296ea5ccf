// A preloaded library that notes every write and writev: one line "fd bytes
// first" for each (first: the first byte's value), appended to the file TIRK_WRITE_LOG,
// so a test can see how the streams' bytes were cut into writes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

int log_fd()
{
    static int fd = [] {
        const char* name = std::getenv("TIRK_WRITE_LOG");
        return name == nullptr ? -1 : static_cast<int>(syscall(SYS_openat, AT_FDCWD, name,
                                                               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    }();
    return fd;
}

void note(int fd, const void* bytes, std::size_t n)
{
    if (log_fd() < 0 || fd == log_fd())
        return;
    const int saved = errno;
    char line[64];
    const int first = n > 0 ? *static_cast<const unsigned char*>(bytes) : -1;
    const int length = std::snprintf(line, sizeof line, "%d %zu %d\n", fd, n, first);
    syscall(SYS_write, log_fd(), line, static_cast<std::size_t>(length));
    errno = saved;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, std::size_t n)
{
    note(fd, bytes, n);
    return static_cast<ssize_t>(syscall(SYS_write, fd, bytes, n));
}

extern "C" ssize_t writev(int fd, const iovec* pieces, int count)
{
    std::size_t n = 0;
    const void* first = nullptr;
    for (int i = 0; i < count; ++i) {
        if (first == nullptr && pieces[i].iov_len > 0)
            first = pieces[i].iov_base;
        n += pieces[i].iov_len;
    }
    note(fd, first, n);
    return static_cast<ssize_t>(syscall(SYS_writev, fd, pieces, count));
}
