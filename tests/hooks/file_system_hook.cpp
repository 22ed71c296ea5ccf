// A preloaded library that makes regular files answer as some file systems
// do: with TIRK_SHORT_READS=N, a read of one returns at most N bytes (as
// /sys/kernel/btf/vmlinux gives 4 KiB a read); with TIRK_NO_SEEK_DATA set,
// lseek's SEEK_DATA answers ENXIO (no data from there on) whatever the file
// holds.
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using read_call = ssize_t (*)(int, void*, size_t);
using pread_call = ssize_t (*)(int, void*, size_t, off_t);
using lseek_call = off_t (*)(int, off_t, int);

read_call real_read = nullptr;
pread_call real_pread = nullptr;
lseek_call real_lseek = nullptr;
size_t most_a_read = 0;  // 0: reads as large as asked
bool no_seek_data = false;

// Found once as the library loads, before the program runs (or at the first
// call, where one comes earlier).
__attribute__((constructor)) void find_real_calls()
{
    if (real_lseek != nullptr)
        return;
    real_read = reinterpret_cast<read_call>(dlsym(RTLD_NEXT, "read"));
    real_pread = reinterpret_cast<pread_call>(dlsym(RTLD_NEXT, "pread"));
    real_lseek = reinterpret_cast<lseek_call>(dlsym(RTLD_NEXT, "lseek"));
    if (const char* most = std::getenv("TIRK_SHORT_READS"))
        most_a_read = static_cast<size_t>(std::strtoul(most, nullptr, 10));
    no_seek_data = std::getenv("TIRK_NO_SEEK_DATA") != nullptr;
}

size_t cut(int fd, size_t n)
{
    find_real_calls();
    struct stat st;
    if (most_a_read == 0 || n <= most_a_read || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return n;
    return most_a_read;
}

}  // namespace

extern "C" ssize_t read(int fd, void* bytes, size_t n)
{
    return real_read(fd, bytes, cut(fd, n));
}

extern "C" ssize_t pread(int fd, void* bytes, size_t n, off_t offset)
{
    return real_pread(fd, bytes, cut(fd, n), offset);
}

extern "C" ssize_t pread64(int fd, void* bytes, size_t n, off_t offset)
{
    return real_pread(fd, bytes, cut(fd, n), offset);
}

extern "C" off_t lseek(int fd, off_t offset, int whence)
{
    find_real_calls();
    if (no_seek_data && whence == SEEK_DATA) {
        errno = ENXIO;
        return -1;
    }
    return real_lseek(fd, offset, whence);
}

extern "C" off_t lseek64(int fd, off_t offset, int whence)
{
    return lseek(fd, offset, whence);
}
