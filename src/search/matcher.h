// The pattern matcher: the leftmost occurrence of a target in a span. Which
// search runs:
//  - a one-byte target: a plain byte scan;
//  - on x86_64 with AVX2: a vector filter over 64 windows a turn that keeps
//    the windows holding the target's last byte at their end and one rarer
//    "probe" byte of the target at its place; a rare probe byte is first
//    looked for alone. The windows that pass go to the backward compare, or,
//    for a target of at most 8 bytes with a common probe byte, are tested
//    whole by more vector compares;
//  - on x86_64 without AVX2 (or after matcher_allow_avx2(false)): the same
//    filter, 16 windows a turn;
//  - on other processors, and for the last windows of a span that no vector
//    block covers: the skip-table search, a byte scan for the target's last
//    byte, the backward compare, and a shift by the skip table.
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

// Test hook: false keeps find_pattern and fold_upper to the 16-byte forms
// every x86_64 has; true lets them use 32-byte forms where the processor has
// them (the default).
void matcher_allow_avx2(bool allow);
