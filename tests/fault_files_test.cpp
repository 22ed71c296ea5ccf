// Big and odd files, and files that change while they are read: every one is
// read to its end, hits beyond 4 GiB included, and nothing crashes or hangs.
#include "harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

void write_at(int fd, const std::string& bytes, off_t at)
{
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
}

// A sparse file of 'size' bytes, zeros but for the pieces written into it.
int sparse_file(const std::string& path, off_t size)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0 && ftruncate(fd, size) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(fault_files, sparse_file_over_4_gib_shows_hits_beyond_2_to_the_32)
{
    temp_dir dir;
    const off_t four_gib = off_t{1} << 32;
    const off_t size = four_gib + 100000;
    int fd = sparse_file(dir.at("sparse"), size);
    ASSERT_GE(fd, 0);
    const off_t hits[] = {four_gib - 2, four_gib + 12345, size - 4};
    for (off_t at : hits)
        write_at(fd, "frog", at);
    close(fd);
    // Each hit far inside its read, among the zeros of the holes and past the end.
    const std::string line = dot_glyphs(37) + "frog" + dot_glyphs(38);
    run_result r = run_binary({"frog", "sparse"}, {.cwd = dir.path, .timeout_ms = 120000});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\nsparse\n\n\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.console, next_row + line + next_row + line + next_row + line);
}

// A file with holes shows, at one thread and at several, what its copy
// without holes shows: with little data, searched by one thread that skips
// its holes; with much, in chunks by several, which read the holes' zeros.
// The islands of data hold the target at their edges, next to a hole.
TEST(fault_files, a_file_with_holes_shows_what_its_copy_without_holes_shows)
{
    temp_dir dir;
    dir.mkdir("holes");
    dir.mkdir("dense");
    std::mt19937 random(28);
    const struct {
        const char* name;
        off_t size;
        int islands;
        std::size_t island;
    } files[] = {{"little_data", off_t{32} << 20, 24, 9000}, {"much_data", off_t{24} << 20, 24, 300000}};
    for (const auto& f : files) {
        std::string bytes(static_cast<std::size_t>(f.size), '\0');
        int fd = sparse_file(dir.at(std::string("holes/") + f.name), f.size);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < f.islands; ++i) {
            std::string island(f.island, ' ');
            for (char& c : island)
                c = "frog FROG\n"[random() % 10];
            island.replace(0, 4, "frog");
            island.replace(island.size() - 4, 4, "FROG");
            const std::size_t at = random() % (bytes.size() - island.size());
            bytes.replace(at, island.size(), island);
            write_at(fd, island, static_cast<off_t>(at));
        }
        close(fd);
        dir.write(std::string("dense/") + f.name, bytes);
    }
    for (const char* threads : {"1", "4"}) {
        for (const char* option : {"-d", "-i", "-l"}) {
            const std::vector<std::string> args = {option, "frog", "*"};
            const std::string prefix = std::string("TIRK_THREADS=") + threads;
            run_result holes = run_binary(args, {.cwd = dir.at("holes"), .prefix = {"env", prefix}});
            run_result dense = run_binary(args, {.cwd = dir.at("dense"), .prefix = {"env", prefix}});
            const std::string where = prefix + " " + option;
            EXPECT_EQ(holes.status, 0) << where;
            EXPECT_EQ(holes.out, dense.out) << where;
            EXPECT_TRUE(holes.console == dense.console) << where;
            EXPECT_EQ(holes.err, "") << where;
            EXPECT_NE(holes.out, "") << where;
        }
    }
}

// The words that preload the file system hook with the given settings.
std::vector<std::string> with_file_system(const std::vector<std::string>& settings, const char* threads)
{
    std::vector<std::string> words = {"env", "LD_PRELOAD=" TIRK_FILE_SYSTEM_HOOK,
                                      "ASAN_OPTIONS=verify_asan_link_order=0",
                                      std::string("TIRK_THREADS=") + threads};
    words.insert(words.end(), settings.begin(), settings.end());
    return words;
}

