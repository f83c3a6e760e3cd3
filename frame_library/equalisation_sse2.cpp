// Adaptive equalisation, SSE2 row kernel for x86-64 processors without
// AVX2: the AVX2 kernel's first pass four pixels at a time (the same float
// operations in the same order on the same coefficient table, so the same
// bounds: see equalisation_avx2.cpp), the few pixels near a rounding point
// recomputed by the rule itself. SSE2 is part of x86-64; the dispatch still
// asks for it (equalisation_uses_sse2), as every kernel's predicate checks
// what its target attribute lists. Narrow grids go by the portable band
// kernel, which has nothing to gain from two-lane doubles.
#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace tavrola::frame::sse2 {
namespace {

constexpr float kOffset = 12288.5f;
constexpr int32_t kOffsetPart = 0x46400000 >> 10;  // the bits of 12288.0f, over 1024

struct RowConstants {
  __m128 wy, offset;
  __m128i fraction_bits, offset_part;
};

// Four pixels' bytes (one per 32-bit lane, 256 or more where they
// saturate) and a bit per pixel the pass is not sure of.
struct FirstPass {
  __m128i whole;
  int unsure;
};

// The first pass over the four pixels with the values in `bytes` (the
// first lowest) at columns x to x + 3 of the region.
TAVROLA_TARGET_EQUALISATION_SSE2 inline FirstPass first_pass(uint32_t bytes, int32_t x,
                                                             const EqualisationRegion& r,
                                                             const RowConstants& k) {
  const float* t = r.coefficients;
  __m128 c0 = _mm_load_ps(t + 4 * (bytes & 255));
  __m128 c1 = _mm_load_ps(t + 4 * ((bytes >> 8) & 255));
  __m128 c2 = _mm_load_ps(t + 4 * ((bytes >> 16) & 255));
  __m128 c3 = _mm_load_ps(t + 4 * (bytes >> 24));
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);  // now c0 holds the four pixels' c0, and so on
  const __m128 p = _mm_add_ps(c0, _mm_mul_ps(c2, k.wy));
  const __m128 q = _mm_add_ps(c1, _mm_mul_ps(c3, k.wy));
  const __m128 h = _mm_add_ps(p, _mm_mul_ps(q, _mm_loadu_ps(r.wx32 + x)));
  const __m128i u = _mm_castps_si128(_mm_add_ps(h, k.offset));
  const __m128i near = _mm_cmpeq_epi32(_mm_and_si128(u, k.fraction_bits), _mm_setzero_si128());
  return {_mm_sub_epi32(_mm_srli_epi32(u, 10), k.offset_part),
          _mm_movemask_ps(_mm_castsi128_ps(near))};
}

// The pixels with a bit in `unsure` among the four or eight at columns x
// on, by the rule, into out[]. Out of line, as in the AVX2 kernel.
TAVROLA_TARGET_EQUALISATION_SSE2 __attribute__((noinline, cold)) void recompute(
    int unsure, uint64_t bytes, int32_t x, uint8_t* out, const EqualisationRegion& r, double wy,
    double omy) {
  for (int bits = unsure; bits != 0; bits &= bits - 1) {
    const int lane = __builtin_ctz(static_cast<unsigned>(bits));
    const uint8_t v = static_cast<uint8_t>(bytes >> (8 * lane));
    out[lane] =
        mix(r.m00[v], r.m01[v], r.m10[v], r.m11[v], r.wx[x + lane], r.omx[x + lane], wy, omy);
  }
}

// Eight pixels at columns x to x + 7 with the values in `bytes`; returns
// whether any went again by the rule.
TAVROLA_TARGET_EQUALISATION_SSE2 inline bool eight_pixels(uint64_t bytes, int32_t x, uint8_t* out,
                                                          const EqualisationRegion& r,
                                                          const RowConstants& k, double wy,
                                                          double omy) {
  const FirstPass a = first_pass(static_cast<uint32_t>(bytes), x, r, k);
  const FirstPass b = first_pass(static_cast<uint32_t>(bytes >> 32), x + 4, r, k);
  // Bytes up to about 400 fit int16; the second pack saturates 256 and more.
  const __m128i words = _mm_packs_epi32(a.whole, b.whole);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
  const int unsure = a.unsure | (b.unsure << 4);
  if (unsure == 0) return false;
  recompute(unsure, bytes, x, out, r, wy, omy);
  return true;
}

