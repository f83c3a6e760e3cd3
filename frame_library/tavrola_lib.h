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
 * caller passes must stay below 2^31 bytes. Within the documented limits no
 * intermediate value overflows; results are exact to the bit (the order of
 * every floating-point operation is fixed, and any faster internal path
 * gives the same bits as the plain rule).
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

/*
 * Motion detector: compares two frames on a sampling grid.
 *
 * Inputs: frame_a and frame_b, width x height pixels of `channels`
 * interleaved bytes each (byte c of pixel (x, y) at (x + width*y)*channels +
 * c). The grid is the pixels whose column and row are both multiples of
 * `step`. A grid pixel is a changed sample when, on at least one channel,
 * |frame_b byte - frame_a byte| > threshold (so threshold >= 255 never
 * changes a sample, a negative threshold changes every one when channels >=
 * 1, and channels <= 0 changes none). The frames play the same role.
 *
 * Outputs, all eight written on every call:
 *   box[4]    smallest column, largest column, smallest row, largest row of
 *             the changed samples; (width+1, -1, height+1, -1) when none.
 *   centre[2] mean column and mean row of the changed samples; (0, 0) when
 *             none.
 *   spread[2] population standard deviation of their columns and rows,
 *             summed column by column (row by row) in increasing order from
 *             per-column (per-row) counts; (0, 0) when none.
 * Returns the number of changed samples.
 *
 * Limits the caller keeps: both frames hold width*height*channels bytes, a
 * product below 2^31; width, height >= 0; box, centre, spread overlap no
 * frame and no other output. Only bytes inside the frames are read (a
 * faster path may read the bytes between grid pixels of a grid row, never
 * past the frame).
 *
 * Scratch: the per-column and per-row counts live in a small fixed stack
 * buffer, or in one heap block for a wide or tall image.
 *
 * Outside the limits: step < 1, or no heap block for the counts, writes the
 * eight outputs with the values of the case without changed samples and
 * returns -1.
 */
TAVROLA_LIB_API int32_t speaker_detection_handle_frame(const uint8_t* frame_a,
                                                       const uint8_t* frame_b, int32_t width,
                                                       int32_t height, int32_t channels,
                                                       int32_t threshold, int32_t step, double* box,
                                                       double* centre, double* spread);

/*
 * Tile distribution: the clipped, normalised cumulative histogram of one
 * tile of a gray image.
 *
 * Inputs: image with rows `width` bytes apart; the tile is columns
 * first_column..last_column and rows first_row..last_row, both ends
 * included. `height` is not read. Only the tile's pixels are read.
 *
 * Output: distribution[256], every entry written. Entry v is C_v, the share
 * of the tile's pixels with a value of at most v (entry 255 is 1). When
 * clip_limit > 0 (NaN is not), the share of every value from 1 to 255 is
 * capped at clip_limit by a running excess in 255 steps, and then every
 * entry is raised by s = (1 - (entry[255] - entry[0])) / 2; value 0 is never
 * clipped, so entries can exceed 1 where the share of 0 is larger than what
 * was cut.
 *
 * Limits the caller keeps: the tile lies inside the image (0 <= first_column,
 * last_column < width, 0 <= first_row, last_row < rows of the image; all four
 * ends, those of an empty tile too), the index last_column + width*last_row
 * stays below 2^31, and distribution holds 256 values that do not overlap
 * the image. None of this is checked.
 *
 * An empty tile (last_column < first_column or last_row < first_row) reads
 * nothing and makes every entry NaN (0/0); nothing traps.
 */
TAVROLA_LIB_API void regionCumulativeDistribution(const uint8_t* image, int32_t width,
                                                  int32_t height, int32_t first_column,
                                                  int32_t last_column, int32_t first_row,
                                                  int32_t last_row, double clip_limit,
                                                  double* distribution);

