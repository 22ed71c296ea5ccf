// The pattern matcher: the leftmost occurrence of a target in a span. Which
// search runs:
//  - a one-byte target: a plain byte scan;
//  - on x86_64, the widest vector filter the processor has: AVX-512BW (64
//    windows a turn into mask registers), AVX2 (64 windows a turn in two
//    halves) or SSE2 (16 windows a compare). The filter keeps the windows holding the
//    target's last byte at their end and one rarer "probe" byte of the
//    target at its place. A probe byte that ranks as rare in text is first
//    looked for alone, 128 windows a turn; where it turns out common in the
//    bytes being searched, the pre-scan tries the next rarest byte and then
//    steps aside. The windows that pass go to the backward compare, or, for
//    a target of at most 8 bytes with a common probe byte, are tested whole
//    by more vector compares;
//  - the portable search, on other processors (and on x86_64 when forced),
//    and for the last windows of a span that the AVX2 and SSE2 blocks do not
//    cover: the skip-table search, a byte scan for the target's last byte,
//    the backward compare, and a shift by the skip table.
// Every path gives the same result for the same target and span.
// Case-insensitive search folds both target and text with fold_upper first.
#pragma once

#include <cstddef>

// For each byte value, the distance from its last occurrence in the target to
// the target's last position; the target's length for a byte it lacks. The
// backward compare shifts by it on every path.
extern unsigned char skip_table[256];

// Clears bit 5 of every byte from 'a' to 'z'; leaves every other byte.
void fold_upper(unsigned char* bytes, std::size_t n);

// Fills skip_table for a target of m bytes (0 <= m <= 255).
void build_skip_table(const unsigned char* target, std::size_t m);

// 0 when span[0, n) holds no complete occurrence of target[0, m); otherwise
// 1 + the index of the leftmost occurrence's first byte. skip_table must
// describe the target. An empty target finds nothing.
std::size_t find_pattern(const unsigned char* target, std::size_t m,
                         const unsigned char* span, std::size_t n);

// The ways find_pattern and fold_upper can run, from the plainest on.
enum class search_path { portable, sse2, avx2, avx512bw };

// Whether this processor, and its kernel, can run path: portable always, the
// others on x86_64 with the instructions they name.
bool search_path_available(search_path path);

// The path's name as the tests and benchmarks show it: "portable", "sse2",
// "avx2", "avx512bw".
const char* search_path_name(search_path path);

// The widest path available: the one a run takes.
search_path widest_search_path();

// Test hook: find_pattern and fold_upper take path from now on. False, and
// nothing changes, when the processor lacks it. Never while a search runs.
bool use_search_path(search_path path);
