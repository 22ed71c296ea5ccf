// End-to-end test harness: runs the built binary on a pseudo-terminal, its
// controlling terminal, with standard error (the console) on it unless asked
// otherwise, capturing the terminal's bytes, standard output and standard
// error separately.
#pragma once

#include "support.h"

#include <optional>
#include <string>
#include <vector>

// What the console sends before each context line while standard output goes
// elsewhere (as it does by default here, to a pipe): the line break that went
// to standard output, made on the terminal.
inline const std::string next_row = "\r\x1b" "D";

struct run_options {
    std::string cwd;                       // working directory; empty: the current one
    std::vector<std::string> prefix;       // words put before the binary (setpriv ...)
    bool stdout_on_pty = false;            // standard output on the terminal
    // Standard error, the console, on the terminal; otherwise through a pipe
    // (plain mode), the terminal still the controlling one.
    bool stderr_on_pty = true;
    std::optional<std::string> stdin_data; // through a pipe; otherwise /dev/null
    int columns = 80;
    int rows = 25;
    int timeout_ms = 20000;
    std::string binary = TIRK_BINARY;
};

struct run_result {
    int status = -1;       // exit status, when the process exited
    bool signalled = false;
    int signal = 0;
    bool timed_out = false;
    std::string out;       // standard output (or empty when it was on the pty)
    std::string err;       // standard error (or empty when it was on the pty)
    std::string console;   // every byte written to the terminal: standard error's there
};

// Runs the binary (options.binary, after options.prefix) with the given
// words and waits for its end or the timeout. Its environment is pinned
// (PATH, LC_ALL=C, TERM=xterm) but for TIRK_THREADS and TSAN_OPTIONS, passed
// on when set.
run_result run_binary(const std::vector<std::string>& args, const run_options& options = {});

// A pseudo-terminal of the given size in raw mode: returns the master and
// sets slave; throws when none can be had.
int open_raw_pty(int columns, int rows, int& slave);

// A temporary directory, removed with everything in it however deep (rm -rf
// needs no full path); entered by anyone.
struct temp_dir {
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string path;
    std::string at(const std::string& relative) const;
    void write(const std::string& relative, const std::string& bytes) const;
    void mkdir(const std::string& relative) const;
};
