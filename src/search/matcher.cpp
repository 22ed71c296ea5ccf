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

#if defined(__x86_64__)

// The vector scans test two bytes of each window: its last and the one at
// this index, the rarest of the target's other bytes (the earliest of equals),
// so that few windows reach the backward compare. The byte next to the last
// is left out when there is a choice: neighbours in text go together (h and
// e in "the"), so testing both would rule out less.
std::size_t probe_index(const unsigned char* target, std::size_t m)
{
    std::size_t probe = 0;
    for (std::size_t i = 1; i + 2 < m; ++i)
        if (byte_rank.of[target[i]] > byte_rank.of[target[probe]])
            probe = i;
    return probe;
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

// Performance-critical. Tests 16 windows at once for their last byte and
// their probe byte, which every occurrence has, and hands each window that
// has both to the backward compare. A block's loads end at the span's end at
// the latest; the plain search finishes the windows no block covers.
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
    while (start + 16 <= windows) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(probes + start));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lasts + start));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(a, probe_byte), _mm_cmpeq_epi8(b, last_byte))));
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

// The same filter as find_sse2, 64 windows a turn while they last, then 32.
__attribute__((target("avx2")))
std::size_t find_avx2(const unsigned char* target, std::size_t m,
                      const unsigned char* span, std::size_t n, std::size_t probe)
{
    const __m256i probe_byte = _mm256_set1_epi8(static_cast<char>(target[probe]));
    const __m256i last_byte = _mm256_set1_epi8(static_cast<char>(target[m - 1]));
    const unsigned char* probes = span + probe;
    const unsigned char* lasts = span + m - 1;
    const std::size_t windows = n - m + 1;
    // A rare probe byte is first looked for alone, 128 windows a turn: the
    // last byte is tested only where the probe byte occurs.
    const bool rare = byte_rank.of[target[probe]] >= rare_rank;
    std::size_t pos = m - 1;
    std::size_t start = 0;
    while (start + 64 <= windows) {
        if (rare) {
            while (start + 128 <= windows && !probe_in_128(probes + start, probe_byte))
                start += 128;
            if (start + 64 > windows)
                break;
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

bool detect_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

const bool cpu_has_avx2 = detect_avx2();
bool use_avx2 = cpu_has_avx2;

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

#endif

}  // namespace

void fold_upper(unsigned char* bytes, std::size_t n)
{
#if defined(__x86_64__)
    if (use_avx2 ? fold_upper_avx2(bytes, n) : fold_upper_sse2(bytes, n))
        return;
#endif
    // Spans too short for a block, and other processors: branch-free, so that
    // the compiler can vectorise it.
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char b = bytes[i];
        unsigned char is_lower = static_cast<unsigned char>(b - 'a') < 26;
        bytes[i] = static_cast<unsigned char>(b & ~(is_lower << 5));
    }
}

void build_skip_table(const unsigned char* target, std::size_t m)
{
    std::memset(skip_table, static_cast<int>(m), sizeof skip_table);
    for (std::size_t i = 0; i < m; ++i)
        skip_table[target[i]] = static_cast<unsigned char>(m - 1 - i);
}

// Performance-critical: this is the innermost loop of every search. A target
// of one byte is a plain block scan; longer ones take the vector filter, a
// short one with a common probe byte its lean form.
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
    if (use_avx2) {
        const std::size_t probe = probe_index(target, m);
        if (m <= whole_match_limit && byte_rank.of[target[probe]] < rare_rank)
            return find_short_avx2(target, m, span, n, probe);
        return find_avx2(target, m, span, n, probe);
    }
    return find_sse2(target, m, span, n);
#else
    return find_from(target, m, span, n, m - 1);
#endif
}

void matcher_allow_avx2(bool allow)
{
#if defined(__x86_64__)
    use_avx2 = allow && cpu_has_avx2;
#else
    (void)allow;
#endif
}
