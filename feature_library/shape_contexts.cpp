// Shape contexts: for each sample point, the share of the pixels of value 0
// within its disc that fall in each cell of a polar grid of rings and
// sectors around it (compute_shape_contexts_CPU). The plain rule, the
// portable build of the fast path, and the dispatch; the binning steps both
// share are in shape_context_binning.h, the fast path in
// shape_contexts_fast_path.h (which maps the shape_context_*.h it builds on),
// its POPCNT kernel in shape_contexts_popcnt.cpp.
#include "features_internal.h"
#include "shape_context_binning.h"
#include "shape_contexts_fast_path.h"

namespace tavrola::features {

namespace plain {

void compute_shape_contexts_CPU(const uint8_t* image, int32_t width, int32_t height,
                                int32_t distance_bins, int32_t angle_bins, int32_t distance_mode,
                                const shape_context_point* points, int32_t point_count,
                                float* histograms) {
  if (!binning_is_usable(distance_bins, angle_bins, distance_mode)) return;
  const ContextBinning binning = make_binning(distance_bins, angle_bins, distance_mode);
  const int64_t cells = int64_t{distance_bins} * angle_bins;
  for (int32_t i = 0; i < point_count; ++i) {
    const shape_context_point p = points[i];
    const int64_t radius = p.radius;
    const int64_t radius_squared = radius * radius;
    float* block = histograms + i * cells;
    int32_t counted = 0;
    const Window w = clipped_window(p, width, height);
    for (int64_t u = w.first_column; u <= w.last_column; ++u)
      for (int64_t v = w.first_row; v <= w.last_row; ++v) {
        if (image[u + width * v] != 0) continue;
        const int64_t du = u - p.x, dv = v - p.y;
        const int64_t s = du * du + dv * dv;
        if (s > radius_squared) continue;
        block[context_cell(du, dv, s, radius, binning)] += 1.0f;
        ++counted;
      }
    if (counted > 0) divide_block(block, cells, counted);
  }
}

}  // namespace plain

namespace portable {

// Kept out of line, so that a call of small discs only does not set up its
// stack frame (see shape_contexts_fast_path).
__attribute__((noinline)) void contexts_from_point(const uint8_t* image, int32_t width,
                                                   int32_t height, int32_t distance_bins,
                                                   int32_t angle_bins, int32_t distance_mode,
                                                   const shape_context_point* points,
                                                   int32_t point_count, float* histograms,
                                                   int32_t first) {
  shape_contexts_from(image, width, height, distance_bins, angle_bins, distance_mode, points,
                      point_count, histograms, first);
}

void compute_shape_contexts_CPU(const uint8_t* image, int32_t width, int32_t height,
                                int32_t distance_bins, int32_t angle_bins, int32_t distance_mode,
                                const shape_context_point* points, int32_t point_count,
                                float* histograms) {
  shape_contexts_fast_path(image, width, height, distance_bins, angle_bins, distance_mode, points,
                           point_count, histograms, contexts_from_point);
}

}  // namespace portable

namespace dispatch {

namespace {

// The rest of a call in the build this processor runs. The processor's
// features are read here rather than on entry: a call of a few small discs
// costs little more than that read.
void contexts_from_point_in_chosen_build(const uint8_t* image, int32_t width, int32_t height,
                                         int32_t distance_bins, int32_t angle_bins,
                                         int32_t distance_mode, const shape_context_point* points,
                                         int32_t point_count, float* histograms, int32_t first) {
#if TAVROLA_FEATURES_X86
  if (chosen_variant(Operation::shape_contexts) == Variant::popcnt)
    return popcnt::contexts_from_point(image, width, height, distance_bins, angle_bins,
                                       distance_mode, points, point_count, histograms, first);
#endif
  portable::contexts_from_point(image, width, height, distance_bins, angle_bins, distance_mode,
                                points, point_count, histograms, first);
}

}  // namespace

void compute_shape_contexts_CPU(const uint8_t* image, int32_t width, int32_t height,
                                int32_t distance_bins, int32_t angle_bins, int32_t distance_mode,
                                const shape_context_point* points, int32_t point_count,
                                float* histograms) {
  shape_contexts_fast_path(image, width, height, distance_bins, angle_bins, distance_mode, points,
                           point_count, histograms, contexts_from_point_in_chosen_build);
}

}  // namespace dispatch

}  // namespace tavrola::features
