#include "platform/write_all.h"

#include "platform/retry.h"

#include <cerrno>
#include <sys/uio.h>
#include <unistd.h>

int write_all(int fd, const char* bytes, std::size_t n)
{
    while (n > 0) {
        const ssize_t done = retry_interrupted([&] { return write(fd, bytes, n); });
        if (done < 0)
            return errno;
        if (done == 0)
            return EIO;
        bytes += done;
        n -= static_cast<std::size_t>(done);
    }
    return 0;
}

int write_all_two(int fd, const char* a, std::size_t an, const char* b, std::size_t bn)
{
    while (an > 0) {
        iovec pieces[2] = {{const_cast<char*>(a), an}, {const_cast<char*>(b), bn}};
        const ssize_t done = retry_interrupted([&] { return writev(fd, pieces, bn > 0 ? 2 : 1); });
        if (done < 0)
            return errno;
        if (done == 0)
            return EIO;
        const std::size_t taken = static_cast<std::size_t>(done);
        if (taken < an) {
            a += taken;
            an -= taken;
            continue;
        }
        b += taken - an;
        bn -= taken - an;
        an = 0;
    }
    return write_all(fd, b, bn);
}
