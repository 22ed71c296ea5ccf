// The output against fake destinations, in this process: a terminal, a file,
// standard output and the console on one file or on one terminal, each a
// datagram socket that keeps every write whole, so the bytes, their order and
// the write boundaries can be read back. Each search path hands the output
// its bytes (a file read, its chunks held and replayed, a worker's held
// output replayed): on a terminal whole lines go out as they are found, one
// write for all a batch found; elsewhere full blocks.
#include "harness.h"
#include "in_process.h"
#include "platform/console.h"
#include "platform/output.h"
#include "platform/process.h"
#include "run/settings.h"
#include "search/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// One fake destination: every write the output makes to it is one datagram.
struct destination {
    destination()
    {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0)
            throw std::runtime_error("socketpair failed");
        fd = pair[0];
        reader = pair[1];
        const int room = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    ~destination()
    {
        close(fd);
        close(reader);
    }
    destination(const destination&) = delete;
    destination& operator=(const destination&) = delete;

    // The writes that arrived since the last call, each whole.
    std::vector<std::string> writes()
    {
        std::vector<std::string> got;
        std::string block(1 << 20, '\0');
        for (;;) {
            const ssize_t n = recv(reader, block.data(), block.size(), MSG_DONTWAIT);
            if (n < 0)
                return got;
            got.emplace_back(block.data(), static_cast<std::size_t>(n));
            all += got.back();
        }
    }

    int fd;
    int reader;
    std::string all;  // every byte so far, in order
};

// Where the streams go, as the program finds them at start.
enum class layout {
    terminal_and_file,       // the console a terminal, standard output a file or pipe
    terminal_and_terminal,   // standard output another terminal
    one_terminal,            // standard output on the console's terminal
    one_file,                // both in one file or pipe (> log 2>&1)
    two_files,               // the console a file apart (2> err)
};

const char* name_of(layout l)
{
    switch (l) {
    case layout::terminal_and_file: return "console on a terminal, standard output a file";
    case layout::terminal_and_terminal: return "console and standard output on two terminals";
    case layout::one_terminal: return "one terminal";
    case layout::one_file: return "one file";
    case layout::two_files: return "two files";
    }
    return "";
}

bool console_watched(layout l) { return l != layout::one_file && l != layout::two_files; }
bool joined(layout l) { return l == layout::one_terminal || l == layout::one_file; }

// The output takes the fake destinations as the program takes its streams.
struct fake_streams {
    explicit fake_streams(layout l) : how(l)
    {
        console_use(console.fd, console_watched(l), 80, 25);
        // One destination is one descriptor here: the output tells the
        // streams apart by what each reaches.
        output_use(to_stdout, joined(l) ? console.fd : out.fd,
                   l == layout::terminal_and_terminal || l == layout::one_terminal);
    }
    ~fake_streams()
    {
        output_use(to_stdout, 1, false);
        console_use(2, false, 80, 25);
    }
    // How each context line starts on the console.
    std::string line_start() const
    {
        if (joined(how))
            return "\n";
        return console_watched(how) ? "\r\x1b" "D" : "";
    }
    // How each ends: a line feed on a console of its own without a terminal.
    std::string line_end() const { return how == layout::two_files ? "\n" : ""; }
    layout how;
    destination console;
    destination out;
};

constexpr std::size_t fresh = chunk_size - 3;  // chunk k starts at k * fresh for "FROG"

// A file of six chunks of x, two hits of FROG in chunk 0 and one in chunk 4,
// each far from a chunk's edge.
struct six_chunks {
    six_chunks()
    {
        text.assign(6 * fresh, 'x');
        for (std::size_t at : hits)
            text.replace(at, 4, "FROG");
        dir.write("pond", text);
    }
    // The context line of hit h: the hit in column 38.
    std::string line(std::size_t h) const { return text.substr(hits[h] - 37, 79); }
    const std::size_t hits[3] = {1000, 2000, 4 * fresh + 5000};
    std::string text;
    temp_dir dir;
};

// Every write of a terminal's holds whole context lines: each starts where a
// line (or, on one terminal, a header) starts, so each ends where one ends.
void expect_whole_lines(const std::vector<std::string>& writes, const std::string& start, const char* where)
{
    for (const std::string& w : writes)
        EXPECT_EQ(w.substr(0, start.size()), start) << where << ": a write of " << w.size() << " bytes";
}

enum class path { read, chunks_held, worker_held };

const char* name_of(path p)
{
    switch (p) {
    case path::read: return "read";
    case path::chunks_held: return "in chunks, held and replayed";
    case path::worker_held: return "a worker's held output, replayed";
    }
    return "";
}

// Searches the file by the path; after each step that finds output, what
// each destination received in that step.
struct step_writes {
    std::vector<std::string> console, out;
};

// A worker's read buffer of its own, as the pool lends one.
struct own_buffer {
    own_buffer() : bytes(read_buffer_bytes, 0)
    {
        buffer.bytes = bytes.data();
        buffer.size = bytes.size();
    }
    std::vector<unsigned char> bytes;
    scan_buffer buffer;
};

