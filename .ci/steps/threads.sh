#!/usr/bin/env bash
# CI step: the whole suite of the already-built build/ again, once on one
# thread and once on eight; the harness passes TIRK_THREADS on to the binary,
# so every end-to-end test must give the same bytes either way.
set -euo pipefail
cd "$(dirname "$0")/../.."

status=0
for threads in 1 8; do
    echo "== TIRK_THREADS=$threads"
    TIRK_THREADS=$threads ctest --test-dir build -j"$(nproc)" --output-on-failure || status=1
done
exit $status
