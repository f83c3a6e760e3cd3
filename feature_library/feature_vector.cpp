// The feature vector of a component (get_cc_features): the statistics, the
// crossings and the occupancy grid, each block optional, written one after
// another. The plain rule assembles the plain blocks; the fast path
// (feature_vector_fast_path.h) masks small images once for all three
// blocks, and its POPCNT kernel is in feature_vector_popcnt.cpp; the
// AVX-512 kernel is in feature_vector_avx512.cpp.
#include "feature_vector_fast_path.h"
#include "features_internal.h"

namespace tavrola::features {

namespace {

template <typename Stats, typename Crossings, typename Grid>
void assemble(Stats stats, Crossings crossings, Grid grid, const uint8_t* image, int32_t size,
              int32_t skip_first_slot, int32_t use_stats, int32_t horizontal_lines,
              int32_t vertical_lines, int32_t grid_size, double grid_scale, double* features) {
  double* block = features + (skip_first_slot ? 1 : 0);
  if (use_stats) {
    stats(image, size, block, 0);
    block += 5;
  }
  if (horizontal_lines > 0 || vertical_lines > 0) {
    crossings(image, size, block, 0, horizontal_lines, vertical_lines);
    block += 3 * (int64_t{horizontal_lines} + vertical_lines);
  }
  if (grid_size > 0) grid(image, size, block, 0, grid_size, grid_scale);
}

}  // namespace

void plain::get_cc_features(const uint8_t* image, int32_t size, int32_t skip_first_slot,
                            int32_t use_stats, int32_t horizontal_lines, int32_t vertical_lines,
                            int32_t grid_size, double grid_scale, double* features) {
  assemble(plain::compute_stats_CPU, plain::compute_crossings_CPU, plain::compute_2d_histogram_CPU,
           image, size, skip_first_slot, use_stats, horizontal_lines, vertical_lines, grid_size,
           grid_scale, features);
}

void portable::get_cc_features(const uint8_t* image, int32_t size, int32_t skip_first_slot,
                               int32_t use_stats, int32_t horizontal_lines, int32_t vertical_lines,
                               int32_t grid_size, double grid_scale, double* features) {
  feature_vector_fast_path(image, size, skip_first_slot, use_stats, horizontal_lines,
                           vertical_lines, grid_size, grid_scale, features);
}

void dispatch::get_cc_features(const uint8_t* image, int32_t size, int32_t skip_first_slot,
                               int32_t use_stats, int32_t horizontal_lines, int32_t vertical_lines,
                               int32_t grid_size, double grid_scale, double* features) {
  // Checked before the processor is, so that tiny images pay nothing more.
  if (vector_plain_is_cheaper(size))
    return plain::get_cc_features(image, size, skip_first_slot, use_stats, horizontal_lines,
                                  vertical_lines, grid_size, grid_scale, features);
#if TAVROLA_FEATURES_X86
  const Variant variant = chosen_variant(Operation::feature_vector);
  if (variant == Variant::avx512)
    return avx512::get_cc_features(image, size, skip_first_slot, use_stats, horizontal_lines,
                                   vertical_lines, grid_size, grid_scale, features);
  if (variant == Variant::popcnt)
    return popcnt::get_cc_features(image, size, skip_first_slot, use_stats, horizontal_lines,
                                   vertical_lines, grid_size, grid_scale, features);
#endif
  portable::get_cc_features(image, size, skip_first_slot, use_stats, horizontal_lines,
                            vertical_lines, grid_size, grid_scale, features);
}

}  // namespace tavrola::features
