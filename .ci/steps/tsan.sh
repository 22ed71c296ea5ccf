#!/usr/bin/env bash
# CI step: the tests again in a ThreadSanitizer build, the binary on eight
# threads. Each process that finds a race writes a report into reports/ (and
# ends with status 66, so its test fails too); any report fails the step.
#
# Left out, as they share no work among threads and cost the most here: the
# read-border sweeps (fault_boundary: hundreds of runs on files too small to
# be searched in chunks) and the usage screen's signal stress loop (thousands
# of runs that start no worker: over a minute and a half on 15 cores).
set -euo pipefail
cd "$(dirname "$0")/../.."

compiler=clang++
command -v "$compiler" >/dev/null 2>&1 || compiler=g++
# Warnings fail CI.
export CXX=$compiler
cmake -S . -B build-tsan -G Ninja -DTIRK_TSAN=ON -DTIRK_BENCH=OFF -DTIRK_WERROR=ON
cmake --build build-tsan

reports=$PWD/build-tsan/reports
rm -rf "$reports"
# Written to by the binary as user nobody too.
mkdir -m 1777 "$reports"
# The harness passes TSAN_OPTIONS on to the binary. A short wait at exit (the
# default is a second a run) still lets a race with the ending main thread show.
status=0
export TSAN_OPTIONS="halt_on_error=1 atexit_sleep_ms=20 log_path=$reports/report"
skipped='^fault_boundary\.|^fault_signals\.a_signal_at_any_moment_of_the_usage_screen'
TIRK_THREADS=8 ctest --test-dir build-tsan -j$(nproc) --output-on-failure -E "$skipped" || status=1
if compgen -G "$reports/report*" >/dev/null; then
    echo "ThreadSanitizer reports:"
    cat "$reports"/report*
    status=1
fi
exit $status
