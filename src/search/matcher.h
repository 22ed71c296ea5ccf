// The pattern matcher: a Boyer-Moore search driven by a byte skip table and a
// block scan for the target's last byte. Case-insensitive search is folding
// both target and text with fold_upper before the comparison.
#pragma once

#include <cstddef>

// For each byte value, the distance from its last occurrence in the target to
// the target's last position; the target's length for a byte it lacks.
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
