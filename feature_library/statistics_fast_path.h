// Moment statistics, the steps the plain rule and the fast path share, and
// the fast path itself: written once, compiled into portable::compute_stats_CPU
// (statistics.cpp) and popcnt::compute_stats_CPU (statistics_popcnt.cpp), and
// from row masks made once into the feature vector's fast path
// (feature_vector_fast_path.h).
//
// The fast path counts each row's pixels from bit masks. For power-of-two
// sides the coordinate sums are exact, so they come from integer sums of
// positions; otherwise each pixel's coordinate is added in row-major order
// as the rule does. The second pass visits only the ink pixels, in order:
// its three running sums, one dependent addition per ink pixel each, are the
// floor of the routine.
#ifndef TAVROLA_FEATURES_STATISTICS_FAST_PATH_H
#define TAVROLA_FEATURES_STATISTICS_FAST_PATH_H

#include <cstdint>

#include "component_rows.h"
#include "features_internal.h"
#include "pixel_masks.h"

namespace tavrola::features {
namespace {

// Position of index k mapped so that 0 goes to -1 and `size` to +1; `half`
// is size / 2.0, so odd sizes get a fractional centre.
inline double normalised_coordinate(int32_t k, double half) { return (k - half) / half; }

// Sides up to this keep per-index tables of doubles on the stack (three of
// 8 KiB); wider images compute each coordinate where they need it.
constexpr int32_t kMaxTableSide = 1024;

// Images this small cost the plain loop less than the tables and masks.
inline bool stats_plain_is_cheaper(int32_t size) { return size <= 6; }

inline bool is_power_of_two(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// The row-major running sum of the normalised coordinates of `count` indices
// whose positions add up to index_sum. Valid when size is a power of two:
// each coordinate is then a multiple of 1/half below 1 in magnitude, so no
// partial sum of an in-limit image rounds, and the running sum is this
// exact value (never -0, as no term is).
inline double exact_coordinate_sum(int64_t index_sum, int32_t count, double half) {
  return (static_cast<double>(index_sum) - count * half) / half;
}

// Coordinates and deviations from the means: read from tables filled once
// per call, for sides up to kTableSide, or computed per pixel, for wider
// sides (kTableSide 0). Either way each value is the rule's own expression.
template <int32_t kTableSide>
struct Coordinates {
  double half;
  double coordinate[kTableSide], deviation[kTableSide], deviation_squared[kTableSide];

  Coordinates(int32_t size, double h) : half(h) {
    if (is_power_of_two(size)) {
      // half is a power of two: dividing by it and multiplying by its exact
      // reciprocal give the same bits.
      const double reciprocal = 1.0 / half;
      for (int32_t k = 0; k < size; ++k) coordinate[k] = (k - half) * reciprocal;
    } else {
      for (int32_t k = 0; k < size; ++k) coordinate[k] = normalised_coordinate(k, half);
    }
  }
  double at(int32_t k) const { return coordinate[k]; }
  void centre(int32_t size, double mean_x) {
    for (int32_t k = 0; k < size; ++k) {
      deviation[k] = coordinate[k] - mean_x;
      deviation_squared[k] = deviation[k] * deviation[k];
    }
  }
  double dx(int32_t x) const { return deviation[x]; }
  double dx_squared(int32_t x) const { return deviation_squared[x]; }
};

// Sides above kMaxTableSide up to kMaxCoordinateSide keep only the
// coordinates (32 KiB) and work out each deviation where they need it: a
// subtraction and a product per pixel, against two divisions per pixel
// without any table.
constexpr int32_t kMaxCoordinateSide = 4096;

template <int32_t kTableSide>
struct CoordinatesOnly {
  double half, mean_x = 0.0;
  double coordinate[kTableSide];

  CoordinatesOnly(int32_t size, double h) : half(h) {
    for (int32_t k = 0; k < size; ++k) coordinate[k] = normalised_coordinate(k, half);
  }
  double at(int32_t k) const { return coordinate[k]; }
  void centre(int32_t, double mean) { mean_x = mean; }
  double dx(int32_t x) const { return coordinate[x] - mean_x; }
  double dx_squared(int32_t x) const {
    const double d = dx(x);
    return d * d;
  }
};

template <>
struct Coordinates<0> {
  double half, mean_x = 0.0;

  Coordinates(int32_t, double h) : half(h) {}
  double at(int32_t k) const { return normalised_coordinate(k, half); }
  void centre(int32_t, double mean) { mean_x = mean; }
  double dx(int32_t x) const { return normalised_coordinate(x, half) - mean_x; }
  double dx_squared(int32_t x) const {
    const double d = dx(x);
    return d * d;
  }
};

// The first pass's integer sums for power-of-two sides: the number of
// nonzero pixels and the sums of their column and row indices.
struct PixelSums {
  int64_t count, column_sum, row_sum;
};

#if TAVROLA_FEATURES_X86 && !defined(TAVROLA_FEATURES_POPCNT_BUILD)
// Without POPCNT a popcount takes a dozen instructions, and the sums from
// masks take seven a row word. Here they come from the pixels instead, 16
// at a time: psadbw adds the column indices of the nonzero ones and their
// number, and each row's number is weighted by its index. For sides 16 to
// 64 that are powers of two (whole loads, indices within a byte).
TAVROLA_ALWAYS_INLINE PixelSums nonzero_sums(const uint8_t* image, int32_t size) {
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi8(1);
  const __m128i first = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i count = zero, columns = zero, rows = zero;
  for (int32_t y = 0; y < size; ++y) {
    const uint8_t* row = image + int64_t{y} * size;
    __m128i in_row = zero;
    for (int32_t x = 0; x < size; x += 16) {
      const __m128i zeros =
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)), zero);
      const __m128i index = _mm_add_epi8(first, _mm_set1_epi8(static_cast<char>(x)));
      columns = _mm_add_epi64(columns, _mm_sad_epu8(_mm_andnot_si128(zeros, index), zero));
      in_row = _mm_add_epi64(in_row, _mm_sad_epu8(_mm_andnot_si128(zeros, ones), zero));
    }
    count = _mm_add_epi64(count, in_row);
    rows = _mm_add_epi64(rows, _mm_mul_epu32(in_row, _mm_set1_epi32(y)));
  }
  const auto total = [](__m128i v) TAVROLA_INLINE_LAMBDA {
    return static_cast<int64_t>(_mm_cvtsi128_si64(v) +
                                _mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
  };
  return PixelSums{total(count), total(columns), total(rows)};
}
#endif

// The first pass's integer sums from the nonzero rows of a power-of-two
// side from 8 to 32, one word a row: kPerWord = 64 / size rows side by
// side in one word take one bit_position_sum, less `size` for each pixel
// per row of the word before its own; each row's popcount gives the count
// and the row sum. A popcount of a word's rows at once where each row took
// seven.
template <int32_t kPerWord>
TAVROLA_ALWAYS_INLINE PixelSums packed_row_sums(const uint64_t* rows) {
  constexpr int32_t kSize = 64 / kPerWord;
  int64_t count = 0, column_sum = 0, row_sum = 0;
  for (int32_t y = 0; y < kSize; y += kPerWord) {
    uint64_t packed = 0;
    int64_t rows_before = 0;  // the pixels of each row, times the rows before it in the word
    for (int32_t i = 0; i < kPerWord; ++i) {
      const uint64_t row = rows[y + i];
      const int32_t in_row = popcount(row);
      count += in_row;
      row_sum += int64_t{y + i} * in_row;
      rows_before += int64_t{i} * in_row;
      packed |= row << (i * kSize);
    }
    column_sum += bit_position_sum(packed) - kSize * rows_before;
  }
  return PixelSums{count, column_sum, row_sum};
}

// Both passes over masks of `words` words a row: nonzero_row(y) and
// ink_row(y) give row y's masks (a pointer to its words).
// `sums`, when given, holds the first pass's integer sums already.
template <typename Coords, typename NonzeroRow, typename InkRow>
TAVROLA_ALWAYS_INLINE void stats_from_rows(NonzeroRow nonzero_row, InkRow ink_row, int32_t size,
                                           int32_t words, Coords& coords, double* block,
                                           const PixelSums* sums = nullptr) {
  const double half = coords.half;
  int32_t count = 0;
  double sum_x = 0.0, sum_y = 0.0;
  if (sums != nullptr) {
    count = static_cast<int32_t>(sums->count);
    sum_x = exact_coordinate_sum(sums->column_sum, count, half);
    sum_y = exact_coordinate_sum(sums->row_sum, count, half);
  } else if (is_power_of_two(size)) {
    int64_t column_sum = 0, row_sum = 0;
    for (int32_t y = 0; y < size; ++y) {
      const uint64_t* bits = nonzero_row(y);
      int32_t in_row = 0;
      for (int32_t w = 0; w < words; ++w) {
        const int32_t c = popcount(bits[w]);
        in_row += c;
        column_sum += bit_position_sum(bits[w]) + int64_t{64} * w * c;
      }
      count += in_row;
      row_sum += int64_t{y} * in_row;
    }
    sum_x = exact_coordinate_sum(column_sum, count, half);
    sum_y = exact_coordinate_sum(row_sum, count, half);
  } else {
    for (int32_t y = 0; y < size; ++y) {
      const uint64_t* bits = nonzero_row(y);
      const double row_coordinate = coords.at(y);
      for (int32_t w = 0; w < words; ++w)
        for (uint64_t m = bits[w]; m != 0; m &= m - 1) {
          ++count;
          sum_x += coords.at(64 * w + lowest_bit(m));
          sum_y += row_coordinate;
        }
    }
  }
  const double mean_x = sum_x / count;
  const double mean_y = sum_y / count;

  // Per-column deviations once; the sums themselves stay in row-major order.
  coords.centre(size, mean_x);
  double var_x = 0.0, var_y = 0.0, cov_xy = 0.0;
  for (int32_t y = 0; y < size; ++y) {
    const uint64_t* bits = ink_row(y);
    const double dy = coords.at(y) - mean_y;
    const double dy_squared = dy * dy;
    for (int32_t w = 0; w < words; ++w)
      for (uint64_t m = bits[w]; m != 0; m &= m - 1) {
        const int32_t x = 64 * w + lowest_bit(m);
        var_x += coords.dx_squared(x);
        var_y += dy_squared;
        cov_xy += coords.dx(x) * dy;
      }
  }
  block[0] = mean_x;
  block[1] = mean_y;
  block[2] = var_x / count;
  block[3] = var_y / count;
  block[4] = cov_xy / count;
}

// The statistics of an image of side 1 to kSmallSide from its row masks.
TAVROLA_ALWAYS_INLINE void stats_from_small_rows(const uint8_t* image, const uint64_t* nonzero,
                                                 const uint64_t* ink, int32_t size,
                                                 double* block) {
  Coordinates<kSmallSide> coords(size, size / 2.0);
  const PixelSums* sums = nullptr;
#if TAVROLA_FEATURES_X86 && !defined(TAVROLA_FEATURES_POPCNT_BUILD)
  PixelSums from_pixels;
  if (size >= 16 && is_power_of_two(size)) {
    from_pixels = nonzero_sums(image, size);
    sums = &from_pixels;
  }
#else
  (void)image;
#endif
  PixelSums from_rows;
  if (sums == nullptr && (size == 8 || size == 16 || size == 32)) {
    from_rows = size == 32   ? packed_row_sums<2>(nonzero)
                : size == 16 ? packed_row_sums<4>(nonzero)
                             : packed_row_sums<8>(nonzero);
    sums = &from_rows;
  }
  stats_from_rows([nonzero](int32_t y) { return nonzero + y; },
                  [ink](int32_t y) { return ink + y; }, size, 1, coords, block, sums);
}

// Any wider image: each pass masks the rows again, one at a time.
template <typename Coords>
TAVROLA_ALWAYS_INLINE void stats_from_image(const uint8_t* image, int32_t size, double* block) {
  Coords coords(size, size / 2.0);
  uint64_t bits[kMaxLineWords];
  const auto nonzero_row = [image, size, &bits](int32_t y) {
    row_bits<Pick::nonzero>(image + int64_t{size} * y, size, bits);
    return static_cast<const uint64_t*>(bits);
  };
  const auto ink_row = [image, size, &bits](int32_t y) {
    row_bits<Pick::ink>(image + int64_t{size} * y, size, bits);
    return static_cast<const uint64_t*>(bits);
  };
  stats_from_rows(nonzero_row, ink_row, size, (size + 63) / 64, coords, block);
}

TAVROLA_ALWAYS_INLINE void stats_fast_path(const uint8_t* image, int32_t size, double* features,
                                           int32_t offset) {
  double* block = features + offset;
  if (size <= 0 || size > kMaxLine || stats_plain_is_cheaper(size)) {
    plain::compute_stats_CPU(image, size, features, offset);
  } else if (size <= kSmallSide) {
    uint64_t nonzero[kSmallSide], ink[kSmallSide];
    small_rows<Pick::nonzero, Pick::ink>(image, size, {nonzero, ink});
    stats_from_small_rows(image, nonzero, ink, size, block);
  } else if (size <= kMaxTableSide) {
    stats_from_image<Coordinates<kMaxTableSide>>(image, size, block);
  } else if (size <= kMaxCoordinateSide) {
    stats_from_image<CoordinatesOnly<kMaxCoordinateSide>>(image, size, block);
  } else {
    stats_from_image<Coordinates<0>>(image, size, block);
  }
}

}  // namespace
}  // namespace tavrola::features

#endif  // TAVROLA_FEATURES_STATISTICS_FAST_PATH_H
