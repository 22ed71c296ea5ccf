#include "names/walk.h"

#include "platform/directory.h"
#include "platform/process.h"
#include "run/settings.h"
#include "search/scanner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// One sub-directory being visited: where to return to and the place reached
// in the level's search, kept across the descent.
struct dir_list_member {
    char path[max_path_chars + 1];
    find_record record;
    dir_list_member* link;
};

[[noreturn]] void no_member_memory()
{
    message(to_stderr, " \n memory alloc error member Dir List ");
    end_process(status_walk_memory);
}

// Ends the walk that cannot go on in a sound directory; errno holds why.
[[noreturn]] void cannot_change(const char* path, const char* name, const char* call, int status)
{
    int error = errno;
    if (name == nullptr)
        message(to_stdout, "\n cant change to %s ", path);
    else
        message(to_stdout, "\n cant change to %s/%s ", path, name);
    errno = error;
    report_system_error(call);
    end_process(status);
}

bool is_dot_name(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Appends "/" (unless the path already ends with one, as the root does) and
// the name; false when the result would not fit.
bool append_name(char* path, const char* name)
{
    std::size_t used = std::strlen(path);
    std::size_t length = std::strlen(name);
    bool slash = used == 0 || path[used - 1] != '/';
    if (used + slash + length > max_path_chars)
        return false;
    if (slash)
        path[used++] = '/';
    std::memcpy(path + used, name, length + 1);
    return true;
}

void walk_level(const char* pattern);

// A directory whose entries could not be read (no descriptor left, a failing
// disk) is reported, so that its files are not missed without a word. One
// that may be entered but not read (no read permission) is passed over as if
// it were empty.
bool readable_directory(int error)
{
    if (error == ENOMEM)
        no_member_memory();
    if (error == 0 || error == EACCES)
        return true;
    message(to_stderr, "\n\r  error %d reading %s \n", error, dir_prefix[0] != '\0' ? dir_prefix : ".");
    return false;
}

// Searches the level's matching files; false when the directory could not be
// read, after its message.
bool search_files(const char* pattern)
{
    find_record found;
    if (!find_first(pattern, mask_files, found))
        return readable_directory(errno);
    do
        search_file(found.name);
    while (find_next(found));
    return true;
}

// Enters the level's current entry, walks it and comes back, with one member
// pushed before and popped after, on the level's own list.
void descend(const char* pattern, find_record& level, dir_list_member*& head)
{
    if (!get_current_directory(dir_prefix, sizeof dir_prefix))
        cannot_change(".", level.name, "getcwd()", status_cannot_enter);
    auto* member = static_cast<dir_list_member*>(std::malloc(sizeof(dir_list_member)));
    if (member == nullptr)
        no_member_memory();
    std::memcpy(member->path, dir_prefix, std::strlen(dir_prefix) + 1);
    member->record = level;
    member->link = head;
    head = member;
    if (!append_name(dir_prefix, level.name)) {
        errno = ENAMETOOLONG;
        cannot_change(member->path, level.name, "chdir()", status_cannot_enter);
    }
    if (!change_directory(dir_prefix))
        cannot_change(dir_prefix, nullptr, "chdir()", status_cannot_enter);
    walk_level(pattern);
    member = head;
    level = member->record;
    std::memcpy(dir_prefix, member->path, std::strlen(member->path) + 1);
    head = member->link;
    std::free(member);
    if (!change_directory(dir_prefix))
        cannot_change(dir_prefix, nullptr, "chdir()", status_cannot_return);
}

// Walks every sub-directory of the level, in name order, each completely.
void search_subdirectories(const char* pattern)
{
    find_record level;
    dir_list_member* head = nullptr;
    if (!find_first("*.*", mask_directories, level)) {
        readable_directory(errno);
        return;
    }
    do {
        if ((level.attribute & attribute_directory) != 0 && !is_dot_name(level.name))
            descend(pattern, level, head);
    } while (find_next(level));
}

void walk_level(const char* pattern)
{
    // A directory the file pass could not read fails the directory pass too.
    if (search_files(pattern) && search_settings.recurse)
        search_subdirectories(pattern);
}

}  // namespace

int is_wild(const char* name)
{
    if (std::strpbrk(name, "*?") == nullptr)
        return 0;
    if (std::strchr(name, '/') != nullptr) {
        message(to_stdout, "\n file cannot be both wild and have a directory");
        return 0;
    }
    return 1;
}

int walk_directory(const char* pattern)
{
    // The prefix labels only what the walk finds; later names get it back
    // as it was.
    char caller_prefix[max_path_chars + 1];
    std::memcpy(caller_prefix, dir_prefix, std::strlen(dir_prefix) + 1);
    walk_level(pattern);
    std::memcpy(dir_prefix, caller_prefix, std::strlen(caller_prefix) + 1);
    return 1;
}