// A file whose reads come back short (/sys/kernel/btf/vmlinux gives 4 KiB a
// read) is cut into the chunks its copy is, at every thread count: the same
// hits with the same context lines, those across a read's end and across a
// chunk's border included.
TEST(fault_files, a_file_whose_reads_come_back_short_shows_what_its_copy_shows)
{
    temp_dir dir;
    const std::size_t size = 2 << 20;
    std::string bytes;
    for (int line = 0; bytes.size() < size; ++line)
        bytes += std::to_string(line) + " a line of the pond\n";
    bytes.resize(size);
    for (std::size_t at = 4096 - 2; at + 4 <= size; at += 4096)
        bytes.replace(at, 4, "frog");
    for (std::size_t end = chunk_size; end + 2 <= size; end += chunk_size - 3)
        bytes.replace(end - 2, 4, "frog");
    dir.write("pond", bytes);
    for (const char* threads : {"1", "3", "8"}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"frog", "pond"}, {"-i", "FROG", "pond"}, {"-l", "frog", "pond"}}) {
            const run_result whole = run_binary(args, {.cwd = dir.path, .prefix = with_file_system({}, threads)});
            for (const char* most : {"4096", "1000"}) {
                const std::string where = std::string(threads) + " threads, " + args[0] + ", reads of " + most;
                const run_result cut = run_binary(
                    args, {.cwd = dir.path, .prefix = with_file_system({std::string("TIRK_SHORT_READS=") + most}, threads)});
                EXPECT_EQ(cut.status, 0) << where;
                EXPECT_EQ(cut.out, whole.out) << where;
                EXPECT_EQ(cut.err, "") << where;
                EXPECT_TRUE(cut.console == whole.console) << where;
            }
            EXPECT_NE(whole.out, "") << threads;
        }
    }
}

// A file system whose SEEK_DATA finds no data in a file whose blocks hold
// some: the file is read as one without holes, its hits shown, at one
// thread and at several.
TEST(fault_files, a_file_whose_data_seek_data_cannot_find_is_read_whole)
{
    temp_dir dir;
    const off_t size = off_t{8} << 20;
    int fd = sparse_file(dir.at("sparse"), size);
    ASSERT_GE(fd, 0);
    write_at(fd, "frog", off_t{3} << 20);
    write_at(fd, "frog", size - 4);
    struct stat st{};
    fstat(fd, &st);
    close(fd);
    if (st.st_blocks * 512 >= size)
        GTEST_SKIP() << "the file system here keeps no holes";
    const std::string line = dot_glyphs(37) + "frog" + dot_glyphs(38);
    for (const char* threads : {"1", "8"}) {
        for (bool told : {true, false}) {
            const std::vector<std::string> settings = told ? std::vector<std::string>{}
                                                           : std::vector<std::string>{"TIRK_NO_SEEK_DATA=1"};
            const std::string where = std::string(threads) + " threads" + (told ? "" : ", no data told");
            run_result r = run_binary({"frog", "sparse"}, {.cwd = dir.path, .prefix = with_file_system(settings, threads)});
            EXPECT_EQ(r.status, 0) << where;
            EXPECT_EQ(r.out, "\nsparse\n\n") << where;
            EXPECT_EQ(r.err, "") << where;
            EXPECT_EQ(r.console, next_row + line + next_row + line) << where;
        }
    }
}

TEST(fault_files, hundred_mib_without_a_line_break)
{
    temp_dir dir;
    const off_t size = off_t{100} << 20;
    int fd = sparse_file(dir.at("one_line"), size);
    ASSERT_GE(fd, 0);
    const off_t hits[] = {0, size / 2, size - 4};
    for (off_t at : hits)
        write_at(fd, "frog", at);
    close(fd);
    run_result r = run_binary({"-i", "FROG", "one_line"}, {.cwd = dir.path, .timeout_ms = 60000});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\none_line\n\n\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(occurrences(r.console, "FROG"), 3);
}

TEST(fault_files, empty_file_and_the_null_device_show_nothing)
{
    temp_dir dir;
    dir.write("empty", "");
    for (const char* name : {"empty", "/dev/null"}) {
        run_result r = run_binary({"frog", name}, {.cwd = dir.path});
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(r.console, "") << name;
    }
}

// A writer feeds the FIFO three bytes at a time, so every hit straddles reads.
TEST(fault_files, fifo_fed_in_small_pieces_is_read_to_its_end)
{
    temp_dir dir;
    const std::string fifo = dir.at("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string fed;
    // Hits far enough apart that a context line never shows two.
    for (int i = 0; i < 20; ++i)
        fed += std::string(90, '.') + std::to_string(i) + " frog ";
    std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0)
            return;
        for (std::size_t at = 0; at < fed.size(); at += 3) {
            std::size_t n = std::min<std::size_t>(3, fed.size() - at);
            if (write(fd, fed.data() + at, n) != static_cast<ssize_t>(n))
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        close(fd);
    });
    run_result r = run_binary({"frog", "pipe"}, {.cwd = dir.path, .timeout_ms = 30000});
    writer.join();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\npipe" + std::string(20, '\n'));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(occurrences(r.console, "frog"), 20);
}