/*
 * Contrast-limited adaptive histogram equalisation.
 *
 * Inputs: image, width x height bytes; clip_limit handed unchanged to the
 * tile distribution of every tile (<= 0 or NaN: no clipping); tiles_x tile
 * columns and tiles_y tile rows. Tile columns are width/tiles_x pixels wide,
 * the first width%tiles_x of them one pixel wider; tile rows likewise. Each
 * tile's centre is the midpoint of its first and last pixel, the later of
 * the two middle pixels for an even tile.
 *
 * Output: output, width x height bytes, every byte written. Each pixel goes
 * through the mappings of the tiles whose centres surround it: bilinear
 * between four tiles inside the grid of centres, linear between two along
 * the borders, the nearest tile alone in the corners, with the products and
 * sums in a fixed order. The value h (0..255 when mappings stay within 0..1)
 * is rounded half away from zero; an h of 255.5 or more (possible only with
 * a positive clip_limit on tiles dominated by value 0) gives 255, never a
 * wrapped byte. image and output may be the same buffer.
 *
 * Memory: one heap block per call, for all tile mappings (tiles_x*tiles_y*256
 * doubles) and the per-axis tile ends and centres; freed before returning.
 *
 * Returns 0. Returns -1 without writing anything to output when tiles_x < 1,
 * tiles_y < 1, tiles_x > width, tiles_y > height, or the heap cannot supply
 * the block.
 *
 * Limits the caller keeps: image and output hold width*height bytes, a
 * product below 2^31; image and output either coincide or do not overlap.
 */
TAVROLA_LIB_API int32_t adapthisteq(const uint8_t* image, int32_t width, int32_t height,
                                    double clip_limit, int32_t tiles_x, int32_t tiles_y,
                                    uint8_t* output);

/*
 * Binarisation merge.
 *
 * result[i] = 255 when first_image[i] <= 128 and second_image[i] < threshold,
 * else 0, for every i below width*height. width or height 0 reads and writes
 * nothing. result may be the same buffer as either input (each pixel is read
 * before its own result is written and never after).
 *
 * Returns 0. Limits the caller keeps: all three images hold width*height
 * bytes and width, height >= 0 (a negative one is treated as 0); result
 * either coincides with an input or overlaps neither. The values of
 * second_image under first_image pixels above 128 do not matter (a faster
 * path may read them; it reads nothing outside the images).
 */
TAVROLA_LIB_API int32_t combine_results(const uint8_t* first_image, const uint8_t* second_image,
                                        int32_t width, int32_t height, uint8_t threshold,
                                        uint8_t* result);

/*
 * Per-label extent, pixel count and minimum age of a label image.
 *
 * Inputs: labels and ages, width x height entries each (32-bit labels,
 * 32-bit float ages, same layout); labels 1..label_count are components.
 *
 * Outputs: six arrays of label_count entries, the entry of label L at L-1.
 * Every entry is first set to its start value: min_row = height, max_row = 0,
 * min_col = width, max_col = 0, pixel_count = 0, min_age = -1. Then, in scan
 * order, each pixel of label L widens L's row and column extent, adds 1 to
 * its count and replaces its min_age when min_age < 0 (unset) or min_age >
 * the pixel's age (float comparisons, false with a NaN). So a negative age
 * becomes the minimum and then counts as unset, and a NaN minimum is never
 * replaced. A label that occurs nowhere keeps its start values (pixel_count
 * 0 marks it).
 *
 * Pixels with a label of 0 or below are background, and so is a label
 * above label_count (it would address entries beyond the arrays): their ages
 * play no part in any result (a faster path may load ages anywhere inside
 * the age image, never outside it).
 *
 * A label_count of 0 or below (INT32_MIN included) makes every pixel
 * background: the arrays need hold no entries and none is written, not a
 * start value, whatever the labels; the call returns 0.
 *
 * Returns 0. Limits the caller keeps: labels and ages hold width*height
 * entries, width, height >= 0, and each array holds label_count entries and
 * overlaps no input or other array.
 */
TAVROLA_LIB_API int32_t CC_AgeBoundaries(const int32_t* labels, const float* ages, int32_t width,
                                         int32_t height, int32_t label_count, int32_t* min_row,
                                         int32_t* max_row, int32_t* min_col, int32_t* max_col,
                                         int32_t* pixel_count, float* min_age);

#ifdef __cplusplus
}
#endif

#endif /* TAVROLA_LIB_H */
