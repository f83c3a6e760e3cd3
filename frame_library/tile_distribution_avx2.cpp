// Tile distribution, AVX2 passes over the 256 entries that follow a tile's
// histogram: the division four entries at a time over the values between
// the first and the last value present, constant entries elsewhere, the
// clipping steps (tile_clip_steps in tile_distribution.cpp) and the shift
// four at a time.
#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

namespace tavrola::frame::avx2 {
namespace {
TAVROLA_TARGET_TILE_DISTRIBUTION void tile_passes(const int32_t* counts, double clip_limit,
                                                  double* distribution) {
  // Entries below the first value present are 0 / N = +0, those from the
  // last value present on N / N = 1; in between, four divisions at a time
  // from the block of four that holds the first value. An empty tile
  // divides everywhere (0 / 0).
  int first, last;
  tile_value_range(counts, &first, &last);
  if (first == 256) first = 0, last = 256;
  const int from = first & ~3, to = std::min(256, (last + 4) & ~3);
  alignas(32) int32_t totals[256];
  int32_t total = 0;
  for (int v = from; v < to; ++v) {
    total += counts[v];
    totals[v] = total;
  }
  const __m256d pixels = _mm256_set1_pd(static_cast<double>(total));
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
  for (int v = 0; v < from; v += 4) _mm256_storeu_pd(distribution + v, zero);
  for (int v = from; v < to; v += 4) {
    const __m128i t = _mm_load_si128(reinterpret_cast<const __m128i*>(totals + v));
    _mm256_storeu_pd(distribution + v, _mm256_div_pd(_mm256_cvtepi32_pd(t), pixels));
  }
  for (int v = to; v < 256; v += 4) _mm256_storeu_pd(distribution + v, one);
  if (!(clip_limit > 0.0)) return;
  tile_clip_steps(counts, total, first, last, clip_limit, distribution);
  const __m256d shift = _mm256_set1_pd((1.0 - (distribution[255] - distribution[0])) / 2.0);
  for (int k = 0; k < 256; k += 4)
    _mm256_storeu_pd(distribution + k, _mm256_add_pd(_mm256_loadu_pd(distribution + k), shift));
}
}  // namespace

TAVROLA_TARGET_TILE_DISTRIBUTION void regionCumulativeDistribution(
    const uint8_t* image, int32_t width, int32_t /*height*/, int32_t first_column,
    int32_t last_column, int32_t first_row, int32_t last_row, double clip_limit,
    double* distribution) {
  tile_distribution_using(tile_passes, image, width, first_column, last_column, first_row, last_row,
                          clip_limit, distribution);
}
}  // namespace tavrola::frame::avx2
#endif
