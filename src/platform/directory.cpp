#include "platform/directory.h"

#include "platform/retry.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum entry_kind { kind_other, kind_file, kind_directory };

constexpr std::size_t dirent_block_size = 64 * 1024;

// Raw directory records are read in blocks this large, one block a thread
// (directories are listed on several threads at once), kept for the next.
thread_local unsigned char* dirent_block = nullptr;

// The entries of one directory while it is read.
struct entry_list {
    char* entries = nullptr;
    std::size_t used = 0;
    std::size_t room = 0;
    std::uint32_t* order = nullptr;
    std::size_t count = 0;
    std::size_t order_room = 0;
};

entry_kind kind_of_mode(mode_t mode)
{
    if (S_ISREG(mode))
        return kind_file;
    if (S_ISDIR(mode))
        return kind_directory;
    return kind_other;
}

// What a link leads to counts only when it is a regular file: a link to a
// directory is never entered, and a dangling link is nothing to search.
entry_kind kind_behind_link(int dir_fd, const char* name)
{
    struct stat st;
    if (fstatat(dir_fd, name, &st, 0) != 0)
        return kind_other;
    return S_ISREG(st.st_mode) ? kind_file : kind_other;
}

// The entry type usually answers without a stat; only links and file systems
// that leave the type unknown need one.
entry_kind kind_of_entry(int dir_fd, const char* name, unsigned char type)
{
    switch (type) {
    case DT_REG:
        return kind_file;
    case DT_DIR:
        return kind_directory;
    case DT_LNK:
        return kind_behind_link(dir_fd, name);
    case DT_UNKNOWN: {
        struct stat st;
        if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return kind_other;
        if (S_ISLNK(st.st_mode))
            return kind_behind_link(dir_fd, name);
        return kind_of_mode(st.st_mode);
    }
    default:
        return kind_other;
    }
}

// Grows block (room units of unit bytes) to hold at least needed units.
bool make_room(void*& block, std::size_t& room, std::size_t needed, std::size_t unit)
{
    if (needed <= room)
        return true;
    std::size_t wanted = room == 0 ? (256 + unit - 1) / unit : room;
    while (wanted < needed)
        wanted *= 2;
    void* grown = std::realloc(block, wanted * unit);
    if (grown == nullptr) {
        errno = ENOMEM;
        return false;
    }
    block = grown;
    room = wanted;
    return true;
}

// Appends one name with its NUL, and its offset.
bool keep_entry(entry_list& list, const char* name)
{
    std::size_t length = std::strlen(name);
    std::size_t needed = list.used + length + 1;
    if (needed > UINT32_MAX) {
        errno = ENOMEM;
        return false;
    }
    void* entries = list.entries;
    void* order = list.order;
    bool room = make_room(entries, list.room, needed, 1) &&
                make_room(order, list.order_room, list.count + 1, sizeof(std::uint32_t));
    list.entries = static_cast<char*>(entries);
    list.order = static_cast<std::uint32_t*>(order);
    if (!room)
        return false;
    list.order[list.count++] = static_cast<std::uint32_t>(list.used);
    std::memcpy(list.entries + list.used, name, length + 1);
    list.used = needed;
    return true;
}

// The two lists one reading of a directory fills.
struct listing {
    const char* pattern;
    entry_list files;
    entry_list directories;
    bool directories_wanted;
};

// Keeps one record in the list it belongs to, if any; false when out of memory.
bool sort_entry(int dir_fd, const dirent64& entry, listing& lists)
{
    const char* name = entry.d_name;
    bool hidden = name[0] == '.';  // "." and ".." among them
    bool directory_wanted = lists.directories_wanted && !hidden;
    if (entry.d_type == DT_DIR)
        return !directory_wanted || keep_entry(lists.directories, name);
    bool file_wanted = wildcard_match(lists.pattern, name);
    directory_wanted = directory_wanted && entry.d_type == DT_UNKNOWN;
    if (!file_wanted && !directory_wanted)
        return true;
    entry_kind kind = kind_of_entry(dir_fd, name, entry.d_type);
    if (kind == kind_file && file_wanted)
        return keep_entry(lists.files, name);
    if (kind == kind_directory && directory_wanted)
        return keep_entry(lists.directories, name);
    return true;
}

// Reads every record of the open directory, keeping what is wanted.
bool read_entries(int dir_fd, listing& lists)
{
    if (dirent_block == nullptr) {
        dirent_block = static_cast<unsigned char*>(std::malloc(dirent_block_size));
        if (dirent_block == nullptr) {
            errno = ENOMEM;
            return false;
        }
    }
    for (;;) {
        const ssize_t got =
            retry_interrupted([&] { return getdents64(dir_fd, dirent_block, dirent_block_size); });
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(dirent_block + at);
            at += entry->d_reclen;
            if (!sort_entry(dir_fd, *entry, lists))
                return false;
        }
    }
}

