#include "run/usage.h"

#include "platform/console.h"

void set_colour(int attribute)
{
    console_set_colours(attribute & 0x0F, (attribute >> 4) & 0x0F);
}

void show_usage()
{
    // The screen itself comes with its own change.
}
