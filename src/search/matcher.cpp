#include "search/matcher.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

unsigned char skip_table[256];

namespace {

// Every search below threads one position through its helpers, pos: the
// least index of span where the last byte of a matching window can lie.
// Every window whose last byte lies before pos has been tested or ruled out
// by a shift; pos only grows, and a block never tests such a window again.

// The backward compare of one window whose last byte, span[p], already equals
// the target's last byte (p >= pos). True when the whole window matches;
// otherwise next_pos becomes where the last byte of the next window may lie:
// one byte beyond this window, or further when the differing byte's skip
// entry allows (never less than p + 1).
inline bool window_matches(const unsigned char* target, std::size_t m,
                           const unsigned char* span, std::size_t p, std::size_t& next_pos)
{
    std::size_t j = m - 1;
    std::size_t k = p;
    while (j > 0 && target[j - 1] == span[k - 1]) {
        --j;
        --k;
    }
    if (j == 0)
        return true;
    --j;
    --k;
    const unsigned char entry = skip_table[span[k]];
    next_pos = (m - j > entry) ? p + 1 : k + entry;
    return false;
}

// The search exactly as the skip table describes it: a block scan for the
// target's last byte from pos on, then the backward compare and the shift.
// Also finishes the vector scans, whose blocks cannot reach the span's end.
std::size_t find_from(const unsigned char* target, std::size_t m,
                      const unsigned char* span, std::size_t n, std::size_t pos)
{
    const std::size_t last = n - 1;
    const unsigned char last_byte = target[m - 1];
    while (pos <= last) {
        const void* found = std::memchr(span + pos, last_byte, last - pos + 1);
        if (found == nullptr)
            return 0;
        const std::size_t p = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - span);
        if (window_matches(target, m, span, p, pos))
            return p - m + 2;
    }
    return 0;
}

#if defined(__x86_64__)

// Bytes of text and program source from the most common on; a byte not
// listed counts as rarer than all of them. Letters count for both cases, so
// that a folded target is judged the same way.
constexpr char common_bytes[] =
    " etaoinsrhldcu\n_mpfg.,;()*=/ywbv\t-k\"#012<>{}[]:&'+!|%?\\x3456789jqz";

struct byte_ranks {
    unsigned char of[256];
};

// How common each byte value is: 0 for the most common, higher for rarer.
constexpr byte_ranks make_byte_ranks()
{
    byte_ranks ranks{};
    for (int b = 0; b < 256; ++b)
        ranks.of[b] = sizeof common_bytes;
    for (std::size_t i = 0; i + 1 < sizeof common_bytes; ++i) {
        const unsigned char c = static_cast<unsigned char>(common_bytes[i]);
        ranks.of[c] = static_cast<unsigned char>(i);
        if (c >= 'a' && c <= 'z')
            ranks.of[c - 32] = static_cast<unsigned char>(i);
    }
    return ranks;
}

constexpr byte_ranks byte_rank = make_byte_ranks();

// Bytes from j on in the list, and those not listed, are rare: in program
// source even x comes too often for its scan alone to pay.
constexpr unsigned char rare_rank = byte_rank.of[static_cast<unsigned char>('j')];

// Whether index a of the target makes a better probe than index b: its byte
// ranks rarer, or as rare and a comes first.
inline bool better_probe(const unsigned char* target, std::size_t a, std::size_t b)
{
    const unsigned char rank_a = byte_rank.of[target[a]];
    const unsigned char rank_b = byte_rank.of[target[b]];
    return rank_a > rank_b || (rank_a == rank_b && a < b);
}

// The indexes a probe may take: every one but the last two, or the first of
// a target of two bytes. The byte next to the last is left out: neighbours
// in text go together (h and e in "the"), so testing both would rule out less.
inline std::size_t probe_candidates(std::size_t m)
{
    return m > 2 ? m - 2 : 1;
}

