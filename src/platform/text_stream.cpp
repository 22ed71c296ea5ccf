#include "platform/text_stream.h"

#include "platform/files.h"
#include "platform/retry.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr std::size_t stream_buffer_size = 8192;
constexpr unsigned char carriage_return = 13;
constexpr unsigned char end_of_file_mark = 26;  // Ctrl-Z

bool fail_next_buffer = false;

}  // namespace

struct text_stream {
    int fd;
    unsigned char* buffer;
    std::size_t next;  // first unread byte of the buffer
    std::size_t end;   // one past the last byte read into it
    bool ended;        // end of file or Ctrl-Z seen: nothing more is read
    int error;         // errno of the failed read, 0 while none failed
    bool limited;      // a regular file: read no further than its size at opening
    std::uint64_t left;  // bytes of that size not yet read
};

namespace {

// The stream and its buffer are one block, so one failed allocation is the
// whole out-of-memory case.
text_stream* allocate_stream()
{
    if (fail_next_buffer) {
        fail_next_buffer = false;
        return nullptr;
    }
    void* block = std::malloc(sizeof(text_stream) + stream_buffer_size);
    if (block == nullptr)
        return nullptr;
    text_stream* stream = static_cast<text_stream*>(block);
    *stream = text_stream{-1, static_cast<unsigned char*>(block) + sizeof(text_stream), 0, 0,
                          false, 0, false, 0};
    return stream;
}

// Refills the buffer; false at the end of the file or after a failed read,
// which are final: a terminal's end of file is not read past.
bool refill(text_stream* stream)
{
    if (stream->ended || stream->error != 0)
        return false;
    std::size_t wanted = stream_buffer_size;
    if (stream->limited && stream->left < wanted)
        wanted = static_cast<std::size_t>(stream->left);
    if (wanted == 0) {
        stream->ended = true;
        return false;
    }
    const ssize_t got = retry_interrupted([&] { return read(stream->fd, stream->buffer, wanted); });
    if (got > 0) {
        stream->next = 0;
        stream->end = static_cast<std::size_t>(got);
        if (stream->limited)
            stream->left -= static_cast<std::uint64_t>(got);
        return true;
    }
    if (got == 0)
        stream->ended = true;
    else
        stream->error = errno;
    return false;
}

}  // namespace

text_stream* text_open(const char* name)
{
    // The binary open already refuses a directory with EISDIR.
    binary_file file;
    if (!file_open_binary(name, file))
        return nullptr;
    text_stream* stream = allocate_stream();
    if (stream == nullptr) {
        file_close(file);
        errno = ENOMEM;
        return nullptr;
    }
    stream->fd = file.fd;
    // Files of /proc report a size of 0 and still hold lines: those are read
    // to their end, like pipes and devices.
    stream->limited = file.regular && file.size > 0;
    stream->left = file.size;
    return stream;
}

bool text_read_line(text_stream* stream, char* line, std::size_t max_chars)
{
    std::size_t used = 0;
    while (used < max_chars) {
        if (stream->next == stream->end && !refill(stream))
            break;
        unsigned char c = stream->buffer[stream->next++];
        if (c == carriage_return)
            continue;
        if (c == end_of_file_mark) {
            stream->ended = true;
            stream->next = stream->end;
            break;
        }
        // No name holds a NUL, so it ends the line as a line feed does and
        // is handed on as one: a list of NUL-ended names reads as lines, and
        // no NUL is left inside a line to cut it short unseen.
        if (c == '\0')
            c = '\n';
        line[used++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    line[used] = '\0';
    return used > 0 && stream->error == 0;
}

int text_error(const text_stream* stream)
{
    return stream->error;
}

void text_close(text_stream* stream)
{
    close(stream->fd);
    std::free(stream);
}

void text_fail_next_buffer()
{
    fail_next_buffer = true;
}
