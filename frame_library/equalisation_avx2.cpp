// Adaptive equalisation, AVX2 row kernel: eight pixels per step, a first
// pass in float and the few pixels near a rounding point recomputed in
// double by the rule itself. The regions, tables and weights it works on
// are set up by equalise_using in equalisation.cpp.
#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace tavrola::frame::avx2 {
namespace {

// Eight pixels per step, in two passes. The first computes h in float,
// with the same products and sums in the same order; its distance from the
// double h is at most 9 float roundings of at most 2^-24 relative each
// (three conversions and two products per term, three sums of non-negative
// terms, the factor 255), so below 2.2e-4 for any h up to 400, while
// mapping entries stay below 1.5. Rounding half away from zero changes only
// at the points k + 0.5, so wherever the float h lies farther than 2^-10
// from such a point, trunc(h + 0.5) of the float h is the byte the rule
// gives (0 below 0.5, and 256 or more above 255.5 saturates to 255 in the
// packs). The few pixels closer than that are recomputed in double by the
// rule itself.
constexpr float kNearHalf = 1.0f / 1024.0f;

TAVROLA_TARGET_EQUALISATION inline __m256 approximate_h(const __m128* rows, const uint8_t* in,
                                                        const float* wx, const float* omx,
                                                        __m256 wy, __m256 omy) {
  const __m256 r04 = _mm256_insertf128_ps(_mm256_castps128_ps256(rows[in[0]]), rows[in[4]], 1);
  const __m256 r15 = _mm256_insertf128_ps(_mm256_castps128_ps256(rows[in[1]]), rows[in[5]], 1);
  const __m256 r26 = _mm256_insertf128_ps(_mm256_castps128_ps256(rows[in[2]]), rows[in[6]], 1);
  const __m256 r37 = _mm256_insertf128_ps(_mm256_castps128_ps256(rows[in[3]]), rows[in[7]], 1);
  const __m256 lo01 = _mm256_unpacklo_ps(r04, r15), hi01 = _mm256_unpackhi_ps(r04, r15);
  const __m256 lo23 = _mm256_unpacklo_ps(r26, r37), hi23 = _mm256_unpackhi_ps(r26, r37);
  const __m256 m00 = _mm256_shuffle_ps(lo01, lo23, 0x44);
  const __m256 m01 = _mm256_shuffle_ps(lo01, lo23, 0xEE);
  const __m256 m10 = _mm256_shuffle_ps(hi01, hi23, 0x44);
  const __m256 m11 = _mm256_shuffle_ps(hi01, hi23, 0xEE);
  const __m256 w = _mm256_loadu_ps(wx), omw = _mm256_loadu_ps(omx);
  const __m256 a = _mm256_mul_ps(_mm256_mul_ps(m00, omw), omy);
  const __m256 b = _mm256_mul_ps(_mm256_mul_ps(m01, omw), wy);
  const __m256 c = _mm256_mul_ps(_mm256_mul_ps(m10, w), omy);
  const __m256 d = _mm256_mul_ps(_mm256_mul_ps(m11, w), wy);
  return _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a, b), c), d),
                       _mm256_set1_ps(255.0f));
}

TAVROLA_TARGET_EQUALISATION void region_row(const uint8_t* in, uint8_t* out, int32_t n,
                                            const RegionTable& table, const ColumnWeights& weights,
                                            int32_t first, double wy_scalar, double omy_scalar) {
  const __m256 wy = _mm256_set1_ps(static_cast<float>(wy_scalar));
  const __m256 omy = _mm256_set1_ps(static_cast<float>(omy_scalar));
  const __m256 half = _mm256_set1_ps(0.5f), near = _mm256_set1_ps(kNearHalf);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m128* rows = reinterpret_cast<const __m128*>(table.approx);
  int32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256 h =
        approximate_h(rows, in + x, weights.wx32 + first + x, weights.omx32 + first + x, wy, omy);
    const __m256 fraction = _mm256_sub_ps(h, _mm256_floor_ps(h));
    const __m256 distance = _mm256_and_ps(_mm256_sub_ps(fraction, half), magnitude);
    const int ambiguous = _mm256_movemask_ps(_mm256_cmp_ps(distance, near, _CMP_LE_OQ));
    const __m256i whole = _mm256_cvttps_epi32(_mm256_add_ps(h, half));
    const __m128i words =
        _mm_packus_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
    // Bytes of the first pass are stored before any pixel is recomputed, so
    // an in-place call still reads each input byte before it is replaced.
    uint8_t v[8];
    if (ambiguous != 0) std::memcpy(v, in + x, 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    for (int bits = ambiguous; bits != 0; bits &= bits - 1) {
      const int k = __builtin_ctz(static_cast<unsigned>(bits));
      out[x + k] = mix(table.entries + 4 * v[k], weights.wx[first + x + k],
                       weights.omx[first + x + k], wy_scalar, omy_scalar);
    }
  }
  region_row_scalar(in + x, out + x, n - x, table, weights, first + x, wy_scalar, omy_scalar);
}
}  // namespace

TAVROLA_TARGET_EQUALISATION int32_t adapthisteq_using(const Heap& heap, const uint8_t* image,
                                                      int32_t width, int32_t height,
                                                      double clip_limit, int32_t tiles_x,
                                                      int32_t tiles_y, uint8_t* output) {
  return equalise_using(heap, region_row, image, width, height, clip_limit, tiles_x, tiles_y,
                        output);
}

TAVROLA_TARGET_EQUALISATION int32_t adapthisteq(const uint8_t* image, int32_t width, int32_t height,
                                                double clip_limit, int32_t tiles_x, int32_t tiles_y,
                                                uint8_t* output) {
  return adapthisteq_using(system_heap, image, width, height, clip_limit, tiles_x, tiles_y, output);
}

}  // namespace tavrola::frame::avx2
#endif
