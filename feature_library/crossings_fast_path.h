// Crossing features, the steps the plain rule and the fast path share, and
// the fast path itself: written once, compiled into
// portable::compute_crossings_CPU_direction (crossings.cpp) and
// popcnt::compute_crossings_CPU_direction (crossings_popcnt.cpp).
//
// The fast path turns each scan line into an ink mask and finds its runs
// with bit operations: the run count is one popcount per word, and only the
// first and the last run are located. On its own it masks rows only, and
// leaves columns and short rows to the plain walk (crossings_plain_is_cheaper);
// in the feature vector, lines of 64 pixels or less come from row masks made
// once for all three blocks, columns included (feature_vector_fast_path.h).
#ifndef TAVROLA_FEATURES_CROSSINGS_FAST_PATH_H
#define TAVROLA_FEATURES_CROSSINGS_FAST_PATH_H

#include <algorithm>
#include <cstdint>

#include "component_rows.h"
#include "features_internal.h"
#include "pixel_masks.h"

namespace tavrola::features {
namespace {

// Midpoint of the run [first, last] mapped from [0, size - 1] onto [-1, 1].
inline double run_centre(int32_t first, int32_t last, int32_t size) {
  const int32_t middle = (first + last) / 2;
  return static_cast<double>(middle) / (size - 1) * 2.0 - 1.0;
}

// Number of runs on a scan line, capped at 10, mapped onto [-3, 3].
constexpr double run_count_code(int32_t runs) {
  const int32_t capped = runs > 10 ? 10 : runs;
  return capped / 10.0 * 6.0 - 3.0;
}

// The same codes worked out once, by the compiler, from the expression
// above: the fast path looks them up instead of dividing.
constexpr double kRunCountCodes[11] = {run_count_code(0), run_count_code(1), run_count_code(2),
                                       run_count_code(3), run_count_code(4), run_count_code(5),
                                       run_count_code(6), run_count_code(7), run_count_code(8),
                                       run_count_code(9), run_count_code(10)};

inline double run_count_code_of(int32_t runs) { return kRunCountCodes[runs > 10 ? 10 : runs]; }

constexpr double kNoFirstRun = 1.1;
constexpr double kNoLastRun = -1.1;

// Runs of a line's ink mask: how many, and the inclusive bounds of the first
// and the last.
struct LineRuns {
  int32_t runs;
  int32_t first_begin, first_end, last_begin, last_end;
};

// First clear bit at or after `from`, or `count` when the ink reaches the end.
TAVROLA_ALWAYS_INLINE int32_t next_clear(const uint64_t* words, int32_t count, int32_t from) {
  const int32_t n_words = (count + 63) / 64;
  int32_t w = from >> 6;
  uint64_t m = ~words[w] & (~uint64_t{0} << (from & 63));
  while (m == 0) {
    if (++w == n_words) return count;
    m = ~words[w];
  }
  return std::min(64 * w + lowest_bit(m), count);
}

// Last clear bit at or before `from`, or -1 when the ink reaches the start.
TAVROLA_ALWAYS_INLINE int32_t previous_clear(const uint64_t* words, int32_t from) {
  int32_t w = from >> 6;
  uint64_t m = ~words[w] & (~uint64_t{0} >> (63 - (from & 63)));
  while (m == 0) {
    if (w == 0) return -1;
    m = ~words[--w];
  }
  return 64 * w + highest_bit(m);
}

TAVROLA_ALWAYS_INLINE LineRuns line_runs(const uint64_t* words, int32_t count) {
  const int32_t n_words = (count + 63) / 64;
  LineRuns r{0, 0, 0, 0, 0};
  uint64_t carry = 0;
  int32_t first_word = -1, last_word = -1;
  for (int32_t w = 0; w < n_words; ++w) {
    const uint64_t bits = words[w];
    r.runs += popcount(bits & ~((bits << 1) | carry));  // first pixels of runs
    carry = bits >> 63;
    if (bits != 0) {
      if (first_word < 0) first_word = w;
      last_word = w;
    }
  }
  if (r.runs == 0) return r;
  r.first_begin = 64 * first_word + lowest_bit(words[first_word]);
  r.first_end = next_clear(words, count, r.first_begin) - 1;
  r.last_end = 64 * last_word + highest_bit(words[last_word]);
  r.last_begin = previous_clear(words, r.last_end) + 1;
  return r;
}

// The runs of a line of at most 64 pixels, all in one word.
TAVROLA_ALWAYS_INLINE LineRuns word_runs(uint64_t bits) {
  LineRuns r{popcount(bits & ~(bits << 1)), 0, 0, 0, 0};
  if (bits == 0) return r;
  r.first_begin = lowest_bit(bits);
  const uint64_t after_first = ~(bits >> r.first_begin);  // 0 only for a line all ink
  r.first_end = after_first == 0 ? 63 : r.first_begin + lowest_bit(after_first) - 1;
  r.last_end = highest_bit(bits);
  const uint64_t before_last = ~(bits << (63 - r.last_end));
  r.last_begin = before_last == 0 ? 0 : r.last_end + 1 - (63 - highest_bit(before_last));
  return r;
}

// The three values of scan line i (from 0 here) from its runs.
TAVROLA_ALWAYS_INLINE void store_line(const LineRuns& r, int32_t size, double* codes,
                                      double* firsts, double* lasts, int64_t i) {
  codes[i] = run_count_code_of(r.runs);
  if (r.runs == 0) {
    firsts[i] = kNoFirstRun;
    lasts[i] = kNoLastRun;
  } else {
    // Centres rise along the line, so the first run holds the smallest;
    // the comparison still decides, as a NaN centre (size 1) never wins.
    const double first = run_centre(r.first_begin, r.first_end, size);
    firsts[i] = first < kNoFirstRun ? first : kNoFirstRun;
    lasts[i] = r.runs == 1 ? first : run_centre(r.last_begin, r.last_end, size);
  }
}

// Scan lines 1 to `lines` of one direction: line_mask(position, words)
// writes the ink mask of the row or column at `position`. With
// kMasksFirst, for lines of one word whose masks take long to read, the
// lines go eight at a time, their masks first and then their values, so
// that the reads of one line overlap the arithmetic of another.
template <bool kMasksFirst, typename LineMask>
TAVROLA_ALWAYS_INLINE void crossings_from_lines(LineMask line_mask, int32_t size, double* features,
                                                int32_t offset, int32_t lines) {
  const double spacing = size / (lines + 1.0);
  double* codes = features + offset;
  double* firsts = codes + lines;
  double* lasts = firsts + lines;
  const auto position = [spacing](int64_t i) TAVROLA_INLINE_LAMBDA {
    return static_cast<int32_t>(static_cast<double>(i) * spacing);
  };
  if (kMasksFirst && size <= kSmallSide) {
    constexpr int32_t kGroup = 8;
    for (int32_t start = 0; start < lines; start += kGroup) {
      const int32_t group = std::min(kGroup, lines - start);
      uint64_t masks[kGroup];
      for (int32_t k = 0; k < group; ++k) line_mask(position(int64_t{start} + k + 1), masks + k);
      for (int32_t k = 0; k < group; ++k)
        store_line(word_runs(masks[k]), size, codes, firsts, lasts, int64_t{start} + k);
    }
    return;
  }
  uint64_t bits[kMaxLineWords];
  for (int64_t i = 1; i <= lines; ++i) {
    line_mask(position(i), bits);
    store_line(size <= kSmallSide ? word_runs(bits[0]) : line_runs(bits, size), size, codes, firsts,
               lasts, i - 1);
  }
}

// One direction's lines of an image of side 1 to kSmallSide, from its ink
// rows (small_rows): a row is its word, a column the bits gathered from all.
TAVROLA_ALWAYS_INLINE void crossings_from_small_rows(const uint64_t* ink, int32_t size,
                                                     double* features, int32_t offset,
                                                     int32_t lines, int32_t horizontal) {
  if (horizontal)
    crossings_from_lines<false>([ink](int32_t position, uint64_t* words)
                                    TAVROLA_INLINE_LAMBDA { words[0] = ink[position]; },
                                size, features, offset, lines);
  else
    crossings_from_lines<false>(
        [ink, size](int32_t position, uint64_t* words)
            TAVROLA_INLINE_LAMBDA { words[0] = small_column(ink, size, position); },
        size, features, offset, lines);
}

// Where the plain walk costs less than the masks. A column is read one pixel
// per row by either path, and along the long runs of a component's strokes
// the walk predicts its branches, so vertical lines keep it; so do short
// rows, where the masks' setup outweighs the walk (measured on empty, full,
// noisy and blob images: the masks win from about 28 pixels on one line, 20
// on two, 16 on three, and 12 on any more).
inline bool crossings_plain_is_cheaper(int32_t size, int32_t lines, int32_t horizontal) {
  return !horizontal || size < 12 || int64_t{size} * (int64_t{lines} + 2) < 84;
}

TAVROLA_ALWAYS_INLINE void crossings_fast_path(const uint8_t* image, int32_t size, double* features,
                                               int32_t offset, int32_t lines, int32_t horizontal) {
  if (lines <= 0) return;
  if (size <= 0 || size > kMaxLine || crossings_plain_is_cheaper(size, lines, horizontal)) {
    plain::compute_crossings_CPU_direction(image, size, features, offset, lines, horizontal);
    return;
  }
  crossings_from_lines<true>(
      [image, size](int32_t position, uint64_t* words) TAVROLA_INLINE_LAMBDA {
        row_bits<Pick::ink>(image + int64_t{size} * position, size, words);
      },
      size, features, offset, lines);
}

}  // namespace
}  // namespace tavrola::features

#endif  // TAVROLA_FEATURES_CROSSINGS_FAST_PATH_H
