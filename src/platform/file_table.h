// Descriptors for worker threads: a table of their own, so that opening and
// closing on many threads at once does not queue on one lock in the kernel,
// and a way to open a directory of the walk again from the start's
// descriptor, never through a link and never outside the start.
#pragma once

#if defined(__SANITIZE_THREAD__)
inline constexpr bool built_with_thread_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool built_with_thread_sanitizer = true;
#else
inline constexpr bool built_with_thread_sanitizer = false;
#endif
#else
inline constexpr bool built_with_thread_sanitizer = false;
#endif

// Gives the calling thread a descriptor table of its own, a copy of the
// process's, and closes in it every descriptor from 3 on but keep. False
// where the system refuses (a container's policy, an old kernel): the thread
// then shares the process's table, which works the same, only slower.
bool own_file_table(int keep);

// Opens the directory at path (names joined by "/", no "." or "..", relative
// to the directory held by start_fd) for reading, never through a link, never
// outside start_fd's directory. -1 with errno set on failure. Where openat2
// is refused, the path is followed one name at a time with O_NOFOLLOW.
int open_directory_beneath(int start_fd, const char* path);

// Opens the sub-directory of the directory held by dir_fd to enter it and
// find in it (not to list it: list_directory opens it again for that),
// never through a link. The lightest open there is. -1 with errno set
// (ENOTDIR or ELOOP when the name is no directory any more, or a link).
int open_directory_to_enter(int dir_fd, const char* name);

// Whether the calling thread may enter the directory held by dir_fd (search
// it), as changing into it would check; false with errno set.
bool may_enter(int dir_fd);

// The calling thread's descriptor table is its own (own_file_table succeeded).
bool file_table_is_own();
