#!/usr/bin/env bash
# Builds the libFuzzer targets and runs every one of them for SECONDS seconds
# each (default 300), at most TAVROLA_FUZZ_PARALLEL of them at a time
# (default 5, so that the run leaves most of a shared machine to others),
# then prints how many inputs each ran.
#   scripts/fuzz.sh            # the long campaign, 5 minutes per target
#   scripts/fuzz.sh 8          # the short run of scripts/test.sh
#   scripts/fuzz.sh 60 adapthisteq compute_shape_contexts_CPU
# The seed corpus in fuzz/corpus/<target>/ is only read; inputs the fuzzer
# finds go to build/fuzz/corpus/<target>/, crashes to build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

build=build/fuzz
if [ $# -gt 0 ]; then targets=("$@"); else mapfile -t targets <"$build/fuzz/targets.txt"; fi

parallel=${TAVROLA_FUZZ_PARALLEL:-5}
failed=()
for ((first = 0; first < ${#targets[@]}; first += parallel)); do
  declare -A pids=()
  batch=("${targets[@]:first:parallel}")
  for t in "${batch[@]}"; do
    mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$build/logs" "fuzz/corpus/$t"
    "$build/fuzz/bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
      "$build/corpus/$t" "fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 &
    pids[$t]=$!
  done
  for t in "${batch[@]}"; do
    if ! wait "${pids[$t]}"; then failed+=("$t"); fi
  done
done

printf '\n%-34s %14s %s\n' target executions result
for t in "${targets[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log" | tail -1)
  result=ok
  for f in "${failed[@]}"; do [ "$f" = "$t" ] && result=FAILED; done
  printf '%-34s %14s %s\n' "$t" "${runs:-?}" "$result"
done

if [ ${#failed[@]} -gt 0 ]; then
  for t in "${failed[@]}"; do
    echo; echo "=== $t: $build/logs/$t.log (artifacts in $build/artifacts/$t/)"
    tail -40 "$build/logs/$t.log"
  done
  exit 1
fi
