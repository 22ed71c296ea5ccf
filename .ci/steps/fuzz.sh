#!/usr/bin/env bash
# CI step: builds the libFuzzer targets with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a while on its seed corpus.
# A crash, a sanitizer report or a broken rule fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${TIRK_FUZZ_SECONDS:-60}
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTIRK_FUZZ=ON -DTIRK_SANITIZE=ON -DTIRK_TESTS=OFF -DTIRK_BENCH=OFF -DTIRK_WERROR=ON
cmake --build build-fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for target in build-fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  seeds=fuzz/corpus/${name#fuzz_}
  mkdir -p "$work/$name" "$work/$name.artifacts"
  # New inputs go to the work corpus; the seeds in the repository stay as they are.
  if "$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=4096 \
       -print_final_stats=1 -artifact_prefix="$work/$name.artifacts/" \
       "$work/$name" "$seeds" >"$work/$name.log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
    echo "$name: $runs executions in ${seconds} s, no fault"
    # What a target says it covered, such as the search paths it ran and those the processor lacks.
    sed -n "s/^$name: //p" "$work/$name.log"
  else
    failed=1
    echo "$name: FAILED"
    tail -n 60 "$work/$name.log"
    for artifact in "$work/$name.artifacts"/*; do
      [ -e "$artifact" ] || continue
      echo "-- $(basename "$artifact") (base64):"
      base64 "$artifact" | head -c 20000
      echo
    done
  fi
done
exit $failed
