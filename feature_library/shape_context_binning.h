// Shape contexts: the binning steps of the rule, which the plain loop
// (shape_contexts.cpp) and the fast path (shape_contexts_fast_path.h) share,
// so that both place every counted pixel in the same cell.
#ifndef TAVROLA_FEATURES_SHAPE_CONTEXT_BINNING_H
#define TAVROLA_FEATURES_SHAPE_CONTEXT_BINNING_H

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tavrola_features.h"

namespace tavrola::features {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// The float nearest 2*pi lies slightly above it; angles step by this value
// but are tested against the double 2*pi.
constexpr float kTwoPiFloat = 6.2831855f;

// Settings of one shape-context call that every pixel's binning uses.
struct ContextBinning {
  int32_t distance_bins;
  int32_t angle_bins;
  int32_t distance_mode;
  float angle_offset;   // -pi / angle_bins: subtracting it adds half a sector
  float log_threshold;  // 2^-(distance_bins - 1): below it, the innermost ring
};

inline bool binning_is_usable(int32_t distance_bins, int32_t angle_bins, int32_t distance_mode) {
  // Beyond 150 logarithmic rings the threshold rounds to 0 in float and the
  // point's own pixel would land in no ring.
  return distance_bins >= 1 && angle_bins >= 1 && !(distance_mode == 0 && distance_bins > 150);
}

// The settings with a given logarithmic threshold.
inline ContextBinning binning_with_threshold(int32_t distance_bins, int32_t angle_bins,
                                             int32_t distance_mode, float log_threshold) {
  ContextBinning b;
  b.distance_bins = distance_bins;
  b.angle_bins = angle_bins;
  b.distance_mode = distance_mode;
  b.angle_offset = static_cast<float>(-kPi / static_cast<double>(angle_bins));
  b.log_threshold = log_threshold;
  return b;
}

inline ContextBinning make_binning(int32_t distance_bins, int32_t angle_bins,
                                   int32_t distance_mode) {
  return binning_with_threshold(
      distance_bins, angle_bins, distance_mode,
      static_cast<float>(1.0 / std::pow(2.0, distance_bins - 1)));
}

inline int32_t distance_bin(int64_t squared_distance, int64_t radius, const ContextBinning& b) {
  const float distance =
      static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(squared_distance))));
  const float q = distance / static_cast<float>(radius);
  const double last_bin = static_cast<double>(b.distance_bins - 1);
  if (b.distance_mode == 0) {
    // A NaN q (radius 0) fails the test and fmin sends it to the last ring.
    if (q < b.log_threshold) return 0;
    return static_cast<int32_t>(
        std::fmin(std::log2(static_cast<double>(q)) + b.distance_bins, last_bin));
  }
  if (b.distance_mode == 1) {
    const float scaled = static_cast<float>(b.distance_bins) * q;
    return static_cast<int32_t>(std::fmin(static_cast<double>(scaled), last_bin));
  }
  return 0;
}

// The sector of a direction whose float angle (atan2 of the row offset and
// the column offset, rounded to float) is phi.
inline int32_t angle_bin_of(float phi, const ContextBinning& b) {
  float theta = phi - b.angle_offset;
  // Stepping is in float by the float 2*pi, but the upper test is against
  // the double 2*pi, so a theta equal to the float 2*pi wraps to 0.
  while (theta < 0.0f) theta = theta + kTwoPiFloat;
  while (static_cast<double>(theta) >= kTwoPi) theta = theta - kTwoPiFloat;
  const double turns = static_cast<double>(theta) / kTwoPi;
  return static_cast<int32_t>(turns * static_cast<double>(b.angle_bins));
}

inline int32_t angle_bin(int64_t column_offset, int64_t row_offset, const ContextBinning& b) {
  const float phi =
      static_cast<float>(std::atan2(static_cast<double>(static_cast<float>(row_offset)),
                                    static_cast<double>(static_cast<float>(column_offset))));
  return angle_bin_of(phi, b);
}

// Cell (distance bin major) within a point's block of the pixel at the given
// offset from the point; the caller has checked that it lies in the disc.
inline int32_t context_cell(int64_t column_offset, int64_t row_offset, int64_t squared_distance,
                            int64_t radius, const ContextBinning& b) {
  const int32_t d = distance_bin(squared_distance, radius, b);
  const int32_t a = angle_bin(column_offset, row_offset, b);
  return d * b.angle_bins + a;
}

// The part of a point's window that lies inside the image, formed in 64 bits
// so that no coordinate of any point can overflow.
struct Window {
  int64_t first_column, last_column, first_row, last_row;
  bool empty() const { return first_column > last_column || first_row > last_row; }
};

inline Window clipped_window(const shape_context_point& p, int32_t width, int32_t height) {
  const int64_t x = p.x, y = p.y, r = p.radius;
  Window w;
  w.first_column = std::max<int64_t>(x - r, 0);
  w.last_column = std::min<int64_t>(x + r, static_cast<int64_t>(width) - 1);
  w.first_row = std::max<int64_t>(y - r, 0);
  w.last_row = std::min<int64_t>(y + r, static_cast<int64_t>(height) - 1);
  return w;
}

// Divides each cell of a point's block by the number of pixels it counted.
inline void divide_block(float* block, int64_t cells, int32_t counted) {
  const float divisor = static_cast<float>(counted);
  for (int64_t c = 0; c < cells; ++c) block[c] = block[c] / divisor;
}

}  // namespace
}  // namespace tavrola::features

#endif  // TAVROLA_FEATURES_SHAPE_CONTEXT_BINNING_H
