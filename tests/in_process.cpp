/*
 * Sets up an in-process search and collects what it prints. The settings, read buffer, output and
 * console used here are process-wide, so one capture can be live at a time.
 */
#include "in_process.h"

#include "engine/held_output.h"
#include "platform/console.h"
#include "platform/output.h"
#include "platform/process.h"
#include "run/run.h"
#include "run/settings.h"
#include "search/scanner.h"
#include "support.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

void prepare_search(const std::string& target, bool ignore_case, bool show_finds)
{
    // An earlier call may have left a buffer; free does nothing with the null of a first call.
    std::free(read_buffer);
    read_buffer = nullptr;
    reset_settings();
    allocate_read_buffer(chunk_size);
    std::memcpy(search_settings.target, target.c_str(), target.size() + 1);
    search_settings.ignore_case = ignore_case;
    search_settings.show_finds = show_finds;
    prepare_target(target.size());
}

capture::capture()
{
    out_fd = memfd_create("stdout", 0);
    console_fd = memfd_create("console", 0);
    output_use(to_stdout, out_fd, false);
    console_use(console_fd, false, 80, 25);
}

capture::~capture()
{
    // Pending console bytes must reach the memory file before the console goes back to descriptor
    // 2 and the file is closed.
    console_flush();
    output_use(to_stdout, 1, false);
    console_use(2, false, 80, 25);
    close(out_fd);
    close(console_fd);
}

std::string capture::out()
{
    output_flush();
    return file_bytes(out_fd);
}

std::string capture::console()
{
    console_flush();
    return file_bytes(console_fd);
}

void replay_all(held_output& held, hit_sink& sink)
{
    std::vector<held_bytes> blocks;
    // Blocks are written, then handed back, before the next batch is taken.
    while (held_take(held, blocks)) {
        replay_held(blocks, sink);
        held_written(blocks);
    }
}
