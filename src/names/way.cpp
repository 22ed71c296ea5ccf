#include "names/way.h"

#include "engine/ledger.h"
#include "engine/worker_start.h"
#include "platform/directory.h"
#include "platform/file_table.h"
#include "platform/process.h"
#include "run/settings.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// The levels the longest path holds ("/x" each): no way holds more.
constexpr int deepest_levels = static_cast<int>(max_path_chars / 2 + 1);

// Ends the walk that cannot go on in a sound directory, for the given error.
[[noreturn]] void cannot_change(const char* path, const char* name, const char* call, int status,
                                int error)
{
    if (name == nullptr)
        message(to_stdout, "\n cant change to %s ", path);
    else
        message(to_stdout, "\n cant change to %s/%s ", path, name);
    errno = error;
    report_system_error(call);
    end_process(status);
}

// Whether a name after the path needs a "/" first: not where the path
// already ends with one, as the root does.
bool needs_slash(const std::string& path)
{
    return path.empty() || path.back() != '/';
}

// Whether the slash it needs and the name fit after the path.
bool name_fits(const std::string& path, const char* name)
{
    return path.size() + needs_slash(path) + std::strlen(name) <= max_path_chars;
}

void append_name(std::string& path, const char* name)
{
    if (needs_slash(path))
        path += '/';
    path += name;
}

// Before the writer opens a level: where the way holds as many as it may,
// the shallowest held below the start, other than keep, is closed, noted to
// be checked when it is opened again.
void make_room(writer_way& way, std::size_t keep)
{
    if (way.levels_open < way.levels_open_most)
        return;
    for (std::size_t i = 1; i < way.levels.size(); ++i) {
        way_level& level = way.levels[i];
        if (i == keep || level.fd < 0)
            continue;
        if (!identity_of(level.fd, level.held_as))
            level.held_as = file_identity{};  // unknown: it cannot be taken back
        level.closed_for_room = true;
        close(level.fd);
        level.fd = -1;
        --way.levels_open;
        return;
    }
}

// Checks that a directory the writer opened may be entered, as changing into
// it would; ends the walk where it may not.
void check_entry(const writer_way& way, const way_level& level)
{
    const bool entered = way.moves ? change_directory_to(level.fd) : may_enter(level.fd);
    if (!entered)
        cannot_change(way.path.c_str(), nullptr, "chdir()", status_cannot_enter, errno);
}

// A level closed to make room, opened again on the way back: it must be the
// directory the writer was in, or the walk cannot return to it.
void check_held_again(const writer_way& way, way_level& level)
{
    file_identity now;
    if (level.fd < 0 || !identity_of(level.fd, now) || !same_file(now, level.held_as) ||
        level.held_as.inode == 0) {
        const int error = level.fd < 0 ? errno : ENOENT;
        cannot_change(way.path.c_str(), nullptr, "chdir()", status_cannot_return, error);
    }
    level.closed_for_room = false;
}

// Makes sure the writer holds the directories of the way open, from the
// last open one down to the current one, each checked as entering it would
// be. Ends the walk where one cannot be had.
void hold_way_open(writer_way& way)
{
    std::size_t first = way.levels.size() - 1;
    while (way.levels[first].fd < 0)
        --first;
    if (first + 1 == way.levels.size())
        return;
    const std::string path = way.path;
    for (std::size_t i = first + 1; i < way.levels.size(); ++i) {
        way_level& level = way.levels[i];
        make_room(way, i - 1);
        level.fd_lists = false;
        level.fd = open_directory_to_enter(way.levels[i - 1].fd, level.name);
        way.path.assign(path, 0, level.path_length);
        if (level.fd >= 0)
            ++way.levels_open;
        if (level.closed_for_room)
            check_held_again(way, level);
        else if (level.fd < 0)
            cannot_change(way.path.c_str(), nullptr, "chdir()", status_cannot_enter, errno);
        check_entry(way, level);
    }
    way.path = path;
}