std::vector<step_writes> search_by(path p, const std::string& name, fake_streams& streams)
{
    own_buffer worker;
    std::vector<step_writes> steps;
    auto note = [&] { steps.push_back({streams.console.writes(), streams.out.writes()}); };
    hit_sink sink;
    sink.name = "pond";
    binary_file file;
    EXPECT_TRUE(file_open_binary(name.c_str(), file));
    if (p == path::read) {
        EXPECT_TRUE(scan_whole_file(file, main_scan_buffer(), sink));
        note();
    } else if (p == path::chunks_held) {
        const file_plan plan = plan_file(file);
        for (std::size_t k = 0; k < plan.chunks; ++k) {
            held_output held;
            held.writer_own = true;  // no worker waits for this thread to take some out
            hit_sink unit = sink;
            unit.held = &held;
            chunk_walk walk = walk_from(plan, file, worker.buffer, k);
            walk_chunks(walk, k + 1, unit);
            held_finish(held);
            replay_all(held, sink);
            note();
        }
    } else {
        held_output held;
        held.writer_own = true;
        hit_sink unit = sink;
        unit.held = &held;
        EXPECT_TRUE(scan_whole_file(file, worker.buffer, unit));
        held_finish(held);
        replay_all(held, sink);
        note();
    }
    file_close(file);
    return steps;
}

std::size_t count(const std::vector<step_writes>& steps, bool console)
{
    std::size_t n = 0;
    for (const step_writes& s : steps)
        n += console ? s.console.size() : s.out.size();
    return n;
}

TEST(output, every_path_gives_the_same_bytes_and_whole_lines_as_found_on_a_terminal)
{
    six_chunks pond;
    const layout layouts[] = {layout::terminal_and_file, layout::terminal_and_terminal, layout::one_terminal,
                              layout::one_file, layout::two_files};
    for (layout l : layouts) {
        for (path p : {path::read, path::chunks_held, path::worker_held}) {
            const std::string where = std::string(name_of(l)) + ", " + name_of(p);
            prepare_search("FROG");
            fake_streams streams(l);
            const std::string start = streams.line_start();
            std::vector<step_writes> steps = search_by(p, pond.dir.at("pond"), streams);
            std::string lines;
            for (std::size_t h = 0; h < 3; ++h)
                lines += start + pond.line(h) + streams.line_end();
            if (console_watched(l)) {
                // Found at once: chunk 0's two lines in one write, chunk 4's
                // in another, whoever found them (a worker's held file too:
                // its replay ends its batches where its chunks end).
                EXPECT_EQ(count(steps, true), 2u) << where;
                for (const step_writes& s : steps)
                    expect_whole_lines(s.console, start, where.c_str());
                if (p == path::chunks_held) {
                    EXPECT_EQ(steps[0].console.size(), 1u) << where << ": chunk 0 as it is replayed";
                    EXPECT_EQ(steps[4].console.size(), 1u) << where << ": chunk 4 as it is replayed";
                }
            } else {
                EXPECT_EQ(count(steps, true), 0u) << where << ": a file waits for a full block";
            }
            // Standard output apart from a console that a person watches is
            // written where the console is; a file otherwise waits for a block.
            const bool out_watched = l == layout::terminal_and_file || l == layout::terminal_and_terminal;
            EXPECT_EQ(count(steps, false), out_watched ? 2u : 0u) << where;
            output_flush();
            streams.console.writes();
            streams.out.writes();
            if (joined(l)) {
                EXPECT_EQ(streams.console.all, "\npond" + lines) << where;
                EXPECT_EQ(streams.out.all, "") << where;
            } else {
                EXPECT_EQ(streams.console.all, lines) << where;
                EXPECT_EQ(streams.out.all, "\npond\n\n\n") << where;
            }
        }
    }
}

// A chunk that is all hits: far more than a buffer. A file gets 64 KiB
// blocks, the last one short; a terminal whole lines in as few writes as the
// buffer allows.
TEST(output, many_lines_go_in_full_blocks_or_in_few_whole_writes)
{
    temp_dir dir;
    std::string text;
    while (text.size() < 2 * fresh)  // held whole within the cap
        text += "FROG";
    dir.write("pond", text);
    for (layout l : {layout::terminal_and_file, layout::one_terminal, layout::one_file, layout::two_files}) {
        for (path p : {path::read, path::worker_held}) {
            const std::string where = std::string(name_of(l)) + ", " + name_of(p);
            prepare_search("FROG");
            fake_streams streams(l);
            std::vector<step_writes> steps = search_by(p, dir.at("pond"), streams);
            output_flush();
            steps.push_back({streams.console.writes(), streams.out.writes()});
            std::vector<std::string> writes;
            for (const step_writes& s : steps)
                writes.insert(writes.end(), s.console.begin(), s.console.end());
            const std::size_t total = streams.console.all.size();
            ASSERT_GT(total, 1000000u) << where;
            if (console_watched(l)) {
                EXPECT_LE(writes.size(), total / (64 * 1024 - 1024) + 2) << where;
                expect_whole_lines(writes, streams.line_start(), where.c_str());
            } else {
                for (std::size_t i = 0; i + 1 < writes.size(); ++i)
                    EXPECT_EQ(writes[i].size(), 64u * 1024) << where << ": write " << i;
            }
        }
    }
}

