// The feature vector with AVX-512, for component images of side 7 to 64:
// each row is one masked 64-byte load, masked into its ink and nonzero
// words by two compares; the statistics' first-pass sums, the columns of
// the vertical scan lines and the grid's cell counts come from those words
// eight lanes at a time (vpopcntq, vpmovq2m), and the grid's shares are
// divided eight to a vector. The second pass of the statistics, whose
// running sums the rule fixes in row-major order, is the shared fast path's
// own (statistics_fast_path.h). Every other image, and a call without the
// statistics and the grid, takes the build below it. cpu.cpp checks the
// subsets named in kTarget and the processor's ZMM state before choosing it.
//
// popcount() of pixel_masks.h is the instruction here: POPCNT is among the
// features checked.
#define TAVROLA_FEATURES_POPCNT_BUILD 1
#include "avx512_build.h"
#include "feature_vector_fast_path.h"

#if TAVROLA_FEATURES_X86 || defined(TAVROLA_SIMDE)
namespace tavrola::features::TAVROLA_AVX512_NS {
namespace {

#define TAVROLA_FEATURES_AVX512 \
  TAVROLA_TARGET_AVX512("avx512f,avx512bw,avx512dq,avx512vpopcntdq,popcnt,bmi")

// Rows past the image's last read as empty, up to a whole vector of words.
constexpr int32_t kRowWords = kSmallSide + 8;

struct SmallImage {
  alignas(64) uint64_t ink[kRowWords];
  alignas(64) uint64_t nonzero[kRowWords];
  PixelSums sums;  // of the nonzero pixels
};

// Masks every row and adds up the first pass's integer sums: the count and
// the row indices from each row's popcount, the column indices from byte
// counters of the nonzero pixels per column (at most 64 a column).
TAVROLA_FEATURES_AVX512 inline void mask_rows(const uint8_t* image, int32_t size, SmallImage& m) {
  const __mmask64 row = size == 64 ? ~__mmask64{0} : (__mmask64{1} << size) - 1;
  const __m512i ink_edge = _mm512_set1_epi8(static_cast<char>(128)), one = _mm512_set1_epi8(1);
  __m512i per_column = _mm512_setzero_si512();
  int64_t count = 0, row_sum = 0;
  for (int32_t y = 0; y < size; ++y) {
    const __m512i pixels = _mm512_maskz_loadu_epi8(row, image + int64_t{y} * size);
    const __mmask64 nonzero = _mm512_test_epi8_mask(pixels, pixels);
    m.ink[y] = static_cast<uint64_t>(_mm512_cmpgt_epu8_mask(pixels, ink_edge));
    m.nonzero[y] = static_cast<uint64_t>(nonzero);
    per_column = _mm512_mask_add_epi8(per_column, nonzero, per_column, one);
    const int32_t in_row = popcount(static_cast<uint64_t>(nonzero));
    count += in_row;
    row_sum += int64_t{y} * in_row;
  }
  // The column gather reads the ink rows eight at a time.
  _mm512_storeu_si512(m.ink + size, _mm512_setzero_si512());
  // Column x's count times x: byte pairs into words (at most 2 * 64 * 63),
  // word pairs into doublewords, then the lanes.
  const __m512i index = _mm512_set_epi8(
      63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
      40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
      17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m512i pairs = _mm512_maddubs_epi16(per_column, index);
  const __m512i weighted = _mm512_add_epi32(_mm512_srli_epi32(pairs, 16),
                                            _mm512_and_si512(pairs, _mm512_set1_epi32(0xFFFF)));
  m.sums = PixelSums{count, _mm512_reduce_add_epi32(weighted), row_sum};
}

// Ink mask of column `position` from the row words: each row's bit moved to
// its lane's top, eight rows to a vpmovq2m.
TAVROLA_FEATURES_AVX512 inline uint64_t ink_column(const uint64_t* rows, int32_t size,
                                                   int32_t position) {
  const __m512i shift = _mm512_set1_epi64(63 - position);
  uint64_t column = 0;
  for (int32_t y = 0; y < size; y += 8) {
    const __m512i eight = _mm512_load_si512(rows + y);
    column |= uint64_t{static_cast<uint8_t>(_mm512_movepi64_mask(_mm512_sllv_epi64(eight, shift)))}
              << y;
  }
  return column;
}

// Vertical scan lines: the column of each line is gathered once, by its
// position, then the lines take the shared fast path's values.
TAVROLA_FEATURES_AVX512 inline void vertical_lines_from_rows(const uint64_t* ink, int32_t size,
                                                             double* block, int32_t lines) {
  uint64_t columns[kSmallSide];
  const double spacing = size / (lines + 1.0);
  int32_t previous = -1;
  for (int64_t i = 1; i <= lines; ++i) {
    const int32_t p = static_cast<int32_t>(static_cast<double>(i) * spacing);
    if (p != previous) columns[p] = ink_column(ink, size, p);
    previous = p;
  }
  crossings_from_lines<false>([&columns](int32_t position, uint64_t* words)
                                  TAVROLA_INLINE_LAMBDA { words[0] = columns[position]; },
                              size, block, 0, lines);
}

// The grid from the ink rows: for each row band, the counts of eight column
// bands at once, a masked popcount of each row in the band per lane; then
// the shares, eight cells to a vector.
TAVROLA_FEATURES_AVX512 inline void grid_from_small_rows(const uint64_t* ink, int32_t size,
                                                         double* block, int32_t grid_size,
                                                         double grid_scale) {
  const GridBands bands = grid_bands(size, grid_size);
  // With more bands than pixels, the bands from `remainder` on are empty.
  const int32_t filled = bands.base > 0 ? grid_size : bands.remainder;
  const int64_t cells = int64_t{grid_size} * grid_size;
  if (filled < grid_size)
    for (int64_t k = 0; k < cells; ++k) block[k] = 0.0;
  alignas(64) uint64_t band_mask[kSmallSide + 8];
  for (int32_t b = 0; b < filled; ++b) {
    const int32_t width = bands.end(b) - bands.start(b);
    band_mask[b] = (width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1) << bands.start(b);
  }
  _mm512_storeu_si512(band_mask + filled, _mm512_setzero_si512());
  int64_t total = 0;
  for (int32_t a = 0; a < filled; ++a) {
    double* row_cells = block + int64_t{a} * grid_size;
    for (int32_t b = 0; b < filled; b += 8) {
      const __m512i masks = _mm512_load_si512(band_mask + b);
      __m512i counts = _mm512_setzero_si512();
      for (int32_t y = bands.start(a); y < bands.end(a); ++y)
        counts = _mm512_add_epi64(
            counts, _mm512_popcnt_epi64(_mm512_and_si512(_mm512_set1_epi64(
                                                             static_cast<int64_t>(ink[y])),
                                                         masks)));
      total += _mm512_reduce_add_epi64(counts);
      const __mmask8 stored = static_cast<__mmask8>(filled - b >= 8 ? 0xFF : (1u << (filled - b)) - 1);
      _mm512_mask_storeu_pd(row_cells + b, stored, _mm512_cvtepi64_pd(counts));
    }
  }
  // The rule's 32-bit total, through a float, then each share in the
  // scalar order: division, subtraction, multiplication.
  const double total_float = static_cast<double>(static_cast<float>(static_cast<int32_t>(total)));
  const __m512d divisor = _mm512_set1_pd(total_float), half = _mm512_set1_pd(0.5);
  const __m512d scale = _mm512_set1_pd(grid_scale);
  for (int64_t k = 0; k < cells; k += 8) {
    const __mmask8 lanes = static_cast<__mmask8>(cells - k >= 8 ? 0xFF : (1u << (cells - k)) - 1);
    const __m512d n = _mm512_maskz_loadu_pd(lanes, block + k);
    _mm512_mask_storeu_pd(
        block + k, lanes,
        _mm512_mul_pd(_mm512_sub_pd(_mm512_div_pd(n, divisor), half), scale));
  }
}

// Image sides this kernel takes; the others go to the build below it.
inline bool kernel_takes(int32_t size, int32_t use_stats, int32_t grid_size) {
  return !vector_plain_is_cheaper(size) && size <= kSmallSide && (use_stats || grid_size > 0);
}

}  // namespace

TAVROLA_FEATURES_AVX512 void get_cc_features(const uint8_t* image, int32_t size,
                                             int32_t skip_first_slot, int32_t use_stats,
                                             int32_t horizontal_lines, int32_t vertical_lines,
                                             int32_t grid_size, double grid_scale,
                                             double* features) {
  if (!kernel_takes(size, use_stats, grid_size)) {
#if defined(TAVROLA_SIMDE) || !TAVROLA_FEATURES_X86
    portable::get_cc_features(image, size, skip_first_slot, use_stats, horizontal_lines,
                              vertical_lines, grid_size, grid_scale, features);
#else
    popcnt::get_cc_features(image, size, skip_first_slot, use_stats, horizontal_lines,
                            vertical_lines, grid_size, grid_scale, features);
#endif
    return;
  }
  double* block = features + (skip_first_slot ? 1 : 0);
  SmallImage m;
  mask_rows(image, size, m);
  if (use_stats) {
    Coordinates<kSmallSide> coords(size, size / 2.0);
    // The integer sums give the rule's first pass exactly for power-of-two
    // sides only (statistics_fast_path.h); others add per pixel.
    stats_from_rows([&m](int32_t y) { return m.nonzero + y; }, [&m](int32_t y) { return m.ink + y; },
                    size, 1, coords, block, is_power_of_two(size) ? &m.sums : nullptr);
    block += 5;
  }
  if (horizontal_lines > 0) crossings_from_small_rows(m.ink, size, block, 0, horizontal_lines, 1);
  if (vertical_lines > 0)
    vertical_lines_from_rows(m.ink, size, block + 3 * int64_t{horizontal_lines}, vertical_lines);
  block += 3 * (int64_t{horizontal_lines} + vertical_lines);
  if (grid_size > 0) grid_from_small_rows(m.ink, size, block, grid_size, grid_scale);
}

}  // namespace tavrola::features::TAVROLA_AVX512_NS
#endif
