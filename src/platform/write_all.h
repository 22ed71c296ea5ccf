// The platform layer's one write loop: a whole block to a descriptor.
#pragma once

#include <cstddef>

// Writes the n bytes to fd, writing again after a short write or a signal
// (EINTR), and waiting (poll) where fd was left non-blocking and is full
// (EAGAIN): 0 once every byte is written, otherwise the error that stopped
// it, EIO for a write that took nothing. Async-signal-safe: a signal handler
// may call it. It leaves errno as the last write left it.
int write_all(int fd, const char* bytes, std::size_t n);

// Writes the an bytes at a and then the bn bytes at b to fd, in one write as
// far as the system takes them, as write_all does: 0, or the error.
int write_all_two(int fd, const char* a, std::size_t an, const char* b, std::size_t bn);
