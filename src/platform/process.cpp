#include "platform/process.h"

#include "platform/output.h"
#include "platform/retry.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

void write_stream(output_stream stream, const char* bytes, std::size_t n)
{
    if (stream == to_stdout)
        output_stdout(bytes, n);
    else
        output_stderr(bytes, n);
}

// A message's own text. Its carriage returns are for a terminal: a file or
// a pipe gets none, so a log or a pager shows no stray one.
void write_text(output_stream stream, const char* text, std::size_t n)
{
    if (standard_stream_of(stream).terminal) {
        write_stream(stream, text, n);
        return;
    }
    while (n > 0) {
        const char* found = static_cast<const char*>(std::memchr(text, '\r', n));
        const std::size_t run = found == nullptr ? n : static_cast<std::size_t>(found - text);
        if (run > 0)
            write_stream(stream, text, run);
        if (found == nullptr)
            return;
        text += run + 1;
        n -= run + 1;
    }
}

// The length of the UTF-8 sequence that lead byte begins, or 0 for a byte no
// well-formed character begins with: a continuation byte, 0xC0 and 0xC1 (only
// overlong forms), 0xF5 to 0xFF (beyond U+10FFFF, or no lead byte at all).
std::size_t sequence_length(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The length of the well-formed UTF-8 character (RFC 3629) at s, n bytes
// left, when it is one a terminal shows, or 0. C1 controls (U+0080 to U+009F)
// are left out: many terminals act on them as on ESC sequences.
std::size_t shown_character(const unsigned char* s, std::size_t n)
{
    const unsigned char lead = s[0];
    const std::size_t length = sequence_length(lead);
    if (length == 0 || length > n)
        return 0;
    unsigned long code = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (s[i] & 0x3Fu);
    }
    static const unsigned long least[] = {0, 0, 0xA0, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// How many bytes of the name at s stand for one "?" on a terminal: a control
// byte, a C1 control in UTF-8, or a byte that is no part of a well-formed
// character (on a terminal that reads bytes, 0x80 to 0x9F are controls too).
// 0 when the first 'shown' bytes go out as they are.
std::size_t hidden_bytes(const unsigned char* s, std::size_t n, std::size_t& shown)
{
    shown = 0;
    if (s[0] >= 32 && s[0] < 127) {
        shown = 1;
        return 0;
    }
    if (s[0] >= 0x80)
        shown = shown_character(s, n);
    if (shown > 0)
        return 0;
    return s[0] == 0xC2 && n > 1 && (s[1] & 0xE0) == 0x80 ? 2 : 1;
}

// Names reaching a terminal lose their control characters, so a crafted name
// cannot send sequences to it.
void write_name(output_stream stream, const char* name)
{
    const bool terminal = standard_stream_of(stream).terminal;
    std::size_t n = std::strlen(name);
    if (!terminal) {
        write_stream(stream, name, n);
        return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    char piece[256];
    std::size_t used = 0;
    for (std::size_t i = 0; i < n;) {
        if (used + 4 > sizeof piece) {
            write_stream(stream, piece, used);
            used = 0;
        }
        std::size_t shown = 0;
        std::size_t hidden = hidden_bytes(bytes + i, n - i, shown);
        if (hidden > 0) {
            piece[used++] = '?';
            i += hidden;
        } else {
            std::memcpy(piece + used, name + i, shown);
            used += shown;
            i += shown;
        }
    }
    write_stream(stream, piece, used);
}

}  // namespace

void process_start()
{
    std::signal(SIGPIPE, SIG_DFL);
    output_start();
}

void message(output_stream stream, const char* format, ...)
{
    // The pieces of one message go out together: one write where it goes
    // out at once.
    output_batch batch;
    std::va_list args;
    va_start(args, format);
    const char* plain = format;
    for (const char* p = format; *p != '\0';) {
        if (p[0] != '%' || (p[1] != 's' && p[1] != 'd' && std::strncmp(p, "%lX", 3) != 0)) {
            ++p;
            continue;
        }
        write_text(stream, plain, static_cast<std::size_t>(p - plain));
        char number[32];
        if (p[1] == 's') {
            write_name(stream, va_arg(args, const char*));
            p += 2;
        } else if (p[1] == 'd') {
            int n = std::snprintf(number, sizeof number, "%d", va_arg(args, int));
            write_stream(stream, number, static_cast<std::size_t>(n));
            p += 2;
        } else {
            int n = std::snprintf(number, sizeof number, "%lX", va_arg(args, unsigned long));
            write_stream(stream, number, static_cast<std::size_t>(n));
            p += 3;
        }
        plain = p;
    }
    write_text(stream, plain, std::strlen(plain));
    va_end(args);
}

void report_system_error(const char* word)
{
    int error = errno;
    message(to_stderr, "%s: %s\n", word, std::strerror(error));
}

void limit_heap_arenas(int most)
{
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, most < 1 ? 1 : most);
#else
    (void)most;
#endif
}

unsigned char* map_zeroed_pages(std::size_t bytes)
{
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return pages == MAP_FAILED ? nullptr : static_cast<unsigned char*>(pages);
}

unsigned long address_space_left()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return ULONG_MAX;
    // Read without stdio: nothing may come from the heap this early.
    char text[64] = {};
    const int fd = open_at(AT_FDCWD, "/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ULONG_MAX;
    const ssize_t got = retry_interrupted([&] { return read(fd, text, sizeof text - 1); });
    close(fd);
    if (got <= 0)
        return ULONG_MAX;
    unsigned long pages = std::strtoul(text, nullptr, 10);
    unsigned long mapped = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
    return mapped >= limit.rlim_cur ? 0 : limit.rlim_cur - mapped;
}

unsigned free_memory()
{
    constexpr unsigned long most = 65535;
    unsigned long left = address_space_left();
    return static_cast<unsigned>(left < most ? left : most);
}
