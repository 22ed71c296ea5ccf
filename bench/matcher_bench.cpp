// find_pattern against memmem and std::boyer_moore_horspool_searcher over
// four 62 KiB spans of C or C++ headers (together they stay in a core's own
// cache, as a chunk just read does), every hit found in turn as the scanner
// does (restarting one byte after each hit's first byte), and fold_upper over
// the same spans. The spans are spread over the file TIRK_BENCH_SPAN names
// (bench/run.sh names its corpus), else over the libstdc++ headers. Each
// runs on the path a run takes and on every path the processor has
// (find_pattern_avx2, ...). With TIRK_BENCH_FILE naming a file (1 GiB of
// headers, say), the search alone over it, per path: file_search_*.
#include "search/matcher.h"
#include "../tests/search_paths.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t span_size = 63488;  // 62 KiB, about one read buffer

std::string read_whole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The libstdc++ headers of the newest version present, in name order.
std::string header_text()
{
    namespace fs = std::filesystem;
    std::vector<fs::path> versions;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/usr/include/c++", error))
        if (fs::is_directory(entry.path() / "bits"))
            versions.push_back(entry.path() / "bits");
    std::sort(versions.begin(), versions.end());
    std::vector<fs::path> files;
    if (!versions.empty())
        for (const auto& entry : fs::directory_iterator(versions.back(), error))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& file : files) {
        text += read_whole(file);
        if (text.size() >= span_size)
            break;
    }
    return text;
}

constexpr std::size_t span_count = 4;

// The spans, one after another: each starts an eighth, three eighths, five
// and seven eighths of the way through the text.
const std::vector<unsigned char>& spans()
{
    static const std::vector<unsigned char> bytes = [] {
        const char* from = std::getenv("TIRK_BENCH_SPAN");
        std::string text = from != nullptr ? read_whole(from) : header_text();
        if (text.empty())
            text = "no text found";
        while (text.size() < 2 * span_count * span_size)
            text += text;
        std::vector<unsigned char> out;
        for (std::size_t k = 0; k < span_count; ++k) {
            const std::size_t at = (2 * k + 1) * (text.size() - span_size) / (2 * span_count);
            out.insert(out.end(), text.begin() + static_cast<long>(at),
                       text.begin() + static_cast<long>(at + span_size));
        }
        return out;
    }();
    return bytes;
}

struct target_case {
    std::string target;
    bool folded;  // target and span folded as under option i
};

std::vector<unsigned char> prepared_spans(const target_case& c)
{
    std::vector<unsigned char> text = spans();
    if (c.folded)
        fold_upper(text.data(), text.size());
    return text;
}

std::string prepared_target(const target_case& c)
{
    std::string t = c.target;
    if (c.folded)
        fold_upper(reinterpret_cast<unsigned char*>(t.data()), t.size());
    return t;
}