// The vector scans test two bytes of each window: its last and the one at
// this index, the rarest of the candidates, so that few windows reach the
// backward compare.
std::size_t probe_index(const unsigned char* target, std::size_t m)
{
    std::size_t probe = 0;
    for (std::size_t i = 1; i < probe_candidates(m); ++i)
        if (better_probe(target, i, probe))
            probe = i;
    return probe;
}

// The best candidate after probe, its byte another; m when there is none.
std::size_t next_probe(const unsigned char* target, std::size_t m, std::size_t probe)
{
    std::size_t next = m;
    for (std::size_t i = 0; i < probe_candidates(m); ++i)
        if (target[i] != target[probe] && better_probe(target, probe, i) &&
            (next == m || better_probe(target, i, next)))
            next = i;
    return next;
}

// The pre-scan looks for the probe byte alone, 128 windows a turn, and tests
// the last byte only where the probe byte occurs. How rare a byte is in the
// span is known only as the span is searched, so the pre-scan judges its
// probe by the blocks where it stops: after every prescan_judged_stops stops,
// the probe counts as common here when they came on average closer than
// rare_spacing bytes apart. It then takes the next best candidate byte, and
// once prescan_probes have failed it steps aside, leaving the two-byte filter
// alone for the rest of the call. A stop costs a mispredicted branch and the
// filter's turn, many 128-byte blocks' worth, so a probe pays only where it
// is rare. The judgement lasts one call: the next span may hold other bytes.
// Measured on C headers (bench/matcher_bench.cpp): z, in 9% of their 128-byte
// blocks, is judged common and Z, in 3%, rare; judged after 4 stops, Z's
// clusters made the pre-scan step aside where it still paid. Taking the
// pre-scan up again further on in the call gained nothing measurable, and
// the check slowed the filter's loop.
constexpr unsigned prescan_judged_stops = 8;
constexpr std::size_t rare_spacing = 1536;
constexpr unsigned prescan_probes = 2;

// One call's pre-scan; its probe is also the filter's.
struct prescan {
    std::size_t probe;      // the probe's index in the target
    bool on;                // false once the pre-scan stepped aside
    unsigned probes_tried;  // including this one
    unsigned stops;         // since `since`
    std::size_t since;      // the first window of the stretch being judged
};

prescan start_prescan(std::size_t probe, bool on)
{
    return {probe, on, 1, 0, 0};
}

// Notes a stop of the pre-scan at the block of windows from start. True when
// the probe changed: the caller then reloads what it derived from the probe.
bool prescan_stopped(prescan& scan, const unsigned char* target, std::size_t m, std::size_t start)
{
    if (++scan.stops < prescan_judged_stops)
        return false;
    const bool common = start - scan.since < prescan_judged_stops * rare_spacing;
    scan.stops = 0;
    scan.since = start;
    if (!common)
        return false;
    const std::size_t next = next_probe(target, m, scan.probe);
    if (next == m || scan.probes_tried == prescan_probes) {
        scan.on = false;
        return false;
    }
    scan.probe = next;
    ++scan.probes_tried;
    return true;
}

// Verifies the candidate windows of one block, the bits of mask, each bit a
// window starting at block_start + bit, in order. Windows ending before pos
// were ruled out by an earlier shift and are passed over. Returns 1 + the
// start of the first matching window, or 0 with pos past every window of the
// block it tested.
inline std::size_t check_candidates(const unsigned char* target, std::size_t m,
                                    const unsigned char* span, std::size_t block_start,
                                    unsigned long long mask, std::size_t& pos)
{
    do {
        const std::size_t start = block_start + static_cast<std::size_t>(__builtin_ctzll(mask));
        mask &= mask - 1;
        const std::size_t p = start + m - 1;
        if (p >= pos && window_matches(target, m, span, p, pos))
            return start + 1;
    } while (mask != 0);
    return 0;
}

// The next block's first window: the one after this block, or the first
// window whose last byte lies at pos when a shift went further.
inline std::size_t next_block(std::size_t block_start, std::size_t width, std::size_t pos, std::size_t m)
{
    const std::size_t after = block_start + width;
    const std::size_t allowed = pos - (m - 1);
    return allowed > after ? allowed : after;
}

