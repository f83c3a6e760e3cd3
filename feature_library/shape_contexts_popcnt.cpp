// Shape contexts built with POPCNT: the fast path of
// shape_contexts_fast_path.h for processors that have the instruction
// (cpu.cpp decides).
#include "shape_contexts_fast_path.h"

#if TAVROLA_FEATURES_X86
namespace tavrola::features::popcnt {

namespace {

// The points that need the scratch, out of line (see shape_contexts_fast_path).
__attribute__((target("popcnt"), noinline)) void contexts_from(
    const uint8_t* image, int32_t width, int32_t height, int32_t distance_bins, int32_t angle_bins,
    int32_t distance_mode, const shape_context_point* points, int32_t point_count,
    float* histograms, int32_t first) {
  shape_contexts_from(image, width, height, distance_bins, angle_bins, distance_mode, points,
                      point_count, histograms, first);
}

}  // namespace

__attribute__((target("popcnt"))) void compute_shape_contexts_CPU(
    const uint8_t* image, int32_t width, int32_t height, int32_t distance_bins, int32_t angle_bins,
    int32_t distance_mode, const shape_context_point* points, int32_t point_count,
    float* histograms) {
  shape_contexts_fast_path(image, width, height, distance_bins, angle_bins, distance_mode, points,
                           point_count, histograms, contexts_from);
}

}  // namespace tavrola::features::popcnt
#endif
