// The chunked search must report exactly the occurrences a plain search finds,
// whatever the chunk size, each once and with the context line its chunk gives
// (the line as the scanner draws it from that chunk: the scanner's tests pin
// the drawing, this target the chunks).
//
// Input: byte 0 chooses the target's length, byte 1 option i (bit 0), option l
// (bit 1) and the length of a second file (bits 2-7: that share of the
// haystack), bytes 2-3 the chunk size, bytes 4-7 the most bytes each read may
// return in turn (byte 4 zero: reads are whole), then the target, then the
// haystack. The haystack is searched as one file, then its prefix as a second
// file, with the same read buffer (as a walk searches file after file).
//
// Short reads come from wrapping read() and pread() at link time (--wrap), so
// the scanner meets them as it would from a slow device or /sys, without a
// seam in it.
//
// Every input runs on each search path the processor has, checked alike.
#include "capture.h"
#include "../tests/search_paths.h"
#include "../tests/support.h"

#include "run/run.h"
#include "run/settings.h"
#include "search/file_search.h"
#include "search/scanner.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct fuzz_case {
    std::string target;
    std::string haystack;
    bool ignore_case = false;
    bool show_finds = true;
    std::size_t chunk = 0;
    std::size_t second_length = 0;
    std::vector<std::size_t> read_limits;  // empty: every read as large as asked
    search_path path = search_path::portable;  // the one being checked
};

// The limits the wrapped read() applies, in turn, while a search runs.
const std::vector<std::size_t>* active_limits = nullptr;
std::size_t reads_done = 0;

constexpr std::size_t header_bytes = 8;

bool split_input(const std::uint8_t* data, std::size_t size, fuzz_case& c)
{
    if (size < header_bytes + 1)
        return false;
    std::size_t m = 1 + data[0] % max_target_bytes;
    if (m > size - header_bytes)
        m = size - header_bytes;
    c.ignore_case = (data[1] & 1) != 0;
    c.show_finds = (data[1] & 2) == 0;
    unsigned chosen = data[2] | (data[3] << 8);
    // Mostly small chunks, where the boundaries are; sometimes large ones.
    c.chunk = (chosen & 0x8000) ? 1 + (chosen & 0x7FFF) : 1 + (chosen & 0xFF);
    if (chosen == 0xFFFF)
        c.chunk = max_buffer_size;
    // The scanner needs room for a whole target in a chunk.
    if (c.chunk < m)
        c.chunk = m;
    if (data[4] != 0)
        for (int i = 4; i < 8; ++i)
            c.read_limits.push_back(1 + data[i]);
    c.target.assign(reinterpret_cast<const char*>(data + header_bytes), m);
    c.haystack.assign(reinterpret_cast<const char*>(data + header_bytes + m), size - header_bytes - m);
    c.second_length = c.haystack.size() * (data[1] >> 2) / 63;
    return true;
}

std::string folded_if(const std::string& bytes, bool fold)
{
    return fold ? folded(bytes) : bytes;
}

// Every occurrence's offset, by trying each one.
std::vector<std::size_t> plain_search(const std::string& hay, const std::string& target)
{
    std::vector<std::size_t> found;
    for (std::size_t o = 0; o + target.size() <= hay.size(); ++o)
        if (hay.compare(o, target.size(), target) == 0)
            found.push_back(o);
    return found;
}

// The console bytes of the hit at 1-based position p of a chunk, drawn here
// on their own as the scanner must draw them from a read buffer that holds
// the chunk, zeros after it: 38 - p blanks for a hit near the start, then the
// bytes from p - 38 on, to p + 40 (p + 41 once the line is full), dots past
// the buffer's end; the six acting bytes as dots, every byte its glyph.
std::string line_of(const std::string& chunk, std::size_t p)
{
    std::string shown;
    std::size_t first = 0;
    if (p < 39)
        shown.append(38 - p, ' ');
    else
        first = p - 38;
    const std::size_t end = p + 40 + (p >= 39 ? 1 : 0);
    for (std::size_t i = first; i < end; ++i) {
        unsigned char byte = i < chunk.size() ? static_cast<unsigned char>(chunk[i]) : 0;
        if (i >= buffer_size || byte == 0 || byte == 7 || byte == 8 || byte == 10 || byte == 13 ||
            byte == 255)
            byte = 250;
        shown += static_cast<char>(byte);
    }
    return glyphs(shown);
}

struct expected_output {
    std::string out;
    std::string console;
    std::vector<std::size_t> offsets;  // the occurrences the chunks report
};

