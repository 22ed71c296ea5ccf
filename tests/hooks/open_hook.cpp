// A preloaded library that makes races with the walk deterministic: the first
// time the process opens a path whose last component is TIRK_HOOK_NAME, it
// runs TIRK_HOOK_COMMAND with sh and waits for it, then opens the path as
// asked. The command changes the tree at exactly that moment. With
// TIRK_HOOK_AFTER=status it runs instead just after the process first takes
// the status of an open file of that name (fstat): the file can then change
// between what its status said and what its reads find.
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> fired{false};

bool after_status()
{
    const char* after = std::getenv("TIRK_HOOK_AFTER");
    return after != nullptr && std::strcmp(after, "status") == 0;
}

void fire_if_named(const char* path)
{
    const char* name = std::getenv("TIRK_HOOK_NAME");
    const char* command = std::getenv("TIRK_HOOK_COMMAND");
    if (name == nullptr || command == nullptr || path == nullptr)
        return;
    const char* last = std::strrchr(path, '/');
    last = last != nullptr ? last + 1 : path;
    if (std::strcmp(last, name) != 0 || fired.exchange(true))
        return;
    if (std::system(command) != 0)
        std::abort();
}

void maybe_fire(const char* path)
{
    if (!after_status())
        fire_if_named(path);
}

void maybe_fire_after_status(int fd)
{
    if (!after_status())
        return;
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0)
        return;
    path[n] = '\0';
    fire_if_named(path);
}

mode_t mode_of(int flags, va_list& args)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

template <typename F>
F real(const char* symbol)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    maybe_fire(path);
    static auto next = real<int (*)(const char*, int, ...)>("open");
    return next(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    maybe_fire(path);
    static auto next = real<int (*)(const char*, int, ...)>("open64");
    return next(path, flags, mode);
}

int openat(int dir_fd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    maybe_fire(path);
    static auto next = real<int (*)(int, const char*, int, ...)>("openat");
    return next(dir_fd, path, flags, mode);
}

int openat64(int dir_fd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    maybe_fire(path);
    static auto next = real<int (*)(int, const char*, int, ...)>("openat64");
    return next(dir_fd, path, flags, mode);
}

int fstat(int fd, struct stat* st)
{
    static auto next = real<int (*)(int, struct stat*)>("fstat");
    const int result = next(fd, st);
    maybe_fire_after_status(fd);
    return result;
}

int fstat64(int fd, struct stat64* st)
{
    static auto next = real<int (*)(int, struct stat64*)>("fstat64");
    const int result = next(fd, st);
    maybe_fire_after_status(fd);
    return result;
}

// ThreadSanitizer's own fstat calls these.
int __fxstat(int version, int fd, struct stat* st)
{
    static auto next = real<int (*)(int, int, struct stat*)>("__fxstat");
    const int result = next(version, fd, st);
    maybe_fire_after_status(fd);
    return result;
}

int __fxstat64(int version, int fd, struct stat64* st)
{
    static auto next = real<int (*)(int, int, struct stat64*)>("__fxstat64");
    const int result = next(version, fd, st);
    maybe_fire_after_status(fd);
    return result;
}

}  // extern "C"
