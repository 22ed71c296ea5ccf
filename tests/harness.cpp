#include "harness.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

void set_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Drains a descriptor into text; false once it has reached its end.
bool drain(int fd, std::string& text)
{
    char block[65536];
    for (;;) {
        ssize_t got = read(fd, block, sizeof block);
        if (got > 0) {
            text.append(block, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        return false;  // end of file, or EIO once the pty's last slave closed
    }
}

// After the child has exited: the terminal's last bytes can still be on their
// way to the master side, so read until the closed slave reports its end
// (EIO), or for a second at most when something else still holds it open.
void drain_terminal(int master, std::string& text)
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (drain(master, text) && std::chrono::steady_clock::now() < give_up) {
        pollfd one{master, POLLIN, 0};
        poll(&one, 1, 20);
    }
}

[[noreturn]] void start_child(const std::vector<std::string>& args, const run_options& options,
                              int slave, int out_pipe, int err_pipe, int in_pipe)
{
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(in_pipe, 0);
    dup2(options.stdout_on_pty ? slave : out_pipe, 1);
    dup2(options.stderr_on_pty ? slave : err_pipe, 2);
    for (int fd = 3; fd < 1024; ++fd)
        close(fd);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
        _exit(126);
    std::vector<std::string> words = options.prefix;
    words.push_back(options.binary);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> settings = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C", "TERM=xterm"};
    // The thread setting comes through, so the whole suite can be run at any
    // thread count (a test that needs its own sets it in the prefix), and so
    // do ThreadSanitizer's options, so that a CI step can collect its reports.
    for (const char* passed : {"TIRK_THREADS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(passed))
            settings.push_back(std::string(passed) + "=" + value);
    std::vector<char*> env;
    for (auto& setting : settings)
        env.push_back(setting.data());
    env.push_back(nullptr);
    execvpe(argv[0], argv.data(), env.data());
    _exit(127);
}

}  // namespace

run_result run_binary(const std::vector<std::string>& args, const run_options& options)
{
    int slave = -1;
    int master = open_raw_pty(options.columns, options.rows, slave);
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");
    if (options.stdin_data) {
        if (pipe(in_pipe) != 0)
            throw std::runtime_error("pipe failed");
    } else {
        in_pipe[0] = open("/dev/null", O_RDONLY);
        in_pipe[1] = -1;
    }
    pid_t child = fork();
    if (child == 0)
        start_child(args, options, slave, out_pipe[1], err_pipe[1], in_pipe[0]);
    close(slave);
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    if (options.stdin_data) {
        // Small inputs fit the pipe; the program reads the rest as we go. A
        // program that ends without reading must not end the tests with it.
        void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
        std::string data = *options.stdin_data;
        std::size_t sent = 0;
        set_nonblocking(in_pipe[1]);
        while (sent < data.size()) {
            ssize_t n = write(in_pipe[1], data.data() + sent, data.size() - sent);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        close(in_pipe[1]);
        signal(SIGPIPE, previous);
    }
    run_result result;
    int fds[3] = {master, out_pipe[0], err_pipe[0]};
    std::string* sinks[3] = {&result.console, &result.out, &result.err};
    bool open_fd[3] = {true, true, true};
    for (int fd : fds)
        set_nonblocking(fd);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
    int wait_status = 0;
    bool exited = false;
    // The terminal reports its end (EIO) whenever no slave is open, also for a
    // moment before the child opens /dev/tty: it is read on until the child has
    // exited, but left out of the poll while it reports so, lest the loop spin.
    bool terminal_hung = false;
    while (!exited || open_fd[1] || open_fd[2]) {
        if (!exited && waitpid(child, &wait_status, WNOHANG) == child)
            exited = true;
        if (std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
            if (!exited)
                waitpid(child, &wait_status, 0);
            exited = true;
            break;
        }
        if (terminal_hung)
            terminal_hung = !drain(master, result.console);
        pollfd polls[3];
        for (int i = 0; i < 3; ++i)
            polls[i] = {open_fd[i] ? fds[i] : -1, POLLIN, 0};
        if (terminal_hung)
            polls[0].fd = -1;
        // With nothing left to read, only the child's exit is awaited.
        bool only_exit = terminal_hung && !open_fd[1] && !open_fd[2];
        poll(polls, 3, only_exit ? 1 : 20);
        if (polls[0].revents & (POLLIN | POLLHUP | POLLERR))
            terminal_hung = !drain(master, result.console);
        for (int i = 1; i < 3; ++i)
            if (open_fd[i] && (polls[i].revents & (POLLIN | POLLHUP | POLLERR)))
                open_fd[i] = drain(fds[i], *sinks[i]);
    }
    if (!result.timed_out)
        drain_terminal(master, result.console);
    for (int fd : fds)
        close(fd);
    if (WIFEXITED(wait_status))
        result.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) {
        result.signalled = true;
        result.signal = WTERMSIG(wait_status);
    }
    return result;
}

temp_dir::temp_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tirk-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
    chmod(path.c_str(), 0755);
}

temp_dir::~temp_dir()
{
    // Give back any permissions a test took away, so everything can go.
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            chmod(it->path().c_str(), 0755);
    }
    chmod(path.c_str(), 0755);
    std::string command = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) {
    }
}

std::string temp_dir::at(const std::string& relative) const
{
    return path + "/" + relative;
}

void temp_dir::write(const std::string& relative, const std::string& bytes) const
{
    std::filesystem::path file = at(relative);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void temp_dir::mkdir(const std::string& relative) const
{
    std::filesystem::create_directories(at(relative));
}

int open_raw_pty(int columns, int rows, int& slave)
{
    int master = -1;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        throw std::runtime_error("openpty failed");
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    return master;
}
