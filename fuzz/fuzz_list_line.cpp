// The filelist's text stream and clean_list_line against their rules written
// out plainly: carriage returns dropped, Ctrl-Z ends the file, a NUL is a line
// feed, a line read stops after its line feed or after the most characters
// asked for; a line is cut at its line feed, at a colon after its first dot,
// and past its first space.
//
// Input: byte 0 chooses the most characters per read, byte 1 how many times
// the rest is repeated (so that lines cross the stream's own buffer), then the
// filelist's bytes.
#include "capture.h"

#include "names/filelist.h"
#include "platform/text_stream.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_list_line: %s\n", what);
    std::abort();
}

// The lines the stream must give: what the file holds before its first Ctrl-Z,
// without carriage returns and with each NUL a line feed, in pieces that end
// after a line feed or after max_chars characters.
std::vector<std::string> expected_lines(const std::string& file, std::size_t max_chars)
{
    std::string text;
    for (char c : file) {
        if (c == 26)
            break;
        if (c != 13)
            text += c == '\0' ? '\n' : c;
    }
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        line += c;
        if (c == '\n' || line.size() == max_chars) {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// clean_list_line's rules (the stream's lines hold no NUL).
std::string expected_clean(std::string line)
{
    line = line.substr(0, line.find('\n'));
    std::size_t dot = line.find('.');
    std::size_t colon = line.find(':');
    if (dot != std::string::npos && colon != std::string::npos && colon > dot)
        line.resize(colon);
    std::size_t space = line.find(' ');
    if (space != std::string::npos)
        line.erase(0, space + 1);
    return line;
}

void check_clean(const std::string& line)
{
    // Exactly the line and its NUL, so a write past them is caught.
    std::unique_ptr<char[]> copy(new char[line.size() + 1]);
    std::memcpy(copy.get(), line.data(), line.size());
    copy[line.size()] = '\0';
    if (clean_list_line(copy.get()) != 1)
        fail("clean_list_line did not return 1");
    if (std::string(copy.get()) != expected_clean(line))
        fail("clean_list_line broke its rules");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int list_fd = capture_file("filelist");
    if (size < 2)
        return 0;
    const std::size_t max_chars = 1 + data[0] % 80 + (data[0] >= 240 ? 4015 : 0);
    std::string file;
    const std::string piece(reinterpret_cast<const char*>(data + 2), size - 2);
    for (int i = 0; i <= data[1] % 4; ++i)
        file += piece;
    capture_clear(list_fd);
    if (pwrite(list_fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size()))
        std::abort();
    const std::string name = "/proc/self/fd/" + std::to_string(list_fd);
    text_stream* stream = text_open(name.c_str());
    if (stream == nullptr)
        fail("text_open failed");
    std::unique_ptr<char[]> line(new char[max_chars + 1]);
    for (const std::string& expected : expected_lines(file, max_chars)) {
        if (!text_read_line(stream, line.get(), max_chars))
            fail("the stream ended early");
        if (std::memcmp(line.get(), expected.data(), expected.size()) != 0 || line[expected.size()] != '\0')
            fail("a line differs");
        check_clean(expected);
    }
    if (text_read_line(stream, line.get(), max_chars) || line[0] != '\0')
        fail("the stream gave a line past its end");
    if (text_read_line(stream, line.get(), max_chars))
        fail("the stream read on past its end");
    if (text_error(stream) != 0)
        fail("a read failed");
    text_close(stream);
    return 0;
}
