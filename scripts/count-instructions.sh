#!/usr/bin/env bash
# Instructions each routine's shipped path executes over those of the literal
# loop of its rule, on the same input, per processor model, counted exactly
# under qemu-user with the plugin in tools/insncount (a count, not a time:
# one SIMD instruction counts as one whatever its width, so compare within a
# model only). Inputs: bench/count/ (640 x 360 frames, 8 x 8 tiles, one
# 80 x 45 tile, about 300 blobs, 1,000 components of 32 x 32, 100
# shape-context points of radius 16). Both sides are built -O2.
#   scripts/count-instructions.sh [MODEL...]   default: aarch64 qemu64 Nehalem Haswell
# Prints one row per routine, with the target for each model; exits 1 when a
# target is missed and TAVROLA_COUNT_STRICT=1.
set -euo pipefail
cd "$(dirname "$0")/.."
read -r -a models <<<"${*:-aarch64 qemu64 Nehalem Haswell}"
jobs=$(nproc)
out=build/count
mkdir -p "$out"

# Targets: shipped / literal, per routine and model (aarch64 qemu64 Nehalem Haswell).
declare -A target=(
  [motion-step1]="0.12 0.12 0.12 0.06"   [motion-step4]="0.30 0.30 0.30 0.15"
  [tile-80x45]="1.0 1.0 1.0 1.0"         [adapthisteq-8x8]="0.30 0.22 0.22 0.15"
  [boundaries]="0.40 0.45 0.45 0.30"     [combine]="0.08 0.06 0.06 0.05"
  [get_cc_features]="0.40 0.50 0.35 0.35" [shape_contexts]="0.15 0.10 0.06 0.08"
)
model_index() { case $1 in aarch64) echo 0 ;; qemu64) echo 1 ;; Nehalem) echo 2 ;; *) echo 3 ;; esac; }

configure() {  # build folder, extra cmake arguments...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 \
    -DCMAKE_C_FLAGS_RELEASE=-O2 -DTAVROLA_BUILD_TESTS=OFF -DTAVROLA_BUILD_EXAMPLES=OFF \
    -DTAVROLA_BUILD_COUNT=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target count >/dev/null
}
configure "$out/x86"
for m in "${models[@]}"; do
  if [ "$m" = aarch64 ]; then
    configure "$out/aarch64" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake"
    break
  fi
done
plugin=$out/libinsncount.so
if [ ! -f "$plugin" ] || [ tools/insncount/insncount.c -nt "$plugin" ]; then
  gcc -O2 -shared -fPIC -fvisibility=hidden -o "$plugin" tools/insncount/insncount.c
fi

# One count: model routine variant -> instructions. An empty environment and
# output to a regular file, so that nothing but the variant changes a count.
count_one() {
  local model=$1 routine=$2 variant=$3 file
  file=$(mktemp)
  if [ "$model" = aarch64 ]; then
    env -i qemu-aarch64 -L /usr/aarch64-linux-gnu -cpu max -plugin "$PWD/$plugin,out=$file" \
      "$out/aarch64/bench/count/count" "$routine" "$variant" >/dev/null 2>&1
  else
    env -i qemu-x86_64 -cpu "$model" -plugin "$PWD/$plugin,out=$file" \
      "$out/x86/bench/count/count" "$routine" "$variant" >/dev/null 2>&1
  fi
  echo "$model $routine $variant $(cat "$file")"
  rm -f "$file"
}
export -f count_one
export out plugin
mapfile -t routines < <("$out/x86/bench/count/count" list)
results=$(for m in "${models[@]}"; do
  for r in "${routines[@]}"; do
    for v in shipped literal none; do echo "$m $r $v"; done
  done
done | xargs -P "$jobs" -L 1 bash -c 'count_one "$@"' _)

declare -A n
while read -r m r v c; do n[$m/$r/$v]=$c; done <<<"$results"
printf '%-18s' "shipped/literal"
for m in "${models[@]}"; do printf ' %20s' "$m"; done
echo
missed=0
for r in "${routines[@]}"; do
  printf '%-18s' "$r"
  for m in "${models[@]}"; do
    read -r -a t <<<"${target[$r]:-}"
    goal=${t[$(model_index "$m")]:-}
    cell=$(awk -v s="${n[$m/$r/shipped]}" -v l="${n[$m/$r/literal]}" -v z="${n[$m/$r/none]}" -v g="$goal" \
      'BEGIN { q = (s - z) / (l - z); mark = (g == "" || q <= g) ? "<=" : "MISS>"; printf "%.3f %s%s", q, mark, g }')
    case $cell in *MISS*) missed=1 ;; esac
    printf ' %20s' "$cell"
  done
  echo
done
[ "${TAVROLA_COUNT_STRICT:-0}" = 1 ] && [ "$missed" = 1 ] && exit 1
exit 0
