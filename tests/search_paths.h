// Every search path the matcher has, for the tests, the fuzz targets and the
// benchmarks, which run each one this processor can run and name the others.
// Free of GoogleTest, so the fuzz targets and benchmarks can use it too.
#pragma once

#include "search/matcher.h"

#include <string>
#include <vector>

inline std::vector<search_path> every_search_path()
{
    return {search_path::portable, search_path::sse2, search_path::avx2, search_path::avx512bw};
}

// The names of the paths this processor lacks, separated by blanks; "none"
// when it has them all.
inline std::string search_paths_lacking()
{
    std::string names;
    for (search_path path : every_search_path())
        if (!search_path_available(path))
            names += (names.empty() ? "" : " ") + std::string(search_path_name(path));
    return names.empty() ? "none" : names;
}
