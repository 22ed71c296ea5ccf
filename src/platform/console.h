// The text console: standard error, in terminal mode where it is a terminal
// and in plain mode otherwise. The controlling terminal is never opened, so
// the user's redirections reach every byte. Bytes are shown as their code
// page 437 glyphs in UTF-8; in terminal mode 7, 8, 10 and 13 act as bell,
// backspace, index (one row down, same column) and return to the window's
// left edge, and a full row sends the cursor to the next one at once, as on
// the PC console (where the window reaches the screen's right edge). Bytes
// go out through the output (platform/output.h), which buffers them and owns
// when they are written.
//
// A terminal that takes no escape sequences (TERM unset, empty or "dumb") gets
// plain mode's bytes; NO_COLOR set and not empty sends no colour change. When
// standard output does not reach the console's terminal, each context line
// starts a row of its own, as standard output's line break would have moved
// the cursor, so every hit stands in column 38.
#pragma once

#include <cstddef>

// Takes standard error, as the output found it (output_start), as the
// console. Reads TERM and NO_COLOR.
void console_open();

// Test hook: writes the console to fd (standing in for standard error,
// output_use), in terminal or plain mode, on a terminal of the given size,
// with colours.
void console_use(int fd, bool terminal, int columns, int rows);
// Test hook, after console_use on a terminal: whether it takes escape
// sequences, whether colours are sent.
void console_use_conventions(bool escapes, bool colours);

// True in terminal mode: the console is a terminal that takes escape sequences.
bool console_is_terminal();
// True when the console is a terminal, whatever kind (the output's record of
// standard error).
bool console_on_terminal();

// Context lines are rendered once, by whichever thread found them, into the
// console's final bytes; the one writer then hands them to the output, which
// sends them out.
//
// The most bytes one rendered line of up to 80 bytes takes, with room for
// the renderer's last four-byte store.
inline constexpr std::size_t console_line_room = 4 + 3 * 80 + 4;
// Renders a context line of n bytes (n <= 80, none of them 7, 8, 10 or 13:
// each shows as its glyph) into out, as the console writes it after standard
// output's line break: the start the output decided (that line break, or the
// new row owed where standard output goes elsewhere), the glyphs, then the
// end it decided (a line feed in plain mode apart from standard output).
// Returns the length. Reads only modes fixed before any worker starts (by
// output_start and console_open), so any thread may call it.
std::size_t console_render_line(const unsigned char* line, std::size_t n, char* out);

// Writes each byte at the cursor as the console shows it.
void console_write(const unsigned char* bytes, std::size_t n);
// Formatted write of a NUL-terminated text.
void console_text(const char* text);
// The console's bytes out now.
void console_flush();

// Window, colours and clearing act in terminal mode only. Columns and rows
// count from 1. A window larger than the terminal is not set; the whole
// screen is the window then. The window's rows become the terminal's
// scrolling region and the cursor goes to its top-left corner.
void console_set_window(int left, int top, int right, int bottom);
// PC colour numbers 0 to 15 (0 black ... 7 light grey, 8-15 the bright forms).
void console_set_colours(int foreground, int background);
// Every cell of the window becomes a space in the current colours; the cursor
// goes to the window's top-left corner.
void console_clear_window();
// The cells from the cursor to the window's right edge become spaces in the
// current colours. A glyph that filled the last column of a window reaching
// the screen's right edge has sent the cursor to the next row, as on the PC
// console, so that row is cleared; in a narrower window nothing is.
void console_clear_to_eol();

// Flushes and, if the window or colours were changed, gives the terminal its
// full-screen scrolling region and default colours back, cursor unmoved, in
// the same write as the bytes still buffered (output_hand_back: the console
// tells the output at each change what it owes, and the output's end,
// end_process, gives it back the same way). From the first change of window
// or colours on, SIGINT, SIGTERM, SIGHUP and SIGQUIT (unless ignored at start)
// give the terminal back too and then end the process by the same signal.
// The process's own end goes through end_process; the tests end a console
// they opened with this.
void console_finish();
