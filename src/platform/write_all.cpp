#include "platform/write_all.h"

#include "platform/retry.h"

#include <cerrno>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// After a write that failed, not for a signal (retry_interrupted makes those
// again): true to write again (a descriptor left non-blocking by the parent
// was full and has room now); otherwise error holds why the bytes cannot go.
bool may_write_again(int fd, int& error)
{
    error = errno;
    if (error != EAGAIN && error != EWOULDBLOCK)
        return false;
    // A busy reader is no failure: wait for room as a blocking stream would.
    // A reader that has gone wakes the wait too, and the next write says so.
    pollfd room{fd, POLLOUT, 0};
    if (retry_interrupted([&] { return poll(&room, 1, -1); }) < 0) {
        error = errno;
        return false;
    }
    if ((room.revents & POLLNVAL) != 0) {
        error = EBADF;
        return false;
    }
    return true;
}

}  // namespace

int write_all(int fd, const char* bytes, std::size_t n)
{
    while (n > 0) {
        const ssize_t done = retry_interrupted([&] { return write(fd, bytes, n); });
        int error = 0;
        if (done < 0 && may_write_again(fd, error))
            continue;
        if (done < 0)
            return error;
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
        int error = 0;
        if (done < 0 && may_write_again(fd, error))
            continue;
        if (done < 0)
            return error;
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