// The two-byte filter over the 16 windows from start: byte i is all ones
// when window start + i has the probe byte at the probe index and the last
// byte at its end.
inline __m128i filter_16(const unsigned char* probes, const unsigned char* lasts, std::size_t start,
                         __m128i probe_byte, __m128i last_byte)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(probes + start));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lasts + start));
    return _mm_and_si128(_mm_cmpeq_epi8(a, probe_byte), _mm_cmpeq_epi8(b, last_byte));
}

// Whether none of the 64 windows from start passes the two-byte filter.
inline bool no_window_in_64(const unsigned char* probes, const unsigned char* lasts, std::size_t start,
                            __m128i probe_byte, __m128i last_byte)
{
    const __m128i a = _mm_or_si128(filter_16(probes, lasts, start, probe_byte, last_byte),
                                   filter_16(probes, lasts, start + 16, probe_byte, last_byte));
    const __m128i b = _mm_or_si128(filter_16(probes, lasts, start + 32, probe_byte, last_byte),
                                   filter_16(probes, lasts, start + 48, probe_byte, last_byte));
    return _mm_movemask_epi8(_mm_or_si128(a, b)) == 0;
}

// Performance-critical. Tests windows for their last byte and their probe
// byte, which every occurrence has, and hands each window that has both to
// the backward compare: 64 windows a turn while none passes, then 32 at a
// time, and 16 at the end. (One branch for every 16 windows ran a third
// slower or not, as the code before the loop moved it across a cache line.)
// A block's loads end at the span's end at the latest; the plain search
// finishes the windows no block covers.
std::size_t find_sse2(const unsigned char* target, std::size_t m,
                      const unsigned char* span, std::size_t n)
{
    const std::size_t probe = probe_index(target, m);
    const __m128i probe_byte = _mm_set1_epi8(static_cast<char>(target[probe]));
    const __m128i last_byte = _mm_set1_epi8(static_cast<char>(target[m - 1]));
    const unsigned char* probes = span + probe;
    const unsigned char* lasts = span + m - 1;
    const std::size_t windows = n - m + 1;
    std::size_t pos = m - 1;
    std::size_t start = 0;
    while (start + 32 <= windows) {
        while (start + 64 <= windows && no_window_in_64(probes, lasts, start, probe_byte, last_byte))
            start += 64;
        if (start + 32 > windows)
            break;
        const __m128i low = filter_16(probes, lasts, start, probe_byte, last_byte);
        const __m128i high = filter_16(probes, lasts, start + 16, probe_byte, last_byte);
        if (_mm_movemask_epi8(_mm_or_si128(low, high)) == 0) [[likely]] {
            start += 32;
            continue;
        }
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(low)) |
                              static_cast<unsigned>(_mm_movemask_epi8(high)) << 16;
        if (std::size_t r = check_candidates(target, m, span, start, mask, pos))
            return r;
        start = next_block(start, 32, pos, m);
    }
    while (start + 16 <= windows) {
        const unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(filter_16(probes, lasts, start, probe_byte, last_byte)));
        if (mask == 0) [[likely]] {
            start += 16;
            continue;
        }
        if (std::size_t r = check_candidates(target, m, span, start, mask, pos))
            return r;
        start = next_block(start, 16, pos, m);
    }
    return find_from(target, m, span, n, start + m - 1);
}

// The two-byte filter over the 32 windows from start: byte i is all ones when
// window start + i has the probe byte at the probe index (probes[start + i])
// and the last byte at its end (lasts[start + i]), zero otherwise.
__attribute__((target("avx2")))
inline __m256i filter_32(const unsigned char* probes, const unsigned char* lasts, std::size_t start,
                         __m256i probe_byte, __m256i last_byte)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(probes + start));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lasts + start));
    return _mm256_and_si256(_mm256_cmpeq_epi8(a, probe_byte), _mm256_cmpeq_epi8(b, last_byte));
}

// The filter's result for the 64 windows of a block: low for its first 32,
// high for the next 32. Both AVX2 searches take their blocks this way.
struct block_64 {
    __m256i low;
    __m256i high;
};

