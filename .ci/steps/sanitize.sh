#!/usr/bin/env bash
# CI step: every test again in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, as the README's Tests section shows it.
set -euo pipefail
cd "$(dirname "$0")/../.."

# Warnings fail CI; the cache keeps the option for the README's commands.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTIRK_SANITIZE=ON -DTIRK_BENCH=OFF -DTIRK_WERROR=ON
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTIRK_SANITIZE=ON -DTIRK_BENCH=OFF
cmake --build build-sanitize
ctest --test-dir build-sanitize -j$(nproc) --output-on-failure
