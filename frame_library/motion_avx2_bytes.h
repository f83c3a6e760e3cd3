// The byte tests both AVX2 files of the motion detector build on
// (motion_avx2.cpp, motion_avx2_channels.cpp). Each helper carries the
// motion kernels' target attribute and internal linkage, so no copy of it
// can serve a caller of another instruction set.
#ifndef TAVROLA_FRAME_MOTION_AVX2_BYTES_H
#define TAVROLA_FRAME_MOTION_AVX2_BYTES_H

#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <immintrin.h>

#include <cstdint>

namespace tavrola::frame::avx2 {
namespace {

// 0xFF in every byte whose two frames differ by at most `limit` (0..254).
TAVROLA_TARGET_MOTION inline __m256i unchanged_bytes(__m256i a, __m256i b, __m256i limit) {
  const __m256i difference = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
  return _mm256_cmpeq_epi8(_mm256_subs_epu8(difference, limit), _mm256_setzero_si256());
}

TAVROLA_TARGET_MOTION inline __m256i load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

}  // namespace
}  // namespace tavrola::frame::avx2

#endif  // TAVROLA_X86
#endif  // TAVROLA_FRAME_MOTION_AVX2_BYTES_H
