// Occupancy grid built with POPCNT: the fast path of grid_fast_path.h for
// processors that have the instruction (cpu.cpp decides).
// Tells the fast path it is built for a processor with POPCNT, where the
// sums it takes from popcounts cost less than those from the pixels.
#define TAVROLA_FEATURES_POPCNT_BUILD 1
#include "grid_fast_path.h"

#if TAVROLA_FEATURES_X86
namespace tavrola::features::popcnt {

__attribute__((target("popcnt"))) void compute_2d_histogram_CPU(const uint8_t* image, int32_t size,
                                                                double* features, int32_t offset,
                                                                int32_t grid_size,
                                                                double grid_scale) {
  grid_fast_path(image, size, features, offset, grid_size, grid_scale);
}

}  // namespace tavrola::features::popcnt
#endif
