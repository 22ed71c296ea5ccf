/*
 * Routes one name to a directory walk or a single-file search.
 */
#include "names/name_source.h"

#include "names/walk.h"
#include "run/settings.h"
#include "search/file_search.h"

#include <fcntl.h>

void search_name(const char* name)
{
    if (is_wild(name)) {
        walk_directory(name);
        return;
    }
    hit_sink sink;
    sink.prefix = dir_prefix;
    sink.name = name;
    search_one_file(origin_named, AT_FDCWD, sink);
}
