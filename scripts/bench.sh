#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; each binary ends with a
# table of time ratios against its references. Extra arguments go to every
# benchmark binary (for example --benchmark_filter=adapthisteq).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh bench
# -U OpenCV_DIR: a tree configured before OpenCV was installed would keep
# its cached "not found" and drop the OpenCV rows without a word.
cmake --preset bench -U OpenCV_DIR >/dev/null
cmake --build --preset bench -j "$(nproc)"
for b in build/bench/bench/frame_bench build/bench/bench/features_bench; do
  [ -x "$b" ] && "$b" "$@"
done
