/*
 * Runs openat through the shared retry, passing its result back unchanged.
 */
#include "platform/retry.h"

#include <fcntl.h>

int open_at(int dir_fd, const char* name, int flags)
{
    return retry_interrupted([&] { return openat(dir_fd, name, flags); });
}
