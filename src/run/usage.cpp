#include "run/usage.h"

#include "platform/console.h"

namespace {

constexpr int usage_colour = 0x70;  // black on light grey

// Written in order from the window's top-left corner; each "\n\r" starts a
// row, so the texts land on window rows 2, 4, 6, 8, 9, 11, 12, 13, 15 and 16.
const char* const usage_texts[] = {
    "\n\r  Tirk  1.0                             Search   (c) 2026 The Tirk developers",
    "\n\r\n\r  Usage:    Tirk target  filez   [-options] ",
    "\n\r\n\r         target:    string to search for",
    "\n\r\n\r         filez:     file to search ",
    "\n\r                    or @filelist = list of files to search",
    "\n\r\n\r         Options    l   filenames only        (default = show finds)",
    "\n\r                    i   case insensitive      (default = case sensitive)",
    "\n\r                    d   sub-directories       (default = current dir only)",
    "\n\r\n\r         eg:    Tirk -i frog Pond.Txt",
    "\n\r                search for FROG in POND.TXT",
};

}  // namespace

void set_colour(int attribute)
{
    console_set_colours(attribute & 0x0F, (attribute >> 4) & 0x0F);
}

void show_usage()
{
    console_set_window(1, 2, 80, 25);
    set_colour(usage_colour);
    console_clear_window();
    for (const char* text : usage_texts) {
        console_text(text);
        console_clear_to_eol();
    }
    // Outside terminal mode the texts are plain lines: end the last one too.
    if (!console_is_terminal())
        console_text("\n");
    // Not flushed here: the process ends next, and the painting's last bytes
    // leave with the terminal's hand-back in one write.
}
