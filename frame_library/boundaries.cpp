// Component boundaries (CC_AgeBoundaries): per label of a label image, its
// row and column extent, its pixel count and the minimum age of its pixels
// in scan order. This file holds the start values every variant shares, the
// plain rule, the portable fast path (run by run) and the dispatching entry;
// the kernels are in boundaries_avx2.cpp, boundaries_sse2.cpp and
// boundaries_neon.cpp (and an AVX-512 kernel, not dispatched, in
// boundaries_avx512.cpp).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "frame_internal.h"

namespace tavrola::frame {

namespace {
// The plain rule's loop, written once for the plain entry and for the
// export's tiny images, which run it in place: a call from the export
// paid its own entry, saving registers and reading the five arguments on
// the stack before the size test, a tenth more on an image of one pixel.
__attribute__((always_inline)) inline int32_t boundaries_by_pixels(
    const int32_t* labels, const float* ages, int32_t width, int32_t height, int32_t label_count,
    int32_t* min_row, int32_t* max_row, int32_t* min_col, int32_t* max_col, int32_t* pixel_count,
    float* min_age) {
  reset_boundaries(width, height, label_count, min_row, max_row, min_col, max_col, pixel_count,
                   min_age);
  std::size_t i = 0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x, ++i) {
      const int32_t label = labels[i];
      if (label <= 0 || label > label_count) continue;
      const int32_t l = label - 1;
      if (min_row[l] > y) min_row[l] = y;
      if (max_row[l] < y) max_row[l] = y;
      if (min_col[l] > x) min_col[l] = x;
      if (max_col[l] < x) max_col[l] = x;
      ++pixel_count[l];
      if (min_age[l] < 0.0f || min_age[l] > ages[i]) min_age[l] = ages[i];
    }
  }
  return 0;
}
}  // namespace

namespace plain {
int32_t CC_AgeBoundaries(const int32_t* labels, const float* ages, int32_t width, int32_t height,
                         int32_t label_count, int32_t* min_row, int32_t* max_row, int32_t* min_col,
                         int32_t* max_col, int32_t* pixel_count, float* min_age) {
  return boundaries_by_pixels(labels, ages, width, height, label_count, min_row, max_row, min_col,
                              max_col, pixel_count, min_age);
}
}  // namespace plain

// The fast paths, run by run: along a row, consecutive pixels of one
// label update its extent and count once per run. The minimum age still
// folds pixel by pixel in scan order (a negative or NaN age changes what
// follows), except that a block of ages that are all positive or +0 folds
// like its own minimum: within such a block equal values have equal bits,
// and the fold of m over it is (m < 0 || m > min) ? min : m.

void reset_boundaries(int32_t width, int32_t height, int32_t label_count, int32_t* min_row,
                      int32_t* max_row, int32_t* min_col, int32_t* max_col, int32_t* pixel_count,
                      float* min_age) {
  for (int32_t l = 0; l < label_count; ++l) {
    min_row[l] = height;
    max_row[l] = 0;
    min_col[l] = width;
    max_col[l] = 0;
    pixel_count[l] = 0;
    min_age[l] = -1.0f;
  }
}

// The start values as six fills, which become vector stores; the plain
// rule keeps its one loop over the labels.
void fill_start_values(int32_t width, int32_t height, int32_t label_count, int32_t* min_row,
                       int32_t* max_row, int32_t* min_col, int32_t* max_col, int32_t* pixel_count,
                       float* min_age) {
  if (label_count < 64) {  // a few labels: one loop costs less than six calls
    for (int32_t l = 0; l < label_count; ++l) {
      min_row[l] = height;
      max_row[l] = 0;
      min_col[l] = width;
      max_col[l] = 0;
      pixel_count[l] = 0;
      min_age[l] = -1.0f;
    }
    return;
  }
  const std::size_t n = static_cast<std::size_t>(label_count);
  std::fill_n(min_row, n, height);
  std::fill_n(max_row, n, 0);
  std::fill_n(min_col, n, width);
  std::fill_n(max_col, n, 0);
  std::fill_n(pixel_count, n, 0);
  std::fill_n(min_age, n, -1.0f);
}

