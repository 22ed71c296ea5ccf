#include "names/name_source.h"

#include "names/walk.h"

void search_name(const char* name)
{
    if (is_wild(name))
        walk_directory(name);
    else
        search_named_file(name);
}
