#!/usr/bin/env bash
# Installs the build and test tools from Debian's packages when any is missing.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v clang++ >/dev/null || need+=(clang)
command -v python3 >/dev/null || need+=(python3)
# The Python binding's tests also pass numpy arrays; Debian's interpreter
# gets numpy from its own package.
if ! /usr/bin/python3 -c 'import numpy' 2>/dev/null; then
  need+=(python3-numpy)
fi
# The Python package is built and installed into a venv by the tests, offline:
# Debian's venv, setuptools and wheel.
/usr/bin/python3 -c 'import ensurepip' 2>/dev/null || need+=(python3-venv)
/usr/bin/python3 -c 'import setuptools' 2>/dev/null || need+=(python3-setuptools)
/usr/bin/python3 -c 'import wheel' 2>/dev/null || need+=(python3-wheel)
command -v pkg-config >/dev/null || need+=(pkgconf)
command -v valgrind >/dev/null || need+=(valgrind)
# The fuzz targets need clang's libFuzzer runtime, only recommended by clang.
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
  need+=(libclang-rt-dev)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
# The CPU-model stage (scripts/cpu-models.sh): qemu-user runs the x86-64
# build on chosen CPU models and the aarch64 cross build, which takes
# GoogleTest from Debian's sources.
command -v qemu-x86_64 >/dev/null && command -v qemu-aarch64 >/dev/null || need+=(qemu-user)
command -v aarch64-linux-gnu-g++ >/dev/null || need+=(g++-aarch64-linux-gnu)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing: ${need[*]}; install them with: sudo apt-get install ${need[*]}" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi
