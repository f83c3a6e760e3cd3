/* The C side of bench/python_overhead.py: each function calls one export
 * `n` times on the caller's buffers, back to back, and returns the
 * nanoseconds taken. The export's address comes from the caller, so the
 * very file the Python package uses is timed, in the same process. */
#include <stdint.h>
#include <time.h>

#include "tavrola_features.h"
#include "tavrola_lib.h"

static double now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

#define TIMED(call)                       \
  double start = now_ns();                \
  for (long i = 0; i < n; ++i) call;      \
  return now_ns() - start

double time_features(void* fn, const uint8_t* image, int32_t size, int32_t skip, int32_t stats,
                     int32_t h, int32_t v, int32_t grid, double scale, double* out, long n) {
  __typeof__(&get_cc_features) f = fn;
  TIMED(f(image, size, skip, stats, h, v, grid, scale, out));
}

/* Each of n calls on the next component of a stack of `count` (the native
 * loop a stack call is compared with). */
double time_feature_stack(void* fn, const uint8_t* images, long count, int32_t size,
                          int32_t skip, int32_t stats, int32_t h, int32_t v, int32_t grid,
                          double scale, double* out, int32_t length, long n) {
  __typeof__(&get_cc_features) f = fn;
  double start = now_ns();
  for (long r = 0; r < n; ++r)
    for (long i = 0; i < count; ++i)
      f(images + i * size * size, size, skip, stats, h, v, grid, scale, out + i * length);
  return now_ns() - start;
}

double time_stats(void* fn, const uint8_t* image, int32_t size, double* out, long n) {
  __typeof__(&compute_stats_CPU) f = fn;
  TIMED(f(image, size, out, 0));
}

double time_lines(void* fn, const uint8_t* image, int32_t size, double* out, int32_t a,
                  int32_t b, long n) {
  /* compute_crossings_CPU_direction and compute_crossings_CPU share the form */
  __typeof__(&compute_crossings_CPU) f = fn;
  TIMED(f(image, size, out, 0, a, b));
}

double time_grid(void* fn, const uint8_t* image, int32_t size, double* out, int32_t grid,
                 double scale, long n) {
  __typeof__(&compute_2d_histogram_CPU) f = fn;
  TIMED(f(image, size, out, 0, grid, scale));
}

double time_contexts(void* fn, const uint8_t* image, int32_t width, int32_t height, int32_t bins,
                     int32_t sectors, int32_t mode, const shape_context_point* points,
                     int32_t count, float* out, long n) {
  __typeof__(&compute_shape_contexts_CPU) f = fn;
  TIMED(f(image, width, height, bins, sectors, mode, points, count, out));
}

double time_combine(void* fn, const uint8_t* a, const uint8_t* b, int32_t w, int32_t h,
                    int32_t threshold, uint8_t* out, long n) {
  __typeof__(&combine_results) f = fn;
  TIMED(f(a, b, w, h, (uint8_t)threshold, out));
}

double time_clahe(void* fn, const uint8_t* image, int32_t w, int32_t h, double clip, int32_t tx,
                  int32_t ty, uint8_t* out, long n) {
  __typeof__(&adapthisteq) f = fn;
  TIMED(f(image, w, h, clip, tx, ty, out));
}

double time_tile(void* fn, const uint8_t* image, int32_t w, int32_t h, int32_t c0, int32_t c1,
                 int32_t r0, int32_t r1, double clip, double* out, long n) {
  __typeof__(&regionCumulativeDistribution) f = fn;
  TIMED(f(image, w, h, c0, c1, r0, r1, clip, out));
}

double time_motion(void* fn, const uint8_t* a, const uint8_t* b, int32_t w, int32_t h,
                   int32_t channels, int32_t threshold, int32_t step, double* box,
                   double* centre, double* spread, long n) {
  __typeof__(&speaker_detection_handle_frame) f = fn;
  TIMED(f(a, b, w, h, channels, threshold, step, box, centre, spread));
}

double time_boundaries(void* fn, const int32_t* labels, const float* ages, int32_t w, int32_t h,
                       int32_t count, int32_t* o0, int32_t* o1, int32_t* o2, int32_t* o3,
                       int32_t* o4, float* o5, long n) {
  __typeof__(&CC_AgeBoundaries) f = fn;
  TIMED(f(labels, ages, w, h, count, o0, o1, o2, o3, o4, o5));
}
