#include "search/matcher.h"

#include <cstring>

unsigned char skip_table[256];

void fold_upper(unsigned char* bytes, std::size_t n)
{
    // Branch-free so that the compiler vectorises it.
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

// Performance-critical: this is the innermost loop of every search.
std::size_t find_pattern(const unsigned char* target, std::size_t m,
                         const unsigned char* span, std::size_t n)
{
    if (m == 0 || n < m)
        return 0;
    const std::size_t last = n - 1;
    const unsigned char last_byte = target[m - 1];
    std::size_t pos = m - 1;
    for (;;) {
        const void* found = std::memchr(span + pos, last_byte, last - pos + 1);
        if (found == nullptr)
            return 0;
        const std::size_t p = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - span);
        // Compare backwards from the byte before the window's last.
        std::size_t j = m - 1;
        std::size_t k = p;
        while (j > 0 && target[j - 1] == span[k - 1]) {
            --j;
            --k;
        }
        if (j == 0)
            return p - m + 2;
        --j;
        --k;
        const unsigned char entry = skip_table[span[k]];
        pos = (m - j > entry) ? p + 1 : k + entry;
        if (pos > last)
            return 0;
    }
}