// Runs find (1-based result or 0, as find_pattern) over each span from every
// hit on, and reports the hits and the bytes searched.
template <typename finder>
void count_hits(benchmark::State& state, const std::vector<unsigned char>& text, finder find)
{
    std::size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (std::size_t begin = 0; begin < text.size(); begin += span_size) {
            const unsigned char* span = text.data() + begin;
            std::size_t offset = 0;
            while (std::size_t r = find(span + offset, span_size - offset)) {
                ++hits;
                offset += r;
            }
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void bm_find_pattern(benchmark::State& state, target_case c, search_path path)
{
    const std::vector<unsigned char> text = prepared_spans(c);
    const std::string t = prepared_target(c);
    const auto* target = reinterpret_cast<const unsigned char*>(t.data());
    build_skip_table(target, t.size());
    use_search_path(path);
    count_hits(state, text, [&](const unsigned char* at, std::size_t n) {
        return find_pattern(target, t.size(), at, n);
    });
    use_search_path(widest_search_path());
}

void bm_memmem(benchmark::State& state, target_case c)
{
    const std::vector<unsigned char> text = prepared_spans(c);
    const std::string t = prepared_target(c);
    count_hits(state, text, [&](const unsigned char* at, std::size_t n) -> std::size_t {
        const void* found = memmem(at, n, t.data(), t.size());
        return found == nullptr ? 0 : static_cast<std::size_t>(static_cast<const unsigned char*>(found) - at) + 1;
    });
}

void bm_horspool(benchmark::State& state, target_case c)
{
    const std::vector<unsigned char> text = prepared_spans(c);
    const std::string t = prepared_target(c);
    const std::boyer_moore_horspool_searcher searcher(t.begin(), t.end());
    count_hits(state, text, [&](const unsigned char* at, std::size_t n) -> std::size_t {
        const char* begin = reinterpret_cast<const char*>(at);
        const char* found = std::search(begin, begin + n, searcher);
        return found == begin + n ? 0 : static_cast<std::size_t>(found - begin) + 1;
    });
}

void bm_fold_upper(benchmark::State& state, search_path path)
{
    std::vector<unsigned char> text = spans();
    use_search_path(path);
    for (auto _ : state) {
        fold_upper(text.data(), text.size());
        // The same work on every pass: the fold has no branch on the bytes.
        benchmark::DoNotOptimize(text.data());
    }
    use_search_path(widest_search_path());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The paths this processor has; the others are named on standard error.
std::vector<search_path> available_paths()
{
    std::fprintf(stderr, "search paths this processor lacks: %s\n",
                 search_path_names(search_paths_available(false)).c_str());
    return search_paths_available();
}

// The search alone over the file TIRK_BENCH_FILE names, read in pieces of
// four spans that stay in a core's own cache, as the scanner's chunks do;
// the search is timed, the reads are not. Every hit is found in turn, and
// consecutive spans share the target's length less one byte, as chunks do,
// so each occurrence is found once.
void bm_file_search(benchmark::State& state, std::string target, search_path path)
{
    const char* name = std::getenv("TIRK_BENCH_FILE");
    const int fd = open(name, O_RDONLY);
    if (fd < 0) {
        state.SkipWithError("TIRK_BENCH_FILE cannot be opened");
        return;
    }
    const auto* t = reinterpret_cast<const unsigned char*>(target.data());
    const std::size_t m = target.size();
    build_skip_table(t, m);
    use_search_path(path);
    std::vector<unsigned char> piece(span_count * span_size);
    std::size_t hits = 0;
    std::uint64_t bytes = 0;
    std::chrono::steady_clock::duration searching{};
    for (auto _ : state) {
        hits = 0;
        bytes = 0;
        std::chrono::steady_clock::duration this_pass{};
        off_t at = 0;
        for (;;) {
            const ssize_t got = pread(fd, piece.data(), piece.size(), at);
            if (got < static_cast<ssize_t>(m))
                break;
            const auto n = static_cast<std::size_t>(got);
            const auto began = std::chrono::steady_clock::now();
            for (std::size_t from = 0; from + m <= n; from += span_size - (m - 1)) {
                const unsigned char* span = piece.data() + from;
                const std::size_t length = std::min(span_size, n - from);
                std::size_t offset = 0;
                while (std::size_t r = find_pattern(t, m, span + offset, length - offset)) {
                    ++hits;
                    offset += r;
                }
            }
            this_pass += std::chrono::steady_clock::now() - began;
            bytes += n - (m - 1);
            if (n < piece.size())
                break;
            at += static_cast<off_t>(n - (m - 1));
        }
        searching += this_pass;
        state.SetIterationTime(std::chrono::duration<double>(this_pass).count());
    }
    use_search_path(widest_search_path());
    close(fd);
    const double gib = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / (1 << 30);
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["ms_per_GiB"] = std::chrono::duration<double, std::milli>(searching).count() / gib;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// With TIRK_BENCH_FILE set: the search alone over that file, on each path,
// for an absent target whose rarest byte by rank is rare in C headers and
// for one whose rarest is not (z is in 9% of their 128-byte blocks); and the
// floor, a scan for one absent byte (memchr: one load and compare a block).
void register_file_search(const std::vector<search_path>& paths)
{
    if (std::getenv("TIRK_BENCH_FILE") == nullptr)
        return;
    for (const char* target : {"ZQXJKV", "zqxjkvw"})
        for (search_path path : paths)
            benchmark::RegisterBenchmark(
                ("file_search_" + std::string(search_path_name(path)) + "/" + target).c_str(),
                bm_file_search, std::string(target), path)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("file_search_memchr/one absent byte", bm_file_search, std::string("\x01"),
                                 widest_search_path())
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

void register_all()
{
    const target_case cases[] = {
        {"ZQXJKV", false}, {"_GLIBCXX_NOEXCEPT", false}, {"the", false},
        {"_GLIBCXX_NOEXCEPT", true}, {"the", true},
    };
    // find_pattern and fold_upper on the path a run takes, then on each path
    // the processor has.
    const std::vector<search_path> paths = available_paths();
    for (const target_case& c : cases) {
        const std::string name = (c.folded ? "-i " : "") + c.target;
        benchmark::RegisterBenchmark(("find_pattern/" + name).c_str(), bm_find_pattern, c,
                                     widest_search_path());
        for (search_path path : paths)
            benchmark::RegisterBenchmark(("find_pattern_" + std::string(search_path_name(path)) + "/" + name).c_str(),
                                         bm_find_pattern, c, path);
        benchmark::RegisterBenchmark(("memmem/" + name).c_str(), bm_memmem, c);
        benchmark::RegisterBenchmark(("horspool/" + name).c_str(), bm_horspool, c);
    }
    benchmark::RegisterBenchmark("fold_upper", bm_fold_upper, widest_search_path());
    for (search_path path : paths)
        benchmark::RegisterBenchmark(("fold_upper_" + std::string(search_path_name(path))).c_str(),
                                     bm_fold_upper, path);
    register_file_search(paths);
}

}  // namespace

int main(int argc, char** argv)
{
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
