// Captures the console's bytes in a memory file, as a terminal of the given
// size would receive them (or as plain-mode output), for tests of the console
// layer and of what is painted on it.
#pragma once

#include "platform/console.h"
#include "support.h"

#include <string>
#include <sys/mman.h>
#include <unistd.h>

struct console_capture {
    console_capture(bool terminal, int columns, int rows)
        : fd(memfd_create("console", 0))
    {
        console_use(fd, terminal, columns, rows);
    }
    ~console_capture()
    {
        console_flush();
        console_use(2, false, 80, 25);
        close(fd);
    }
    console_capture(const console_capture&) = delete;
    console_capture& operator=(const console_capture&) = delete;

    // The bytes written since the last call.
    std::string bytes()
    {
        console_flush();
        std::string text = file_bytes(fd, read_to);
        read_to += static_cast<off_t>(text.size());
        return text;
    }

    int fd;
    off_t read_to = 0;
};
