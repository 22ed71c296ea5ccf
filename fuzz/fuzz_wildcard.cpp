// The walk's name matching against the C library's fnmatch: "*" any run of
// bytes, "?" one byte, everything else itself, and "*.*" every name.
//
// Input: the pattern, a NUL, the name.
#include "platform/directory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fnmatch.h>
#include <string>

namespace {

// The same pattern for fnmatch: a "[" there would open a bracket expression,
// here it is only itself.
std::string for_fnmatch(const std::string& pattern)
{
    std::string translated;
    for (char c : pattern)
        translated += c == '[' ? std::string("[[]") : std::string(1, c);
    return translated;
}

bool by_fnmatch(const std::string& pattern, const std::string& name)
{
    if (pattern == "*.*")
        return true;  // the directory pass's convention: every name
    return fnmatch(for_fnmatch(pattern).c_str(), name.c_str(), FNM_NOESCAPE) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t nul = input.find('\0');
    if (nul == std::string::npos)
        return 0;
    const std::string pattern = input.substr(0, nul);
    std::string name = input.substr(nul + 1);
    name = name.substr(0, name.find('\0'));
    if (wildcard_match(pattern.c_str(), name.c_str()) != by_fnmatch(pattern, name)) {
        std::fprintf(stderr, "fuzz_wildcard: \"%s\" against \"%s\" differs from fnmatch\n",
                     pattern.c_str(), name.c_str());
        std::abort();
    }
    return 0;
}
