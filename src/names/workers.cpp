#include "names/work.h"

#include "platform/process.h"
#include "platform/threads.h"
#include "run/settings.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unistd.h>

namespace {

// Directories the workers may hold open before the writer comes to them:
// far enough ahead that the writer seldom waits, within the process's
// descriptor limit (the writer's own way down needs one a level).
constexpr int most_ahead_wanted = 1024;
int most_ahead = 0;
// What a worker costs in address space: its stack, read buffer and listing
// block, with room to spare.
constexpr unsigned long worker_bytes = 512 * 1024;
// Chunks of one file taken and not yet written.
constexpr std::size_t chunks_ahead_per_worker = 2;

std::mutex board_lock;

// Takes the lock, spinning a little first: it is held only for short steps,
// and a sleep costs more than the wait.
std::unique_lock<std::mutex> lock_board()
{
    for (int i = 0; spinning_pays() && i < 1000; ++i) {
        if (board_lock.try_lock())
            return std::unique_lock<std::mutex>(board_lock, std::adopt_lock);
        spin_pause();
    }
    return std::unique_lock<std::mutex>(board_lock);
}

// The writer takes items without the lock: an item or a listing is taken by
// whoever sets its flag first.
bool take_flag(bool& flag)
{
    return !std::atomic_ref<bool>(flag).exchange(true, std::memory_order_acq_rel);
}

bool flag_set(bool& flag)
{
    return std::atomic_ref<bool>(flag).load(std::memory_order_acquire);
}

std::condition_variable work_wakes;
std::vector<work_task> tasks;  // a heap, first in order on top; under board_lock, like all below
int workers_running = 0;
bool workers_failed = false;
std::atomic<int> directories_ahead{0};
int workers_idle = 0;

// Under the lock: wakes one sleeping worker for new tasks. A worker woken
// that finds more than it takes wakes the next, so a burst of tasks wakes
// the workers one after another instead of all at once on the lock.
void wake_idle()
{
    if (workers_idle > 0)
        work_wakes.notify_one();
}

std::size_t chunk_window()
{
    return chunks_ahead_per_worker * static_cast<std::size_t>(workers_running + 1);
}

// A task's place in the walk's order: a position and up to two numbers more.
struct place {
    const std::vector<std::uint32_t>* base;
    std::uint32_t more[2];
    std::size_t extra;
};

place place_of(const work_task& task)
{
    switch (task.kind) {
    case task_list:
        return {&task.node->position, {0, 0}, 0};
    case task_files:
        return {&task.node->position, {0, static_cast<std::uint32_t>(task.index)}, 2};
    case task_chunks:
        break;
    }
    return {&task.chunks->position, {0, 0}, 0};
}

std::uint32_t at(const place& p, std::size_t i)
{
    return i < p.base->size() ? (*p.base)[i] : p.more[i - p.base->size()];
}

// Heap order: true when a comes after b in the walk, so b is taken first.
bool after(const work_task& a, const work_task& b)
{
    const place pa = place_of(a), pb = place_of(b);
    const std::size_t na = pa.base->size() + pa.extra, nb = pb.base->size() + pb.extra;
    for (std::size_t i = 0; i < na && i < nb; ++i) {
        std::uint32_t x = at(pa, i), y = at(pb, i);
        if (x != y)
            return x > y;
    }
    return na > nb;
}

void add_task(const work_task& task)
{
    if (task.kind == task_chunks)
        task.chunks->queued = true;
    else
        task.node->refs.fetch_add(1, std::memory_order_relaxed);
    tasks.push_back(task);
    std::push_heap(tasks.begin(), tasks.end(), after);
}

void remove_top()
{
    std::pop_heap(tasks.begin(), tasks.end(), after);
    tasks.pop_back();
}

// Under the lock: the first item of a files task that no one has taken yet,
// or the directory's item count.
std::size_t first_untaken(dir_node& node, std::size_t from)
{
    while (from < node.items.size() && flag_set(node.items[from].taken))
        ++from;
    return from;
}

// Under the lock: whether a task entry is still to be done, and whether a
// worker may take it now.
bool still_to_do(const work_task& task)
{
    switch (task.kind) {
    case task_list:
        return !flag_set(task.node->taken);
    case task_files:
        return first_untaken(*task.node, task.index) < task.node->items.size();
    case task_chunks: {
        const chunked_file& c = *task.chunks;
        return !c.written && c.next < c.count && c.next <= c.ended_at;
    }
    }
    return false;
}

bool may_take_now(const work_task& task)
{
    if (task.kind == task_list)
        return directories_ahead < most_ahead;
    if (task.kind == task_chunks)
        return task.chunks->next - task.chunks->first < chunk_window();
    return true;
}

void free_node(dir_node* node)
{
    find_close(node->files);
    find_close(node->directories);
    delete node;
}

void free_chunked(chunked_file* chunks)
{
    file_close(chunks->file);
    delete chunks;
}

// Under the lock: forgets a task entry; returns what is to be freed.
void drop_entry(const work_task& task, dir_node*& free_this, chunked_file*& free_that)
{
    if (task.kind == task_chunks) {
        task.chunks->queued = false;
        if (task.chunks->written)
            free_that = task.chunks;
        return;
    }
    if (task.node->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        free_this = task.node;
}

// Files of one directory taken at once: fewer turns of the lock. Below 32:
// one bit each in taken_task::mine.
constexpr std::size_t most_files_taken = 16;
static_assert(most_files_taken < 32);

// What a worker took: the task, for chunks the chunk number, for files the
// items it took (from task.index on, those marked as its own).
struct taken_task {
    work_task task;
    std::size_t chunk = 0;
    std::size_t end = 0;       // task_files: one past the last item looked at
    unsigned mine = 0;         // task_files: bit i, item index + i was taken here
};

// Under the lock: gives the item to the worker that takes it; false when the
// writer was first.
bool take_file(file_item& item)
{
    return take_flag(item.taken);
}

// Under the lock: takes up to most (at least one) untaken files of the
// task's directory, in order; the rest of them stays a task.
bool take_files(const work_task& top, taken_task& taken, std::size_t most)
{
    dir_node& node = *top.node;
    std::size_t first = first_untaken(node, top.index);
    if (first == node.items.size() || !take_file(node.items[first]))
        return false;
    remove_top();
    node.refs.fetch_sub(1, std::memory_order_relaxed);  // the writer's is left
    taken.mine = 1;
    std::size_t end = first + 1;
    for (; end < node.items.size() && end - first < most; ++end) {
        if (take_file(node.items[end]))
            taken.mine |= 1u << (end - first);
    }
    taken.task = top;
    taken.task.index = first;
    taken.end = end;
    if (first_untaken(node, end) < node.items.size())
        add_task(work_task{task_files, &node, end, nullptr});
    return true;
}

// Under the lock: takes the first task for a worker; false when it cannot be
// taken yet (or there is none), or when a dropped entry left something to free.
bool take_top(taken_task& taken, dir_node*& free_this, chunked_file*& free_that, std::size_t most)
{
    while (!tasks.empty()) {
        const work_task top = tasks.front();
        if (!still_to_do(top)) {
            remove_top();
            drop_entry(top, free_this, free_that);
            if (free_this != nullptr || free_that != nullptr)
                return false;
            continue;
        }
        if (!may_take_now(top))
            return false;
        if (top.kind == task_files)
            return take_files(top, taken, most);
        taken.task = top;
        if (top.kind == task_chunks) {
            chunked_file& c = *top.chunks;
            taken.chunk = c.next++;
            c.slots.emplace_back();
            return true;
        }
        remove_top();
        if (!take_flag(top.node->taken)) {
            // The writer was first.
            drop_entry(top, free_this, free_that);
            if (free_this != nullptr)
                return false;
            continue;
        }
        top.node->refs.fetch_sub(1, std::memory_order_relaxed);  // the writer's is left
        return true;
    }
    return false;
}

// Under the lock: after run k ended so, nothing past the file's end is taken.
void note_run_end(chunked_file& c, std::size_t k, chunk_end end)
{
    if (end == chunk_last && k < c.ended_at)
        c.ended_at = k;
}

// Searches run r of the file's chunks; chunk_last when the file ends in it.
chunk_end scan_run(const chunked_file& c, std::size_t r, scan_buffer& buffer, hit_sink& sink)
{
    const std::size_t end = (r + 1) * c.run_length < c.chunks ? (r + 1) * c.run_length : c.chunks;
    for (std::size_t k = r * c.run_length; k < end; ++k) {
        if (scan_chunk(c.file, k, buffer, sink) == chunk_last)
            return chunk_last;
        if (sink.held != nullptr)
            held_maybe_hand_over(*sink.held);
    }
    return end == c.chunks ? chunk_last : chunk_more;
}

void run_chunk(chunked_file& c, std::size_t k, scan_buffer& buffer)
{
    chunk_slot* slot;
    {
        auto lock = lock_board();
        slot = &c.slots[k - c.first];
    }
    hit_sink sink;
    sink.held = &slot->held;
    chunk_end end = chunk_last;
    try {
        end = scan_run(c, k, buffer, sink);
    } catch (const std::bad_alloc&) {
        slot->held.out_of_memory = true;
    }
    {
        auto lock = lock_board();
        slot->end = end;
        note_run_end(c, k, end);
    }
    held_finish(slot->held);
}

void run_task(const taken_task& taken, scan_buffer& buffer)
{
    const work_task& task = taken.task;
    if (task.kind == task_chunks) {
        run_chunk(*task.chunks, taken.chunk, buffer);
        return;
    }
    if (task.kind == task_list) {
        list_node(*task.node, true);
        held_finish(task.node->listed);
        return;
    }
    dir_node& node = *task.node;
    // Items between that the writer took are not this worker's. The writer
    // is woken once, with the last.
    for (std::size_t i = 0; i < taken.end - task.index; ++i) {
        if ((taken.mine >> i & 1) == 0)
            continue;
        file_item& item = node.items[task.index + i];
        hit_sink sink;
        sink.held = item.held;
        sink.name = item.name;
        try {
            search_item(node, item, buffer, sink);
        } catch (const std::bad_alloc&) {
            item.held->out_of_memory = true;  // the writer ends the walk there
        }
        held_finish(*item.held, (taken.mine >> (i + 1)) == 0);
    }
}

// A worker's buffer follows buffer_size, which only changes between runs.
bool fit_buffer(scan_buffer& buffer, std::size_t& size)
{
    if (buffer.bytes != nullptr && size == buffer_size)
        return true;
    std::free(buffer.bytes);
    buffer.bytes = static_cast<unsigned char*>(std::calloc(buffer_size, 1));
    buffer.zero_from = 0;
    size = buffer_size;
    return buffer.bytes != nullptr;
}

void work(void*)
{
    scan_buffer buffer;
    std::size_t size = 0;
    for (;;) {
        // Without a buffer of its own a worker stops; the writer does its part.
        if (!fit_buffer(buffer, size))
            return;
        held_wait_for_room();
        taken_task taken{};
        dir_node* free_this = nullptr;
        chunked_file* free_that = nullptr;
        {
            auto lock = lock_board();
            while (!take_top(taken, free_this, free_that, most_files_taken) && free_this == nullptr &&
                   free_that == nullptr) {
                ++workers_idle;
                work_wakes.wait(lock);
                --workers_idle;
            }
            if (!tasks.empty())
                wake_idle();
        }
        if (free_this != nullptr || free_that != nullptr) {
            if (free_this != nullptr)
                free_node(free_this);
            if (free_that != nullptr)
                free_chunked(free_that);
            continue;
        }
        run_task(taken, buffer);
    }
}

}  // namespace

bool writer_helps()
{
    // Output that the writer would itself have to drain must not be held by
    // it: it helps with listings, and with files only where hits print no lines.
    taken_task taken{};
    dir_node* free_this = nullptr;
    chunked_file* free_that = nullptr;
    {
        auto lock = lock_board();
        // With workers enough, the writer's own part keeps it busy.
        if (workers_running >= 3 || tasks.empty() ||
            (search_settings.show_finds && tasks.front().kind != task_list))
            return false;
        if (!take_top(taken, free_this, free_that, 1) && free_this == nullptr &&
            free_that == nullptr)
            return false;
    }
    if (free_this != nullptr)
        free_node(free_this);
    if (free_that != nullptr)
        free_chunked(free_that);
    if (free_this == nullptr && free_that == nullptr)
        run_task(taken, main_scan_buffer());
    return true;
}

void wait_helping(const held_output& held)
{
    while (!held_ready(held) && writer_helps()) {
    }
}

void write_held(held_output& held, hit_sink& sink)
{
    wait_helping(held);
    std::vector<unsigned char> block;
    while (held_take(held, block))
        replay_held(block, sink);
    if (held.out_of_memory)
        walk_out_of_memory();
}

int start_workers()
{
    auto lock = lock_board();
    if (most_ahead == 0) {
        int spare = open_limit() / 4;
        most_ahead = spare < most_ahead_wanted ? spare : most_ahead_wanted;
    }
    // A worker that could not be started is not tried again. Under an
    // address-space limit, workers take at most a quarter of what is left,
    // so that the walk keeps room for its listings whatever the thread count.
    int wanted = search_settings.threads;
    if (workers_failed || workers_running + 1 >= wanted)
        return workers_running;
    const unsigned long left = address_space_left();
    if (left != ULONG_MAX) {
        const unsigned long affordable = left / 4 / worker_bytes + 1;
        if (affordable < static_cast<unsigned long>(wanted))
            wanted = static_cast<int>(affordable);
    }
    while (!workers_failed && workers_running + 1 < wanted) {
        if (!start_worker(work, nullptr)) {
            workers_failed = true;
            break;
        }
        std::atomic_ref<int>(workers_running).fetch_add(1, std::memory_order_relaxed);
    }
    return workers_running;
}

int worker_count()
{
    return std::atomic_ref<int>(workers_running).load(std::memory_order_relaxed);
}

void push_tasks(const std::vector<work_task>& more, dir_node* opened_ahead)
{
    if (more.empty() && opened_ahead == nullptr)
        return;
    auto lock = lock_board();
    if (opened_ahead != nullptr) {
        opened_ahead->ahead.store(true);
        directories_ahead.fetch_add(1);
    }
    for (const work_task& task : more)
        add_task(task);
    wake_idle();
}

void note_reached(dir_node& node)
{
    if (!node.ahead.exchange(false))
        return;
    if (directories_ahead.fetch_sub(1) == most_ahead) {
        // A listing held back may be taken now.
        auto lock = lock_board();
        wake_idle();
    }
}

bool writer_takes_listing(dir_node& node)
{
    return take_flag(node.taken);
}

bool writer_takes_file(file_item& item)
{
    return take_flag(item.taken);
}

void release_node(dir_node* node)
{
    if (node->fd >= 0)
        close(node->fd);
    node->fd = -1;
    note_reached(*node);
    if (node->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        free_node(node);
}

chunked_file* chunk_file(const binary_file& file, const std::vector<std::uint32_t>& position)
{
    auto* chunks = new (std::nothrow) chunked_file;
    if (chunks == nullptr)
        return nullptr;
    chunks->position = position;
    chunks->file = file;
    chunks->chunks = chunk_count(file.size);
    // Runs long enough that taking one costs little beside searching it,
    // short enough that every thread gets several.
    const std::size_t threads = static_cast<std::size_t>(worker_count() + 1);
    const std::size_t run = chunks->chunks / (4 * threads);
    chunks->run_length = run < 1 ? 1 : run > 16 ? 16 : run;
    chunks->count = (chunks->chunks + chunks->run_length - 1) / chunks->run_length;
    push_tasks({work_task{task_chunks, nullptr, 0, chunks}}, nullptr);
    return chunks;
}

namespace {

// The writer's turn at chunk k: searches it itself when no worker took it.
// False past the file's end.
bool write_chunk(chunked_file& c, std::size_t k, hit_sink& sink, scan_buffer& buffer,
                 chunk_end& end)
{
    chunk_slot* slot;
    bool mine = false;
    {
        auto lock = lock_board();
        if (k >= c.count || k > c.ended_at)
            return false;
        if (k >= c.next) {
            c.next = k + 1;
            c.slots.emplace_back();
            mine = true;
        }
        slot = &c.slots[k - c.first];
    }
    if (mine) {
        end = scan_run(c, k, buffer, sink);
        auto lock = lock_board();
        note_run_end(c, k, end);
        return true;
    }
    write_held(slot->held, sink);
    end = slot->end;
    return true;
}

// Drops the slot of the chunk just written, or one taken past the end.
void drop_front_slot(chunked_file& c)
{
    auto lock = lock_board();
    c.slots.pop_front();
    ++c.first;
    wake_idle();
}

}  // namespace

void write_chunked(chunked_file* chunks, hit_sink& sink)
{
    chunked_file& c = *chunks;
    scan_buffer& buffer = main_scan_buffer();
    chunk_end end = chunk_more;
    for (std::size_t k = 0; end == chunk_more && write_chunk(c, k, sink, buffer, end); ++k)
        drop_front_slot(c);
    // Chunks that workers took past the end are still being searched: wait
    // for them, unwritten. Nothing more is taken (ended_at is at the end).
    for (;;) {
        chunk_slot* slot;
        {
            auto lock = lock_board();
            if (c.slots.empty())
                break;
            slot = &c.slots.front();
        }
        std::vector<unsigned char> block;
        while (held_take(slot->held, block)) {
        }
        drop_front_slot(c);
    }
    bool free_now;
    {
        auto lock = lock_board();
        c.written = true;
        free_now = !c.queued;
    }
    if (free_now)
        free_chunked(chunks);
}

void drop_written_tasks()
{
    std::vector<dir_node*> nodes;
    std::vector<chunked_file*> files;
    {
        auto lock = lock_board();
        for (const work_task& task : tasks) {
            dir_node* free_this = nullptr;
            chunked_file* free_that = nullptr;
            drop_entry(task, free_this, free_that);
            if (free_this != nullptr)
                nodes.push_back(free_this);
            if (free_that != nullptr)
                files.push_back(free_that);
        }
        tasks.clear();
    }
    for (dir_node* node : nodes)
        free_node(node);
    for (chunked_file* file : files)
        free_chunked(file);
}
