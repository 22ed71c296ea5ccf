#include "platform/files.h"

#include "platform/file_identity.h"
#include "platform/output.h"
#include "platform/retry.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool file_exists(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0;
}

bool file_exists_at(int dir_fd, const char* name)
{
    struct stat st;
    return fstatat(dir_fd, name, &st, 0) == 0;
}

namespace {

// Takes an open descriptor into the record: its kind and size, and
// read-ahead for files of many chunks. A directory is refused with EISDIR.
bool take_descriptor(int fd, binary_file& file)
{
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
    file.stored = static_cast<std::uint64_t>(st.st_blocks) * 512;
    file.own_output = file.regular && output_is_own_file(identity_in(st));
    // Read-ahead only pays off for files of many chunks; a walk meets
    // mostly small ones.
    if (file.regular && file.size > (std::uint64_t{1} << 20))
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

}  // namespace

bool file_open_binary(const char* name, binary_file& file)
{
    const int fd = open_at(AT_FDCWD, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    return take_descriptor(fd, file);
}

bool file_open_in_walk(int dir_fd, const char* name, binary_file& file)
{
    const int fd = open_at(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (!take_descriptor(fd, file)) {
        if (errno == EISDIR)
            errno = 0;  // a directory put in a file's place is passed over too
        return false;
    }
    if (!file.regular) {
        file_close(file);
        errno = 0;
        return false;
    }
    return true;
}

long file_read(const binary_file& file, unsigned char* bytes, std::size_t n)
{
    const ssize_t got = retry_interrupted([&] { return read(file.fd, bytes, n); });
    return got < 0 ? -1 : static_cast<long>(got);
}

long file_read_at(const binary_file& file, unsigned char* bytes, std::size_t n,
                  std::uint64_t offset)
{
    const ssize_t got =
        retry_interrupted([&] { return pread(file.fd, bytes, n, static_cast<off_t>(offset)); });
    return got < 0 ? -1 : static_cast<long>(got);
}

bool file_data_after(const binary_file& file, std::uint64_t from, std::uint64_t& start,
                     std::uint64_t& end)
{
    const off_t data = lseek(file.fd, static_cast<off_t>(from), SEEK_DATA);
    if (data < 0) {
        if (errno == ENXIO)
            return false;  // a hole up to the end, or from past it
        start = from;  // holes not told: all of it is data
        end = file.size > from ? file.size : from + 1;
        return true;
    }
    const off_t hole = lseek(file.fd, data, SEEK_HOLE);
    start = static_cast<std::uint64_t>(data);
    end = hole > data ? static_cast<std::uint64_t>(hole) : file.size;
    return true;
}

void file_close(binary_file& file)
{
    if (file.fd >= 0)
        close(file.fd);
    file.fd = -1;
}
