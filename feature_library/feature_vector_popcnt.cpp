// The feature vector built with POPCNT: the fast path of
// feature_vector_fast_path.h for processors that have the instruction
// (cpu.cpp decides).
// Tells the fast path it is built for a processor with POPCNT, where the
// sums it takes from popcounts cost less than those from the pixels.
#define TAVROLA_FEATURES_POPCNT_BUILD 1
#include "feature_vector_fast_path.h"

#if TAVROLA_FEATURES_X86
namespace tavrola::features::popcnt {

__attribute__((target("popcnt"))) void get_cc_features(const uint8_t* image, int32_t size,
                                                       int32_t skip_first_slot, int32_t use_stats,
                                                       int32_t horizontal_lines,
                                                       int32_t vertical_lines, int32_t grid_size,
                                                       double grid_scale, double* features) {
  feature_vector_fast_path(image, size, skip_first_slot, use_stats, horizontal_lines,
                           vertical_lines, grid_size, grid_scale, features);
}

}  // namespace tavrola::features::popcnt
#endif