// Performance-critical: the base pointers and the index stay apart, so that
// the loads keep their indexed addressing in the callers' loops.
__attribute__((target("avx2")))
inline block_64 filter_64(const unsigned char* probes, const unsigned char* lasts, std::size_t start,
                          __m256i probe_byte, __m256i last_byte)
{
    return {filter_32(probes, lasts, start, probe_byte, last_byte),
            filter_32(probes, lasts, start + 32, probe_byte, last_byte)};
}

__attribute__((target("avx2")))
inline bool no_window(const block_64& block)
{
    const __m256i any = _mm256_or_si256(block.low, block.high);
    return _mm256_testz_si256(any, any);
}

// One bit per window of the block, window 0 in bit 0.
__attribute__((target("avx2")))
inline unsigned long long window_mask(const block_64& block)
{
    return static_cast<unsigned>(_mm256_movemask_epi8(block.low)) |
           static_cast<unsigned long long>(static_cast<unsigned>(_mm256_movemask_epi8(block.high))) << 32;
}

// A target up to this long is matched whole by the vector compares: the
// windows of a block that pass the two-byte filter are tested at every
// other index too, so that no candidate needs the backward compare. Short
// targets are the ones that occur often, where a branch per candidate and
// the work of each call count.
constexpr std::size_t whole_match_limit = 8;

// Keeps the windows of hits whose byte at one index equals byte; at is the
// first window's byte at that index, 32 windows a turn.
__attribute__((target("avx2")))
inline __m256i keep_equal(__m256i hits, const unsigned char* at, unsigned char byte)
{
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return _mm256_and_si256(hits, _mm256_cmpeq_epi8(text, _mm256_set1_epi8(static_cast<char>(byte))));
}

// Narrows the 32 windows from window_start that passed the two-byte filter
// to those that hold the whole target; m is at most whole_match_limit. The
// loads reach the block's last window's last byte, no further.
__attribute__((target("avx2")))
inline __m256i whole_matches(__m256i hits, const unsigned char* target, std::size_t m,
                             std::size_t probe, const unsigned char* window_start)
{
    for (std::size_t i = 0; i + 1 < m; ++i)
        if (i != probe)
            hits = keep_equal(hits, window_start + i, target[i]);
    return hits;
}

// Whether the probe byte occurs among the 128 bytes from at.
__attribute__((target("avx2")))
inline bool probe_in_128(const unsigned char* at, __m256i probe_byte)
{
    const __m256i* blocks = reinterpret_cast<const __m256i*>(at);
    const __m256i a = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(blocks), probe_byte),
                                      _mm256_cmpeq_epi8(_mm256_loadu_si256(blocks + 1), probe_byte));
    const __m256i b = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(blocks + 2), probe_byte),
                                      _mm256_cmpeq_epi8(_mm256_loadu_si256(blocks + 3), probe_byte));
    const __m256i any = _mm256_or_si256(a, b);
    return !_mm256_testz_si256(any, any);
}

// The search for a target of at most whole_match_limit bytes whose probe
// byte is common: such a target occurs every few hundred bytes, so the call
// itself is kept small. 64 windows a turn pass the two-byte filter, those
// that pass are tested whole, and the first that holds the target is the
// result; the plain search finishes the windows no turn covers.
__attribute__((target("avx2")))
std::size_t find_short_avx2(const unsigned char* target, std::size_t m,
                            const unsigned char* span, std::size_t n, std::size_t probe)
{
    const __m256i probe_byte = _mm256_set1_epi8(static_cast<char>(target[probe]));
    const __m256i last_byte = _mm256_set1_epi8(static_cast<char>(target[m - 1]));
    const unsigned char* probes = span + probe;
    const unsigned char* lasts = span + m - 1;
    const std::size_t windows = n - m + 1;
    std::size_t start = 0;
    for (; start + 64 <= windows; start += 64) {
        block_64 block = filter_64(probes, lasts, start, probe_byte, last_byte);
        if (no_window(block)) [[likely]]
            continue;
        block.low = whole_matches(block.low, target, m, probe, span + start);
        block.high = whole_matches(block.high, target, m, probe, span + start + 32);
        if (no_window(block))
            continue;
        return start + static_cast<std::size_t>(__builtin_ctzll(window_mask(block))) + 1;
    }
    return find_from(target, m, span, n, start + m - 1);
}

