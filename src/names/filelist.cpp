#include "names/filelist.h"

void read_filelist(const char*) {}

int clean_list_line(char*)
{
    return 1;
}
