#include "names/walk.h"

#include "engine/engine.h"
#include "engine/worker_start.h"
#include "names/way.h"
#include "platform/directory.h"
#include "platform/file_identity.h"
#include "platform/file_table.h"
#include "platform/process.h"
#include "run/settings.h"
#include "search/file_search.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A directory's work in units: its listing with its first files, then its
// further files a batch at a time.
constexpr std::size_t first_unit_files = 32;
constexpr std::size_t unit_files = 64;
// A worker lists a directory only up to this size (as the system gives it):
// a larger one the writer lists, so workers never hold big listings ahead.
constexpr std::uint64_t worker_listing_bytes = 256 * 1024;
// A worker finds a directory again by its path from the start, name by
// name: deeper than this, that costs more than it saves, and the writer,
// which is there already, does the unit.
constexpr std::uint32_t worker_depth_limit = 128;

// The pattern of the walk under way and whether workers may find its
// directories from their start; read by every thread while it runs.
std::string walk_pattern;
bool workers_may_list = false;

// The first unit's word to the writer (engine's tell_first_word) where the
// worker opened and listed the directory and it may be entered: the writer
// may take it as entered. Any other word: the writer enters it itself.
constexpr int may_take_as_entered = 1;

// One directory of a walk.
struct dir_node {
    order_place place;  // read-only once offered
    work_lane lane;
    dir_node* parent = nullptr;
    const char* name = nullptr;  // in the parent's listing
    // Written by whoever lists it, before its further units and its
    // sub-directories are offered; read-only afterwards.
    find_record files;
    find_record directories;
    std::unique_ptr<dir_node[]> children;
    std::size_t child_count = 0;
    file_identity listed;  // the directory listed, which further units search
};

std::size_t unit_count(std::size_t files)
{
    if (files <= first_unit_files)
        return 1;
    return 1 + (files - first_unit_files + unit_files - 1) / unit_files;
}

std::size_t first_file(std::size_t unit)
{
    return unit == 0 ? 0 : first_unit_files + (unit - 1) * unit_files;
}

std::size_t end_file(const dir_node& node, std::size_t unit)
{
    const std::size_t end = unit == 0 ? first_unit_files : first_file(unit) + unit_files;
    return end < node.files.count ? end : node.files.count;
}

void step_directory(work_lane& lane, std::size_t unit, held_output* held);
bool write_directory_unit(work_lane& lane, std::size_t unit, const held_resume& from);
void replay_directory_unit(work_lane& lane, const std::vector<held_bytes>& blocks);

// The node's lane, its units run by the walk's own steps.
void make_lane(dir_node& node)
{
    node.lane.place = &node.place;
    node.lane.step = step_directory;
    node.lane.write_here = write_directory_unit;
    node.lane.replay = replay_directory_unit;
    node.lane.owner = &node;
    node.lane.small_output = !search_settings.show_finds;
}

// Ends the run where no memory could be had for the walk, after its message.
[[noreturn]] void walk_out_of_memory()
{
    message(to_stderr, " \n memory alloc error member Dir List ");
    end_process(status_walk_memory);
}

// The listing's sub-directories become nodes, offered as lanes with the
// directory's further units. Throws bad_alloc.
void take_listing(dir_node& node)
{
    const std::size_t n = node.directories.count;
    if (n > 0)
        node.children.reset(new dir_node[n]);
    node.child_count = n;
    thread_local std::vector<work_lane*> lanes;
    lanes.clear();
    lanes.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        dir_node& child = node.children[i];
        child.parent = &node;
        child.name = found_name(node.directories, i);
        child.place = order_place{&node.place, static_cast<std::uint32_t>(i), node.place.depth + 1};
        make_lane(child);
        lanes.push_back(&child.lane);
    }
    offer_units(node.lane, unit_count(node.files.count), lanes.data(), lanes.size());
}

void forget_listing(dir_node& node)
{
    find_close(node.files);
    find_close(node.directories);
    node.children.reset();
    node.child_count = 0;
}

// The way from the walk's start to the node, names joined by "/"; false when
// it would not fit a path.
bool path_from_start(const dir_node& node, std::string& path)
{
    thread_local std::vector<const char*> names;
    names.clear();
    std::size_t length = 0;
    for (const dir_node* at = &node; at->parent != nullptr; at = at->parent) {
        names.push_back(at->name);
        length += std::strlen(at->name) + 1;
    }
    if (length > max_path_chars)
        return false;
    path.clear();
    for (std::size_t i = names.size(); i-- > 0;) {
        path += names[i];
        if (i > 0)
            path += '/';
    }
    return true;
}

