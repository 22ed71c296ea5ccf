#include "platform/console.h"

#include "platform/output.h"
#include "platform/write_all.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Code page 437 glyphs as UTF-8; byte 0 shows blank.
const char* const cp437_utf8[256] = {
    "\x20", "\xE2\x98\xBA", "\xE2\x98\xBB", "\xE2\x99\xA5", "\xE2\x99\xA6", "\xE2\x99\xA3", "\xE2\x99\xA0", "\xE2\x80\xA2",
    "\xE2\x97\x98", "\xE2\x97\x8B", "\xE2\x97\x99", "\xE2\x99\x82", "\xE2\x99\x80", "\xE2\x99\xAA", "\xE2\x99\xAB", "\xE2\x98\xBC",
    "\xE2\x96\xBA", "\xE2\x97\x84", "\xE2\x86\x95", "\xE2\x80\xBC", "\xC2\xB6", "\xC2\xA7", "\xE2\x96\xAC", "\xE2\x86\xA8",
    "\xE2\x86\x91", "\xE2\x86\x93", "\xE2\x86\x92", "\xE2\x86\x90", "\xE2\x88\x9F", "\xE2\x86\x94", "\xE2\x96\xB2", "\xE2\x96\xBC",
    "\x20", "\x21", "\x22", "\x23", "\x24", "\x25", "\x26", "\x27",
    "\x28", "\x29", "\x2A", "\x2B", "\x2C", "\x2D", "\x2E", "\x2F",
    "\x30", "\x31", "\x32", "\x33", "\x34", "\x35", "\x36", "\x37",
    "\x38", "\x39", "\x3A", "\x3B", "\x3C", "\x3D", "\x3E", "\x3F",
    "\x40", "\x41", "\x42", "\x43", "\x44", "\x45", "\x46", "\x47",
    "\x48", "\x49", "\x4A", "\x4B", "\x4C", "\x4D", "\x4E", "\x4F",
    "\x50", "\x51", "\x52", "\x53", "\x54", "\x55", "\x56", "\x57",
    "\x58", "\x59", "\x5A", "\x5B", "\x5C", "\x5D", "\x5E", "\x5F",
    "\x60", "\x61", "\x62", "\x63", "\x64", "\x65", "\x66", "\x67",
    "\x68", "\x69", "\x6A", "\x6B", "\x6C", "\x6D", "\x6E", "\x6F",
    "\x70", "\x71", "\x72", "\x73", "\x74", "\x75", "\x76", "\x77",
    "\x78", "\x79", "\x7A", "\x7B", "\x7C", "\x7D", "\x7E", "\xE2\x8C\x82",
    "\xC3\x87", "\xC3\xBC", "\xC3\xA9", "\xC3\xA2", "\xC3\xA4", "\xC3\xA0", "\xC3\xA5", "\xC3\xA7",
    "\xC3\xAA", "\xC3\xAB", "\xC3\xA8", "\xC3\xAF", "\xC3\xAE", "\xC3\xAC", "\xC3\x84", "\xC3\x85",
    "\xC3\x89", "\xC3\xA6", "\xC3\x86", "\xC3\xB4", "\xC3\xB6", "\xC3\xB2", "\xC3\xBB", "\xC3\xB9",
    "\xC3\xBF", "\xC3\x96", "\xC3\x9C", "\xC2\xA2", "\xC2\xA3", "\xC2\xA5", "\xE2\x82\xA7", "\xC6\x92",
    "\xC3\xA1", "\xC3\xAD", "\xC3\xB3", "\xC3\xBA", "\xC3\xB1", "\xC3\x91", "\xC2\xAA", "\xC2\xBA",
    "\xC2\xBF", "\xE2\x8C\x90", "\xC2\xAC", "\xC2\xBD", "\xC2\xBC", "\xC2\xA1", "\xC2\xAB", "\xC2\xBB",
    "\xE2\x96\x91", "\xE2\x96\x92", "\xE2\x96\x93", "\xE2\x94\x82", "\xE2\x94\xA4", "\xE2\x95\xA1", "\xE2\x95\xA2", "\xE2\x95\x96",
    "\xE2\x95\x95", "\xE2\x95\xA3", "\xE2\x95\x91", "\xE2\x95\x97", "\xE2\x95\x9D", "\xE2\x95\x9C", "\xE2\x95\x9B", "\xE2\x94\x90",
    "\xE2\x94\x94", "\xE2\x94\xB4", "\xE2\x94\xAC", "\xE2\x94\x9C", "\xE2\x94\x80", "\xE2\x94\xBC", "\xE2\x95\x9E", "\xE2\x95\x9F",
    "\xE2\x95\x9A", "\xE2\x95\x94", "\xE2\x95\xA9", "\xE2\x95\xA6", "\xE2\x95\xA0", "\xE2\x95\x90", "\xE2\x95\xAC", "\xE2\x95\xA7",
    "\xE2\x95\xA8", "\xE2\x95\xA4", "\xE2\x95\xA5", "\xE2\x95\x99", "\xE2\x95\x98", "\xE2\x95\x92", "\xE2\x95\x93", "\xE2\x95\xAB",
    "\xE2\x95\xAA", "\xE2\x94\x98", "\xE2\x94\x8C", "\xE2\x96\x88", "\xE2\x96\x84", "\xE2\x96\x8C", "\xE2\x96\x90", "\xE2\x96\x80",
    "\xCE\xB1", "\xC3\x9F", "\xCE\x93", "\xCF\x80", "\xCE\xA3", "\xCF\x83", "\xC2\xB5", "\xCF\x84",
    "\xCE\xA6", "\xCE\x98", "\xCE\xA9", "\xCE\xB4", "\xE2\x88\x9E", "\xCF\x86", "\xCE\xB5", "\xE2\x88\xA9",
    "\xE2\x89\xA1", "\xC2\xB1", "\xE2\x89\xA5", "\xE2\x89\xA4", "\xE2\x8C\xA0", "\xE2\x8C\xA1", "\xC3\xB7", "\xE2\x89\x88",
    "\xC2\xB0", "\xE2\x88\x99", "\xC2\xB7", "\xE2\x88\x9A", "\xE2\x81\xBF", "\xC2\xB2", "\xE2\x96\xA0", "\xC2\xA0",
};

