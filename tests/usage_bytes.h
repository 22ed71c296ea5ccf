// The usage screen's texts and the bytes that paint them, for the usage tests
// in this process and end to end.
#pragma once

#include <string>

inline const char* const texts[] = {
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

inline std::string cup(int row, int column)
{
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

inline std::string clear_rows(int first, int last, int width)
{
    std::string bytes;
    for (int row = first; row <= last; ++row)
        bytes += cup(row, 1) + "\x1b[" + std::to_string(width) + "X";
    return bytes + cup(first, 1);
}

// A text as the terminal receives it: line feed as index, return as itself.
inline std::string on_terminal(const std::string& text)
{
    std::string bytes;
    for (char c : text)
        bytes += c == '\n' ? std::string("\x1b" "D") : std::string(1, c);
    return bytes;
}

// A text whose last glyph fills a row (text 3, 40 glyphs, on 40 columns) has
// sent the cursor to the next row, as on the PC console: that row is cleared
// and the texts below move down one.
inline std::string painted_texts(int columns)
{
    std::string bytes;
    for (const char* text : texts) {
        std::string t = text;
        std::size_t shown = t.size() - t.rfind('\r') - 1;
        bytes += on_terminal(t) + (shown % columns == 0 ? "\x1b" "D\r\x1b[K" : "\x1b[K");
    }
    return bytes;
}

inline std::string usage_on_80_columns()
{
    return "\x1b[2;25r" + cup(2, 1) + "\x1b[30;47m" + clear_rows(2, 25, 80) + painted_texts(80);
}

inline std::string plain_usage()
{
    std::string lines;
    for (const char* text : texts)
        for (const char* p = text; *p != '\0'; ++p)
            if (*p != '\r')
                lines += *p;
    return lines + "\n";
}

inline const std::string given_back = "\x1b" "7" "\x1b[r" "\x1b" "8" "\x1b[m";
