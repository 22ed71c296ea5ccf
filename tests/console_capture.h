// Captures the console's bytes in a memory file, as a terminal of the given
// size would receive them (or as plain-mode output), for tests of the console
// layer and of what is painted on it.
#pragma once

#include "platform/console.h"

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
        std::string text;
        char block[4096];
        for (;;) {
            ssize_t got = pread(fd, block, sizeof block, read_to);
            if (got <= 0)
                return text;
            text.append(block, static_cast<std::size_t>(got));
            read_to += got;
        }
    }

    int fd;
    off_t read_to = 0;
};
