/*
 * tavrola_features: feature extraction for one connected component at a time.
 *
 * The host loads "tavrola_features.so" by file name and looks these seven
 * functions up by name (dlopen/dlsym), or links against it through this
 * header. Every function computes into buffers the caller owns, writes
 * nothing else (print_normalized_cc also writes standard output), keeps
 * nothing between calls, takes no heap memory, creates no thread, takes no
 * lock and is reentrant: concurrent calls are independent as long as no call
 * writes memory that another call reads or writes. Loading and unloading the
 * library do nothing of its own. No argument is validated and no error is
 * reported, except where a function says otherwise below.
 *
 * Memory: no function allocates. Scratch lives on the caller's stack, in
 * fixed-size buffers: about 37 KiB for compute_shape_contexts_CPU (its
 * per-radius tables), at most about 13 KiB for every other function.
 *
 * Component image: a square 8-bit gray image of side `size`, rows stored one
 * after another without gaps; the pixel at column x, row y lies at index
 * x + size*y. size*size must stay below 2^31. Ink is a pixel above 128; 0 to
 * 128 are background.
 *
 * Feature vector: a caller-owned array of doubles. Each block routine writes
 * its block from features[offset] on and nothing else. Results are exact to
 * the last bit of the arithmetic each function states. Degenerate inputs give
 * the IEEE not-a-number of 0/0 where a divisor is 0 (floating-point
 * exceptions stay masked; nothing traps).
 *
 * Normalised coordinate of index k (a column for x, a row for y):
 * (k - size/2.0) / (size/2.0) in double, so index 0 maps to -1 and index
 * size-1 to 1 - 2/size (the range is not symmetric about 0).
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

/*
 * Writes a component image to standard output as text: one newline, then for
 * each row from the top `size` texts (ink_format for a pixel above 128,
 * background_format otherwise, left to right) followed by one newline.
 * size <= 0 writes the leading newline only.
 *
 * The two texts are written literally through stdio, never used as printf
 * formats: each "%%" comes out as a single "%", and any other "%" is written
 * as it stands, so no text can make the call read or write other memory.
 * Either text may be empty. Nothing is flushed; errors of standard output
 * are ignored.
 *
 * Limits: image holds size*size pixels; both texts are zero-terminated.
 */
TAVROLA_FEATURES_API void print_normalized_cc(const uint8_t* image, int32_t size,
                                              const char* background_format,
                                              const char* ink_format);

/*
 * Statistics block: writes features[offset .. offset+4] with
 *   mean x, mean y, variance x, variance y, covariance
 * of the normalised pixel coordinates (see above). Two passes, each row by
 * row from the top and each row from the left, summing in doubles in that
 * order:
 *   1. every pixel that is NOT 0 adds 1 to N (32-bit) and its coordinates to
 *      Sx and Sy; mean x = Sx/N, mean y = Sy/N;
 *   2. every INK pixel adds (x-mean x)^2, (y-mean y)^2 and
 *      (x-mean x)*(y-mean y) (each product formed, then added);
 * the three second-order sums are divided by N of the first pass.
 * Pixels of value 1..128 thus move the means and raise N but add nothing to
 * the second-order sums. An image without a nonzero pixel writes five NaNs;
 * nonzero pixels without ink give finite means and three zeros.
 *
 * Limits: size >= 1, image holds size*size pixels, features holds at least
 * offset+5 values.
 */
TAVROLA_FEATURES_API void compute_stats_CPU(const uint8_t* image, int32_t size,
                                            double* features, int32_t offset);

/*
 * Crossing features of `lines` scan lines of one direction: rows when
 * `horizontal` is nonzero (walked left to right), columns otherwise (walked
 * top to bottom). Scan line i (1..lines) lies at index p(i) = trunc(i*q) with
 * q = size / (lines + 1.0), both in double (size 122 with 13 lines puts line 7
 * at 60, not at the integer (7*122)/14 = 61); several lines can share an
 * index when lines >= size.
 *
 * A run is a maximal stretch of ink [f, l] along the line; its centre is
 * m = (f+l)/2 (integer, truncated) mapped as (m / (size-1)) * 2 - 1 in
 * double. For line i it writes
 *   features[offset + i-1]           run-count code (min(runs,10)/10.0)*6-3,
 *                                    from -3 (no run) to 3 (10 or more);
 *   features[offset + lines + i-1]   centre of the first run, or 1.1 when the
 *                                    line has no ink;
 *   features[offset + 2*lines + i-1] centre of the last run, or -1.1.
 * lines <= 0 writes nothing. With size 1 a run's centre is NaN: the first
 * centre keeps 1.1 and the last centre is NaN.
 *
 * Limits: size >= 2 for exact centres (size 1 gives the NaN above), image
 * holds size*size pixels, features holds at least offset + 3*lines values.
 */
TAVROLA_FEATURES_API void compute_crossings_CPU_direction(const uint8_t* image, int32_t size,
                                                          double* features, int32_t offset,
                                                          int32_t lines, int32_t horizontal);

/*
 * Crossing block: compute_crossings_CPU_direction for horizontal_lines rows
 * at `offset` when horizontal_lines > 0, then for vertical_lines columns at
 * offset + 3*horizontal_lines when vertical_lines > 0. Writes
 * 3*(horizontal_lines + vertical_lines) values.
 *
 * Limits: as compute_crossings_CPU_direction; both counts non-negative;
 * features holds at least offset + 3*(horizontal_lines + vertical_lines).
 */
TAVROLA_FEATURES_API void compute_crossings_CPU(const uint8_t* image, int32_t size,
                                                double* features, int32_t offset,
                                                int32_t horizontal_lines,
                                                int32_t vertical_lines);