// The same filter as find_sse2, 64 windows a turn while they last, then 32,
// after the pre-scan where it is on.
__attribute__((target("avx2")))
std::size_t find_avx2(const unsigned char* target, std::size_t m,
                      const unsigned char* span, std::size_t n, prescan scan)
{
    __m256i probe_byte = _mm256_set1_epi8(static_cast<char>(target[scan.probe]));
    const __m256i last_byte = _mm256_set1_epi8(static_cast<char>(target[m - 1]));
    const unsigned char* probes = span + scan.probe;
    const unsigned char* lasts = span + m - 1;
    const std::size_t windows = n - m + 1;
    std::size_t pos = m - 1;
    std::size_t start = 0;
    while (start + 64 <= windows) {
        if (scan.on) {
            while (start + 128 <= windows && !probe_in_128(probes + start, probe_byte))
                start += 128;
            if (start + 64 > windows)
                break;
            if (prescan_stopped(scan, target, m, start)) {
                probe_byte = _mm256_set1_epi8(static_cast<char>(target[scan.probe]));
                probes = span + scan.probe;
            }
        }
        const block_64 block = filter_64(probes, lasts, start, probe_byte, last_byte);
        if (no_window(block)) [[likely]] {
            start += 64;
            continue;
        }
        if (std::size_t r = check_candidates(target, m, span, start, window_mask(block), pos))
            return r;
        start = next_block(start, 64, pos, m);
    }
    while (start + 32 <= windows) {
        const unsigned mask = static_cast<unsigned>(
            _mm256_movemask_epi8(filter_32(probes, lasts, start, probe_byte, last_byte)));
        if (mask == 0) [[likely]] {
            start += 32;
            continue;
        }
        if (std::size_t r = check_candidates(target, m, span, start, mask, pos))
            return r;
        start = next_block(start, 32, pos, m);
    }
    return find_from(target, m, span, n, start + m - 1);
}

// The AVX-512BW forms compare into mask registers: one bit a window, no
// movemask, and the last windows of a span, fewer than a block, are one
// more turn whose loads leave out the bytes past the span's end (a masked
// load reads nothing where its mask is clear).

// The lanes of a block's first count bytes or windows (count <= 64).
inline __mmask64 first_lanes(std::size_t count)
{
    return count < 64 ? (1ULL << count) - 1 : ~0ULL;
}

// The two-byte filter over the 64 windows from start, one bit a window.
__attribute__((target("avx512bw")))
inline __mmask64 filter_64_avx512(const unsigned char* probes, const unsigned char* lasts,
                                  std::size_t start, __m512i probe_byte, __m512i last_byte)
{
    const __m512i a = _mm512_loadu_si512(probes + start);
    const __m512i b = _mm512_loadu_si512(lasts + start);
    return _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(a, probe_byte), b, last_byte);
}

// The same filter over the windows of lanes alone.
__attribute__((target("avx512bw")))
inline __mmask64 filter_lanes_avx512(const unsigned char* probes, const unsigned char* lasts,
                                     std::size_t start, __mmask64 lanes, __m512i probe_byte,
                                     __m512i last_byte)
{
    const __m512i a = _mm512_maskz_loadu_epi8(lanes, probes + start);
    const __m512i b = _mm512_maskz_loadu_epi8(lanes, lasts + start);
    return _mm512_mask_cmpeq_epi8_mask(_mm512_mask_cmpeq_epi8_mask(lanes, a, probe_byte), b, last_byte);
}