// What the scanner shows. A regular file's chunks are its own, however its
// reads are cut (the wrapped reads cut them as the limits say): chunk k holds
// bytes [k * fresh, k * fresh + chunk size), each after the first starting
// with the last pattern_length - 1 bytes of the one before. Each occurrence
// belongs to the first chunk that holds it whole.
expected_output expect(const fuzz_case& c, const std::string& hay, const std::string& name)
{
    const std::string fold = folded_if(hay, c.ignore_case);
    const std::size_t m = c.target.size();
    const std::string target = folded_if(c.target, c.ignore_case);
    const std::size_t keep_full = std::min(m - 1, c.chunk - 1);
    const std::size_t fresh_full = c.chunk - keep_full;
    expected_output e;
    for (std::size_t k = 0;; ++k) {
        const std::size_t start = k * fresh_full;
        const std::string chunk = fold.substr(start, c.chunk);
        for (std::size_t o : plain_search(chunk, target)) {
            if (o + m <= (k == 0 ? 0 : keep_full))
                continue;
            e.offsets.push_back(start + o);
            if (c.show_finds) {
                e.out += "\n";
                e.console += line_of(chunk, o + 1) + "\n";  // a console of its own: a line each
            }
        }
        if (start + c.chunk >= fold.size())
            break;
    }
    if (!e.offsets.empty())
        e.out.insert(0, "\n" + name);
    return e;
}

[[noreturn]] void fail(const char* what, const fuzz_case& c)
{
    std::fprintf(stderr, "fuzz_matcher: %s (target %zu bytes, haystack %zu, chunk %zu, i=%d, %s search)\n",
                 what, c.target.size(), c.haystack.size(), c.chunk, c.ignore_case, search_path_name(c.path));
    std::abort();
}

void search_and_check(const fuzz_case& c, int fd, std::size_t length)
{
    const std::string hay = c.haystack.substr(0, length);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, hay.data(), hay.size(), 0) != static_cast<ssize_t>(hay.size()))
        std::abort();
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    expected_output e = expect(c, hay, name);
    if (e.offsets != plain_search(folded_if(hay, c.ignore_case), folded_if(c.target, c.ignore_case)))
        fail("the chunk model lost an occurrence", c);
    capture_output_begin();
    active_limits = &c.read_limits;
    reads_done = 0;
    hit_sink sink;
    sink.name = name.c_str();
    int result = search_one_file(origin_named, AT_FDCWD, sink) ? 1 : 0;
    active_limits = nullptr;
    captured_output got = capture_output_end();
    if (result != 1)
        fail("the search failed", c);
    if (got.out != e.out)
        fail("standard output differs", c);
    if (got.console != e.console)
        fail("console differs", c);
}

}  // namespace

// The most the next read may return, as the limits take their turns.
std::size_t read_limit(std::size_t n)
{
    if (active_limits != nullptr && !active_limits->empty()) {
        std::size_t most = (*active_limits)[reads_done++ % active_limits->size()];
        if (n > most)
            n = most;
    }
    return n;
}

extern "C" ssize_t __real_read(int fd, void* bytes, std::size_t n);
extern "C" ssize_t __real_pread(int fd, void* bytes, std::size_t n, off_t offset);

extern "C" ssize_t __wrap_read(int fd, void* bytes, std::size_t n)
{
    return __real_read(fd, bytes, read_limit(n));
}

extern "C" ssize_t __wrap_pread(int fd, void* bytes, std::size_t n, off_t offset)
{
    return __real_pread(fd, bytes, read_limit(n), offset);
}

// The paths every input runs on: each one this processor has.
static const std::vector<search_path>& paths_to_run()
{
    static const std::vector<search_path> paths = [] {
        std::vector<search_path> have = search_paths_available();
        std::fprintf(stderr, "fuzz_matcher: every input on the search paths %s; this processor lacks: %s\n",
                     search_path_names(have).c_str(), search_path_names(search_paths_available(false)).c_str());
        return have;
    }();
    return paths;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    paths_to_run();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int hay_fd = capture_file("haystack");
    fuzz_case c;
    if (!split_input(data, size, c))
        return 0;
    for (search_path path : paths_to_run()) {
        use_search_path(path);
        c.path = path;
        reset_settings();
        std::memcpy(search_settings.target, c.target.data(), c.target.size());
        search_settings.target[c.target.size()] = '\0';
        search_settings.ignore_case = c.ignore_case;
        search_settings.show_finds = c.show_finds;
        prepare_target(c.target.size());
        if (!allocate_read_buffer(c.chunk))
            std::abort();
        search_and_check(c, hay_fd, c.haystack.size());
        search_and_check(c, hay_fd, c.second_length);
        std::free(read_buffer);
        read_buffer = nullptr;
    }
    return 0;
}
