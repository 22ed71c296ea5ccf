#include "search/scanner.h"

#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "run/settings.h"
#include "search/matcher.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr unsigned char substitute_dot = 250;

// Buffer bytes at and beyond this index are known to be zero, so that only
// what an earlier, longer chunk left behind has to be cleared.
std::size_t zero_from = 0;

struct shown_bytes {
    unsigned char of[256];
};

// What the console shows for each byte value: one load per context byte.
constexpr shown_bytes make_shown_bytes()
{
    shown_bytes shown{};
    for (int b = 0; b < 256; ++b) {
        const bool substituted = b == 0 || b == 7 || b == 8 || b == 10 || b == 13 || b == 255;
        shown.of[b] = substituted ? substitute_dot : static_cast<unsigned char>(b);
    }
    return shown;
}

constexpr shown_bytes shown = make_shown_bytes();

unsigned char filtered(unsigned char byte)
{
    return shown.of[byte];
}

bool open_for_search(const char* name, binary_file& file)
{
    // Opening first spares the existence test for every file that opens.
    if (file_open_binary(name, file))
        return true;
    int error = errno;
    if (!file_exists(name))
        message(to_stderr, "\n\r File  %s not found \n", name);
    else
        message(to_stderr, "\n\r  error %d opening %s \n", error, name);
    return false;
}

void print_header(const char* name)
{
    out_write("\n", 1);
    std::size_t prefix = std::strlen(dir_prefix);
    if (prefix > 0) {
        message(to_stdout, "%s", dir_prefix);
        if (dir_prefix[prefix - 1] != '/')
            out_write("/", 1);
    }
    message(to_stdout, "%s", name);
}

// Clears the buffer from n on, as far as an earlier chunk reached.
void clear_beyond(std::size_t n)
{
    std::size_t end = zero_from < buffer_size ? zero_from : buffer_size;
    if (n < end)
        std::memset(read_buffer + n, 0, end - n);
    zero_from = n;
}

// Reports every hit of the chunk read_buffer[0, n), whose first bytes may be
// the tail kept from the previous chunk.
void search_chunk(const char* name, std::size_t n, bool& header_printed)
{
    const unsigned char* target = search_settings.target;
    const std::size_t m = search_settings.pattern_length;
    std::size_t offset = 0;
    for (;;) {
        std::size_t r = find_pattern(target, m, read_buffer + offset, n - offset);
        if (r == 0)
            return;
        std::size_t p = offset + r;
        if (!header_printed) {
            print_header(name);
            header_printed = true;
        }
        if (search_settings.show_finds) {
            out_write("\n", 1);
            write_context_line(p);
        }
        offset = p;
    }
}

// Keeps the last pattern_length - 1 bytes of a chunk for the next read, so an
// occurrence that straddles two reads is found once. A buffer too small for
// the target keeps room for at least one fresh byte. Returns how many were kept.
std::size_t keep_tail(std::size_t n)
{
    std::size_t m = search_settings.pattern_length;
    std::size_t keep = m > 1 ? m - 1 : 0;
    if (keep > n)
        keep = n;
    if (keep >= buffer_size)
        keep = buffer_size - 1;
    std::memmove(read_buffer, read_buffer + n - keep, keep);
    return keep;
}

}  // namespace

void put_filtered(unsigned char byte)
{
    unsigned char shown = filtered(byte);
    console_write(&shown, 1);
}

void write_context_line(std::size_t p)
{
    unsigned char line[80];
    std::size_t used = 0;
    std::size_t first = 0;
    if (p < 39) {
        for (std::size_t i = 0; i < 38 - p; ++i)
            line[used++] = ' ';
    } else {
        first = p - 38;
    }
    const std::size_t end = p + 40 + (p >= 39 ? 1 : 0);
    std::size_t buffer_end = end < buffer_size ? end : buffer_size;
    if (buffer_end < first)
        buffer_end = first;
    for (std::size_t i = first; i < buffer_end; ++i)
        line[used++] = filtered(read_buffer[i]);
    // Positions beyond the buffer show as its zero bytes would.
    for (std::size_t i = buffer_end; i < end; ++i)
        line[used++] = substitute_dot;
    console_write(line, used);
    console_end_line();
}

int search_file(const char* name)
{
    binary_file file;
    if (!open_for_search(name, file))
        return 0;
    bool header_printed = false;
    std::size_t kept = 0;
    while (!file_at_end(file)) {
        long got = file_read(file, read_buffer + kept, buffer_size - kept);
        if (got < 0) {
            message(to_stderr, "\n\r  error %d reading %s \n", errno, name);
            file_close(file);
            return 0;
        }
        if (got == 0)
            break;
        std::size_t fresh = static_cast<std::size_t>(got);
        if (search_settings.ignore_case)
            fold_upper(read_buffer + kept, fresh);
        std::size_t n = kept + fresh;
        clear_beyond(n);
        search_chunk(name, n, header_printed);
        kept = keep_tail(n);
    }
    file_close(file);
    return 1;
}