// Narrows the windows of hits, within lanes, from window_start to those that
// hold the whole target; m is at most whole_match_limit. The loads reach the
// last lane's window's last byte, no further.
__attribute__((target("avx512bw")))
inline __mmask64 whole_matches_avx512(__mmask64 hits, __mmask64 lanes, const unsigned char* target,
                                      std::size_t m, std::size_t probe,
                                      const unsigned char* window_start)
{
    for (std::size_t i = 0; i + 1 < m; ++i)
        if (i != probe)
            hits = _mm512_mask_cmpeq_epi8_mask(hits, _mm512_maskz_loadu_epi8(lanes, window_start + i),
                                               _mm512_set1_epi8(static_cast<char>(target[i])));
    return hits;
}

// Whether the probe byte occurs among the 128 bytes from at.
__attribute__((target("avx512bw")))
inline bool probe_in_128_avx512(const unsigned char* at, __m512i probe_byte)
{
    const __mmask64 a = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at), probe_byte);
    const __mmask64 b = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at + 64), probe_byte);
    return (a | b) != 0;
}

// As find_short_avx2, 64 windows a turn; the last turn takes what is left.
__attribute__((target("avx512bw")))
std::size_t find_short_avx512(const unsigned char* target, std::size_t m,
                              const unsigned char* span, std::size_t n, std::size_t probe)
{
    const __m512i probe_byte = _mm512_set1_epi8(static_cast<char>(target[probe]));
    const __m512i last_byte = _mm512_set1_epi8(static_cast<char>(target[m - 1]));
    const unsigned char* probes = span + probe;
    const unsigned char* lasts = span + m - 1;
    const std::size_t windows = n - m + 1;
    std::size_t start = 0;
    for (; start + 64 <= windows; start += 64) {
        __mmask64 hits = filter_64_avx512(probes, lasts, start, probe_byte, last_byte);
        if (hits == 0) [[likely]]
            continue;
        hits = whole_matches_avx512(hits, ~0ULL, target, m, probe, span + start);
        if (hits != 0)
            return start + static_cast<std::size_t>(__builtin_ctzll(hits)) + 1;
    }
    if (start == windows)
        return 0;
    const __mmask64 lanes = first_lanes(windows - start);
    __mmask64 hits = filter_lanes_avx512(probes, lasts, start, lanes, probe_byte, last_byte);
    if (hits != 0)
        hits = whole_matches_avx512(hits, lanes, target, m, probe, span + start);
    return hits == 0 ? 0 : start + static_cast<std::size_t>(__builtin_ctzll(hits)) + 1;
}

// As find_avx2, 64 windows a turn; the last turn takes what is left.
__attribute__((target("avx512bw")))
std::size_t find_avx512(const unsigned char* target, std::size_t m,
                        const unsigned char* span, std::size_t n, prescan scan)
{
    __m512i probe_byte = _mm512_set1_epi8(static_cast<char>(target[scan.probe]));
    const __m512i last_byte = _mm512_set1_epi8(static_cast<char>(target[m - 1]));
    const unsigned char* probes = span + scan.probe;
    const unsigned char* lasts = span + m - 1;
    const std::size_t windows = n - m + 1;
    std::size_t pos = m - 1;
    std::size_t start = 0;
    while (start + 64 <= windows) {
        if (scan.on) {
            while (start + 128 <= windows && !probe_in_128_avx512(probes + start, probe_byte))
                start += 128;
            if (start + 64 > windows)
                break;
            if (prescan_stopped(scan, target, m, start)) {
                probe_byte = _mm512_set1_epi8(static_cast<char>(target[scan.probe]));
                probes = span + scan.probe;
            }
        }
        const __mmask64 mask = filter_64_avx512(probes, lasts, start, probe_byte, last_byte);
        if (mask == 0) [[likely]] {
            start += 64;
            continue;
        }
        if (std::size_t r = check_candidates(target, m, span, start, mask, pos))
            return r;
        start = next_block(start, 64, pos, m);
    }
    if (start >= windows)
        return 0;
    const __mmask64 lanes = first_lanes(windows - start);
    const __mmask64 mask = filter_lanes_avx512(probes, lasts, start, lanes, probe_byte, last_byte);
    return mask == 0 ? 0 : check_candidates(target, m, span, start, mask, pos);
}

