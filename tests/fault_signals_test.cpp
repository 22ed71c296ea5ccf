// A signal while the usage screen has the terminal's modes changed: whatever
// moment it comes, the terminal ends with its full-screen scrolling region and
// default colours, and the process ends by that signal (or, when the signal
// came too late, with the usage status 3). A stress loop over random moments
// around the painting, from a fixed seed so a failure can be replayed.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
#include <vector>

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
    long lifetime_us = 0;  // from the fork to the end of the wait
};

long microseconds_since(std::chrono::steady_clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

// One usage-screen run on a fresh 80 x 25 pseudo-terminal, sent the signal
// after the delay; signal 0 sends none.
signalled_run run_signalled(int signal_number, long delay_us)
{
    int slave = -1;
    const int master = open_raw_pty(80, 25, slave);
    const auto forked = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(slave, 2);  // the console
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
    if (signal_number != 0) {
        timespec pause{delay_us / 1000000, delay_us % 1000000 * 1000};
        nanosleep(&pause, nullptr);
        kill(child, signal_number);
    }
    signalled_run run;
    waitpid(child, &run.wait_status, 0);
    run.lifetime_us = microseconds_since(forked);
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

// How long an unsignalled usage run lives: the painting and the hand-back
// are its last act. The run is checked as a plain one (usage status, painting
// shown, terminal handed back).
long lifetime_us()
{
    const signalled_run run = run_signalled(0, 0);
    const terminal_modes modes = modes_after(run.console);
    EXPECT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 3) << run.wait_status;
    EXPECT_NE(run.console.find("\x1b[30;47m"), std::string::npos);
    EXPECT_FALSE(modes.region_set);
    EXPECT_FALSE(modes.colours_set);
    return run.lifetime_us;
}

long median(std::vector<long> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

constexpr bool sanitized_build()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// Each run costs a process start, which a sanitized build makes several times
// slower: fewer runs there keep the test well under a minute on two loaded
// cores, and with the moments aimed at the painting they still find a
// hand-back missed between the painting and the end, typically within a few
// hundred runs.
constexpr int signalled_runs = sanitized_build() ? 1000 : 3000;

// The painting and the hand-back take microseconds near the end of a start
// that takes milliseconds, longer in a sanitized build or on a loaded machine.
// So the moments aim at the painting as it comes here and now: first at a
// little before the end of a typical unsignalled run, then a step earlier
// after each run that showed the painting and a step later after each that
// did not, each moment scattered around that aim. So about half the runs are
// signalled before the painting shows and half after it (or finish), and the
// moments crowd where the hand-back must not be missed.
TEST(fault_signals, a_signal_at_any_moment_of_the_usage_screen_hands_the_terminal_back)
{
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    std::vector<long> lifetimes(15);
    for (long& lifetime : lifetimes)
        lifetime = lifetime_us();
    const long typical_us = median(lifetimes);
    long aim_us = typical_us * 7 / 8;
    std::mt19937 random(20261222);
    std::uniform_int_distribution<long> scatter_permille(-150, 150);
    int before_painting = 0, after_painting = 0, signalled = 0, finished = 0;
    for (int i = 0; i < signalled_runs; ++i) {
        const int signal_number = signals[i % 4];
        const long delay = aim_us + aim_us * scatter_permille(random) / 1000;
        signalled_run run = run_signalled(signal_number, delay);
        const terminal_modes modes = modes_after(run.console);
        const std::string where = "run " + std::to_string(i) + ", signal " + std::to_string(signal_number) +
                                  " after " + std::to_string(delay) + " us (a typical run lasts " +
                                  std::to_string(typical_us) + " us)";
        ASSERT_FALSE(modes.region_set) << where;
        ASSERT_FALSE(modes.colours_set) << where;
        if (WIFSIGNALED(run.wait_status)) {
            ASSERT_EQ(WTERMSIG(run.wait_status), signal_number) << where;
            ++signalled;
        } else {
            ASSERT_TRUE(WIFEXITED(run.wait_status)) << where;
            ASSERT_EQ(WEXITSTATUS(run.wait_status), 3) << where;
            ++finished;
        }
        const bool painted = run.console.find("\x1b[30;47m") != std::string::npos;
        if (painted)
            ++after_painting;
        else
            ++before_painting;
        // Never past twice a typical run, so a program that never paints
        // cannot lead the moments away.
        const long step = std::max(1L, aim_us / 50);
        aim_us = std::clamp(painted ? aim_us - step : aim_us + step, 1L, typical_us * 2);
    }
    // The moments must have reached both sides of the painting.
    EXPECT_GT(before_painting, 0);
    EXPECT_GT(after_painting, 0);
    EXPECT_GT(signalled, 0);
    RecordProperty("typical_lifetime_us", static_cast<int>(typical_us));
    RecordProperty("before_painting", before_painting);
    RecordProperty("after_painting", after_painting);
    RecordProperty("signalled", signalled);
    RecordProperty("finished", finished);
}

}  // namespace
