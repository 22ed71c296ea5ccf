/*
 * Repeats write until nothing is left, stepping past the bytes taken each time, so 10 with 4 taken
 * leaves 6.
 */
#include "platform/write_all.h"

#include <cerrno>
#include <unistd.h>

int write_all(int fd, const char* bytes, std::size_t n)
{
    while (n > 0) {
        ssize_t done = write(fd, bytes, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return errno;
        if (done == 0)
            return EIO;
        bytes += done;
        n -= static_cast<std::size_t>(done);
    }
    return 0;
}
