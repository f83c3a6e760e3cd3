// The feature vector's fast path: written once, compiled into
// portable::get_cc_features (feature_vector.cpp) and
// popcnt::get_cc_features (feature_vector_popcnt.cpp).
//
// Each block's values are those of its own fast path. For images of side
// 64 or less, every row is masked once, into one word of ink and one of
// nonzero pixels, and the three blocks read those words: the statistics
// both passes, the crossings their rows and the bits of their columns, the
// grid its bands. Wider images run the blocks' own fast paths one after
// another.
#ifndef TAVROLA_FEATURES_FEATURE_VECTOR_FAST_PATH_H
#define TAVROLA_FEATURES_FEATURE_VECTOR_FAST_PATH_H

#include <cstdint>

#include "component_rows.h"
#include "crossings_fast_path.h"
#include "features_internal.h"
#include "grid_fast_path.h"
#include "statistics_fast_path.h"

namespace tavrola::features {
namespace {

// Images this small cost every block's plain loop less (the blocks' own
// limits, statistics_fast_path.h, grid_fast_path.h and crossings_fast_path.h).
inline bool vector_plain_is_cheaper(int32_t size) { return size <= 6; }

TAVROLA_ALWAYS_INLINE void feature_vector_fast_path(const uint8_t* image, int32_t size,
                                                    int32_t skip_first_slot, int32_t use_stats,
                                                    int32_t horizontal_lines,
                                                    int32_t vertical_lines, int32_t grid_size,
                                                    double grid_scale, double* features) {
  if (vector_plain_is_cheaper(size)) {
    plain::get_cc_features(image, size, skip_first_slot, use_stats, horizontal_lines,
                           vertical_lines, grid_size, grid_scale, features);
    return;
  }
  double* block = features + (skip_first_slot ? 1 : 0);
  const bool crossings = horizontal_lines > 0 || vertical_lines > 0;
  // Masking every row pays where a block reads every row: the statistics
  // or the grid. Scan lines alone read only their own pixels.
  if (size <= 0 || size > kSmallSide || (!use_stats && grid_size <= 0)) {
    if (use_stats) {
      stats_fast_path(image, size, block, 0);
      block += 5;
    }
    if (horizontal_lines > 0) crossings_fast_path(image, size, block, 0, horizontal_lines, 1);
    if (vertical_lines > 0)
      crossings_fast_path(image, size, block + 3 * int64_t{horizontal_lines}, 0, vertical_lines, 0);
    if (crossings) block += 3 * (int64_t{horizontal_lines} + vertical_lines);
    if (grid_size > 0) grid_fast_path(image, size, block, 0, grid_size, grid_scale);
    return;
  }
  uint64_t ink[kSmallSide], nonzero[kSmallSide];
  if (use_stats)
    small_rows<Pick::nonzero, Pick::ink>(image, size, {nonzero, ink});
  else
    small_rows<Pick::ink>(image, size, {ink});
  if (use_stats) {
    stats_from_small_rows(image, nonzero, ink, size, block);
    block += 5;
  }
  if (crossings) {
    if (horizontal_lines > 0) crossings_from_small_rows(ink, size, block, 0, horizontal_lines, 1);
    if (vertical_lines > 0)
      crossings_from_small_rows(ink, size, block + 3 * int64_t{horizontal_lines}, 0, vertical_lines,
                                0);
    block += 3 * (int64_t{horizontal_lines} + vertical_lines);
  }
  if (grid_size > 0) grid_from_rows(ink, image, size, block, grid_size, grid_scale);
}

}  // namespace
}  // namespace tavrola::features

#endif  // TAVROLA_FEATURES_FEATURE_VECTOR_FAST_PATH_H
