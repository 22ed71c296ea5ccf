// System calls that a signal can interrupt (EINTR) before they do anything,
// made again until one is not interrupted: the platform's one keeper of that
// retry. Every other file here that opens, reads or writes goes through it.
#pragma once

#include <cerrno>

// Makes the call until it succeeds or fails for another reason than a
// signal: its result (negative with errno set on failure). Async-signal-safe
// where the call is.
template <typename Call>
auto retry_interrupted(Call call) -> decltype(call())
{
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

// openat, made again when a signal interrupts it: a descriptor, or -1 with
// errno set. dir_fd AT_FDCWD opens a name as open does.
int open_at(int dir_fd, const char* name, int flags);
