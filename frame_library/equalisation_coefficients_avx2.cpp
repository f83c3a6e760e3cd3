// The coefficient tables of the AVX2 region kernel, four values at a time
// (see equalisation_coefficients.cpp).
#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace tavrola::frame::avx2 {

// fill_coefficients four values at a time: the same operations on each
// value, so the same table; a block of four with a value near one rounding
// point (whose coefficients are magnified) goes by fill_coefficients, as
// do the last values of the range.
TAVROLA_TARGET_EQUALISATION bool fill_coefficients(const EqualisationRegion& r, int lo, int hi,
                                                   float* table, uint8_t* bytes, bool* on_point) {
  const __m256d scale = _mm256_set1_pd(255.0);
  bool all_sure = true;
  int v = lo;
  for (; v + 3 <= hi; v += 4) {
    const __m256d m00 = _mm256_loadu_pd(r.m00 + v), m01 = _mm256_loadu_pd(r.m01 + v);
    const __m256d m10 = _mm256_loadu_pd(r.m10 + v), m11 = _mm256_loadu_pd(r.m11 + v);
    const __m256d least = _mm256_min_pd(_mm256_min_pd(m00, m01), _mm256_min_pd(m10, m11));
    const __m256d most = _mm256_max_pd(_mm256_max_pd(m00, m01), _mm256_max_pd(m10, m11));
    const __m128i low = _mm256_cvttpd_epi32(
        _mm256_add_pd(_mm256_mul_pd(scale, least), _mm256_set1_pd(0.5 - kSureMargin)));
    const __m128i high = _mm256_cvttpd_epi32(
        _mm256_add_pd(_mm256_mul_pd(scale, most), _mm256_set1_pd(0.5 + kSureMargin)));
    const __m128i sure = _mm_cmpeq_epi32(low, high);
    const int sure_lanes = _mm_movemask_ps(_mm_castsi128_ps(sure));
    const int narrow = _mm256_movemask_pd(_mm256_cmp_pd(
        _mm256_mul_pd(scale, _mm256_sub_pd(most, least)), _mm256_set1_pd(0.25), _CMP_LT_OQ));
    if ((narrow & ~sure_lanes) != 0) {
      all_sure = frame::fill_coefficients(r, v, v + 3, table, bytes, on_point) && all_sure;
      continue;
    }
    all_sure = all_sure && sure_lanes == 0xF;
    const __m128i byte = _mm_min_epi32(low, _mm_set1_epi32(255));
    const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(byte, byte), byte);
    const int32_t four = _mm_cvtsi128_si32(packed);
    std::memcpy(bytes + v, &four, 4);
    const __m256d down = _mm256_sub_pd(m01, m00);
    const __m128 keep = _mm_andnot_ps(_mm_castsi128_ps(sure), _mm_set1_ps(1.0f));
    __m128 c0 = _mm_blendv_ps(_mm256_cvtpd_ps(_mm256_mul_pd(scale, m00)), _mm_cvtepi32_ps(byte),
                              _mm_castsi128_ps(sure));
    __m128 c1 = _mm_mul_ps(_mm256_cvtpd_ps(_mm256_mul_pd(scale, _mm256_sub_pd(m10, m00))), keep);
    __m128 c2 = _mm_mul_ps(_mm256_cvtpd_ps(_mm256_mul_pd(scale, down)), keep);
    __m128 c3 = _mm_mul_ps(
        _mm256_cvtpd_ps(_mm256_mul_pd(scale, _mm256_sub_pd(_mm256_sub_pd(m11, m10), down))),
        keep);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);  // now c0 holds value v's four, and so on
    _mm_store_ps(table + 4 * v, c0);
    _mm_store_ps(table + 4 * v + 4, c1);
    _mm_store_ps(table + 4 * v + 8, c2);
    _mm_store_ps(table + 4 * v + 12, c3);
  }
  if (v <= hi) all_sure = frame::fill_coefficients(r, v, hi, table, bytes, on_point) && all_sure;
  return all_sure;
}

}  // namespace tavrola::frame::avx2
#endif
