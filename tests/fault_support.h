// Shared pieces of the fault tests: the unprivileged user, a shell around the
// binary for redirections and limits, and the context line a hit should give.
#pragma once

#include "harness.h"

#include <string>
#include <vector>

// Permission cases run as nobody, since the tests may run as root.
inline const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                                   "--clear-groups"};

// Words that run the binary through sh: the script names the binary and its
// words as "$0" "$@" (for example: exec "$0" "$@" >/dev/full).
inline std::vector<std::string> through_shell(const std::string& script)
{
    return {"sh", "-c", script};
}

// The byte the console shows for a context byte.
inline unsigned char context_byte(unsigned char byte)
{
    switch (byte) {
    case 0: case 7: case 8: case 10: case 13: case 255:
        return 250;
    default:
        return byte;
    }
}

// The console bytes of the context line of the hit at 1-based position p of a
// chunk whose bytes are 'chunk' (zeros follow it).
inline std::string context_line(const std::string& chunk, std::size_t p)
{
    std::string line;
    std::size_t first = 0;
    std::size_t last = p + 39;
    if (p < 39)
        line.append(38 - p, ' ');
    else {
        first = p - 38;
        last = p + 40;
    }
    for (std::size_t i = first; i <= last; ++i)
        line += static_cast<char>(context_byte(i < chunk.size() ? static_cast<unsigned char>(chunk[i]) : 0));
    return glyphs(line);
}

// Built with AddressSanitizer, the binary reserves far more address space than
// an address-space limit leaves.
inline bool built_with_sanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}