/*
 * Occupancy grid block: cuts the rows into grid_size bands from the top and
 * the columns into grid_size bands from the left. Band k is
 * base + (k < r ? 1 : 0) pixels wide, where base = trunc(float(size) /
 * float(grid_size)) and r = size % grid_size, the bands following one another
 * from index 0 (size 10, grid_size 3: widths 4, 3, 3; bands past `size` are
 * empty when grid_size > size).
 *
 * Writes features[offset + a*grid_size + b] for row band a and column band b
 * (row-major, top-left cell first) as (n / T' - 0.5) * grid_scale in double,
 * where n counts the cell's ink pixels and T' is the 32-bit total of all
 * cells converted to float and back to double. Values run from
 * -0.5*grid_scale (no ink) to 0.5*grid_scale (all the ink). An image without
 * ink gives NaN in every cell. grid_size <= 0 writes nothing.
 *
 * Limits: size >= 1, image holds size*size pixels, features holds at least
 * offset + grid_size*grid_size values.
 */
TAVROLA_FEATURES_API void compute_2d_histogram_CPU(const uint8_t* image, int32_t size,
                                                   double* features, int32_t offset,
                                                   int32_t grid_size, double grid_scale);

/*
 * Whole feature vector. With s = 1 if skip_first_slot is nonzero else 0,
 * S = 5 if use_stats is nonzero else 0, h = horizontal_lines,
 * v = vertical_lines, g = grid_size, c = s + S and d = c + 3h + 3v:
 *
 *   slot 0                   the caller's, never read or written (when s = 1)
 *   s .. s+4                 statistics block (compute_stats_CPU)  if S = 5
 *   c .. c+3h-1              horizontal crossings: h run-count codes, h first
 *                            centres, h last centres, lines top to bottom
 *   c+3h .. c+3h+3v-1        vertical crossings, the same, left to right
 *   d .. d+g*g-1             grid block (compute_2d_histogram_CPU) if g > 0
 *
 * The vector length is L = d + g*g when g > 0, else L = d. Every slot from s
 * to L-1 is written; no slot from L on is touched. Example: size 32, s = 1,
 * S = 5, h = v = 3, g = 4 give L = 40 (statistics 1..5, horizontal crossings
 * 6..14, vertical 15..23, grid 24..39).
 *
 * Limits: image holds size*size pixels; size >= 2 when h > 0 or v > 0, else
 * size >= 1; h, v >= 0 (a negative count would move the blocks after it off
 * the layout above); features holds at least L values.
 */
TAVROLA_FEATURES_API void get_cc_features(const uint8_t* image, int32_t size,
                                          int32_t skip_first_slot, int32_t use_stats,
                                          int32_t horizontal_lines, int32_t vertical_lines,
                                          int32_t grid_size, double grid_scale,
                                          double* features);

/*
 * Shape-context histograms. image is a width x height gray image (not
 * necessarily square). For each point i in order, every pixel of value
 * exactly 0 with (X-u)^2 + (Y-v)^2 <= R^2 (X, Y, R the point's x, y, radius;
 * pixels outside the image are skipped) adds 1.0f to cell
 * (i*N + dbin)*M + abin of `histograms`, N = distance_bins, M = angle_bins;
 * then, if n > 0 pixels were counted, the point's N*M cells are each divided
 * by float(n). The routine adds to `histograms` and never clears it: pass it
 * zeroed for plain histograms. A point that counts nothing (negative radius,
 * window outside the image, no pixel of value 0) leaves its block untouched.
 *
 * Binning of a counted pixel, in float (f32) and double (f64) as stated:
 *   D = f32(sqrt(f64(f32(s)))), q = D / f32(R)   (R = 0 gives q = NaN)
 *   distance_mode 0 (log): dbin = 0 if q < T, T = f32(1.0 / pow(2.0, N-1));
 *                          else trunc(fmin(log2(f64 q) + N, N-1)) in f64
 *   distance_mode 1 (lin): dbin = trunc(fmin(f64(f32(N) * q), N-1))
 *   any other mode:        dbin = 0
 *   phi = f32(atan2(f64(f32(v-Y)), f64(f32(u-X)))), theta = phi - A in f32
 *   with A = f32(-pi / M); while theta < 0: theta += f32(2pi); while
 *   f64(theta) >= 2pi (double): theta -= f32(2pi); abin =
 *   trunc((f64(theta) / 2pi) * M). Sector 0 is centred on increasing column,
 *   sectors grow toward increasing row.
 * Every count is a float addition of 1.0f into the cell.
 *
 * Refused settings: distance_bins < 1, angle_bins < 1, or distance_bins > 150
 * with distance_mode 0 return at once without reading or writing anything.
 * Coordinates and window bounds are formed in 64 bits and the window is
 * clipped to the image, so a point anywhere (any x, y) is safe; one whose
 * window misses the image visits nothing.
 *
 * Limits: image holds width*height bytes and width*height < 2^31; points holds
 * point_count records (point_count <= 0 reads and writes nothing);
 * histograms holds point_count*N*M floats and that product stays below 2^31;
 * radius <= 46340 so that R^2 fits in 32 bits.
 */
TAVROLA_FEATURES_API void compute_shape_contexts_CPU(
    const uint8_t* image, int32_t width, int32_t height, int32_t distance_bins,
    int32_t angle_bins, int32_t distance_mode, const shape_context_point* points,
    int32_t point_count, float* histograms);

#ifdef __cplusplus
}
#endif

#endif /* TAVROLA_FEATURES_H */
