/*
 * Reduces file statuses to comparable identities through one shared conversion.
 */
#include "platform/file_identity.h"

bool identity_of(int fd, file_identity& identity)
{
    struct stat st;
    // On failure identity keeps its old value.
    if (fstat(fd, &st) != 0)
        return false;
    identity = identity_in(st);
    return true;
}

file_identity identity_in(const struct stat& st)
{
    // Braces refuse narrowing, so the signed st_size needs its cast.
    return file_identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                         static_cast<std::uint64_t>(st.st_size)};
}
