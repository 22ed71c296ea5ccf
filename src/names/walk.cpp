#include "names/walk.h"

#include "names/work.h"
#include "platform/directory.h"
#include "platform/process.h"
#include "run/settings.h"
#include "search/scanner.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

// The pattern of the walk under way; read by every thread while it runs.
std::string walk_pattern;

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

// Appends "/" (unless the path already ends with one, as the root does) and
// the name; false when the result would not fit.
bool append_name(std::string& path, const char* name)
{
    bool slash = path.empty() || path.back() != '/';
    if (path.size() + slash + std::strlen(name) > max_path_chars)
        return false;
    if (slash)
        path += '/';
    path += name;
    return true;
}

// Finds the sub-directory through its parent's descriptor; false when it
// cannot be had (the writer tells why, in its turn).
bool open_child(dir_node& node)
{
    const dir_node& parent = *node.parent;
    if (!parent.path_known)
        return false;
    node.path = parent.path;
    if (!append_name(node.path, node.name)) {
        node.path_too_long = true;
        return false;
    }
    node.label = node.path;
    node.fd = open_directory_at(parent.fd, node.name);
    if (node.fd < 0) {
        node.open_error = errno;
        return false;
    }
    return true;
}

// The listing's files become items and its directories child nodes, and
// both become tasks: the files first, in name order, then the directories.
void take_listing(dir_node& node, bool ahead)
{
    node.items.resize(node.files.count);
    for (std::size_t i = 0; i < node.files.count; ++i)
        node.items[i].name = found_name(node.files, i);
    node.children.reserve(node.directories.count);
    for (std::size_t i = 0; i < node.directories.count; ++i) {
        dir_node* child = new dir_node;
        child->parent = &node;
        child->name = found_name(node.directories, i);
        child->position = node.position;
        child->position.push_back(1);
        child->position.push_back(static_cast<std::uint32_t>(i));
        node.children.push_back(child);
    }
    if (worker_count() == 0)
        return;
    // One block for every file's held output: most hold nothing.
    node.held.reset(new held_output[node.items.size()]);
    for (std::size_t i = 0; i < node.items.size(); ++i)
        node.items[i].held = &node.held[i];
    std::vector<work_task> tasks;
    tasks.reserve(node.children.size() + 1);
    if (!node.items.empty())
        tasks.push_back(work_task{task_files, &node, 0, nullptr});
    for (dir_node* child : node.children)
        tasks.push_back(work_task{task_list, child, 0, nullptr});
    push_tasks(tasks, ahead && node.fd >= 0 ? &node : nullptr);
}

// Waits for the directory's listing, or does it when no worker has.
void wait_listed(dir_node& node)
{
    if (writer_takes_listing(node)) {
        list_node(node, false);
        return;
    }
    wait_helping(node.listed);
    std::vector<unsigned char> nothing;
    while (held_take(node.listed, nothing)) {
    }
}

// Writes what each of the directory's files gives, in name order.
void write_files(dir_node& node)
{
    for (file_item& item : node.items) {
        hit_sink sink;
        sink.prefix = node.label.c_str();
        sink.name = item.name;
        if (writer_takes_file(item)) {
            search_item(node, item, main_scan_buffer(), sink);
        } else {
            write_held(*item.held, sink);
        }
        if (item.chunks != nullptr)
            write_chunked(item.chunks, sink);
    }
}

// The directory's own part of the output: why it could not be read, or its files.
void write_level(dir_node& node)
{
    if (node.list_error == ENOMEM)
        walk_out_of_memory();
    if (node.list_error != 0) {
        const char* shown = node.label.empty() ? "." : node.label.c_str();
        message(to_stderr, "\n\r  error %d reading %s \n", node.list_error, shown);
        return;
    }
    write_files(node);
}

// Enters the child in the writer's turn, or ends the walk where the one-thread
// walk would; false when it is to be passed over (no directory any more).
bool enter_child(dir_node& node, dir_node& child)
{
    if (!node.path_known)
        cannot_change(".", child.name, "getcwd()", status_cannot_enter, node.path_error);
    wait_listed(child);
    if (child.path_too_long)
        cannot_change(node.path.c_str(), child.name, "chdir()", status_cannot_enter, ENAMETOOLONG);
    if (child.open_error == ENOTDIR || child.open_error == ELOOP)
        return false;
    if (child.open_error != 0)
        cannot_change(child.path.c_str(), nullptr, "chdir()", status_cannot_enter, child.open_error);
    note_reached(child);
    if (!change_directory_to(child.fd))
        cannot_change(child.path.c_str(), nullptr, "chdir()", status_cannot_enter, errno);
    return true;
}

// The walk in the writer's order: each directory's files, then each of its
// sub-directories depth first. The way down is kept on the heap, so a tree
// as deep as the longest path needs no deep stack.
void write_tree(dir_node* start)
{
    struct level {
        dir_node* node;
        std::size_t next_child;
    };
    std::vector<level> way{{start, 0}};
    wait_listed(*start);
    write_level(*start);
    while (!way.empty()) {
        level& here = way.back();
        dir_node& node = *here.node;
        if (node.list_error == 0 && here.next_child < node.children.size()) {
            dir_node* child = node.children[here.next_child++];
            if (!enter_child(node, *child)) {
                release_node(child);
                continue;
            }
            write_level(*child);
            way.push_back(level{child, 0});
            continue;
        }
        way.pop_back();
        if (!way.empty() && !change_directory_to(way.back().node->fd))
            cannot_change(way.back().node->path.c_str(), nullptr, "chdir()", status_cannot_return,
                          errno);
        release_node(&node);
    }
}

dir_node* make_start()
{
    auto* start = new dir_node;
    start->label = dir_prefix;
    char path[max_path_chars + 1];
    if (get_current_directory(path, sizeof path)) {
        start->path = path;
    } else {
        start->path_known = false;
        start->path_error = errno;
    }
    start->fd = open_current_directory();
    if (start->fd < 0)
        start->list_error = errno;
    return start;
}

}  // namespace

void walk_out_of_memory()
{
    message(to_stderr, " \n memory alloc error member Dir List ");
    end_process(status_walk_memory);
}

void list_node(dir_node& node, bool ahead)
{
    try {
        if (node.parent != nullptr && !open_child(node))
            return;
        if (node.fd < 0)
            return;
        find_record* directories = search_settings.recurse ? &node.directories : nullptr;
        node.list_error = list_directory(node.fd, walk_pattern.c_str(), node.files, directories);
        if (node.list_error == 0)
            take_listing(node, ahead);
        else if (ahead)
            push_tasks({}, &node);
    } catch (const std::bad_alloc&) {
        node.list_error = ENOMEM;
    }
}

void search_item(dir_node& node, file_item& item, scan_buffer& buffer, hit_sink& sink)
{
    binary_file file;
    if (!scan_open_in_walk(node.fd, file, sink))
        return;
    if (worth_chunking(file) && worker_count() >= chunking_workers) {
        std::vector<std::uint32_t> position = node.position;
        position.push_back(0);
        position.push_back(static_cast<std::uint32_t>(&item - node.items.data()));
        item.chunks = chunk_file(file, position);
        if (item.chunks != nullptr)
            return;  // written in chunks; the chunked search owns the file now
    }
    scan_whole_file(file, buffer, sink);
    file_close(file);
}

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
    raise_open_limit();
    start_workers();
    walk_pattern = pattern;
    dir_node* start;
    try {
        start = make_start();
        write_tree(start);
    } catch (const std::bad_alloc&) {
        walk_out_of_memory();
    }
    drop_written_tasks();
    return 1;
}
