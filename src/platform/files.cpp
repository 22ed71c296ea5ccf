#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool file_exists(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0;
}

bool file_open_binary(const char* name, binary_file& file)
{
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return false;
    }
    file.fd = fd;
    file.regular = S_ISREG(st.st_mode);
    file.size = static_cast<std::uint64_t>(st.st_size);
    file.position = 0;
    // Read-ahead only pays off for files of many chunks; a walk meets
    // mostly small ones.
    if (file.regular && file.size > (std::uint64_t{1} << 20))
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

long file_read(binary_file& file, unsigned char* bytes, std::size_t n)
{
    for (;;) {
        ssize_t got = read(file.fd, bytes, n);
        if (got >= 0) {
            file.position += static_cast<std::uint64_t>(got);
            return static_cast<long>(got);
        }
        if (errno != EINTR)
            return -1;
    }
}

bool file_at_end(const binary_file& file)
{
    // Files of /proc and /sys report a size of 0 and still hold bytes: for
    // those only a zero read tells the end.
    return file.regular && file.size > 0 && file.position >= file.size;
}

void file_close(binary_file& file)
{
    if (file.fd >= 0)
        close(file.fd);
    file.fd = -1;
}
