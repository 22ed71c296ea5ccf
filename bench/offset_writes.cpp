// Would workers writing their own output pay, where the destination is a
// regular file? Times the writing of one buffer (the bytes a run writes) to a
// fresh file in a directory: by one thread in 64 KiB writes, as the writer
// does; by one thread in one write; and by several threads, each writing
// blocks at offsets assigned to it beforehand (pwrite), the blocks dealt out
// in turn or in one contiguous share a thread. The methods take turns, round
// after round, so the page cache's state falls on each alike.
//
//   offset_writes [-t THREADS] [-r ROUNDS] [-b BLOCK] DIR [SOURCE]
//
// SOURCE is the bytes to write (default 44,000,000 bytes of text); the file
// is DIR/offset_writes.out, removed before each write and after the last.
// Not installed: a measurement for the bench, not a part of Tirk.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Settings {
    int threads = 7;
    int rounds = 15;
    size_t block = 64 * 1024;
    std::string dir;
    std::string source;
};

enum class Method { serial_blocks, serial_one, offsets_in_turn, offsets_shares };
constexpr Method methods[] = {Method::serial_blocks, Method::serial_one, Method::offsets_in_turn,
                              Method::offsets_shares};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "offset_writes: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: offset_writes [-t THREADS] [-r ROUNDS] [-b BLOCK] DIR [SOURCE]\n");
    std::exit(2);
}

Settings settings_from(int argc, char** argv) {
    Settings s;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        long value = std::atol(argv[i + 1]);
        if (value <= 0) usage();
        if (std::strcmp(argv[i], "-t") == 0) s.threads = static_cast<int>(value);
        else if (std::strcmp(argv[i], "-r") == 0) s.rounds = static_cast<int>(value);
        else if (std::strcmp(argv[i], "-b") == 0) s.block = static_cast<size_t>(value);
        else usage();
    }
    if (i >= argc || argc - i > 2) usage();
    s.dir = argv[i];
    if (i + 1 < argc) s.source = argv[i + 1];
    return s;
}

std::string bytes_to_write(const Settings& s) {
    if (!s.source.empty()) {
        std::ifstream in(s.source, std::ios::binary);
        if (!in) fail(s.source);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string line = "  a line of context as a run shows it, the hit in its column    \n";
    std::string bytes;
    while (bytes.size() < 44000000) bytes += line;
    bytes.resize(44000000);
    return bytes;
}

void write_at(int fd, const char* data, size_t size, off_t offset) {
    while (size > 0) {
        ssize_t n = pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("pwrite");
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
}

void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("write");
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Thread INDEX's blocks: every THREADS-th block from its own, or its one share.
void write_share(int fd, const std::string& bytes, const Settings& s, Method method, int index) {
    size_t blocks = (bytes.size() + s.block - 1) / s.block;
    size_t first = 0, last = blocks, step = 1;
    if (method == Method::offsets_in_turn) {
        first = static_cast<size_t>(index);
        step = static_cast<size_t>(s.threads);
    } else {
        size_t share = (blocks + static_cast<size_t>(s.threads) - 1) / static_cast<size_t>(s.threads);
        first = share * static_cast<size_t>(index);
        last = std::min(blocks, first + share);
    }
    for (size_t b = first; b < last; b += step) {
        size_t at = b * s.block;
        write_at(fd, bytes.data() + at, std::min(s.block, bytes.size() - at), static_cast<off_t>(at));
    }
}

// Seconds to write BYTES to a fresh file by METHOD, the file closed after.
double time_write(const std::string& path, const std::string& bytes, const Settings& s, Method method) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) fail(path);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail(path);
    bool threaded = method == Method::offsets_in_turn || method == Method::offsets_shares;
    std::latch start(1);
    std::vector<std::thread> workers;
    if (threaded) {
        for (int i = 0; i < s.threads; ++i) {
            workers.emplace_back([&, i] {
                start.wait();
                write_share(fd, bytes, s, method, i);
            });
        }
        // Let every thread reach the latch: their start is not the write's cost.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto begin = std::chrono::steady_clock::now();
    if (method == Method::serial_one) {
        write_all(fd, bytes.data(), bytes.size());
    } else if (method == Method::serial_blocks) {
        for (size_t at = 0; at < bytes.size(); at += s.block)
            write_all(fd, bytes.data() + at, std::min(s.block, bytes.size() - at));
    } else {
        start.count_down();
        for (auto& worker : workers) worker.join();
    }
    if (close(fd) != 0) fail("close");
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - begin).count();
}

const char* name_of(Method method, const Settings& s) {
    static std::string names[4];
    names[0] = "one thread, write() of " + std::to_string(s.block) + " bytes at a time";
    names[1] = "one thread, one write()";
    names[2] = std::to_string(s.threads) + " threads, pwrite() of " + std::to_string(s.block) +
               "-byte blocks dealt in turn";
    names[3] = std::to_string(s.threads) + " threads, pwrite() of one contiguous share each";
    return names[static_cast<int>(method)].c_str();
}

double median_of(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    double median = times[times.size() / 2];
    if (times.size() % 2 == 0) median = (median + times[times.size() / 2 - 1]) / 2;
    return median;
}

void print_row(const char* name, const std::vector<double>& times, double serial_median, size_t size) {
    double median = median_of(times);
    std::printf("| %s | %.1f (%.1f-%.1f) | %.1f | %.2f |\n", name, median * 1e3,
                *std::min_element(times.begin(), times.end()) * 1e3,
                *std::max_element(times.begin(), times.end()) * 1e3, static_cast<double>(size) / median / 1e9, median / serial_median);
}

}  // namespace

int main(int argc, char** argv) {
    Settings s = settings_from(argc, argv);
    std::string bytes = bytes_to_write(s);
    if (bytes.empty()) usage();
    std::string path = s.dir + "/offset_writes.out";
    std::vector<std::vector<double>> times(std::size(methods));
    for (int round = 0; round < s.rounds + 1; ++round) {
        for (size_t m = 0; m < std::size(methods); ++m) {
            // The methods' order turns each round; the first round warms up.
            size_t which = (m + static_cast<size_t>(round)) % std::size(methods);
            double t = time_write(path, bytes, s, methods[which]);
            if (round > 0) times[which].push_back(t);
        }
    }
    unlink(path.c_str());
    double serial_median = median_of(times[0]);
    std::printf("| Method (%zu bytes to a fresh file) | ms, median (range) | GB/s | ÷ the first |\n",
                bytes.size());
    std::printf("|---|---|---:|---:|\n");
    for (size_t m = 0; m < std::size(methods); ++m) print_row(name_of(methods[m], s), times[m], serial_median, bytes.size());
    return 0;
}
