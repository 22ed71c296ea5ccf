#include "search/matcher.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

unsigned char skip_table[256];

namespace {

// The backward compare of one window whose last byte, span[p], already equals
// the target's last byte. True when the whole window matches; otherwise
// next_pos is where the last byte of the next window may lie: one byte beyond
// this window, or further when the differing byte's skip entry allows.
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

// Verifies the candidate windows of one block, the bits of mask, each bit a
// window starting at block_start + bit. Windows ending before pos were ruled
// out by an earlier shift. Returns 1 + the start of a matching window, or 0
// with pos moved past every window of the block it tested.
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

// Moves the next block's first window start up to the first window an
// earlier shift left possible.
inline std::size_t next_block(std::size_t block_start, std::size_t width, std::size_t pos, std::size_t m)
{
    const std::size_t after = block_start + width;
    const std::size_t allowed = pos - (m - 1);
    return allowed > after ? allowed : after;
}

// Performance-critical. Tests 16 windows at once for their first and last
// byte, which every occurrence must have, and hands each window that has
// both to the backward compare. Blocks stop short of the span's end; the
// plain search finishes the rest.
std::size_t find_sse2(const unsigned char* target, std::size_t m,
                      const unsigned char* span, std::size_t n)
{
    const __m128i first = _mm_set1_epi8(static_cast<char>(target[0]));
    const __m128i last = _mm_set1_epi8(static_cast<char>(target[m - 1]));
    std::size_t pos = m - 1;
    std::size_t start = 0;
    while (start + m - 1 + 16 <= n) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(span + start));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(span + start + m - 1));
        const unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        if (mask == 0) {
            start += 16;
            continue;
        }
        if (std::size_t r = check_candidates(target, m, span, start, mask, pos))
            return r;
        start = next_block(start, 16, pos, m);
    }
    return find_from(target, m, span, n, start + m - 1);
}

// The same filter as find_sse2, 64 windows a turn in two 32-window halves.
__attribute__((target("avx2")))
std::size_t find_avx2(const unsigned char* target, std::size_t m,
                      const unsigned char* span, std::size_t n)
{
    const __m256i first = _mm256_set1_epi8(static_cast<char>(target[0]));
    const __m256i last = _mm256_set1_epi8(static_cast<char>(target[m - 1]));
    std::size_t pos = m - 1;
    std::size_t start = 0;
    while (start + m - 1 + 64 <= n) {
        const unsigned char* s = span + start;
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + m - 1));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32 + m - 1));
        const __m256i hit0 = _mm256_and_si256(_mm256_cmpeq_epi8(a0, first), _mm256_cmpeq_epi8(b0, last));
        const __m256i hit1 = _mm256_and_si256(_mm256_cmpeq_epi8(a1, first), _mm256_cmpeq_epi8(b1, last));
        const __m256i any = _mm256_or_si256(hit0, hit1);
        if (_mm256_testz_si256(any, any)) {
            start += 64;
            continue;
        }
        const unsigned long long mask =
            static_cast<unsigned>(_mm256_movemask_epi8(hit0)) |
            static_cast<unsigned long long>(static_cast<unsigned>(_mm256_movemask_epi8(hit1))) << 32;
        if (std::size_t r = check_candidates(target, m, span, start, mask, pos))
            return r;
        start = next_block(start, 64, pos, m);
    }
    while (start + m - 1 + 32 <= n) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(span + start));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(span + start + m - 1));
        const unsigned mask = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
        if (mask == 0) {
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

// Folds 32 bytes at a time; the plain loop does the rest.
__attribute__((target("avx2")))
std::size_t fold_upper_avx2(unsigned char* bytes, std::size_t n)
{
    // a..z are the bytes that, less 'a' + 128, fall below -128 + 26 as signed bytes.
    const __m256i shift = _mm256_set1_epi8(static_cast<char>('a' + 128));
    const __m256i limit = _mm256_set1_epi8(static_cast<char>(-128 + 26));
    const __m256i bit5 = _mm256_set1_epi8(0x20);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i* at = reinterpret_cast<__m256i*>(bytes + i);
        const __m256i b = _mm256_loadu_si256(at);
        const __m256i lower = _mm256_cmpgt_epi8(limit, _mm256_sub_epi8(b, shift));
        _mm256_storeu_si256(at, _mm256_andnot_si256(_mm256_and_si256(lower, bit5), b));
    }
    return i;
}

#endif

}  // namespace

void fold_upper(unsigned char* bytes, std::size_t n)
{
    std::size_t i = 0;
#if defined(__x86_64__)
    if (use_avx2)
        i = fold_upper_avx2(bytes, n);
#endif
    // Branch-free so that the compiler vectorises it.
    for (; i < n; ++i) {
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
// of one byte is a plain block scan; longer ones take the vector filter.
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
    if (use_avx2)
        return find_avx2(target, m, span, n);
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