namespace {

using RunEnd = int32_t (*)(const int32_t* row, int32_t x, int32_t width);
using RunAges = float (*)(const float* ages, int32_t n, float minimum);

int32_t run_end_scalar(const int32_t* row, int32_t x, int32_t width) {
  const int32_t label = row[x];
  int32_t end = x + 1;
  while (end < width && row[end] == label) ++end;
  return end;
}

int32_t boundaries_by_runs(RunEnd run_end, RunAges run_ages, const int32_t* labels,
                           const float* ages, int32_t width, int32_t height, int32_t label_count,
                           int32_t* min_row, int32_t* max_row, int32_t* min_col, int32_t* max_col,
                           int32_t* pixel_count, float* min_age) {
  fill_start_values(width, height, label_count, min_row, max_row, min_col, max_col, pixel_count,
                    min_age);
  for (int32_t y = 0; y < height; ++y) {
    const std::size_t offset = static_cast<std::size_t>(width) * y;
    const int32_t* row = labels + offset;
    int32_t x = 0;
    while (x < width) {
      const int32_t label = row[x];
      const int32_t end = run_end(row, x, width);
      if (label > 0 && label <= label_count) {
        const int32_t l = label - 1;
        if (min_row[l] > y) min_row[l] = y;
        if (max_row[l] < y) max_row[l] = y;
        if (min_col[l] > x) min_col[l] = x;
        if (max_col[l] < end - 1) max_col[l] = end - 1;
        pixel_count[l] += end - x;
        min_age[l] = run_ages(ages + offset + x, end - x, min_age[l]);
      }
      x = end;
    }
  }
  return 0;
}

}  // namespace

namespace portable {
int32_t CC_AgeBoundaries(const int32_t* labels, const float* ages, int32_t width, int32_t height,
                         int32_t label_count, int32_t* min_row, int32_t* max_row, int32_t* min_col,
                         int32_t* max_col, int32_t* pixel_count, float* min_age) {
  return boundaries_by_runs(run_end_scalar, run_ages_scalar, labels, ages, width, height,
                            label_count, min_row, max_row, min_col, max_col, pixel_count, min_age);
}
}  // namespace portable

namespace {
__attribute__((noinline)) int32_t boundaries_chosen(const int32_t* labels, const float* ages,
                                                    int32_t width, int32_t height,
                                                    int32_t label_count, int32_t* min_row,
                                                    int32_t* max_row, int32_t* min_col,
                                                    int32_t* max_col, int32_t* pixel_count,
                                                    float* min_age) {
#ifdef TAVROLA_X86
  if (boundaries_uses_avx2())
    return avx2::CC_AgeBoundaries(labels, ages, width, height, label_count, min_row, max_row,
                                  min_col, max_col, pixel_count, min_age);
  return sse2::CC_AgeBoundaries(labels, ages, width, height, label_count, min_row, max_row,
                                min_col, max_col, pixel_count, min_age);
#elif defined(__aarch64__)
  return neon::CC_AgeBoundaries(labels, ages, width, height, label_count, min_row, max_row,
                                min_col, max_col, pixel_count, min_age);
#else
  return portable::CC_AgeBoundaries(labels, ages, width, height, label_count, min_row, max_row,
                                    min_col, max_col, pixel_count, min_age);
#endif
}
}  // namespace

// Tiny images go by the plain loop itself before the processor's features
// are read (a read costs more than a tiny image, and nothing beats the
// plain loop there), the rest by the kernel of this processor.
int32_t CC_AgeBoundaries(const int32_t* labels, const float* ages, int32_t width, int32_t height,
                         int32_t label_count, int32_t* min_row, int32_t* max_row, int32_t* min_col,
                         int32_t* max_col, int32_t* pixel_count, float* min_age) {
  if (boundaries_go_by_pixels(width, height))
    return boundaries_by_pixels(labels, ages, width, height, label_count, min_row, max_row, min_col,
                                max_col, pixel_count, min_age);
  return boundaries_chosen(labels, ages, width, height, label_count, min_row, max_row, min_col,
                           max_col, pixel_count, min_age);
}

}  // namespace tavrola::frame