// The rendered lines of one test, each as the console takes it: its start,
// 'width' bytes of text, its end.
std::vector<std::string> rendered_lines(const fake_streams& streams, std::size_t count,
                                        const std::vector<std::size_t>& widths)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t width = widths[i % widths.size()];
        lines.push_back(streams.line_start() + std::string(width, static_cast<char>('a' + i % 26)) +
                        streams.line_end());
    }
    return lines;
}

// Runs of held lines go out in the writes one line at a time gives, on both
// streams and in the same order, wherever a write falls: also where a line
// ends just at a block's end, or standard output's breaks fill its block.
TEST(output, runs_of_lines_write_where_one_line_at_a_time_writes)
{
    struct shape {
        const char* name;
        std::vector<std::size_t> widths;  // of the lines' text, in turn
    };
    const shape shapes[] = {
        {"lines that end at every block's end", {63}},
        {"lines of 79 bytes", {79}},
        {"lines of mixed widths", {79, 80, 1, 150, 78, 81, 64, 3000}},
    };
    for (layout l : {layout::two_files, layout::terminal_and_file, layout::terminal_and_terminal}) {
        for (const shape& form : shapes) {
            const std::string where = std::string(name_of(l)) + ", " + form.name;
            std::vector<std::string> one_by_one[2];
            std::vector<std::string> in_runs[2];
            for (bool runs : {false, true}) {
                fake_streams streams(l);
                std::vector<std::string>* got = runs ? in_runs : one_by_one;
                auto take_writes = [&] {
                    for (const std::string& w : streams.console.writes())
                        got[0].push_back(w);
                    for (const std::string& w : streams.out.writes())
                        got[1].push_back(w);
                };
                // Past standard output's block of breaks too.
                const std::vector<std::string> lines = rendered_lines(streams, 70000, form.widths);
                std::mt19937 random(11);
                // All in one batch, as a chunk's lines are: a terminal gets
                // them as its buffer fills, not at each call's end.
                output_batch batch;
                std::size_t since_read = 0;
                for (std::size_t i = 0; i < lines.size();) {
                    const std::size_t take = runs ? std::min<std::size_t>(1 + random() % 300, lines.size() - i) : 1;
                    std::string run;
                    for (std::size_t k = 0; k < take; ++k)
                        run += lines[i + k];
                    output_lines(run.data(), run.size(), take);
                    i += take;
                    // Read before the destinations' room is full.
                    since_read += run.size();
                    if (since_read > (1 << 20)) {
                        take_writes();
                        since_read = 0;
                    }
                }
                output_flush();
                take_writes();
            }
            ASSERT_GT(one_by_one[0].size(), 2u) << where;
            ASSERT_GT(one_by_one[1].size(), 1u) << where;
            for (int stream : {0, 1}) {
                ASSERT_EQ(in_runs[stream].size(), one_by_one[stream].size()) << where << ", stream " << stream;
                for (std::size_t w = 0; w < one_by_one[stream].size(); ++w)
                    EXPECT_EQ(in_runs[stream][w].size(), one_by_one[stream][w].size())
                        << where << ", stream " << stream << ": write " << w;
            }
        }
    }
}

// A message goes out at once wherever it goes, after the bytes before it and
// in one write; standard output's own bytes on a file wait for a block where
// nobody watches the console, and go out at once where a person does.
TEST(output, a_message_goes_out_at_once_in_order)
{
    for (layout l : {layout::terminal_and_file, layout::one_terminal, layout::one_file, layout::two_files}) {
        fake_streams streams(l);
        message(to_stdout, "\n%s", "a.txt");
        message(to_stderr, "\n\r File  %s not found \n", "missing");
        const std::vector<std::string> writes = streams.console.writes();
        // Its own carriage return only where standard error is a terminal.
        const std::string said =
            console_watched(l) ? "\n\r File  missing not found \n" : "\n File  missing not found \n";
        // Standard output on the terminal goes out at once too.
        std::vector<std::string> expected = {said};
        if (l == layout::one_terminal)
            expected = {"\na.txt", said};
        else if (l == layout::one_file)
            expected = {"\na.txt" + said};
        EXPECT_EQ(writes, expected) << name_of(l);
        if (!joined(l)) {
            EXPECT_EQ(streams.out.writes().size(), l == layout::terminal_and_file ? 1u : 0u) << name_of(l);
        }
        output_flush();
    }
}

}  // namespace
