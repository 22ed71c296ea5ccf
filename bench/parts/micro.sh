# shellcheck shell=bash
# The matcher's microbenchmarks, from the Release build.

print_micro() {
    local bench=build-release/bench/tirk_microbench
    echo "## Microbenchmarks"
    echo
    if [ -n "${TIRK_BENCH_BINARY:-}" ] || [ ! -x "$bench" ]; then
        echo "Not run: they come with the Release build (\`$bench\`, built when Google Benchmark is"
        echo "installed and TIRK_BENCH_BINARY is unset)."
        return
    fi
    echo "Google Benchmark: every hit of each target in four 62 KiB spans"
    echo "spread over the concatenated headers, restarting one byte after each hit as the"
    echo "scanner does; \`-i\` folds target and spans first. \`find_pattern_sse2\` is the baseline"
    echo "scan every x86_64 has, \`horspool\` is \`std::boyer_moore_horspool_searcher\`."
    echo
    echo "| Benchmark | ns per 62 KiB span | GB/s |"
    echo "|---|---:|---:|"
    TIRK_BENCH_SPAN=bench/corpus/headers.txt \
        "$bench" --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
        awk -F, '/^"/ { name = $1; gsub(/"/, "", name)
                        printf "| `%s` | %.0f | %.1f |\n", name, 63488 / $6 * 1e9, $6 / 1e9 }'
}

