// Helpers shared by the tests and the fuzz targets: what the console shows
// for a byte, the read size, files read back, paths and the unprivileged user.
// Free of GoogleTest and of the harness, so the fuzz targets can use it too.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// The UTF-8 the console shows for each code page 437 byte. Kept apart from the
// program's own table, so a fault in one shows.
inline const char* const cp437_glyphs[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\xC2\xA0",
};

// The UTF-8 the console shows for the given code page 437 bytes.
inline std::string glyphs(const std::string& cp437_bytes)
{
    std::string shown;
    for (unsigned char byte : cp437_bytes)
        shown += cp437_glyphs[byte];
    return shown;
}

// n dots as the console shows them: "·", the glyph of byte 250, which stands
// for the bytes that would act on a terminal and for the zeros past a read.
inline std::string dot_glyphs(std::size_t n)
{
    std::string shown;
    for (std::size_t i = 0; i < n; ++i)
        shown += "\xC2\xB7";
    return shown;
}

// The context line of the one hit in a file that holds "a frog" (a line
// break after it or not): the hit in column 38, dots for the rest of the read.
inline const std::string a_frog_line = std::string(35, ' ') + "a frog" + dot_glyphs(37);

// The bytes with ASCII letters in upper case, as option i compares them.
inline std::string folded(std::string bytes)
{
    for (char& c : bytes)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return bytes;
}

// n lines of "frog".
inline std::string frogs(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "frog\n";
    return text;
}

// How often piece occurs in text, overlapping occurrences included.
inline int occurrences(const std::string& text, const std::string& piece)
{
    int n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// The size of a chunk the built binary reads: its read buffer takes the free
// memory figure, 65,535 bytes, less the 2,048 that run control keeps back.
inline constexpr std::size_t chunk_size = 63487;

// Everything in a file (a memory file, say) from offset 'from' on, read
// without moving its offset.
inline std::string file_bytes(int fd, off_t from = 0)
{
    std::string bytes;
    char block[65536];
    for (;;) {
        ssize_t got = pread(fd, block, sizeof block, from);
        if (got <= 0)
            return bytes;
        bytes.append(block, static_cast<std::size_t>(got));
        from += got;
    }
}

// Everything in the file at path; empty when it cannot be read.
inline std::string file_bytes(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::string bytes = file_bytes(fd);
    close(fd);
    return bytes;
}

// The path with every link resolved, as the walk labels what it finds.
inline std::string real_path(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// Permission cases run as nobody, since root passes every permission check;
// switching users needs root (see SKIP_UNLESS_ROOT).
inline const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                                   "--clear-groups"};

// In a test that runs the binary as_nobody: skips it, saying why, unless the
// tests run as root.
#define SKIP_UNLESS_ROOT()                                                                          \
    if (geteuid() != 0)                                                                             \
    GTEST_SKIP() << "needs root: runs the binary as user nobody through setpriv"

// Words that run the binary through sh: the script names the binary and its
// words as "$0" "$@" (for example: exec "$0" "$@" >/dev/full).
inline std::vector<std::string> through_shell(const std::string& script)
{
    return {"sh", "-c", script};
}

// Built with AddressSanitizer or ThreadSanitizer, the binary reserves far more
// address space than an address-space limit leaves, and most of its memory is
// the sanitizer's.
inline bool built_with_sanitizer()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}
