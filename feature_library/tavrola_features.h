/*
 * tavrola_features: feature extraction for one connected component at a time.
 *
 * The host loads "tavrola_features.so" by file name and looks these functions
 * up by name (dlopen/dlsym), or links against it through this header. Every
 * function writes only the outputs it is given (and print_normalized_cc,
 * standard output), keeps nothing between calls, creates no thread, takes no
 * lock and is reentrant.
 *
 * A component image is a square 8-bit gray image of side `size`; the pixel at
 * column x, row y lies at index x + size*y. Ink is a pixel above 128. A
 * feature vector is a caller-owned array of doubles; each block routine
 * writes its block from the `offset` it is given.
 */
#ifndef TAVROLA_FEATURES_H
#define TAVROLA_FEATURES_H

#include <stdint.h>

#if defined(__GNUC__)
#define TAVROLA_FEATURES_API __attribute__((visibility("default")))
#else
#define TAVROLA_FEATURES_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One sample point of compute_shape_contexts_CPU. */
typedef struct shape_context_point {
  int32_t x;      /* column of the point */
  int32_t y;      /* row of the point */
  int32_t radius; /* radius of the disc counted around it, in pixels */
} shape_context_point;

/* Writes the component image to standard output as text. */
TAVROLA_FEATURES_API void print_normalized_cc(const uint8_t* image, int32_t size,
                                              const char* background_format,
                                              const char* ink_format);

/* Statistics block: mean x, mean y, variance x, variance y, covariance. */
TAVROLA_FEATURES_API void compute_stats_CPU(const uint8_t* image, int32_t size,
                                            double* features, int32_t offset);

/* Crossing features of the scan lines of one direction. */
TAVROLA_FEATURES_API void compute_crossings_CPU_direction(const uint8_t* image, int32_t size,
                                                          double* features, int32_t offset,
                                                          int32_t lines, int32_t horizontal);

/* Crossing block: horizontal scan lines, then vertical ones. */
TAVROLA_FEATURES_API void compute_crossings_CPU(const uint8_t* image, int32_t size,
                                                double* features, int32_t offset,
                                                int32_t horizontal_lines,
                                                int32_t vertical_lines);

/* Occupancy grid block. */
TAVROLA_FEATURES_API void compute_2d_histogram_CPU(const uint8_t* image, int32_t size,
                                                   double* features, int32_t offset,
                                                   int32_t grid_size, double grid_scale);

/* Whole feature vector: statistics, crossings, grid, each when switched on. */
TAVROLA_FEATURES_API void get_cc_features(const uint8_t* image, int32_t size,
                                          int32_t skip_first_slot, int32_t use_stats,
                                          int32_t horizontal_lines, int32_t vertical_lines,
                                          int32_t grid_size, double grid_scale,
                                          double* features);

/* Shape-context histograms of the pixels of value 0 around each point. */
TAVROLA_FEATURES_API void compute_shape_contexts_CPU(
    const uint8_t* image, int32_t width, int32_t height, int32_t distance_bins,
    int32_t angle_bins, int32_t distance_mode, const shape_context_point* points,
    int32_t point_count, float* histograms);

#ifdef __cplusplus
}
#endif

#endif /* TAVROLA_FEATURES_H */
