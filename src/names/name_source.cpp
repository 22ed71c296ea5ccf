#include "names/name_source.h"

#include "names/walk.h"
#include "names/work.h"
#include "run/settings.h"
#include "search/scanner.h"

namespace {

// A plain name as the scanner searches it, a large regular file in chunks
// on every thread, its output the same.
void search_named_file(const char* name)
{
    if (search_settings.threads <= 1 || start_workers() == 0) {
        search_file(name);
        return;
    }
    binary_file file;
    hit_sink sink;
    sink.prefix = dir_prefix;
    sink.name = name;
    if (!scan_open_named(file, sink))
        return;
    if (worth_chunking(file) && worker_count() >= chunking_workers) {
        chunked_file* chunks = chunk_file(file, {});
        if (chunks != nullptr) {
            write_chunked(chunks, sink);
            drop_written_tasks();
            return;
        }
    }
    scan_whole_file(file, main_scan_buffer(), sink);
    file_close(file);
}

}  // namespace

void search_name(const char* name)
{
    if (is_wild(name))
        walk_directory(name);
    else
        search_named_file(name);
}