// A worker lists the directory it opened, if it is small and the ledger's
// budget for listings ahead allows: claimed by the directory's size, then
// by the nodes of its sub-directories, and given back when the writer hands
// the unit back (it has reached the directory: the listing is as one
// thread's then), or here where the listing is not kept.
bool list_ahead(dir_node& node, int fd)
{
    if (!identity_of(fd, node.listed) || node.listed.size > worker_listing_bytes ||
        !claim_listing(static_cast<std::int64_t>(node.listed.size)))
        return false;
    find_record* directories = search_settings.recurse ? &node.directories : nullptr;
    bool listed = list_directory(fd, walk_pattern.c_str(), node.files, directories) == 0 &&
                  claim_listing(static_cast<std::int64_t>(node.directories.count * sizeof(dir_node)));
    if (listed) {
        try {
            take_listing(node);
        } catch (const std::bad_alloc&) {
            listed = false;
        }
    }
    if (!listed) {
        forget_listing(node);
        give_back_listing();
    }
    return listed;
}

// A worker searches the unit's files into its held output; where it cannot
// go on, it leaves the rest to the writer.
void search_files_ahead(dir_node& node, std::size_t unit, int fd, held_output& held,
                        scan_buffer& buffer)
{
    hit_sink sink;
    sink.held = &held;
    sink.names = &node.files;
    for (std::size_t i = first_file(unit); i < end_file(node, unit); ++i) {
        sink_at_item(sink, i);
        bool searched = false;
        if (!run_unless_out_of_memory(
                held, [&] { searched = search_file_ahead(fd, sink, buffer); },
                [&] { return resume_at(i, sink.hits_through, sink.header_printed); }))
            return;
        if (!searched) {
            stop_unit(held, resume_at(i));
            return;
        }
    }
}

// A further unit searches only the directory that was listed, not one put
// in its place since.
bool in_listed_directory(const dir_node& node, int fd)
{
    file_identity here;
    return identity_of(fd, here) && same_file(here, node.listed);
}

// A directory's unit on a worker. The worker opens the directory itself,
// from its start and beneath it, never through a link; a further unit only
// in the directory that was listed. Where it cannot open or list it, the
// whole unit is the writer's.
void run_directory_unit(dir_node& node, std::size_t unit, held_output* held)
{
    scan_buffer* buffer = worker_scan_buffer();
    if (!workers_may_list || buffer == nullptr || node.place.depth > worker_depth_limit ||
        !claim_descriptors()) {
        stop_unit(*held, held_resume{});
        return;
    }
    thread_local std::string path;
    const int start = start_for_unit();
    int fd = -1;
    try {
        if (start >= 0 && path_from_start(node, path))
            fd = open_directory_beneath(start, path.c_str());
    } catch (const std::bad_alloc&) {
    }
    done_with_start(start);
    bool searchable = fd >= 0;
    if (searchable && unit == 0) {
        searchable = list_ahead(node, fd);
        if (searchable)
            tell_first_word(node.lane, may_enter(fd) ? may_take_as_entered : no_first_word);
    } else if (searchable) {
        searchable = in_listed_directory(node, fd);
    }
    if (searchable)
        search_files_ahead(node, unit, fd, *held, *buffer);
    else
        stop_unit(*held, held_resume{});
    if (fd >= 0)
        close(fd);
}

// A directory's unit on a worker.
void step_directory(work_lane& lane, std::size_t unit, held_output* held)
{
    run_directory_unit(*static_cast<dir_node*>(lane.owner), unit, held);
}

// The writer lists the directory it is at; false when it could not (reported).
bool list_here(writer_way& way, dir_node& node, const char* label)
{
    const int fd = way_here_to_list(way);
    find_record* directories = search_settings.recurse ? &node.directories : nullptr;
    const int error = list_directory(fd, walk_pattern.c_str(), node.files, directories);
    if (error == ENOMEM)
        walk_out_of_memory();
    if (error != 0) {
        report_read_error(label[0] == '\0' ? "." : label, error);
        return false;
    }
    if (!identity_of(fd, node.listed))
        node.listed = file_identity{};  // unknown: workers leave its further units here
    take_listing(node);
    return true;
}

