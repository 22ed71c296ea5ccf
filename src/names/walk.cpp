#include "names/walk.h"

int is_wild(const char*)
{
    return 0;
}

int walk_directory(const char*)
{
    return 1;
}