// The writer lists a directory it opened to find only (a worker was to list
// it): it needs a descriptor it can read, as one thread would have opened.
// Where a second descriptor cannot be had beside the first, the first is
// given up and the directory opened again as one thread opens it.
void open_to_list(writer_way& way)
{
    way_level& level = way.levels.back();
    if (level.fd_lists)
        return;
    level.fd_lists = true;
    const int fd = open_directory_at(level.fd, ".");
    if (fd >= 0) {
        close(level.fd);
        level.fd = fd;
        return;
    }
    if (errno != EMFILE && errno != ENFILE)
        return;  // unreadable: the listing says so
    const way_level& parent = way.levels[way.levels.size() - 2];
    if (parent.fd < 0)
        cannot_change(way.path.c_str(), nullptr, "chdir()", status_cannot_enter, errno);
    close(level.fd);
    level.fd = open_directory_at(parent.fd, level.name);
    if (level.fd < 0)
        cannot_change(way.path.c_str(), nullptr, "chdir()", status_cannot_enter, errno);
    check_entry(way, level);
}

// Before the writer goes into the sub-directory name: ends the walk where
// its full path cannot be had.
void check_name(const writer_way& way, const char* name)
{
    if (!way.path_known)
        cannot_change(".", name, "getcwd()", status_cannot_enter, way.path_error);
    if (!name_fits(way.path, name))
        cannot_change(way.path.c_str(), name, "chdir()", status_cannot_enter, ENAMETOOLONG);
}

}  // namespace

bool way_begin(writer_way& way)
{
    char here[max_path_chars + 1];
    if (get_current_directory(here, sizeof here)) {
        way.path = here;
    } else {
        way.path_known = false;
        way.path_error = errno;
    }
    way.start_length = way.path.size();
    way.outer_prefix = dir_prefix;
    way_level start;
    start.path_length = way.path.size();
    start.fd = open_current_directory();
    if (start.fd < 0)
        return false;
    way.levels.push_back(start);
    way.levels_open_most = share_descriptors_with_way(deepest_levels);
    return true;
}

void way_set_course(writer_way& way, bool moves, bool start_is_workers)
{
    way.moves = moves;
    writer_walks_from(start_is_workers ? way.levels.front().fd : -1);
}

const way_level& way_start(const writer_way& way)
{
    return way.levels.front();
}

bool way_enter(writer_way& way, const char* name)
{
    check_name(way, name);
    hold_way_open(way);
    const std::size_t before = way.path.size();
    append_name(way.path, name);
    // Moving, the writer lists every directory itself: one descriptor then
    // serves to enter and to list.
    make_room(way, way.levels.size() - 1);
    way_level child;
    child.name = name;
    child.fd_lists = way.moves;
    const int parent_fd = way.levels.back().fd;
    child.fd = way.moves ? open_directory_at(parent_fd, name) : open_directory_to_enter(parent_fd, name);
    if (child.fd < 0 && (errno == ENOTDIR || errno == ELOOP)) {
        way.path.resize(before);
        return false;
    }
    if (child.fd < 0)
        cannot_change(way.path.c_str(), nullptr, "chdir()", status_cannot_enter, errno);
    ++way.levels_open;
    check_entry(way, child);
    child.path_length = way.path.size();
    way.levels.push_back(child);
    return true;
}

void way_take_as_entered(writer_way& way, const char* name)
{
    check_name(way, name);
    append_name(way.path, name);
    way_level child;
    child.name = name;
    child.path_length = way.path.size();
    way.levels.push_back(child);
}

void way_leave(writer_way& way)
{
    way_level& level = way.levels.back();
    if (way.levels.size() == 1)
        writer_walk_ended();  // the start is closed next
    if (level.fd >= 0) {
        close(level.fd);
        if (way.levels.size() > 1)
            --way.levels_open;
    }
    way.levels.pop_back();
    if (way.levels.empty())
        return;
    way.path.resize(way.levels.back().path_length);
    way_label_files(way);
    // A level closed to make room is opened again (entered, moving) where it
    // is needed: moving, now.
    const int parent_fd = way.levels.back().fd;
    if (way.moves && parent_fd < 0)
        hold_way_open(way);
    else if (way.moves && !change_directory_to(parent_fd))
        cannot_change(way.path.c_str(), nullptr, "chdir()", status_cannot_return, errno);
}

int way_here(writer_way& way)
{
    hold_way_open(way);
    return way.levels.back().fd;
}

int way_here_to_list(writer_way& way)
{
    hold_way_open(way);
    open_to_list(way);
    return way.levels.back().fd;
}

void way_label_files(const writer_way& way)
{
    const std::string& label = way.levels.size() > 1 ? way.path : way.outer_prefix;
    std::memcpy(dir_prefix, label.c_str(), label.size() + 1);
}

const char* way_path_below_start(const writer_way& way)
{
    return way.path.size() > way.start_length ? way.path.c_str() + way.start_length + 1 : "";
}