// The writer searches files [from, end of the unit) itself, at once.
void search_files_here(writer_way& way, dir_node& node, std::size_t unit, const held_resume& from,
                       hit_sink& sink)
{
    std::size_t i = from.item;
    if (i >= end_file(node, unit))
        return;
    const int fd = way_here(way);
    sink.path_from_start = way_path_below_start(way);
    sink_at_item(sink, i);
    sink.header_printed = from.header;
    sink.hits_through = from.hits_through;
    // With option l a file whose header is out is done.
    if (!(from.header && !search_settings.show_finds))
        search_one_file(origin_walk, fd, sink);
    for (++i; i < end_file(node, unit); ++i) {
        sink_at_item(sink, i);
        search_one_file(origin_walk, fd, sink);
    }
}

// The directory the writer reads: its way and where its files' results
// go. The writer's alone; one directory at a time.
struct directory_reading {
    writer_way* way = nullptr;
    hit_sink sink;
};
directory_reading reading;

// A directory's unit on the writer, at once: the first lists the directory
// (unless a worker did), each searches its files from 'from' on. False when
// the directory could not be listed (reported).
bool write_directory_unit(work_lane& lane, std::size_t unit, const held_resume& from)
{
    dir_node& node = *static_cast<dir_node*>(lane.owner);
    held_resume at = from;
    if (at.at_start) {
        if (unit == 0 && !list_here(*reading.way, node, dir_prefix))
            return false;
        at = resume_at(first_file(unit));
    }
    search_files_here(*reading.way, node, unit, at, reading.sink);
    return true;
}

void replay_directory_unit(work_lane&, const std::vector<held_bytes>& blocks)
{
    replay_held(blocks, reading.sink);
}

// The writer's part of the directory it is at, every unit in order; its
// files are labelled with dir_prefix.
void write_units(writer_way& way, dir_node& node)
{
    way_label_files(way);
    reading.way = &way;
    reading.sink = hit_sink{};
    reading.sink.prefix = dir_prefix;
    reading.sink.names = &node.files;
    read_lane(node.lane);
}

// A sub-directory passed over (no directory any more): what workers took of
// it and below it is waited for and dropped, and nothing more is taken.
void drop_subtree(dir_node& top)
{
    std::vector<dir_node*> nodes{&top};
    for (std::size_t at = 0; at < nodes.size(); ++at) {
        dir_node& node = *nodes[at];
        drop_lane(node.lane);
        for (std::size_t i = 0; i < node.child_count; ++i)
            nodes.push_back(&node.children[i]);
    }
    forget_listing(top);
}

// The writer's turn at the child: where a worker listed it and found it may
// be entered, the writer takes it as entered; otherwise it enters it itself,
// or ends the walk where it cannot. False when it is to be passed over (no
// directory any more), after what workers did of it is dropped. On a true
// return the child is the way's last level, and its units are written.
bool enter_child(writer_way& way, dir_node& child)
{
    if (take_first_turn(child.lane) && !way.moves &&
        wait_first_word(child.lane) == may_take_as_entered) {
        way_take_as_entered(way, child.name);
    } else if (!way_enter(way, child.name)) {
        drop_subtree(child);
        return false;
    }
    write_units(way, child);
    return true;
}

// A directory the writer is in or below, and the next of its
// sub-directories to go into.
struct tree_level {
    dir_node* node;
    std::size_t next_child;
};

// The walk in the writer's order: each directory's files, then each of its
// sub-directories depth first. The levels are kept on the heap, so a tree
// as deep as the longest path needs no deep stack; each keeps its node and
// the next child, the way (names/way) the rest.
void write_tree(writer_way& way, dir_node& top)
{
    std::vector<tree_level> levels{{&top, 0}};
    write_units(way, top);
    while (!levels.empty()) {
        tree_level& here = levels.back();
        dir_node& node = *here.node;
        if (here.next_child < node.child_count) {
            dir_node& child = node.children[here.next_child++];
            if (enter_child(way, child))
                levels.push_back(tree_level{&child, 0});
            continue;
        }
        levels.pop_back();
        way_leave(way);
        forget_listing(node);
    }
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
    raise_open_limit();
    workers_here();
    try {
        walk_pattern = pattern;
        writer_way way;
        auto top = std::make_unique<dir_node>();
        make_lane(*top);
        if (!way_begin(way)) {
            report_read_error(dir_prefix[0] == '\0' ? "." : dir_prefix, errno);
            return 1;
        }
        // Workers find the walk's directories from the directory they
        // started in, which must be this one, with descriptors the way
        // leaves them.
        file_identity mine;
        const bool at_workers_start = identity_of(way_start(way).fd, mine) && workers_start_in(mine);
        workers_may_list = at_workers_start && workers_may_open();
        way_set_course(way, !workers_may_list, at_workers_start);
        write_tree(way, *top);
    } catch (const std::bad_alloc&) {
        walk_out_of_memory();
    }
    return 1;
}
