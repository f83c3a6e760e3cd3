#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; each binary ends with a
# table of time ratios against its references. Extra arguments go to every
# benchmark binary (for example --benchmark_filter=adapthisteq).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"
for b in build/bench/bench/frame_bench build/bench/bench/features_bench; do
  [ -x "$b" ] && "$b" "$@"
done
