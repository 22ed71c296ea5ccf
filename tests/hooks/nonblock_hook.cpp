// A preloaded library that leaves the standard streams named in TIRK_NONBLOCK
// ("1", "2" or "12") non-blocking before the program starts, as a process
// supervisor or a language runtime may leave an inherited pipe: a full pipe
// then fails a write with EAGAIN instead of waiting for its reader.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace {

__attribute__((constructor)) void leave_non_blocking()
{
    const char* which = std::getenv("TIRK_NONBLOCK");
    if (which == nullptr)
        return;
    for (int fd = 1; fd <= 2; ++fd) {
        if (std::strchr(which, '0' + fd) != nullptr)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

}  // namespace
