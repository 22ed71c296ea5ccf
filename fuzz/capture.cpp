/*
 * Points output at memory files that are made on first use and emptied for each later capture. A
 * begin call must precede its end call, which reads the bytes back.
 */
#include "capture.h"
#include "../tests/support.h"

#include "platform/console.h"
#include "platform/output.h"
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int out_fd = -1;
int console_fd = -1;
int err_fd = -1;
int saved_stderr = -1;

void make_files()
{
    // A repeat dup(2) during a capture would save the memory file as the real standard error.
    if (out_fd >= 0)
        return;
    out_fd = capture_file("stdout");
    console_fd = capture_file("console");
    err_fd = capture_file("stderr");
    saved_stderr = dup(2);
    // Sanitizer reports must survive a crash while standard error is captured.
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<long>(saved_stderr)));
}

}  // namespace

int capture_file(const char* label)
{
    int fd = memfd_create(label, MFD_CLOEXEC);
    if (fd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    return fd;
}

void capture_clear(int fd)
{
    // Truncating keeps the file offset, so without the rewind the next write() would leave zeros
    // before its bytes.
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
}

void capture_output_begin()
{
    make_files();
    capture_clear(out_fd);
    capture_clear(console_fd);
    output_use(to_stdout, out_fd, false);
    console_use(console_fd, false, 80, 25);
}

captured_output capture_output_end()
{
    // Bytes still buffered would be missing from the files read below.
    console_flush();
    output_flush();
    return {file_bytes(out_fd), file_bytes(console_fd)};
}

void capture_stderr_begin()
{
    make_files();
    capture_clear(err_fd);
    dup2(err_fd, 2);
}

std::string capture_stderr_end()
{
    dup2(saved_stderr, 2);
    return file_bytes(err_fd);
}
