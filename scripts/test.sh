#!/usr/bin/env bash
# Builds everything and runs the whole test suite, then the same suite under
# AddressSanitizer+UndefinedBehaviorSanitizer, the concurrency test under
# ThreadSanitizer, and a short run of every fuzz target.
# TAVROLA_FUZZ_SECONDS sets the length of the fuzz stage (default 8 s per
# target, all targets at once); scripts/fuzz.sh alone runs the long campaign.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan

echo "== ThreadSanitizer"
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan

echo "== fuzz targets, short run"
bash scripts/fuzz.sh "${TAVROLA_FUZZ_SECONDS:-8}"
