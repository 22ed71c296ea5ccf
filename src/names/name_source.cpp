#include "names/name_source.h"

#include "names/walk.h"
#include "search/scanner.h"

void search_name(const char* name)
{
    if (is_wild(name))
        walk_directory(name);
    else
        search_file(name);
}