// Four pixels at columns x to x + 3, those with a bit in `keep` kept.
TAVROLA_TARGET_EQUALISATION_SSE2 inline void four_pixels(uint32_t bytes, int32_t x, uint8_t* out,
                                                         int keep, const EqualisationRegion& r,
                                                         const RowConstants& k, double wy,
                                                         double omy) {
  const FirstPass a = first_pass(bytes, x, r, k);
  const __m128i words = _mm_packs_epi32(a.whole, a.whole);
  const uint32_t four = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
  uint8_t bytes_out[4];
  std::memcpy(bytes_out, &four, 4);
  for (int lane = 0; lane < 4; ++lane)
    if (keep & (1 << lane)) out[lane] = bytes_out[lane];
  recompute(a.unsure & keep, bytes, x, out, r, wy, omy);
}

// A row of n pixels: steps of eight, the last one overlapping the one
// before with its input read before anything is stored; rows of four to
// seven pixels in two overlapping steps of four, shorter ones in one step
// on a copy padded with the first pixel's value (which the table holds).
// Returns how many steps of eight had a pixel the first pass was unsure
// of, and their number in `steps`.
TAVROLA_TARGET_EQUALISATION_SSE2 inline int32_t region_row(const uint8_t* in, uint8_t* out,
                                                           int32_t n, const EqualisationRegion& r,
                                                           const RowConstants& k, double wy,
                                                           double omy, int32_t* steps) {
  *steps = 0;
  if (n < 8) {
    uint8_t pixels[8];
    for (int32_t x = 0; x < 8; ++x) pixels[x] = in[x < n ? x : 0];
    uint32_t low, high;
    std::memcpy(&low, pixels, 4);
    std::memcpy(&high, n >= 4 ? in + n - 4 : pixels + 4, 4);
    four_pixels(low, 0, out, n >= 4 ? 0xF : (1 << n) - 1, r, k, wy, omy);
    if (n > 4) four_pixels(high, n - 4, out + n - 4, 0xF, r, k, wy, omy);
    return 0;
  }
  uint64_t last;
  std::memcpy(&last, in + n - 8, 8);
  int32_t x = 0, unsure = 0;
  for (; x + 8 <= n; x += 8) {
    uint64_t word;
    std::memcpy(&word, in + x, 8);
    unsure += eight_pixels(word, x, out + x, r, k, wy, omy);
  }
  *steps = x / 8;
  if (x < n) eight_pixels(last, n - 8, out + n - 8, r, k, wy, omy);
  return unsure;
}

// Rows by the rule alone between two rows by the first pass, where the
// first pass is mostly unsure (a flat or two-level region whose mix lands
// on a rounding point): there each step would go twice.
constexpr int32_t kExactRows = 15;

TAVROLA_TARGET_EQUALISATION_SSE2 void region_rows(const uint8_t* in, uint8_t* out, int32_t n,
                                                  int32_t rows, std::size_t stride,
                                                  const double* wy, const double* omy,
                                                  const EqualisationRegion& region) {
  const EqualisationRegion r = region;  // a copy the byte stores cannot alias
  RowConstants k{_mm_setzero_ps(), _mm_set1_ps(kOffset), _mm_set1_epi32(1023),
                 _mm_set1_epi32(kOffsetPart)};
  int32_t exact_rows = 0;
  for (int32_t y = 0; y < rows; ++y, in += stride, out += stride) {
    if (exact_rows > 0) {
      --exact_rows;
      region_rows_exact(in, out, n, 1, stride, wy + y, omy + y, r);
      continue;
    }
    k.wy = _mm_set1_ps(static_cast<float>(wy[y]));
    int32_t steps;
    const int32_t unsure = region_row(in, out, n, r, k, wy[y], omy[y], &steps);
    if (steps > 0 && 2 * unsure > steps) exact_rows = kExactRows;
  }
}
}  // namespace

TAVROLA_TARGET_EQUALISATION_SSE2 int32_t adapthisteq_using(const Heap& heap, const uint8_t* image,
                                                           int32_t width, int32_t height,
                                                           double clip_limit, int32_t tiles_x,
                                                           int32_t tiles_y, uint8_t* output) {
  static constexpr EqualisationKernels kernels{region_rows, band_rows_exact,
                                               sse2::fill_coefficients, false};
  return equalise_using(heap, kernels, image, width, height, clip_limit, tiles_x, tiles_y, output);
}

TAVROLA_TARGET_EQUALISATION_SSE2 int32_t adapthisteq(const uint8_t* image, int32_t width,
                                                     int32_t height, double clip_limit,
                                                     int32_t tiles_x, int32_t tiles_y,
                                                     uint8_t* output) {
  return adapthisteq_using(system_heap, image, width, height, clip_limit, tiles_x, tiles_y, output);
}

}  // namespace tavrola::frame::sse2
#endif
