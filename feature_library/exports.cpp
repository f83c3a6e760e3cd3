// The library's exported C functions. Each only forwards to its operation's
// dispatch (features_internal.h), which picks the build for this processor.
#include "features_internal.h"
#include "tavrola_features.h"

namespace features = tavrola::features;

extern "C" {

void print_normalized_cc(const uint8_t* image, int32_t size, const char* background_format,
                         const char* ink_format) {
  // One build for every processor (text_dump.cpp).
  features::portable::print_normalized_cc(image, size, background_format, ink_format);
}

// The image is size by size bytes with no padding between rows. get_cc_features reserves five
// doubles for this block.
void compute_stats_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset) {
  // The parameter features hides the namespace alias of the same name, but lookup before ::
  // ignores variables, so this still names the namespace. Without the qualifier the function would
  // call itself.
  features::dispatch::compute_stats_CPU(image, size, features, offset);
}

// Nonzero horizontal scans rows, 0 scans columns. Line k, from 1, lies at k * size / (lines + 1),
// rounded down: size 64 with 3 lines gives 16, 32 and 48.
void compute_crossings_CPU_direction(const uint8_t* image, int32_t size, double* features,
                                     int32_t offset, int32_t lines, int32_t horizontal) {
  features::dispatch::compute_crossings_CPU_direction(image, size, features, offset, lines,
                                                      horizontal);
}

void compute_crossings_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset,
                           int32_t horizontal_lines, int32_t vertical_lines) {
  features::dispatch::compute_crossings_CPU(image, size, features, offset, horizontal_lines,
                                            vertical_lines);
}

// A cell's value is (its ink / all ink - 0.5) * grid_scale: 10 of 40 ink pixels at scale 2 give
// -0.5.
void compute_2d_histogram_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset,
                              int32_t grid_size, double grid_scale) {
  features::dispatch::compute_2d_histogram_CPU(image, size, features, offset, grid_size,
                                               grid_scale);
}

// Blocks left out take no room, so later ones move up. A skipped first slot, statistics, 3 + 2
// lines and a grid of 4 need 1 + 5 + 15 + 16 = 37 doubles.
void get_cc_features(const uint8_t* image, int32_t size, int32_t skip_first_slot, int32_t use_stats,
                     int32_t horizontal_lines, int32_t vertical_lines, int32_t grid_size,
                     double grid_scale, double* features) {
  features::dispatch::get_cc_features(image, size, skip_first_slot, use_stats, horizontal_lines,
                                      vertical_lines, grid_size, grid_scale, features);
}

// Unlike the other operations, this one takes separate width and height and writes floats.
void compute_shape_contexts_CPU(const uint8_t* image, int32_t width, int32_t height,
                                int32_t distance_bins, int32_t angle_bins, int32_t distance_mode,
                                const shape_context_point* points, int32_t point_count,
                                float* histograms) {
  features::dispatch::compute_shape_contexts_CPU(image, width, height, distance_bins, angle_bins,
                                                 distance_mode, points, point_count, histograms);
}

}  // extern "C"