// With -l a file needs no more than its first hit: a FIFO whose writer holds
// it open long after the hit is left at once, as is a list of such names
// (each read to its first hit, the next after it).
TEST(fault_files, with_l_a_fifo_is_left_at_its_first_hit)
{
    temp_dir dir;
    for (const char* name : {"one", "two"}) {
        ASSERT_EQ(mkfifo(dir.at(name).c_str(), 0644), 0);
    }
    dir.write("names.lst", "one\ntwo\n");
    std::atomic<bool> done{false};
    auto feed = [&](const std::string& name) {
        int fd = open(dir.at(name).c_str(), O_WRONLY);
        if (fd < 0)
            return;
        if (write(fd, "a frog\n", 7) == 7) {
            for (int i = 0; !done && i < 600; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        close(fd);
    };
    std::thread first(feed, "one"), second(feed, "two");
    run_result r = run_binary({"-l", "frog", "@names.lst"}, {.cwd = dir.path, .timeout_ms = 30000});
    done = true;
    first.join();
    second.join();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\none\ntwo");
    EXPECT_EQ(r.err, "");
}

// More than a pipe holds at once, with hits across the pipe's own pieces.
TEST(fault_files, dev_stdin_from_a_pipe_is_read_to_its_end)
{
    temp_dir dir;
    std::string data;
    int hits = 0;
    while (data.size() < 300000) {
        data += std::string(65533 - data.size() % 65536, '.') + "frog";
        ++hits;
    }
    dir.write("data", data);
    run_result r = run_binary({"frog", "/dev/stdin"},
                            {.cwd = dir.path, .prefix = through_shell("cat data | \"$0\" \"$@\"")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n/dev/stdin" + std::string(static_cast<std::size_t>(hits), '\n'));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(occurrences(r.console, "frog"), hits);
}

// Another thread cuts the file short or makes it grow while it is searched.
void search_while_changing(bool truncate)
{
    temp_dir dir;
    const std::string path = dir.at("moving");
    const off_t size = off_t{64} << 20;
    for (int round = 0; round < 5; ++round) {
        int fd = sparse_file(path, size);
        ASSERT_GE(fd, 0);
        for (off_t at = 0; at < size; at += size / 16)
            write_at(fd, "frog", at);
        std::atomic<bool> done{false};
        std::thread changer([&] {
            const std::string more(1 << 20, 'f');
            for (int i = 0; !done && i < 2000; ++i) {
                if (truncate) {
                    if (ftruncate(fd, size - (off_t{i} << 20) % size) != 0)
                        break;
                } else if (pwrite(fd, more.data(), more.size(), size + (off_t{i} << 20)) < 0) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        run_result r = run_binary({"-l", "frog", "moving"}, {.cwd = dir.path, .timeout_ms = 60000});
        done = true;
        changer.join();
        close(fd);
        EXPECT_FALSE(r.timed_out);
        EXPECT_FALSE(r.signalled) << r.signal;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Cut short or grown, it never holds less than its first MiB,
        // and "frog" at its first byte.
        EXPECT_EQ(r.out, "\nmoving");
    }
}

TEST(fault_files, file_truncated_during_the_search_ends)
{
    search_while_changing(true);
}

TEST(fault_files, file_appended_to_during_the_search_ends)
{
    search_while_changing(false);
}

// Every hit would append to the file being searched: the search ends, and
// the file, standard output itself, is passed over with its message, not read
// while it grows (fault_own_output_test.cpp has the cases).
TEST(fault_files, standard_output_appended_to_a_searched_file_ends)
{
    temp_dir dir;
    std::string frogs;
    for (int i = 0; i < 5000; ++i)
        frogs += "frog\n";
    struct row {
        std::vector<std::string> args;
    };
    const row rows[] = {{{"frog", "log"}}, {{"-d", "frog", "*"}}, {{"-l", "-d", "frog", "*"}}};
    for (const row& c : rows) {
        dir.write("log", frogs);
        dir.write("sub/pond", frogs);
        run_result r = run_binary(c.args, {.cwd = dir.path,
                                         .prefix = through_shell("exec \"$0\" \"$@\" >>log"),
                                         .timeout_ms = 30000});
        EXPECT_FALSE(r.timed_out) << c.args[1];
        EXPECT_EQ(r.status, 0) << c.args[1];
        EXPECT_EQ(occurrences(r.console, "\n\r File  log is this run's output: not searched \n"), 1) << c.args[1];
        struct stat st{};
        ASSERT_EQ(stat(dir.at("log").c_str(), &st), 0);
        EXPECT_LT(st.st_size, 200000) << c.args[1];
    }
}

// What a parent may have done with SIGBUS before starting the run.
enum class bus_signal { as_default, blocked, ignored_and_sent };

// Runs the binary on one thread with SIGBUS blocked or ignored as the row
// says (the mask and an ignored signal pass through exec); the open hook
// runs command just after the status of 'second' is taken.
run_result run_with_bus_signal(const temp_dir& dir, bus_signal bus, const std::string& command)
{
    sigset_t only_bus, mask_before;
    sigemptyset(&only_bus);
    sigaddset(&only_bus, SIGBUS);
    pthread_sigmask(bus == bus_signal::blocked ? SIG_BLOCK : SIG_UNBLOCK, &only_bus, &mask_before);
    struct sigaction ignore{}, action_before{};
    ignore.sa_handler = SIG_IGN;
    if (bus == bus_signal::ignored_and_sent)
        sigaction(SIGBUS, &ignore, &action_before);
    // A sanitizer's own SIGBUS handler would take the signal sent.
    const char* tsan_options = std::getenv("TSAN_OPTIONS");
    run_result r = run_binary(
        {"frog", "*"},
        {.cwd = dir.path,
         .prefix = {"env", "LD_PRELOAD=" TIRK_OPEN_HOOK, "ASAN_OPTIONS=verify_asan_link_order=0:handle_sigbus=0",
                    "TSAN_OPTIONS=" + std::string(tsan_options != nullptr ? tsan_options : "") + " handle_sigbus=0",
                    "TIRK_HOOK_NAME=second", "TIRK_HOOK_AFTER=status", "TIRK_HOOK_COMMAND=" + command,
                    "TIRK_THREADS=1"}});
    if (bus == bus_signal::ignored_and_sent)
        sigaction(SIGBUS, &action_before, nullptr);
    pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    return r;
}

// A large file cut shorter after its size was taken, on one thread, behind
// another large file: its search ends where its reads end, with status 0
// and each hit before the cut shown once, whether SIGBUS was left alone,
// blocked by the parent, or ignored by it and one sent from outside while
// the first file's search was over.
TEST(fault_files, a_file_cut_shorter_ends_alike_whatever_the_parent_did_with_sigbus)
{
    temp_dir dir;
    const std::size_t size = std::size_t{2} << 20;
    const std::size_t cut = 901002;  // through the hit at 901000
    std::string bytes(size, '.');
    std::size_t hits_first = 0, hits_second = 0;
    for (std::size_t at = 1000; at + 4 <= size; at += 150000) {
        bytes.replace(at, 4, "frog");
        ++hits_first;
        hits_second += at + 4 <= cut ? 1 : 0;
    }
    const std::string truncate = "truncate -s " + std::to_string(cut) + " second";
    const struct {
        bus_signal bus;
        std::string command;
        const char* label;
    } rows[] = {
        {bus_signal::as_default, truncate, "SIGBUS as it was"},
        {bus_signal::blocked, truncate, "SIGBUS blocked"},
        {bus_signal::ignored_and_sent, "kill -BUS $PPID && " + truncate, "SIGBUS ignored and sent"},
    };
    for (const auto& row : rows) {
        dir.write("first", bytes);
        dir.write("second", bytes);
        run_result r = run_with_bus_signal(dir, row.bus, row.command);
        EXPECT_FALSE(r.signalled) << row.label << ": signal " << r.signal;
        EXPECT_EQ(r.status, 0) << row.label;
        EXPECT_EQ(r.err, "") << row.label;
        EXPECT_EQ(r.out, "\nfirst" + std::string(hits_first, '\n') + "\nsecond" +
                             std::string(hits_second, '\n'))
            << row.label;
        EXPECT_EQ(occurrences(r.console, "frog"), static_cast<int>(hits_first + hits_second)) << row.label;
    }
}


}  // namespace
