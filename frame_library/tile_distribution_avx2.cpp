// Tile distribution, AVX2 passes over the 256 entries that follow a tile's
// histogram: the division four entries at a time, a scan for the first
// clipping step that changes anything, then the plain steps from there on
// (clip_steps_from in tile_distribution.cpp) and the shift four at a time.
#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <immintrin.h>

#include <cstdint>

namespace tavrola::frame::avx2 {
namespace {
TAVROLA_TARGET_TILE_DISTRIBUTION void tile_passes(const int32_t* counts, double clip_limit,
                                                  double* distribution) {
  int32_t totals[256];
  int32_t total = 0;
  for (int v = 0; v < 256; ++v) {
    total += counts[v];
    totals[v] = total;
  }
  const __m256d pixels = _mm256_set1_pd(static_cast<double>(total));
  for (int v = 0; v < 256; v += 4) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(totals + v));
    _mm256_storeu_pd(distribution + v, _mm256_div_pd(_mm256_cvtepi32_pd(t), pixels));
  }
  if (!(clip_limit > 0.0)) return;
  // While the running excess is +0, a step whose d is not above 0 changes
  // nothing: entry[i + 1] - X is entry[i + 1] itself (x - (+0) is x for
  // every x), d is ((entry[i + 1] - entry[i]) - (+0)) - clip_limit with the
  // same bits as without the "- (+0)", a d below 0 becomes +0, and +0 or -0
  // added to X = +0 gives +0 again. So the steps are scanned four at a time
  // for the first d that is above 0 or not a number, and the plain steps
  // run from there on with X = +0.
  const __m256d clip = _mm256_set1_pd(clip_limit);
  int i = 0;
  for (; i + 4 <= 255; i += 4) {
    const __m256d d = _mm256_sub_pd(
        _mm256_sub_pd(_mm256_loadu_pd(distribution + i + 1), _mm256_loadu_pd(distribution + i)),
        clip);
    const int changes = _mm256_movemask_pd(_mm256_cmp_pd(d, _mm256_setzero_pd(), _CMP_NLE_UQ));
    if (changes != 0) {
      i += __builtin_ctz(static_cast<unsigned>(changes));
      break;
    }
  }
  clip_steps_from(i, clip_limit, distribution);
  const __m256d shift = _mm256_set1_pd((1.0 - (distribution[255] - distribution[0])) / 2.0);
  for (int v = 0; v < 256; v += 4)
    _mm256_storeu_pd(distribution + v, _mm256_add_pd(_mm256_loadu_pd(distribution + v), shift));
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
