/*
 * tavrola_lib: per-frame and per-image routines for a video-analysis host.
 *
 * The host loads "tavrola_lib.so" by file name and looks these functions up
 * by name (dlopen/dlsym), or links against it through this header. Every
 * function computes into buffers the caller owns, keeps nothing between
 * calls, creates no thread, takes no lock and is reentrant: concurrent calls
 * are independent as long as no call writes memory another call touches.
 *
 * Images are 8-bit gray images, rows stored one after another without gaps;
 * the pixel at column x, row y lies at index x + width*y. Every image the
 * caller passes must stay below 2^31 bytes.
 */
#ifndef TAVROLA_LIB_H
#define TAVROLA_LIB_H

#include <stdint.h>

#if defined(__GNUC__)
#define TAVROLA_LIB_API __attribute__((visibility("default")))
#else
#define TAVROLA_LIB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Motion detector: compares two frames on a sampling grid. */
TAVROLA_LIB_API int32_t speaker_detection_handle_frame(
    const uint8_t* frame_a, const uint8_t* frame_b, int32_t width, int32_t height,
    int32_t channels, int32_t threshold, int32_t step, double* box, double* centre,
    double* spread);

/* Tile distribution: clipped normalised cumulative histogram of one tile. */
TAVROLA_LIB_API void regionCumulativeDistribution(
    const uint8_t* image, int32_t width, int32_t height, int32_t first_column,
    int32_t last_column, int32_t first_row, int32_t last_row, double clip_limit,
    double* distribution);

/* Contrast-limited adaptive histogram equalisation. */
TAVROLA_LIB_API int32_t adapthisteq(const uint8_t* image, int32_t width, int32_t height,
                                    double clip_limit, int32_t tiles_x, int32_t tiles_y,
                                    uint8_t* output);

/* Binarisation merge. */
TAVROLA_LIB_API int32_t combine_results(const uint8_t* first_image,
                                        const uint8_t* second_image, int32_t width,
                                        int32_t height, uint8_t threshold, uint8_t* result);

/* Per-label extent, pixel count and minimum age of a label image. */
TAVROLA_LIB_API int32_t CC_AgeBoundaries(const int32_t* labels, const float* ages,
                                         int32_t width, int32_t height, int32_t label_count,
                                         int32_t* min_row, int32_t* max_row, int32_t* min_col,
                                         int32_t* max_col, int32_t* pixel_count,
                                         float* min_age);

#ifdef __cplusplus
}
#endif

#endif /* TAVROLA_LIB_H */
