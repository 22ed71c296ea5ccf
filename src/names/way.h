// The writer's way down a walk: the directories it is in or below, from the
// walk's start to the one it is at, with the full path of each. It holds
// them open as far as its share of the descriptor limit goes (engine/ledger:
// half of what the limit leaves beside the writer's reserve), whatever the
// depth: beyond it, the shallowest is closed and opened again, from the nearest one held, on
// the way back, and must then be the directory it was. Alone, or where
// workers cannot find the walk's directories, the writer moves into every
// directory itself (open, change to it, change back), as one thread does;
// otherwise it stays at the start and opens a directory (and those above
// it) only when it searches or lists there itself. Where a directory cannot
// be entered, returned to or named, the walk ends here, with its message
// and status (cannot_enter's and cannot_return's).
#pragma once

#include "platform/file_identity.h"

#include <cstddef>
#include <string>
#include <vector>

// A directory the writer is in or below.
struct way_level {
    const char* name = nullptr;  // in the parent's listing; null at the start
    std::size_t path_length = 0;  // where its full path ends in the way's path
    int fd = -1;  // held while the writer is in it or below it, where it needs it
    bool fd_lists = true;  // fd can be read: false for one to enter and find only
    // Closed to make room, and what it was then: the writer, back at it,
    // opens it again only as that same directory.
    bool closed_for_room = false;
    file_identity held_as;
};

struct writer_way {
    std::vector<way_level> levels;
    std::string path;  // the current directory's full path
    std::size_t start_length = 0;
    bool path_known = true;  // false: the start's full path could not be had
    int path_error = 0;
    std::string outer_prefix;  // dir_prefix as the walk found it, the start's label
    bool moves = true;
    // The levels below the start held open, and the most it holds (one more
    // for a moment, while it opens a level from the one above, where it may
    // hold only one).
    int levels_open = 0;
    int levels_open_most = 1;
};

// Begins the way at the current directory, held open as its first level,
// with the way's share of the descriptor limit. False (errno set) where the
// directory cannot be opened.
bool way_begin(writer_way& way);
// Sets how the writer goes down (moves: into every directory itself) and
// whether the way's start is the workers' start, which the writer, helping,
// then uses wherever the way has taken it (engine/worker_start).
void way_set_course(writer_way& way, bool moves, bool start_is_workers);
const way_level& way_start(const writer_way& way);

// Enters the current directory's sub-directory name: opens it (to list it
// too, when moving), checks that it may be entered, as changing into it
// would, and makes it the way's last level. False where it is no directory
// any more (a file or a link now): the way stays where it is. Ends the walk
// where it cannot be entered or its full path cannot be had.
bool way_enter(writer_way& way, const char* name);
// Takes it as entered, as a worker opened and listed it: the way's last
// level, opened only once the writer needs it. Ends the walk where its full
// path cannot be had.
void way_take_as_entered(writer_way& way, const char* name);
// Leaves the current directory: closed, and the writer back at its parent
// (moving into it again, or opening it again where it was closed for room,
// each checked), or at the walk's end, back where it began.
void way_leave(writer_way& way);

// The current directory held open, and the levels above it, each opened
// again where it was closed and checked as entering it would be: the
// descriptor to search its files in. way_here_to_list: one it can be listed
// through too (the writer lists a directory a worker was to list).
int way_here(writer_way& way);
int way_here_to_list(writer_way& way);

// dir_prefix, the label of the files found, follows the way: the start's
// files keep the label it had when the walk began, those below it their
// directory's full path.
void way_label_files(const writer_way& way);
// The path of the current directory below the start ("" at the start).
const char* way_path_below_start(const writer_way& way);
