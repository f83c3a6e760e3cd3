#!/usr/bin/env bash
# Builds everything and runs the whole test suite, then the export tests and
# fuzz corpus replays under qemu-user CPU models and on aarch64, the suite
# under AddressSanitizer+UndefinedBehaviorSanitizer, the concurrency test
# under ThreadSanitizer, and a short run of every fuzz target.
# TAVROLA_FUZZ_SECONDS sets the length of the fuzz stage (default 8 s per
# target, all targets at once); scripts/fuzz.sh alone runs the long campaign.
set -euo pipefail
cd "$(dirname "$0")/.."
# What the tests need: installed when run as root, else named.
bash scripts/install-deps.sh test
jobs=$(nproc)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Runs one ctest preset, keeping its output for the closing summary.
run_ctest() {
  ctest --preset "$1" 2>&1 | tee -a "$log"
}

cmake --preset default
cmake --build --preset default -j "$jobs"
run_ctest default

# The export tests and fuzz corpus replays under qemu-user, on x86-64 CPU
# models that each select other kernels and for aarch64; its two ctest runs
# count in the closing line.
echo "== CPU models under qemu-user"
bash scripts/cpu-models.sh 2>&1 | tee -a "$log"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
run_ctest asan

echo "== ThreadSanitizer"
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
run_ctest tsan

echo "== fuzz targets, short run"
bash scripts/fuzz.sh "${TAVROLA_FUZZ_SECONDS:-8}" | tee -a "$log"

# One closing line over every stage: ctest cases of the three builds plus the
# fuzz targets (a failure in any stage has already stopped the script).
ctest_total=$(awk '/tests failed out of/ {n += $NF} END {print n + 0}' "$log")
fuzz_total=$(grep -c -E ' ok$' "$log" || true)
echo "tests: $((ctest_total + fuzz_total)) passed, 0 failed"
