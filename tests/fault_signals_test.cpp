// A signal while the usage screen has the terminal's modes changed: whatever
// moment it comes, the terminal ends with its full-screen scrolling region and
// default colours, and the process ends by that signal (or, when the signal
// came too late, with the usage status 3). A stress loop over random moments
// in the first milliseconds, from a fixed seed so a failure can be replayed.
#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The modes a terminal is left in by the bytes it received: a scrolling
// region set (ESC [ t ; b r) or freed (ESC [ r), colours set or reset
// (ESC [ ... m). An ESC inside a control sequence cancels it, as terminals do.
struct terminal_modes {
    bool region_set = false;
    bool colours_set = false;
};

terminal_modes modes_after(const std::string& bytes)
{
    terminal_modes modes;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != '\x1b' || bytes[i + 1] != '[')
            continue;
        std::size_t end = i + 2;
        while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';'))
            ++end;
        if (end == bytes.size())
            break;
        const std::string parameters = bytes.substr(i + 2, end - i - 2);
        if (bytes[end] == 'r')
            modes.region_set = !parameters.empty();
        else if (bytes[end] == 'm')
            modes.colours_set = !parameters.empty() && parameters != "0";
        i = end;
    }
    return modes;
}

TEST(terminal_modes_oracle, reads_the_last_word_on_each_mode)
{
    struct row {
        std::string bytes;
        bool region_set, colours_set;
    };
    const row rows[] = {
        {"", false, false},
        {"\x1b[2;25r\x1b[30;47mtext", true, true},
        {"\x1b[2;25r\x1b[30;47m\x1b" "7\x1b[r\x1b" "8\x1b[m", false, false},
        {"\x1b[2;25r\x1b[30;47m\x1b[0m", true, false},
        {"\x1b[2;25r\x1b[2", true, false},                     // cut short
        {"\x1b[2;25r\x1b[2\x1b" "7\x1b[r\x1b" "8", false, false},  // cut short, then freed
    };
    for (const row& r : rows) {
        terminal_modes m = modes_after(r.bytes);
        EXPECT_EQ(m.region_set, r.region_set) << r.bytes.size();
        EXPECT_EQ(m.colours_set, r.colours_set) << r.bytes.size();
    }
}

struct signalled_run {
    std::string console;
    int wait_status = 0;
};

// One usage-screen run on a fresh 80 x 25 pseudo-terminal, sent the signal
// after the delay.
signalled_run run_signalled(int signal_number, long delay_us)
{
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        throw std::runtime_error("openpty failed");
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    pid_t child = fork();
    if (child == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT dumps core otherwise
        char* argv[] = {const_cast<char*>(TIRK_BINARY), nullptr};
        char* env[] = {const_cast<char*>("LC_ALL=C"), const_cast<char*>("TERM=xterm"), nullptr};
        execve(TIRK_BINARY, argv, env);
        _exit(127);
    }
    close(slave);
    timespec pause{0, delay_us * 1000};
    nanosleep(&pause, nullptr);
    kill(child, signal_number);
    signalled_run run;
    waitpid(child, &run.wait_status, 0);
    // Every slave is closed now: read what is on its way, up to the end (EIO).
    char block[4096];
    for (;;) {
        pollfd one{master, POLLIN, 0};
        if (poll(&one, 1, 2000) <= 0)
            break;
        ssize_t got = read(master, block, sizeof block);
        if (got <= 0)
            break;
        run.console.append(block, static_cast<std::size_t>(got));
    }
    close(master);
    return run;
}

TEST(fault_signals, a_signal_at_any_moment_of_the_usage_screen_hands_the_terminal_back)
{
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    std::mt19937 random(20261222);
    std::uniform_int_distribution<long> moment_us(0, 3000);
    int signalled = 0, finished = 0, changed_then_killed = 0;
    for (int i = 0; i < 3000; ++i) {
        const int signal_number = signals[i % 4];
        const long delay = moment_us(random);
        signalled_run run = run_signalled(signal_number, delay);
        const terminal_modes modes = modes_after(run.console);
        const std::string where = "run " + std::to_string(i) + ", signal " + std::to_string(signal_number) +
                                  " after " + std::to_string(delay) + " us";
        ASSERT_FALSE(modes.region_set) << where;
        ASSERT_FALSE(modes.colours_set) << where;
        if (WIFSIGNALED(run.wait_status)) {
            ASSERT_EQ(WTERMSIG(run.wait_status), signal_number) << where;
            ++signalled;
            if (run.console.find("\x1b[30;47m") != std::string::npos)
                ++changed_then_killed;
        } else {
            ASSERT_TRUE(WIFEXITED(run.wait_status)) << where;
            ASSERT_EQ(WEXITSTATUS(run.wait_status), 3) << where;
            ++finished;
        }
    }
    // The moments must have reached both sides of the painting.
    EXPECT_GT(signalled, 0);
    EXPECT_GT(finished, 0);
    RecordProperty("signalled", signalled);
    RecordProperty("finished", finished);
    RecordProperty("painted_then_signalled", changed_then_killed);
}

}  // namespace
