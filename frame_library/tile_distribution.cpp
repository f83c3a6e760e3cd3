// Tile distribution (regionCumulativeDistribution): the cumulative
// distribution of the pixel values of one tile, optionally clipped and
// lifted. This file holds the plain rule, the portable fast path, the
// histogram both fast paths share and the dispatching entry; the AVX2 passes
// over the 256 entries are in tile_distribution_avx2.cpp.
#include <cstdint>
#include <cstring>

#include "frame_internal.h"

namespace tavrola::frame {
namespace {

void cumulative_distribution(const int32_t* counts, double* distribution) {
  int32_t total = 0;
  for (int v = 0; v < 256; ++v) {
    total += counts[v];
    distribution[v] = static_cast<double>(total);
  }
  const double pixels = static_cast<double>(total);
  for (int v = 0; v < 256; ++v) distribution[v] = distribution[v] / pixels;
}

// Caps the share of every value but 0 at clip_limit, then lifts the whole
// mapping by half of what was cut plus half the share of value 0.
void clip_and_shift(double clip_limit, double* distribution) {
  double excess = 0.0;
  for (int i = 0; i < 255; ++i) {
    double d = ((distribution[i + 1] - distribution[i]) - excess) - clip_limit;
    if (d < 0.0) d = 0.0;
    excess = d + excess;
    distribution[i + 1] = distribution[i + 1] - excess;
  }
  const double shift = (1.0 - (distribution[255] - distribution[0])) / 2.0;
  for (int v = 0; v < 256; ++v) distribution[v] = distribution[v] + shift;
}

}  // namespace

namespace plain {
void regionCumulativeDistribution(const uint8_t* image, int32_t width, int32_t /*height*/,
                                  int32_t first_column, int32_t last_column, int32_t first_row,
                                  int32_t last_row, double clip_limit, double* distribution) {
  int32_t counts[256] = {};
  for (int32_t y = first_row; y <= last_row; ++y) {
    int32_t index = first_column + width * y;
    for (int32_t x = first_column; x <= last_column; ++x) {
      ++counts[image[index]];
      ++index;
    }
  }
  cumulative_distribution(counts, distribution);
  if (!(clip_limit > 0.0)) return;
  clip_and_shift(clip_limit, distribution);
}
}  // namespace plain

// The fast paths: the histogram spreads its increments over eight tables,
// so that runs of equal pixels do not form one chain of dependent
// increments. The passes over the 256 entries are the plain ones, or their
// AVX2 form, which gives the same bits: the running total is integer, the
// divisions and the shift are the same IEEE operations lane by lane, and
// the clipping skips the steps that leave everything unchanged.
namespace {
void tile_counts(const uint8_t* image, int32_t width, int32_t first_column, int32_t last_column,
                 int32_t first_row, int32_t last_row, int32_t* counts) {
  constexpr int kTables = 8;  // one per byte of a 64-bit load
  uint32_t tables[kTables][256];
  std::memset(tables, 0, sizeof tables);
  const int64_t length = static_cast<int64_t>(last_column) - first_column + 1;
  for (int64_t y = first_row; y <= last_row && length > 0; ++y) {
    const uint8_t* p = image + first_column + static_cast<int64_t>(width) * y;
    int64_t k = 0;
    for (; k + 8 <= length; k += 8) {
      // Written out: the loop must not depend on the optimiser unrolling it.
      uint64_t w;
      std::memcpy(&w, p + k, 8);
      ++tables[0][w & 255];
      ++tables[1][(w >> 8) & 255];
      ++tables[2][(w >> 16) & 255];
      ++tables[3][(w >> 24) & 255];
      ++tables[4][(w >> 32) & 255];
      ++tables[5][(w >> 40) & 255];
      ++tables[6][(w >> 48) & 255];
      ++tables[7][w >> 56];
    }
    for (; k < length; ++k) ++tables[0][p[k]];
  }
  for (int v = 0; v < 256; ++v) {
    uint32_t sum = 0;
    for (int t = 0; t < kTables; ++t) sum += tables[t][v];
    counts[v] = static_cast<int32_t>(sum);
  }
}

}  // namespace

void tile_distribution_using(TilePasses passes, const uint8_t* image, int32_t width,
                             int32_t first_column, int32_t last_column, int32_t first_row,
                             int32_t last_row, double clip_limit, double* distribution) {
  int32_t counts[256];
  tile_counts(image, width, first_column, last_column, first_row, last_row, counts);
  passes(counts, clip_limit, distribution);
}

namespace portable {
namespace {
void tile_passes(const int32_t* counts, double clip_limit, double* distribution) {
  cumulative_distribution(counts, distribution);
  if (!(clip_limit > 0.0)) return;
  clip_and_shift(clip_limit, distribution);
}
}  // namespace

void regionCumulativeDistribution(const uint8_t* image, int32_t width, int32_t /*height*/,
                                  int32_t first_column, int32_t last_column, int32_t first_row,
                                  int32_t last_row, double clip_limit, double* distribution) {
  tile_distribution_using(tile_passes, image, width, first_column, last_column, first_row, last_row,
                          clip_limit, distribution);
}
}  // namespace portable

// The clipping steps from step `first` on, with the running excess at +0,
// for the AVX2 passes. Kept out of the AVX2 code (and out of line): there the compiler turns "d
// below 0 becomes 0" into a blend, which puts four dependent operations between one step's excess
// and the next; as a branch, which is well predicted, the chain is one addition per step.
void clip_steps_from(int first, double clip_limit, double* distribution) {
  double excess = 0.0;
  for (int i = first; i < 255; ++i) {
    double d = ((distribution[i + 1] - distribution[i]) - excess) - clip_limit;
    if (d < 0.0) d = 0.0;
    excess = d + excess;
    distribution[i + 1] = distribution[i + 1] - excess;
  }
}

void regionCumulativeDistribution(const uint8_t* image, int32_t width, int32_t height,
                                  int32_t first_column, int32_t last_column, int32_t first_row,
                                  int32_t last_row, double clip_limit, double* distribution) {
#ifdef TAVROLA_X86
  if (tile_distribution_uses_avx2())
    return avx2::regionCumulativeDistribution(image, width, height, first_column, last_column,
                                              first_row, last_row, clip_limit, distribution);
#endif
  portable::regionCumulativeDistribution(image, width, height, first_column, last_column, first_row,
                                         last_row, clip_limit, distribution);
}

}  // namespace tavrola::frame
