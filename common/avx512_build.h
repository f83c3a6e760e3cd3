// The two builds of an AVX-512 kernel file (*_avx512.cpp).
//
// In the libraries the file compiles as it reads: the intrinsics of
// <immintrin.h>, the kernels in namespace `avx512`, and on each function the
// target attribute naming exactly the AVX-512 subsets its code uses, so the
// compiler refuses any instruction beyond them and cpu.cpp checks those same
// subsets before choosing the kernel.
//
// For the tests and fuzz targets the same file compiles a second time with
// TAVROLA_SIMDE defined, into the static library <library>_simde: SIMDe
// stands in for <immintrin.h> and carries out every intrinsic with the
// instructions the machine has (SSE, NEON or plain C), the kernels land in
// namespace `avx512_simde`, and the attribute vanishes. Any machine and qemu
// can then run the kernels' own code and compare it with the plain rule bit
// for bit; the native build is checked the same way where the CPU has the
// subsets. SIMDe never reaches the shipped libraries.
//
// A kernel file opens with
//   #include "avx512_build.h"
//   namespace tavrola::frame::TAVROLA_AVX512_NS {
//   TAVROLA_TARGET_AVX512("avx512f,avx512bw") int32_t kernel(...) { ... }
// and every helper of its own carries the same attribute.
#ifndef TAVROLA_AVX512_BUILD_H
#define TAVROLA_AVX512_BUILD_H

#ifdef TAVROLA_SIMDE
// Here the 512-bit types are vectors of the baseline instruction set, and
// clang notes at every helper that passes one that the ABI for it would
// differ with AVX-512 on. Such helpers are a kernel file's own, called only
// from the same file compiled with the same flags, so the note is moot.
#pragma GCC diagnostic ignored "-Wpsabi"
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

#include "avx512_simde_extras.h"
#define TAVROLA_AVX512_NS avx512_simde
#define TAVROLA_TARGET_AVX512(subsets)
#else
#include <immintrin.h>
// GCC 12's intrinsics start some results from an "undefined" vector that
// they initialise from itself, which -Wmaybe-uninitialized reports at
// every kernel that inlines them; no value of it reaches a result.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define TAVROLA_AVX512_NS avx512
#define TAVROLA_TARGET_AVX512(subsets) __attribute__((target(subsets)))
#endif

#endif  // TAVROLA_AVX512_BUILD_H
