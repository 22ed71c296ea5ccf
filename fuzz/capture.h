// In-process capture for the fuzz targets: standard output, the console and
// standard error go into memory files that the target reads back.
#pragma once

#include <string>

// A fresh, empty memory file; aborts when none can be made.
int capture_file(const char* label);

// Empties a memory file and rewinds it.
void capture_clear(int fd);

// Standard output (buffered) and the console (plain mode) into memory files.
void capture_output_begin();
struct captured_output {
    std::string out;
    std::string console;
};
captured_output capture_output_end();

// Standard error into a memory file while a call runs. Sanitizer reports keep
// going to the real standard error.
void capture_stderr_begin();
std::string capture_stderr_end();
