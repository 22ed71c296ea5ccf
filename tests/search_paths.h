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

// The paths this processor can run (or, with false, those it cannot).
inline std::vector<search_path> search_paths_available(bool available = true)
{
    std::vector<search_path> paths;
    for (search_path path : every_search_path())
        if (search_path_available(path) == available)
            paths.push_back(path);
    return paths;
}

// The names of the paths, separated by blanks; "none" for no path.
inline std::string search_path_names(const std::vector<search_path>& paths)
{
    std::string names;
    for (search_path path : paths) {
        if (!names.empty())
            names += ' ';
        names += search_path_name(path);
    }
    return names.empty() ? "none" : names;
}