// The length last: a line is rendered four bytes at a time, each glyph's
// fourth byte overwritten by the next glyph.
struct glyph {
    char bytes[3];
    unsigned char length;
};

struct glyph_table {
    glyph entries[256];
};

glyph_table make_glyph_table()
{
    glyph_table table{};
    for (int b = 0; b < 256; ++b) {
        std::size_t n = std::strlen(cp437_utf8[b]);
        table.entries[b].length = static_cast<unsigned char>(n);
        std::memcpy(table.entries[b].bytes, cp437_utf8[b], n);
    }
    return table;
}

const glyph_table glyphs = make_glyph_table();

struct console_state {
    int fd = 2;
    // Terminal mode: a terminal that takes escape sequences. A terminal that
    // takes none gets plain mode's bytes. Whether the console is a terminal
    // at all is the output's record of standard error (console_on_terminal).
    bool terminal = false;
    bool colours = true;        // colour changes are sent (NO_COLOR unset or empty)
    int columns = 80;
    int rows = 25;
    // The window in use, whole screen unless a window that fits was set.
    int left = 1, top = 1, right = 80, bottom = 25;
    // The cursor's column as the console's own bytes left it: how many cells a
    // clear to end of line erases, and where a backspace stops at the window's
    // left edge. Context lines and standard output's bytes are not counted:
    // nothing is painted after them.
    int column = 1;
    // A glyph went into the window's last column: no cell of the row is left
    // to clear. A terminal defers the wrap to the next glyph; where it wraps,
    // the next control byte or clear makes the move first (finish_full_row).
    bool past_right = false;
    bool region_set = false;   // the scrolling region is not the whole screen
    bool colours_set = false;  // the colours are not the terminal's defaults
};

console_state console;

// What the terminal gets back: its full-screen scrolling region (freeing the
// region homes the cursor, so the cursor is saved around that) and its
// default colours.
constexpr char region_back[] = "\x1b" "7" "\x1b[r" "\x1b" "8";
constexpr char colours_back[] = "\x1b[m";

