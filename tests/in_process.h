// Helpers for tests that run the search in this process, with standard output
// and the console captured in temporary files.
#pragma once

#include <string>

struct held_output;
struct hit_sink;

// Settings as after parsing "tirk [-i] [-l] target ...": buffer allocated,
// target prepared, dir_prefix empty.
void prepare_search(const std::string& target, bool ignore_case = false, bool show_finds = true);

// Captures standard output (unbuffered) and the console (plain mode) until
// the capture is read.
struct capture {
    capture();
    ~capture();
    capture(const capture&) = delete;
    capture& operator=(const capture&) = delete;
    std::string out();      // what standard output received so far
    std::string console();  // what the console received so far
    int out_fd;
    int console_fd;
};

// Writes everything held, as the writer does when the unit's turn comes.
void replay_all(held_output& held, hit_sink& sink);
