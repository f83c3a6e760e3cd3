// Occupancy grid of a component: the share of its ink in each cell of a
// grid_size x grid_size grid, centred and scaled (compute_2d_histogram_CPU).
// The plain rule, the portable build of the fast path, and the dispatch;
// the fast path is in grid_fast_path.h, its POPCNT kernel in
// grid_popcnt.cpp.
#include "features_internal.h"
#include "grid_fast_path.h"

namespace tavrola::features {

namespace {

// The rule as the plain loop states it.
TAVROLA_ALWAYS_INLINE void compute_2d_histogram_CPU_by_rule(const uint8_t* image, int32_t size,
                                                            double* features, int32_t offset,
                                                            int32_t grid_size, double grid_scale) {
  if (grid_size <= 0) return;
  const GridBands bands = grid_bands(size, grid_size);
  double* block = features + offset;
  int32_t total = 0;
  for (int32_t a = 0; a < grid_size; ++a)
    for (int32_t b = 0; b < grid_size; ++b) {
      int32_t ink = 0;
      for (int32_t y = bands.start(a); y < bands.end(a); ++y)
        for (int32_t x = bands.start(b); x < bands.end(b); ++x)
          if (is_ink(image[x + size * y])) ++ink;
      block[int64_t{a} * grid_size + b] = ink;
      total += ink;
    }
  grid_counts_to_shares(block, int64_t{grid_size} * grid_size, total, grid_scale);
}

}  // namespace

namespace plain {

void compute_2d_histogram_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset,
                              int32_t grid_size, double grid_scale) {
  compute_2d_histogram_CPU_by_rule(image, size, features, offset, grid_size, grid_scale);
}

}  // namespace plain

namespace portable {

void compute_2d_histogram_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset,
                              int32_t grid_size, double grid_scale) {
  grid_fast_path(image, size, features, offset, grid_size, grid_scale);
}

}  // namespace portable

namespace dispatch {

namespace {

// The fast path of this processor, out of line, so that tiny grids reach
// the plain loop below without the set-up of the calls here.
__attribute__((noinline)) void fast_grid(const uint8_t* image, int32_t size, double* features,
                                         int32_t offset, int32_t grid_size, double grid_scale) {
#if TAVROLA_FEATURES_X86
  if (chosen_variant(Operation::grid) == Variant::popcnt)
    return popcnt::compute_2d_histogram_CPU(image, size, features, offset, grid_size, grid_scale);
#endif
  portable::compute_2d_histogram_CPU(image, size, features, offset, grid_size, grid_scale);
}

}  // namespace

void compute_2d_histogram_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset,
                              int32_t grid_size, double grid_scale) {
  // Checked before the processor is, so that tiny grids pay nothing more.
  if (grid_plain_is_cheaper(size, grid_size))
    return plain::compute_2d_histogram_CPU(image, size, features, offset, grid_size, grid_scale);
  fast_grid(image, size, features, offset, grid_size, grid_scale);
}

}  // namespace dispatch

}  // namespace tavrola::features
