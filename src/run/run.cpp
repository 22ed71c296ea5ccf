/*
 * Carries one run from fresh settings to an exit status. The read buffer is sized and allocated
 * first, then the command line is parsed, the target prepared and the file argument searched. The
 * steps share search_settings and the read buffer's globals, and an early failure returns its
 * status before a search starts.
 */
#include "run/run.h"

#include "names/filelist.h"
#include "names/name_source.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "run/command_line.h"
#include "run/settings.h"
#include "run/usage.h"
#include "search/matcher.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned reserve_bytes = 2048;

}  // namespace

std::size_t read_buffer_size(unsigned free_bytes)
{
    // Needs free_bytes above reserve_bytes, or the unsigned subtraction wraps; 65,535 gives 63,487
    // before the cap.
    std::size_t room = free_bytes - reserve_bytes;
    return room < max_buffer_size ? room : max_buffer_size;
}

bool allocate_read_buffer(std::size_t size)
{
    buffer_size = size;
    // Zeroed, so the scanner only clears what a chunk leaves behind.
    read_buffer = static_cast<unsigned char*>(std::calloc(read_buffer_bytes, 1));
    if (read_buffer == nullptr) {
        message(to_stdout, "\n\r Memory malloc error 1 \n");
        return false;
    }
    return true;
}

void prepare_target(std::size_t length)
{
    search_settings.pattern_length = length;
    // Folding comes first because the skip table is built from these same bytes.
    if (search_settings.ignore_case)
        fold_upper(search_settings.target, length);
    build_skip_table(search_settings.target, length);
}

int run_tirk(int argc, const char* const* argv)
{
    reset_settings();
    unsigned free_bytes = free_memory();
    if (free_bytes <= reserve_bytes)
        return status_no_memory;
    if (!allocate_read_buffer(read_buffer_size(free_bytes)))
        return status_no_memory;
    parse_result parsed = parse_command_line(argc, argv);
    if (parsed == parse_refused)
        return status_usage;
    if (parsed == parse_usage) {
        show_usage();
        return status_usage;
    }
    prepare_target(std::strlen(reinterpret_cast<char*>(search_settings.target)));
    // Asked only after the words are accepted, so a usage or refused run prints no complaint about
    // TIRK_THREADS.
    search_settings.threads = threads_wanted();
    dir_prefix[0] = '\0';
    const char* filez = search_settings.filez;
    // "@names" hands "names" to read_filelist.
    if (filez[0] == '@')
        read_filelist(filez + 1);
    else
        search_name(filez);
    return status_done;
}
