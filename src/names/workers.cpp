#include "names/work.h"

#include "platform/threads.h"
#include "run/settings.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unistd.h>

namespace {

// Directories a worker may hold open before the writer comes to them.
constexpr int most_ahead = 256;
// Chunks of one file taken and not yet written.
constexpr std::size_t chunks_ahead_per_worker = 2;

std::mutex board_lock;
std::condition_variable work_wakes;
std::vector<work_task> stack;  // under board_lock, like everything below
int workers_running = 0;
bool workers_failed = false;
int directories_ahead = 0;

std::size_t chunk_window()
{
    return chunks_ahead_per_worker * static_cast<std::size_t>(workers_running + 1);
}

// Under the lock: whether a task entry is still to be done, and whether a
// worker may take it now.
bool still_to_do(const work_task& task)
{
    switch (task.kind) {
    case task_list:
        return !task.node->taken;
    case task_file:
        return !task.node->items[task.index].taken;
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
    for (file_item& item : node->items)
        delete item.held;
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
        task.chunks->on_stack = false;
        if (task.chunks->written)
            free_that = task.chunks;
        return;
    }
    if (--task.node->tasks == 0 && task.node->written)
        free_this = task.node;
}

// What a worker took: the task, and for chunks the chunk number.
struct taken_task {
    work_task task;
    std::size_t chunk = 0;
};

// Under the lock: takes the top task for a worker; false when the top cannot
// be taken yet (or the stack is empty).
bool take_top(taken_task& taken, dir_node*& free_this, chunked_file*& free_that)
{
    while (!stack.empty()) {
        const work_task top = stack.back();
        if (!still_to_do(top)) {
            stack.pop_back();
            drop_entry(top, free_this, free_that);
            if (free_this != nullptr || free_that != nullptr)
                return false;
            continue;
        }
        if (!may_take_now(top))
            return false;
        taken.task = top;
        if (top.kind == task_chunks) {
            chunked_file& c = *top.chunks;
            taken.chunk = c.next++;
            c.slots.emplace_back();
            return true;
        }
        if (top.kind == task_file) {
            file_item& item = top.node->items[top.index];
            item.held = new (std::nothrow) held_output;
            if (item.held == nullptr)
                return false;  // the writer searches it
            item.taken = true;
        } else {
            top.node->taken = true;
        }
        stack.pop_back();
        dir_node* ignored = nullptr;
        chunked_file* none = nullptr;
        drop_entry(top, ignored, none);  // the node stays: the writer holds it
        return true;
    }
    return false;
}

void run_chunk(chunked_file& c, std::size_t k, scan_buffer& buffer)
{
    chunk_slot* slot;
    {
        std::lock_guard<std::mutex> lock(board_lock);
        slot = &c.slots[k - c.first];
    }
    hit_sink sink;
    sink.held = &slot->held;
    chunk_end end = scan_chunk(c.file, k, buffer, sink);
    {
        std::lock_guard<std::mutex> lock(board_lock);
        slot->end = end;
        if (end == chunk_last && k < c.ended_at)
            c.ended_at = k;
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
    file_item& item = node.items[task.index];
    hit_sink sink;
    sink.held = item.held;
    sink.name = item.name;
    search_item(node, item, buffer, sink);
    held_finish(*item.held);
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
            std::unique_lock<std::mutex> lock(board_lock);
            while (!take_top(taken, free_this, free_that) && free_this == nullptr &&
                   free_that == nullptr)
                work_wakes.wait(lock);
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

int start_workers()
{
    std::lock_guard<std::mutex> lock(board_lock);
    // A worker that could not be started is not tried again.
    while (!workers_failed && workers_running + 1 < search_settings.threads) {
        if (!start_worker(work, nullptr)) {
            workers_failed = true;
            break;
        }
        ++workers_running;
    }
    return workers_running;
}

int worker_count()
{
    std::lock_guard<std::mutex> lock(board_lock);
    return workers_running;
}

void push_tasks(const std::vector<work_task>& tasks)
{
    if (tasks.empty())
        return;
    std::lock_guard<std::mutex> lock(board_lock);
    for (const work_task& task : tasks) {
        if (task.kind == task_chunks)
            task.chunks->on_stack = true;
        else
            ++task.node->tasks;
        stack.push_back(task);
    }
    work_wakes.notify_all();
}

void note_opened_ahead(dir_node& node)
{
    std::lock_guard<std::mutex> lock(board_lock);
    node.ahead = true;
    ++directories_ahead;
}

void note_reached(dir_node& node)
{
    std::lock_guard<std::mutex> lock(board_lock);
    if (!node.ahead)
        return;
    node.ahead = false;
    --directories_ahead;
    work_wakes.notify_all();
}

bool writer_takes_listing(dir_node& node)
{
    std::lock_guard<std::mutex> lock(board_lock);
    if (node.taken)
        return false;
    node.taken = true;
    return true;
}

bool writer_takes_file(file_item& item)
{
    std::lock_guard<std::mutex> lock(board_lock);
    if (item.taken)
        return false;
    item.taken = true;
    return true;
}

void release_node(dir_node* node)
{
    if (node->fd >= 0)
        close(node->fd);
    node->fd = -1;
    bool free_now;
    {
        std::lock_guard<std::mutex> lock(board_lock);
        if (node->ahead) {
            node->ahead = false;
            --directories_ahead;
            work_wakes.notify_all();
        }
        node->written = true;
        free_now = node->tasks == 0;
    }
    if (free_now)
        free_node(node);
}

chunked_file* chunk_file(const binary_file& file)
{
    auto* chunks = new (std::nothrow) chunked_file;
    if (chunks == nullptr)
        return nullptr;
    chunks->file = file;
    chunks->count = chunk_count(file.size);
    push_tasks({work_task{task_chunks, nullptr, 0, chunks}});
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
        std::lock_guard<std::mutex> lock(board_lock);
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
        end = scan_chunk(c.file, k, buffer, sink);
        std::lock_guard<std::mutex> lock(board_lock);
        if (end == chunk_last && k < c.ended_at)
            c.ended_at = k;
        return true;
    }
    std::vector<unsigned char> block;
    while (held_take(slot->held, block))
        replay_held(block, sink);
    end = slot->end;
    return true;
}

// Drops the slot of the chunk just written, or one taken past the end.
void drop_front_slot(chunked_file& c)
{
    std::lock_guard<std::mutex> lock(board_lock);
    c.slots.pop_front();
    ++c.first;
    work_wakes.notify_all();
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
            std::lock_guard<std::mutex> lock(board_lock);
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
        std::lock_guard<std::mutex> lock(board_lock);
        c.written = true;
        free_now = !c.on_stack;
    }
    if (free_now)
        free_chunked(chunks);
}

void drop_written_tasks()
{
    std::vector<dir_node*> nodes;
    std::vector<chunked_file*> files;
    {
        std::lock_guard<std::mutex> lock(board_lock);
        for (const work_task& task : stack) {
            dir_node* free_this = nullptr;
            chunked_file* free_that = nullptr;
            drop_entry(task, free_this, free_that);
            if (free_this != nullptr)
                nodes.push_back(free_this);
            if (free_that != nullptr)
                files.push_back(free_that);
        }
        stack.clear();
    }
    for (dir_node* node : nodes)
        free_node(node);
    for (chunked_file* file : files)
        free_chunked(file);
}
