// Moment statistics of a component: the mean, the variances and the
// covariance of the normalised coordinates of its pixels (compute_stats_CPU).
// The plain rule, the portable build of the fast path, and the dispatch;
// the fast path is in statistics_fast_path.h, its POPCNT kernel in
// statistics_popcnt.cpp.
#include "features_internal.h"
#include "statistics_fast_path.h"

namespace tavrola::features {

namespace {

// The rule as the plain loop states it.
TAVROLA_ALWAYS_INLINE void compute_stats_CPU_by_rule(const uint8_t* image, int32_t size,
                                                     double* features, int32_t offset) {
  const double half = size / 2.0;
  int32_t count = 0;
  double sum_x = 0.0, sum_y = 0.0;
  for (int32_t y = 0; y < size; ++y)
    for (int32_t x = 0; x < size; ++x)
      if (image[x + size * y] != 0) {
        ++count;
        sum_x += normalised_coordinate(x, half);
        sum_y += normalised_coordinate(y, half);
      }
  const double mean_x = sum_x / count;
  const double mean_y = sum_y / count;
  double var_x = 0.0, var_y = 0.0, cov_xy = 0.0;
  for (int32_t y = 0; y < size; ++y)
    for (int32_t x = 0; x < size; ++x)
      if (is_ink(image[x + size * y])) {
        const double dx = normalised_coordinate(x, half) - mean_x;
        const double dy = normalised_coordinate(y, half) - mean_y;
        var_x += dx * dx;
        var_y += dy * dy;
        cov_xy += dx * dy;
      }
  double* block = features + offset;
  block[0] = mean_x;
  block[1] = mean_y;
  block[2] = var_x / count;
  block[3] = var_y / count;
  block[4] = cov_xy / count;
}

}  // namespace

namespace plain {

void compute_stats_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset) {
  compute_stats_CPU_by_rule(image, size, features, offset);
}

}  // namespace plain

namespace portable {

void compute_stats_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset) {
  stats_fast_path(image, size, features, offset);
}

}  // namespace portable

namespace dispatch {

namespace {

// The fast path of this processor, out of line, so that tiny images reach
// the plain loop below without the set-up of the calls here.
__attribute__((noinline)) void fast_stats(const uint8_t* image, int32_t size, double* features,
                                          int32_t offset) {
#if TAVROLA_FEATURES_X86
  if (chosen_variant(Operation::statistics) == Variant::popcnt)
    return popcnt::compute_stats_CPU(image, size, features, offset);
#endif
  portable::compute_stats_CPU(image, size, features, offset);
}

}  // namespace

void compute_stats_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset) {
  // Checked before the processor is, so that tiny images pay nothing more.
  if (stats_plain_is_cheaper(size)) return plain::compute_stats_CPU(image, size, features, offset);
  fast_stats(image, size, features, offset);
}

}  // namespace dispatch

}  // namespace tavrola::features
