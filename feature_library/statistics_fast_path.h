// Moment statistics, the steps the plain rule and the fast path share, and
// the fast path itself: written once, compiled into portable::compute_stats_CPU
// (statistics.cpp) and popcnt::compute_stats_CPU (statistics_popcnt.cpp).
//
// The fast path counts each row's pixels from bit masks. For power-of-two
// sides the coordinate sums are exact, so they come from integer sums of
// positions; otherwise each pixel's coordinate is added in row-major order
// as the rule does. The second pass visits only the ink pixels, in order.
#ifndef TAVROLA_FEATURES_STATISTICS_FAST_PATH_H
#define TAVROLA_FEATURES_STATISTICS_FAST_PATH_H

#include <cstdint>

#include "features_internal.h"
#include "pixel_masks.h"

namespace tavrola::features {
namespace {

// Position of index k mapped so that 0 goes to -1 and `size` to +1; `half`
// is size / 2.0, so odd sizes get a fractional centre.
inline double normalised_coordinate(int32_t k, double half) { return (k - half) / half; }

constexpr int32_t kMaxTableSide = 512;  // per-index tables of doubles, 4 KiB each

inline bool is_power_of_two(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// The row-major running sum of the normalised coordinates of `count` indices
// whose positions add up to index_sum. Valid when size is a power of two:
// each coordinate is then a multiple of 1/half below 1 in magnitude, so no
// partial sum of an in-limit image rounds, and the running sum is this
// exact value (never -0, as no term is).
inline double exact_coordinate_sum(int64_t index_sum, int32_t count, double half) {
  return (static_cast<double>(index_sum) - count * half) / half;
}

TAVROLA_ALWAYS_INLINE void stats_fast_path(const uint8_t* image, int32_t size, double* features,
                                           int32_t offset) {
  if (size <= 0 || size > kMaxTableSide) {
    plain::compute_stats_CPU(image, size, features, offset);
    return;
  }
  const double half = size / 2.0;
  double coordinate[kMaxTableSide];
  for (int32_t k = 0; k < size; ++k) coordinate[k] = normalised_coordinate(k, half);
  const int32_t words = (size + 63) / 64;
  uint64_t bits[kMaxTableSide / 64];

  int32_t count = 0;
  double sum_x = 0.0, sum_y = 0.0;
  if (is_power_of_two(size)) {
    int64_t column_sum = 0, row_sum = 0;
    for (int32_t y = 0; y < size; ++y) {
      pick_bits<Pick::nonzero>(image + int64_t{size} * y, size, bits);
      int32_t in_row = 0;
      for (int32_t w = 0; w < words; ++w) {
        const int32_t c = popcount(bits[w]);
        in_row += c;
        column_sum += bit_position_sum(bits[w]) + int64_t{64} * w * c;
      }
      count += in_row;
      row_sum += int64_t{y} * in_row;
    }
    sum_x = exact_coordinate_sum(column_sum, count, half);
    sum_y = exact_coordinate_sum(row_sum, count, half);
  } else {
    for (int32_t y = 0; y < size; ++y) {
      pick_bits<Pick::nonzero>(image + int64_t{size} * y, size, bits);
      const double row_coordinate = coordinate[y];
      for (int32_t w = 0; w < words; ++w)
        for (uint64_t m = bits[w]; m != 0; m &= m - 1) {
          ++count;
          sum_x += coordinate[64 * w + lowest_bit(m)];
          sum_y += row_coordinate;
        }
    }
  }
  const double mean_x = sum_x / count;
  const double mean_y = sum_y / count;

  // Per-column deviations once; the sums themselves stay in row-major order.
  double dx[kMaxTableSide], dx_squared[kMaxTableSide];
  for (int32_t k = 0; k < size; ++k) {
    dx[k] = coordinate[k] - mean_x;
    dx_squared[k] = dx[k] * dx[k];
  }
  double var_x = 0.0, var_y = 0.0, cov_xy = 0.0;
  for (int32_t y = 0; y < size; ++y) {
    pick_bits<Pick::ink>(image + int64_t{size} * y, size, bits);
    const double dy = coordinate[y] - mean_y;
    const double dy_squared = dy * dy;
    for (int32_t w = 0; w < words; ++w)
      for (uint64_t m = bits[w]; m != 0; m &= m - 1) {
        const int32_t x = 64 * w + lowest_bit(m);
        var_x += dx_squared[x];
        var_y += dy_squared;
        cov_xy += dx[x] * dy;
      }
  }
  double* block = features + offset;
  block[0] = mean_x;
  block[1] = mean_y;
  block[2] = var_x / count;
  block[3] = var_y / count;
  block[4] = cov_xy / count;
}

}  // namespace
}  // namespace tavrola::features

#endif  // TAVROLA_FEATURES_STATISTICS_FAST_PATH_H
