// The work that a walk and the search of a large file share out among the
// threads, and the writer that puts their output out in the one-thread order.
// Workers take the task that comes first in the walk's order, so they stay
// close to the writer; the writer (the calling thread) consumes items in that order
// and runs any item no worker has taken yet itself, so the run always moves on
// and, with no workers, is the one-thread run.
#pragma once

#include "platform/directory.h"
#include "platform/files.h"
#include "search/held_output.h"
#include "search/scanner.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct chunk_slot {
    held_output held;
    chunk_end end = chunk_more;
};

// A large regular file searched in chunks by several threads, a run of
// consecutive chunks a task; below, "run" counts those runs.
struct chunked_file {
    binary_file file;
    std::size_t chunks = 0;         // chunks of its size at opening
    std::size_t run_length = 1;     // chunks a run
    std::size_t count = 0;          // runs
    std::size_t next = 0;           // the next run to take
    std::size_t first = 0;          // the run that slots.front() holds
    std::size_t ended_at = static_cast<std::size_t>(-1);  // its last run, once known
    std::deque<chunk_slot> slots;   // the runs taken and not yet written
    std::vector<std::uint32_t> position;  // its file's place in the walk's order
    bool queued = false;            // a task entry still points at it
    bool written = false;           // the writer is done with it
};

struct file_item {
    const char* name = nullptr;     // in the directory's listing
    bool taken = false;
    held_output* held = nullptr;    // where a worker that takes it puts its output
    chunked_file* chunks = nullptr;  // set when the file is searched in chunks
};

// One directory of a walk.
struct dir_node {
    dir_node* parent = nullptr;
    const char* name = nullptr;     // in the parent's listing; null for the start
    std::string path;               // its full path
    bool path_known = true;         // false: the start's full path could not be had
    int path_error = 0;             // why not
    bool path_too_long = false;     // its full path would not fit
    std::string label;              // what its files' headers begin with
    int fd = -1;                    // the directory, held open while needed
    std::atomic<bool> ahead{false};  // opened by a worker before the writer came to it
    int open_error = 0;             // it could not be opened
    int list_error = 0;             // its entries could not be read
    bool taken = false;             // its listing was taken
    held_output listed;             // finished once the listing is done
    find_record files;
    find_record directories;
    std::vector<file_item> items;
    std::unique_ptr<held_output[]> held;  // the items' output, when there are workers
    std::vector<dir_node*> children;
    // Its place in the walk's order: below its parent's, 1 and its number
    // among the sub-directories (a file of it is 0 and the file's number).
    std::vector<std::uint32_t> position;
    std::atomic<int> refs{1};       // the writer's, and one a task entry
};

enum task_kind { task_list, task_files, task_chunks };

// Workers take the task that comes first in the walk's order, so that they
// stay close to the writer.
struct work_task {
    task_kind kind;
    dir_node* node;          // task_list: the directory; task_files: the files'
    std::size_t index;       // task_files: the first item not yet taken
    chunked_file* chunks;    // task_chunks
};

// A large file is searched in chunks from this many workers on: with one,
// the writer mostly waits for it, and one thread reading the file is as fast.
inline constexpr int chunking_workers = 2;

// workers.cpp: the threads and the tasks they share.

// Starts the workers once, as many as the thread setting allows beside the
// calling thread; the number running.
int start_workers();
int worker_count();

// Adds tasks for the workers.
// opened_ahead: a directory a worker has just opened, before the writer came
// to it (the count of those is bounded).
void push_tasks(const std::vector<work_task>& tasks, dir_node* opened_ahead);
// The writer takes an item if no worker has; true when it is the writer's now.
bool writer_takes_listing(dir_node& node);
bool writer_takes_file(file_item& item);
// The writer is done with a directory: frees it now or when its last task
// entry is dropped. Its descriptor is closed.
void release_node(dir_node* node);
// Writes a chunked file out in order, taking the chunks no worker has; closes
// it and frees it (or leaves that to the worker that drops its last task).
void write_chunked(chunked_file* chunks, hit_sink& sink);
// Starts a chunked search of an open large file, searched by the caller from
// chunk 0 on and by the workers; null when it cannot be had.
chunked_file* chunk_file(const binary_file& file, const std::vector<std::uint32_t>& position);
// While the held output the writer waits for is not ready, the writer takes
// tasks itself, those whose output cannot grow large.
void wait_helping(const held_output& held);
// The writer's turn at output a worker held: writes it as it comes, and ends
// the walk where the worker ran out of memory.
void write_held(held_output& held, hit_sink& sink);
// Drops the task entries left, all of items already written.
void drop_written_tasks();

// The writer came to a directory that a worker opened ahead.
void note_reached(dir_node& node);

// walk.cpp: ends the run where no memory could be had for the walk, after
// its message.
[[noreturn]] void walk_out_of_memory();

// walk.cpp: what the tasks do, on whichever thread. The caller finishes
// the node's or the item's held output.
// ahead: on a worker, before the writer came to it.
void list_node(dir_node& node, bool ahead);
void search_item(dir_node& node, file_item& item, scan_buffer& buffer, hit_sink& sink);
