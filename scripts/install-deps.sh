#!/usr/bin/env bash
# Installs from Debian's packages what a task needs and the machine lacks:
#   scripts/install-deps.sh demo   the demo host: g++, CMake, Ninja, pkg-config,
#                                  and, optional, FFmpeg's libraries (video
#                                  input) and libpng (PNG pictures)
#   scripts/install-deps.sh test   everything scripts/test.sh runs (the default)
#   scripts/install-deps.sh bench  the benchmarks: Google Benchmark, and OpenCV
#                                  as the speed peer
# As root it installs them with apt-get. Otherwise it names the packages to
# install and fails when a required one is missing; a missing optional one
# only costs the demo that feature.
set -euo pipefail
task=${1:-test}
case "$task" in
  demo | test | bench) ;;
  *) echo "usage: $0 [demo|test|bench]" >&2; exit 2 ;;
esac

required=()
optional=()
have() { command -v "$1" >/dev/null 2>&1; }
has_pc() { have pkg-config && pkg-config --exists "$@" 2>/dev/null; }
need() { required+=("$@"); }
# The tests run the demo's video and PNG paths too, so for them nothing is optional.
want() { if [ "$task" = test ]; then required+=("$@"); else optional+=("$@"); fi; }

# --- the demo host
have cmake || need cmake
have ninja || need ninja-build
have g++ || need g++
have pkg-config || need pkgconf
has_pc libavformat libavcodec libswscale libavutil ||
  want libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
has_pc libpng || want libpng-dev

# --- the benchmarks: OpenCV is the peer they are timed against
if [ "$task" = bench ]; then
  [ -f /usr/include/benchmark/benchmark.h ] || need libbenchmark-dev
  has_pc opencv4 || need libopencv-dev
  # bench/python_overhead.py times cv2 calls as its anchors.
  /usr/bin/python3 -c 'import cv2' 2>/dev/null || need python3-opencv
fi

# --- the AVX-512 kernels' second build, against SIMDe, for tests and benchmarks
if [ "$task" = test ] || [ "$task" = bench ]; then
  [ -f /usr/include/simde/x86/avx512.h ] || need libsimde-dev
fi

# --- the tests, sanitizer builds, fuzzing and benchmarks
if [ "$task" = test ]; then
  have clang++ || need clang
  have python3 || need python3
  # The Python binding's tests also pass numpy arrays; Debian's interpreter
  # gets numpy from its own package.
  /usr/bin/python3 -c 'import numpy' 2>/dev/null || need python3-numpy
  have valgrind || need valgrind
  # The fuzz targets need clang's libFuzzer runtime, only recommended by clang.
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    need libclang-rt-dev
  [ -f /usr/include/gtest/gtest.h ] || need libgtest-dev
  [ -f /usr/include/benchmark/benchmark.h ] || need libbenchmark-dev
  # The demo's test encodes a video with the ffmpeg command.
  have ffmpeg || need ffmpeg
  # The Python package is built and installed into a venv by the tests,
  # offline: Debian's venv, setuptools and wheel.
  /usr/bin/python3 -c 'import ensurepip' 2>/dev/null || need python3-venv
  /usr/bin/python3 -c 'import setuptools' 2>/dev/null || need python3-setuptools
  /usr/bin/python3 -c 'import wheel' 2>/dev/null || need python3-wheel
  # The package's compiled module is built for that interpreter: its C
  # headers; the suite checks the package's types with mypy and feeds every
  # function arbitrary input with Hypothesis.
  [ -f "$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_paths()["include"])')/Python.h" ] ||
    need python3-dev
  /usr/bin/python3 -c 'import mypy' 2>/dev/null || need python3-mypy
  /usr/bin/python3 -c 'import hypothesis' 2>/dev/null || need python3-hypothesis
  # The CPU-model stage (scripts/cpu-models.sh): qemu-user runs the x86-64
  # build on chosen CPU models and the aarch64 cross build, which takes
  # GoogleTest from Debian's sources.
  { have qemu-x86_64 && have qemu-aarch64; } || need qemu-user
  have aarch64-linux-gnu-g++ || need g++-aarch64-linux-gnu
  [ -f /usr/src/googletest/CMakeLists.txt ] || need googletest
  # The Debian package's test: cpack derives its dependencies with
  # dpkg-shlibdeps, finding the libraries among the files with `file`.
  have dpkg-shlibdeps || need dpkg-dev
  have file || need file
fi

if [ ${#required[@]} -eq 0 ] && [ ${#optional[@]} -eq 0 ]; then
  exit 0
fi
if [ "${EUID:-$(id -u)}" -eq 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${required[@]}" "${optional[@]}"
  exit 0
fi
if [ ${#optional[@]} -gt 0 ]; then
  echo "optional for the demo, not installed: ${optional[*]}" >&2
  echo "  (without them it reads PGM/PPM frames only and writes PGM/PPM pictures);" \
    "to have them: sudo apt-get install ${optional[*]}" >&2
fi
if [ ${#required[@]} -gt 0 ]; then
  echo "missing for the $task: ${required[*]}" >&2
  echo "  install them with: sudo apt-get install ${required[*]}" >&2
  exit 1
fi
