// Shape contexts built with POPCNT: the fast path of
// shape_contexts_fast_path.h for processors that have the instruction
// (cpu.cpp decides).
// The loops the fast path keeps out of line are built with POPCNT as well.
#if defined(__x86_64__)
#define TAVROLA_SHAPE_CONTEXTS_TARGET __attribute__((target("popcnt")))
#define TAVROLA_SHAPE_CONTEXTS_POPCNT 1
#endif
#include "shape_contexts_fast_path.h"

#if TAVROLA_FEATURES_X86
namespace tavrola::features::popcnt {

// Kept out of line, so that a call of small discs only does not set up its
// stack frame (see shape_contexts_fast_path).
__attribute__((target("popcnt"), noinline)) void contexts_from_point(
    const uint8_t* image, int32_t width, int32_t height, int32_t distance_bins, int32_t angle_bins,
    int32_t distance_mode, const shape_context_point* points, int32_t point_count,
    float* histograms, int32_t first) {
  shape_contexts_from(image, width, height, distance_bins, angle_bins, distance_mode, points,
                      point_count, histograms, first);
}

__attribute__((target("popcnt"))) void compute_shape_contexts_CPU(
    const uint8_t* image, int32_t width, int32_t height, int32_t distance_bins, int32_t angle_bins,
    int32_t distance_mode, const shape_context_point* points, int32_t point_count,
    float* histograms) {
  shape_contexts_fast_path(image, width, height, distance_bins, angle_bins, distance_mode, points,
                           point_count, histograms, contexts_from_point);
}

}  // namespace tavrola::features::popcnt
#endif