// What the processor can run, found once at start; the kernel's support for
// the wider registers is part of what the compiler's check reports.
search_path detect_widest_path()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx2"))
        return search_path::avx512bw;
    if (__builtin_cpu_supports("avx2"))
        return search_path::avx2;
    return search_path::sse2;
}

#else

search_path detect_widest_path()
{
    return search_path::portable;
}

#endif

const search_path widest_path = detect_widest_path();

// The path every search takes: written at start and by the tests' hook,
// never while a search runs, so the threads only read it.
search_path chosen_path = widest_path;

#if defined(__x86_64__)

// The first address after at that is a multiple of width (a power of two).
inline unsigned char* next_aligned(unsigned char* at, std::size_t width)
{
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    return at + (width - (address & (width - 1)));
}

// Folds 16 bytes in place: a..z are the bytes that, less 'a' + 128, fall
// below -128 + 26 as signed bytes; they lose bit 5.
inline void fold_16(unsigned char* at)
{
    const __m128i shift = _mm_set1_epi8(static_cast<char>('a' + 128));
    const __m128i limit = _mm_set1_epi8(static_cast<char>(-128 + 26));
    const __m128i bit5 = _mm_set1_epi8(0x20);
    __m128i* block = reinterpret_cast<__m128i*>(at);
    const __m128i b = _mm_loadu_si128(block);
    const __m128i lower = _mm_cmpgt_epi8(limit, _mm_sub_epi8(b, shift));
    _mm_storeu_si128(block, _mm_andnot_si128(_mm_and_si128(lower, bit5), b));
}

__attribute__((target("avx2")))
inline void fold_32(unsigned char* at)
{
    const __m256i shift = _mm256_set1_epi8(static_cast<char>('a' + 128));
    const __m256i limit = _mm256_set1_epi8(static_cast<char>(-128 + 26));
    const __m256i bit5 = _mm256_set1_epi8(0x20);
    __m256i* block = reinterpret_cast<__m256i*>(at);
    const __m256i b = _mm256_loadu_si256(block);
    const __m256i lower = _mm256_cmpgt_epi8(limit, _mm256_sub_epi8(b, shift));
    _mm256_storeu_si256(block, _mm256_andnot_si256(_mm256_and_si256(lower, bit5), b));
}

// Folding is idempotent, so the blocks may overlap: one block at the start,
// aligned blocks after it (a store across two cache lines costs twice), one
// block ending at the end, four a turn. False when n is too short for a
// block.
bool fold_upper_sse2(unsigned char* bytes, std::size_t n)
{
    if (n < 16)
        return false;
    unsigned char* const end = bytes + n;
    fold_16(bytes);
    unsigned char* at = next_aligned(bytes, 16);
    for (; at + 64 <= end; at += 64) {
        fold_16(at);
        fold_16(at + 16);
        fold_16(at + 32);
        fold_16(at + 48);
    }
    for (; at + 16 <= end; at += 16)
        fold_16(at);
    fold_16(end - 16);
    return true;
}

// As fold_upper_sse2, with 32-byte blocks.
__attribute__((target("avx2")))
bool fold_upper_avx2(unsigned char* bytes, std::size_t n)
{
    if (n < 32)
        return false;
    unsigned char* const end = bytes + n;
    fold_32(bytes);
    unsigned char* at = next_aligned(bytes, 32);
    for (; at + 64 <= end; at += 64) {
        fold_32(at);
        fold_32(at + 32);
    }
    if (at + 32 <= end)
        fold_32(at);
    fold_32(end - 32);
    return true;
}

// Folds the bytes of lanes in the 64 from at; stores only the bytes that
// change, so the lanes outside are never written.
__attribute__((target("avx512bw")))
inline void fold_64(unsigned char* at, __mmask64 lanes)
{
    const __m512i b = _mm512_maskz_loadu_epi8(lanes, at);
    const __mmask64 lower = _mm512_mask_cmplt_epu8_mask(lanes, _mm512_sub_epi8(b, _mm512_set1_epi8('a')),
                                                        _mm512_set1_epi8(26));
    _mm512_mask_storeu_epi8(at, lower, _mm512_xor_si512(b, _mm512_set1_epi8(0x20)));
}