// The modes a signal handler must give back: bit 1 the region, bit 2 the
// colours. Set before the bytes that change a mode can reach the terminal,
// cleared once the hand-back has been written.
constexpr std::sig_atomic_t changed_region = 1, changed_colours = 2;
volatile std::sig_atomic_t modes_to_give_back = 0;

// The hand-back for each value of modes_to_give_back, prepared in advance:
// a signal handler may write, but not build, it.
constexpr const char* hand_back_bytes[4] = {"", region_back, colours_back, "\x1b" "7" "\x1b[r" "\x1b" "8" "\x1b[m"};
constexpr std::size_t hand_back_length[4] = {0, sizeof region_back - 1, sizeof colours_back - 1,
                                             sizeof region_back + sizeof colours_back - 2};

// The signals that end a process at a terminal (keyboard interrupt and quit,
// hang-up, termination).
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Async-signal-safe: writes the prepared hand-back, then ends the process by
// the same signal, so the shell sees the status it would have seen.
extern "C" void give_back_and_end(int signal_number)
{
    const int changed = modes_to_give_back;
    write_all(console.fd, hand_back_bytes[changed & 3], hand_back_length[changed & 3]);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    sigset_t this_one;
    sigemptyset(&this_one);
    sigaddset(&this_one, signal_number);
    sigprocmask(SIG_UNBLOCK, &this_one, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}

// Before the first mode changes: the ending signals give the terminal back
// first. One ignored when the process started (nohup, a background job)
// stays ignored.
void watch_ending_signals()
{
    static bool watching = false;
    if (watching)
        return;
    watching = true;
    struct sigaction handler {};
    handler.sa_handler = give_back_and_end;
    sigemptyset(&handler.sa_mask);
    for (int s : ending_signals)
        sigaddset(&handler.sa_mask, s);  // one hand-back at a time
    for (int s : ending_signals) {
        struct sigaction before {};
        if (sigaction(s, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(s, &handler, nullptr);
    }
}

void mode_changes(std::sig_atomic_t mode)
{
    watch_ending_signals();
    modes_to_give_back = modes_to_give_back | mode;
}

void append(const char* bytes, std::size_t n)
{
    output_console(bytes, n);
}

void append_text(const char* text) { append(text, std::strlen(text)); }

void append_sequence(const char* format, int a, int b = 0)
{
    char sequence[32];
    int n = std::snprintf(sequence, sizeof sequence, format, a, b);
    append(sequence, static_cast<std::size_t>(n));
}

// Moves the tracked cursor over one glyph just written.
inline void step_column(int& column, bool& past_right)
{
    if (past_right && console.right == console.columns) {
        // The terminal wrapped before this glyph.
        past_right = false;
        column = console.left;
    }
    if (column < console.right)
        ++column;
    else
        past_right = true;
}

void append_glyph(unsigned char byte)
{
    const glyph& g = glyphs.entries[byte];
    append(g.bytes, g.length);
    step_column(console.column, console.past_right);
}

// Moves the tracked cursor over k one-column glyphs, as k calls of
// step_column would: in a window that reaches the screen's right edge the
// cursor wraps; in a narrower one it stays at the window's right edge.
void step_columns(std::size_t k)
{
    const int left = console.left, right = console.right;
    const bool usual = left <= console.column && console.column <= right &&
                       (!console.past_right || console.column == right);
    if (!usual) {
        for (; k > 0; --k)
            step_column(console.column, console.past_right);
        return;
    }
    if (k == 0)
        return;
    // Glyphs written in the row so far; width stands for the deferred wrap.
    const std::size_t width = static_cast<std::size_t>(right - left + 1);
    std::size_t t = console.past_right ? width : static_cast<std::size_t>(console.column - left);
    if (right == console.columns)
        t = (t % width + k - 1) % width + 1;
    else
        t = t + k < width ? t + k : width;
    console.past_right = t == width;
    console.column = left + static_cast<int>(t == width ? width - 1 : t);
}

// Bytes 32 to 126 are their own one-byte glyphs.
std::size_t printable_run(const unsigned char* bytes, std::size_t n)
{
    std::size_t i = 0;
    while (i < n && static_cast<unsigned char>(bytes[i] - 32) < 95)
        ++i;
    return i;
}

// Whether the 8 bytes at p are all 32 to 126, their own glyphs: no byte
// below 32, none above 126.
bool all_printable(const unsigned char* p)
{
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    const std::uint64_t below_32 = (x - ones * 32) & ~x & highs;
    const std::uint64_t above_126 = ((x + ones * 1) | x) & highs;
    return (below_32 | above_126) == 0;
}

void move_to_left_edge()
{
    append("\r", 1);
    if (console.left > 1)
        append_sequence("\x1b[%dC", console.left - 1);
    console.column = console.left;
    console.past_right = false;
}

// Stands the cursor at a cell of the screen.
void move_to(int row, int column)
{
    append_sequence("\x1b[%d;%dH", row, column);
    console.column = column;
    console.past_right = false;
}

// The PC console moves the cursor to the next row as soon as a glyph fills a
// row; a terminal waits for the next glyph. Before anything else acts on the
// cursor (a control byte, a clear to end of line) that move is made, so texts
// land on the rows the PC console gives them. Only in a window that reaches
// the screen's right edge: a terminal wraps nowhere else.
void finish_full_row()
{
    if (!console.past_right || console.right != console.columns)
        return;
    append("\x1b" "D", 2);  // index: one row down, scrolling at the bottom
    move_to_left_edge();
}

void put_terminal(unsigned char byte)
{
    if (byte == 8 || byte == 10 || byte == 13)
        finish_full_row();
    switch (byte) {
    case 7:
        append("\a", 1);
        break;
    case 8:
        if (console.column > console.left) {
            append("\b", 1);
            --console.column;
        }
        console.past_right = false;
        break;
    case 10:
        append("\x1b" "D", 2);  // index: one row down, same column
        break;
    case 13:
        move_to_left_edge();
        break;
    default:
        append_glyph(byte);
    }
}

void put_plain(unsigned char byte)
{
    if (byte == 10)
        append("\n", 1);
    else if (byte != 7 && byte != 8 && byte != 13)
        append_glyph(byte);
}

// TERM names no terminal, or one that takes no escape sequences.
bool terminal_takes_escapes()
{
    const char* type = std::getenv("TERM");
    return type != nullptr && type[0] != '\0' && std::strcmp(type, "dumb") != 0;
}

bool colours_wanted()
{
    const char* no_colour = std::getenv("NO_COLOR");
    return no_colour == nullptr || no_colour[0] == '\0';
}

void read_terminal_size()
{
    winsize size{};
    if (ioctl(console.fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        console.columns = size.ws_col;
        console.rows = size.ws_row;
    }
}

void reset_window()
{
    console.left = 1;
    console.top = 1;
    console.right = console.columns;
    console.bottom = console.rows;
    console.column = 1;
    console.past_right = false;
}

}  // namespace

namespace {

// Tells the output how a context line starts apart from standard output: on
// a row of its own where the console is a terminal (standard output's line
// break, made here), back to back without one. Where the two reach one
// terminal or file, the output puts standard output's own break there.
void hand_console_to_output()
{
    const char* row_start = console.terminal ? "\r" "\x1b" "D" : console_on_terminal() ? "\n" : "";
    output_console_row_start(row_start, std::strlen(row_start));
}

// Tells the output what gives the terminal its modes back at the end: the
// region and the colours changed and not given back yet, in that order.
void owe_hand_back()
{
    const int owed = (console.terminal && console.region_set ? changed_region : 0) |
                     (console.terminal && console.colours_set ? changed_colours : 0);
    output_owe_terminal(hand_back_bytes[owed], hand_back_length[owed]);
}

}  // namespace

void console_open()
{
    console.fd = 2;
    console.terminal = console_on_terminal() && terminal_takes_escapes();
    console.colours = colours_wanted();
    if (console.terminal)
        read_terminal_size();
    reset_window();
    hand_console_to_output();
}

void console_use(int fd, bool terminal, int columns, int rows)
{
    output_use(to_stderr, fd, terminal);
    console.fd = fd;
    console.terminal = terminal;
    console.colours = true;
    console.columns = columns;
    console.rows = rows;
    console.region_set = false;
    console.colours_set = false;
    modes_to_give_back = 0;
    owe_hand_back();
    reset_window();
    hand_console_to_output();
}

void console_use_conventions(bool escapes, bool colours)
{
    output_flush_console();
    console.terminal = console_on_terminal() && escapes;
    console.colours = colours;
    hand_console_to_output();
}

bool console_is_terminal() { return console.terminal; }

bool console_on_terminal() { return standard_stream_of(to_stderr).terminal; }

// Performance-critical: run on every worker for every hit. Reads only modes
// fixed before any worker starts (the console's, by console_open; whether
// standard output shares its destination, by output_start and
// console_open), so any thread may call it.
std::size_t console_render_line(const unsigned char* line, std::size_t n, char* out)
{
    std::size_t used = output_line_start(out);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (all_printable(line + i)) {
            std::memcpy(out + used, line + i, 8);
            used += 8;
            continue;
        }
        for (std::size_t j = i; j < i + 8; ++j) {
            std::memcpy(out + used, &glyphs.entries[line[j]], sizeof(glyph));
            used += glyphs.entries[line[j]].length;
        }
    }
    for (; i < n; ++i) {
        std::memcpy(out + used, &glyphs.entries[line[i]], sizeof(glyph));
        used += glyphs.entries[line[i]].length;
    }
    return used + output_line_end(out + used);
}

// Performance-critical for the usage screen's texts alone: runs of printable
// ASCII go out whole.
void console_write(const unsigned char* bytes, std::size_t n)
{
    std::size_t i = 0;
    while (i < n) {
        const std::size_t run = printable_run(bytes + i, n - i);
        if (run > 0) {
            append(reinterpret_cast<const char*>(bytes + i), run);
            step_columns(run);
            i += run;
            continue;
        }
        if (console.terminal)
            put_terminal(bytes[i]);
        else
            put_plain(bytes[i]);
        ++i;
    }
}

void console_text(const char* text)
{
    console_write(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

void console_flush() { output_flush_console(); }

void console_set_window(int left, int top, int right, int bottom)
{
    if (!console.terminal)
        return;
    if (left < 1 || top < 1 || right > console.columns || bottom > console.rows ||
        left > right || top >= bottom) {
        // Too small a screen for the window: the whole screen serves.
        if (console.region_set)
            append_text("\x1b[r");
        console.region_set = false;
        owe_hand_back();
        reset_window();
        return;
    }
    console.left = left;
    console.top = top;
    console.right = right;
    console.bottom = bottom;
    mode_changes(changed_region);
    append_sequence("\x1b[%d;%dr", top, bottom);
    console.region_set = true;
    owe_hand_back();
    move_to(top, left);
}

void console_set_colours(int foreground, int background)
{
    if (!console.terminal || !console.colours)
        return;
    // PC colour numbers 0-7 are ANSI's in another order; 8-15 are their bright forms.
    static const int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int fg = ansi_of_pc[foreground & 7] + ((foreground & 8) ? 90 : 30);
    int bg = ansi_of_pc[background & 7] + ((background & 8) ? 100 : 40);
    mode_changes(changed_colours);
    append_sequence("\x1b[%d;%dm", fg, bg);
    console.colours_set = true;
    owe_hand_back();
}

void console_clear_window()
{
    if (!console.terminal)
        return;
    // Erase-characters fills with the current background and, unlike erasing
    // whole lines or the screen, stays inside the window's columns.
    int width = console.right - console.left + 1;
    for (int row = console.top; row <= console.bottom; ++row) {
        move_to(row, console.left);
        append_sequence("\x1b[%dX", width);
    }
    move_to(console.top, console.left);
}

void console_clear_to_eol()
{
    if (!console.terminal)
        return;
    finish_full_row();
    if (console.past_right)
        return;
    if (console.right == console.columns)
        append("\x1b[K", 3);
    else
        append_sequence("\x1b[%dX", console.right - console.column + 1);
}

void console_finish()
{
    // The output writes the hand-back owed with the bytes still buffered, so
    // the painting's last bytes and the hand-back reach the terminal in one
    // write.
    output_hand_back();
    console.region_set = false;
    console.colours_set = false;
    modes_to_give_back = 0;
}
