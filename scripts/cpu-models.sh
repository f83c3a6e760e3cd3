#!/usr/bin/env bash
# Runs the export-level tests and every fuzz target's seed corpus on the CPU
# kinds each code path is chosen for, under Debian's qemu-user:
#   - the default x86-64 build under `qemu-x86_64 -cpu MODEL` for each model;
#   - a cross build for aarch64 (g++-aarch64-linux-gnu, GoogleTest built from
#     Debian's sources in /usr/src/googletest) under qemu-aarch64, all its
#     tests but the Python and install ones.
# Before each model's tests, dispatch_report prints which kernels every
# export takes there, and fails when that is not the path the model is meant
# to reach (the table below).
#
#   scripts/cpu-models.sh                       # every model, then aarch64
#   scripts/cpu-models.sh qemu64 Haswell        # these models, then aarch64
#   scripts/cpu-models.sh --no-aarch64 EPYC-Rome
#   scripts/cpu-models.sh --no-x86
# TAVROLA_CPU_MODELS (space-separated) replaces the default model list and
# TAVROLA_QEMU_JOBS the number of runs side by side (default: nproc).
# Every part runs even when an earlier one fails; the exit status is 1 if
# any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${TAVROLA_QEMU_JOBS:-$(nproc)}

# Model -> the paths its dispatch must take. Haswell,-popcnt shows AVX2 and
# BMI2 but masks POPCNT: the frame library keeps the AVX2 kernels that need
# no POPCNT and takes the portable paths of the others.
declare -A expect=(
  [qemu64]="frame=portable features=baseline"
  [Nehalem]="frame=portable features=popcnt"
  [SandyBridge]="frame=portable features=popcnt"
  [Haswell]="frame=avx2+pext features=popcnt"
  [EPYC-Rome]="frame=avx2 features=popcnt"
  [Haswell,-popcnt]="frame=avx2-popcnt features=baseline"
)
read -r -a models <<<"${TAVROLA_CPU_MODELS:-qemu64 Nehalem SandyBridge Haswell EPYC-Rome Haswell,-popcnt}"

x86=1 aarch64=1 given=()
for arg in "$@"; do
  case $arg in
    --no-x86) x86=0 ;;
    --no-aarch64) aarch64=0 ;;
    -*) echo "unknown option $arg" >&2; exit 2 ;;
    *) given+=("$arg") ;;
  esac
done
[ ${#given[@]} -gt 0 ] && models=("${given[@]}")

failed=()
# Hides qemu's notes on model features TCG leaves out (pcid, x2apic, ...).
quiet_qemu() { grep -v "^qemu-x86_64: warning: TCG doesn't support requested feature" || true; }

if [ "$x86" = 1 ]; then
  echo "== x86-64 CPU models: ${models[*]}"
  cmake --preset default >/dev/null || exit 1
  cmake --build --preset default -j "$jobs" || exit 1
  for m in "${models[@]}"; do
    echo "-- dispatch under -cpu $m"
    # shellcheck disable=SC2086  # the expectation is a list of arguments
    if ! qemu-x86_64 -cpu "$m" build/default/tests/dispatch/dispatch_report ${expect[$m]:-} 2>&1 | quiet_qemu; then
      failed+=("dispatch under $m")
    fi
  done
  model_list=$(IFS=';'; echo "${models[*]}")
  cmake -S tests/qemu -B build/qemu-x86 -G Ninja -DTAVROLA_BUILD=build/default \
    "-DTAVROLA_CPU_MODELS=$model_list" >/dev/null || exit 1
  ctest --test-dir build/qemu-x86 -j "$jobs" --output-on-failure || failed+=("x86-64 runs")
fi

if [ "$aarch64" = 1 ]; then
  echo "== aarch64 under qemu-aarch64"
  toolchain=$PWD/cmake/aarch64-linux-gnu.cmake
  gtest=$PWD/build/aarch64-googletest
  if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
    { cmake -S /usr/src/googletest -B "$gtest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
        -DCMAKE_INSTALL_PREFIX="$gtest/install" >/dev/null &&
      cmake --build "$gtest" -j "$jobs" &&
      cmake --install "$gtest" >/dev/null; } || exit 1
  fi
  cmake -S . -B build/aarch64 -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVROLA_BUILD_EXAMPLES=OFF \
    -DGTest_DIR="$gtest/install/lib/cmake/GTest" >/dev/null || exit 1
  cmake --build build/aarch64 -j "$jobs" || exit 1
  qemu-aarch64 -L /usr/aarch64-linux-gnu build/aarch64/tests/dispatch/dispatch_report \
    frame=portable features=baseline || failed+=("dispatch under aarch64")
  ctest --test-dir build/aarch64 -j "$jobs" --output-on-failure -LE "python|install|dispatch" ||
    failed+=("aarch64 runs")
fi

if [ ${#failed[@]} -gt 0 ]; then
  printf 'cpu models: FAILED:'
  printf ' [%s]' "${failed[@]}"
  echo
  exit 1
fi
echo "cpu models: every run passed"
