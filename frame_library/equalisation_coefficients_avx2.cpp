// The coefficient tables of the AVX2 region kernel, four values at a time
// (see equalisation_coefficients.cpp).
#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace tavrola::frame::avx2 {

namespace {

// The scale of magnified() for four values: the largest 2^k, k from 0 to
// 16, with 2^k times the reach at most 1/4 (1 where there is none). The
// products with powers of two are exact and the test holds for every k up
// to that one and for none above it, so one step tries 2^16 and four more
// settle the bits of k below 16 (8, 4, 2, 1): the scale the doublings of
// magnified() stop at, in five steps instead of a chain of sixteen. A
// reach that is not a number fails every test, as it does there: 1.
TAVROLA_TARGET_EQUALISATION inline __m256d magnification(__m256d reach) {
  const __m256d quarter = _mm256_set1_pd(0.25);
  const __m256d largest = _mm256_set1_pd(0x1p16);
  const __m256d at_largest = _mm256_cmp_pd(_mm256_mul_pd(largest, reach), quarter, _CMP_LE_OQ);
  __m256d s = _mm256_set1_pd(1.0);
  for (const double step : {0x1p8, 0x1p4, 0x1p2, 0x1p1}) {
    const __m256d tried = _mm256_mul_pd(s, _mm256_set1_pd(step));
    const __m256d go = _mm256_cmp_pd(_mm256_mul_pd(tried, reach), quarter, _CMP_LE_OQ);
    s = _mm256_blendv_pd(s, tried, go);
  }
  return _mm256_blendv_pd(s, largest, at_largest);
}

}  // namespace

// frame::fill_coefficients four values at a time: the same operations on
// each value, so the same table; the last values of the range go by it.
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
    const __m256d low_end = _mm256_mul_pd(scale, least), high_end = _mm256_mul_pd(scale, most);
    const __m128i low =
        _mm256_cvttpd_epi32(_mm256_add_pd(low_end, _mm256_set1_pd(0.5 - kSureMargin)));
    const __m128i high =
        _mm256_cvttpd_epi32(_mm256_add_pd(high_end, _mm256_set1_pd(0.5 + kSureMargin)));
    const __m128i sure = _mm_cmpeq_epi32(low, high);
    all_sure = all_sure && _mm_movemask_ps(_mm_castsi128_ps(sure)) == 0xF;
    const __m128i byte = _mm_min_epi32(low, _mm_set1_epi32(255));
    const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(byte, byte), byte);
    const int32_t four = _mm_cvtsi128_si32(packed);
    std::memcpy(bytes + v, &four, 4);
    const __m256d down = _mm256_sub_pd(m01, m00);
    __m256d c0 = _mm256_mul_pd(scale, m00);
    __m256d c1 = _mm256_mul_pd(scale, _mm256_sub_pd(m10, m00));
    __m256d c2 = _mm256_mul_pd(scale, down);
    __m256d c3 = _mm256_mul_pd(scale, _mm256_sub_pd(_mm256_sub_pd(m11, m10), down));
    // Lanes near one rounding point, as fill_coefficients picks them.
    const __m256d near = _mm256_andnot_pd(
        _mm256_castsi256_pd(_mm256_cvtepi32_epi64(sure)),
        _mm256_cmp_pd(_mm256_mul_pd(scale, _mm256_sub_pd(most, least)), _mm256_set1_pd(0.25),
                      _CMP_LT_OQ));
    if (_mm256_movemask_pd(near) != 0) {
      const __m256d point = _mm256_sub_pd(_mm256_cvtepi32_pd(high), _mm256_set1_pd(0.5));
      const __m256d reach =
          _mm256_max_pd(_mm256_sub_pd(high_end, point), _mm256_sub_pd(point, low_end));
      if (_mm256_movemask_pd(_mm256_and_pd(
              near, _mm256_cmp_pd(reach, _mm256_set1_pd(kSureMargin), _CMP_LE_OQ))) != 0)
        *on_point = true;
      const __m256d s = magnification(reach);
      const __m256d grown =
          _mm256_and_pd(near, _mm256_cmp_pd(s, _mm256_set1_pd(1.0), _CMP_NEQ_OQ));
      c0 = _mm256_blendv_pd(
          c0, _mm256_add_pd(point, _mm256_mul_pd(s, _mm256_sub_pd(c0, point))), grown);
      c1 = _mm256_blendv_pd(c1, _mm256_mul_pd(s, c1), grown);
      c2 = _mm256_blendv_pd(c2, _mm256_mul_pd(s, c2), grown);
      c3 = _mm256_blendv_pd(c3, _mm256_mul_pd(s, c3), grown);
    }
    const __m128 keep = _mm_andnot_ps(_mm_castsi128_ps(sure), _mm_set1_ps(1.0f));
    __m128 f0 = _mm_blendv_ps(_mm256_cvtpd_ps(c0), _mm_cvtepi32_ps(byte), _mm_castsi128_ps(sure));
    __m128 f1 = _mm_mul_ps(_mm256_cvtpd_ps(c1), keep);
    __m128 f2 = _mm_mul_ps(_mm256_cvtpd_ps(c2), keep);
    __m128 f3 = _mm_mul_ps(_mm256_cvtpd_ps(c3), keep);
    _MM_TRANSPOSE4_PS(f0, f1, f2, f3);  // now f0 holds value v's four, and so on
    _mm_store_ps(table + 4 * v, f0);
    _mm_store_ps(table + 4 * v + 4, f1);
    _mm_store_ps(table + 4 * v + 8, f2);
    _mm_store_ps(table + 4 * v + 12, f3);
  }
  if (v <= hi) all_sure = frame::fill_coefficients(r, v, hi, table, bytes, on_point) && all_sure;
  return all_sure;
}

}  // namespace tavrola::frame::avx2
#endif
