// A file's identity, its device and inode: the one way Tirk tells whether
// two descriptors or two looks at a file are the same file (same_file).
#pragma once

#include <cstdint>
#include <sys/stat.h>

// A file's identity, and its size when looked at.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
};

// The identity of an open descriptor; false with errno set.
bool identity_of(int fd, file_identity& identity);
// The identity a status taken already gives.
file_identity identity_in(const struct stat& st);
inline bool same_file(const file_identity& a, const file_identity& b)
{
    return a.device == b.device && a.inode == b.inode;
}