// Byte order of the names, as strcmp compares them (unsigned bytes).
void sort_by_name(entry_list& list)
{
    const char* entries = list.entries;
    std::sort(list.order, list.order + list.count, [entries](std::uint32_t a, std::uint32_t b) {
        return std::strcmp(entries + a, entries + b) < 0;
    });
}

void free_entries(entry_list& list)
{
    std::free(list.entries);
    std::free(list.order);
    list = entry_list{};
}

// Hands a read list to its record, sorted; the record stays empty when the
// list is.
void take_entries(entry_list& list, find_record& record)
{
    if (list.count == 0) {
        free_entries(list);
        return;
    }
    // A walk keeps many listings at once: each gives back what it does not use.
    if (list.used < list.room) {
        if (void* fitted = std::realloc(list.entries, list.used))
            list.entries = static_cast<char*>(fitted);
    }
    if (list.count < list.order_room) {
        if (void* fitted = std::realloc(list.order, list.count * sizeof(std::uint32_t)))
            list.order = static_cast<std::uint32_t*>(fitted);
    }
    sort_by_name(list);
    record.entries = list.entries;
    record.order = list.order;
    record.count = list.count;
    list = entry_list{};
}

// Reads the open directory into the two records; 0 or errno.
int read_listing(int dir_fd, const char* pattern, find_record& files, find_record* directories)
{
    listing lists{pattern, {}, {}, directories != nullptr};
    if (!read_entries(dir_fd, lists)) {
        int error = errno;
        free_entries(lists.files);
        free_entries(lists.directories);
        return error;
    }
    take_entries(lists.files, files);
    if (directories != nullptr)
        take_entries(lists.directories, *directories);
    return 0;
}

}  // namespace

int list_directory(int dir_fd, const char* pattern, find_record& files, find_record* directories)
{
    files = find_record{};
    if (directories != nullptr)
        *directories = find_record{};
    // A directory held for finding only (no right to read it) cannot be
    // listed through its descriptor: reading it needs one of its own.
    int error = read_listing(dir_fd, pattern, files, directories);
    if (error != EBADF)
        return error;
    int list_fd = open_at(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0)
        return errno;
    error = read_listing(list_fd, pattern, files, directories);
    close(list_fd);
    return error;
}

const char* found_name(const find_record& record, std::size_t i)
{
    return record.entries + record.order[i];
}

namespace {

// Opens for reading where that is allowed (one descriptor then serves to
// list, find and enter), otherwise for finding and entering only.
int open_held(int dir_fd, const char* name, int flags)
{
    int fd = open_at(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    if (fd >= 0 || errno != EACCES)
        return fd;
    return open_at(dir_fd, name, O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
}

}  // namespace

int open_current_directory()
{
    return open_held(AT_FDCWD, ".", 0);
}

int open_directory_at(int dir_fd, const char* name)
{
    return open_held(dir_fd, name, O_NOFOLLOW);
}

bool change_directory_to(int dir_fd)
{
    return fchdir(dir_fd) == 0;
}

void raise_open_limit()
{
    static bool raised = false;  // once a run: the limit stays raised
    if (raised)
        return;
    raised = true;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

int open_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur > 1 << 30)
        return 1 << 30;
    return static_cast<int>(limit.rlim_cur);
}

int open_descriptor_count()
{
    // The process's table as the system lists it; descriptor by descriptor
    // where it cannot be listed (no /proc), as far as a limit that matters.
    if (DIR* listing = opendir("/proc/self/fd")) {
        int count = 0;
        while (const dirent* entry = readdir(listing))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(listing);
        return count - 1;  // the listing's own
    }
    const int below = open_limit() < 65536 ? open_limit() : 65536;
    int count = 0;
    for (int fd = 0; fd < below; ++fd)
        if (fcntl(fd, F_GETFD) >= 0)
            ++count;
    return count;
}

void find_close(find_record& record)
{
    std::free(record.entries);
    std::free(record.order);
    record = find_record{};
}

bool wildcard_match(const char* pattern, const char* name)
{
    if (std::strcmp(pattern, "*") == 0 || std::strcmp(pattern, "*.*") == 0)
        return true;
    // On a mismatch the last "*" takes one more byte and matching resumes
    // after it; an earlier star never has to give a byte back.
    const char* after_star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            after_star = ++pattern;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (after_star != nullptr) {
            pattern = after_star;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

bool get_current_directory(char* path, std::size_t size)
{
    return getcwd(path, size) != nullptr;
}
