// Component boundaries, run by run: the frame of the SSE2 and NEON kernels
// (boundaries_sse2.cpp, boundaries_neon.cpp). Along a row, a stretch of
// background is skipped several labels at a time, a run of one label
// updates its entries once, and the run's ages fold as one minimum where
// they are all positive or +0 (see boundaries.cpp), else one by one in
// scan order. A kernel supplies, as static functions:
//   skip(row, x, width, count)  the first labelled column from x on, or width;
//   run_end(row, x, width)      the end of the run of row[x]'s label;
//   fold(ages, n, minimum)      the fold of n >= 1 ages into minimum.
// Templates of this header are instantiated inside each kernel's file, in
// its own namespace, so no copy serves another instruction set's caller.
#ifndef TAVROLA_BOUNDARIES_RUNS_H
#define TAVROLA_BOUNDARIES_RUNS_H

#include <cstddef>
#include <cstdint>

#include "frame_internal.h"

namespace tavrola::frame {

// The fold of `minimum` with ages whose smallest is `smallest`, all of them
// positive or +0: one step of the rule, with that smallest.
inline float fold_positive_run(float minimum, float smallest) {
  return (minimum < 0.0f || minimum > smallest) ? smallest : minimum;
}

template <class Kernel>
int32_t boundaries_run_by_run(const int32_t* labels, const float* ages, int32_t width,
                              int32_t height, int32_t label_count, int32_t* min_row,
                              int32_t* max_row, int32_t* min_col, int32_t* max_col,
                              int32_t* pixel_count, float* min_age) {
  fill_start_values(width, height, label_count, min_row, max_row, min_col, max_col, pixel_count,
                    min_age);
  if (width <= 0 || height <= 0 || label_count < 1) return 0;
  for (int32_t y = 0; y < height; ++y) {
    const std::size_t offset = static_cast<std::size_t>(width) * static_cast<std::size_t>(y);
    const int32_t* row = labels + offset;
    int32_t x = Kernel::skip(row, 0, width, label_count);
    while (x < width) {
      const int32_t l = row[x] - 1;
      const int32_t end = Kernel::run_end(row, x, width);
      if (min_row[l] > y) min_row[l] = y;
      max_row[l] = y;  // rows only grow during the scan
      if (min_col[l] > x) min_col[l] = x;
      if (max_col[l] < end - 1) max_col[l] = end - 1;
      pixel_count[l] += end - x;
      min_age[l] = Kernel::fold(ages + offset + x, end - x, min_age[l]);
      x = Kernel::skip(row, end, width, label_count);
    }
  }
  return 0;
}

}  // namespace tavrola::frame

#endif  // TAVROLA_BOUNDARIES_RUNS_H