// Any length: the bytes up to the first 64-byte boundary, aligned blocks,
// the bytes after the last boundary.
__attribute__((target("avx512bw")))
void fold_upper_avx512(unsigned char* bytes, std::size_t n)
{
    unsigned char* const end = bytes + n;
    unsigned char* at = next_aligned(bytes, 64);
    if (at >= end) {
        fold_64(bytes, first_lanes(n));
        return;
    }
    fold_64(bytes, first_lanes(static_cast<std::size_t>(at - bytes)));
    for (; at + 64 <= end; at += 64)
        fold_64(at, ~0ULL);
    fold_64(at, first_lanes(static_cast<std::size_t>(end - at)));
}

#endif

// The fold every path ends with: spans too short for a vector block, and the
// portable path. Branch-free, so that the compiler can vectorise it.
void fold_upper_portable(unsigned char* bytes, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char b = bytes[i];
        unsigned char is_lower = static_cast<unsigned char>(b - 'a') < 26;
        bytes[i] = static_cast<unsigned char>(b & ~(is_lower << 5));
    }
}

}  // namespace

void fold_upper(unsigned char* bytes, std::size_t n)
{
#if defined(__x86_64__)
    if (chosen_path == search_path::avx512bw) {
        fold_upper_avx512(bytes, n);
        return;
    }
    if (chosen_path == search_path::avx2 && fold_upper_avx2(bytes, n))
        return;
    if (chosen_path == search_path::sse2 && fold_upper_sse2(bytes, n))
        return;
#endif
    fold_upper_portable(bytes, n);
}

void build_skip_table(const unsigned char* target, std::size_t m)
{
    std::memset(skip_table, static_cast<int>(m), sizeof skip_table);
    for (std::size_t i = 0; i < m; ++i)
        skip_table[target[i]] = static_cast<unsigned char>(m - 1 - i);
}

// Performance-critical: this is the innermost loop of every search. A target
// of one byte is a plain block scan; longer ones take the vector filter of
// the chosen path, a short one with a common probe byte its lean form.
std::size_t find_pattern(const unsigned char* target, std::size_t m,
                         const unsigned char* span, std::size_t n)
{
    if (m == 0 || n < m)
        return 0;
    if (m == 1) {
        const void* found = std::memchr(span, target[0], n);
        return found == nullptr ? 0 : static_cast<std::size_t>(static_cast<const unsigned char*>(found) - span) + 1;
    }
#if defined(__x86_64__)
    if (chosen_path == search_path::avx512bw || chosen_path == search_path::avx2) {
        const std::size_t probe = probe_index(target, m);
        const bool rare = byte_rank.of[target[probe]] >= rare_rank;
        const bool short_form = m <= whole_match_limit && !rare;
        if (chosen_path == search_path::avx512bw)
            return short_form ? find_short_avx512(target, m, span, n, probe)
                              : find_avx512(target, m, span, n, start_prescan(probe, rare));
        return short_form ? find_short_avx2(target, m, span, n, probe)
                          : find_avx2(target, m, span, n, start_prescan(probe, rare));
    }
    if (chosen_path == search_path::sse2)
        return find_sse2(target, m, span, n);
#endif
    return find_from(target, m, span, n, m - 1);
}

bool search_path_available(search_path path)
{
    return path <= widest_path;
}

const char* search_path_name(search_path path)
{
    switch (path) {
    case search_path::portable:
        return "portable";
    case search_path::sse2:
        return "sse2";
    case search_path::avx2:
        return "avx2";
    case search_path::avx512bw:
        return "avx512bw";
    }
    return "unknown";
}

search_path widest_search_path()
{
    return widest_path;
}

bool use_search_path(search_path path)
{
    if (!search_path_available(path))
        return false;
    chosen_path = path;
    return true;
}
