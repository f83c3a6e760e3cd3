// The feature vector with AVX-512, for component images of side 7 to 64:
// each row is one masked 64-byte load, masked into its ink and nonzero
// words by two compares; the statistics' first-pass sums, the columns of
// the vertical scan lines and the grid's cell counts come from those words
// eight lanes at a time (vpopcntq, vpmovq2m), and the run centres and the
// grid's shares are divided eight to a vector. The second pass of the
// statistics, whose running sums the rule fixes in row-major order, is the
// shared fast path's own (statistics_fast_path.h), here with BMI1's blsr
// stepping from one ink pixel to the next. Every other image, and a call
// without the statistics and the grid, takes the build below it. cpu.cpp
// checks the features named in TAVROLA_FEATURES_AVX512 before choosing it.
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

// Scan lines 1 to `lines` of one direction, four at a time: each line's
// mask (its row word, or its column gathered from the row words, once per
// distinct position) and runs, then the centres of the four first and four
// last runs from one division of eight lanes, each lane the rule's own
// sequence: the middle converted, divided by size - 1, doubled, less 1.
template <bool kColumns>
TAVROLA_FEATURES_AVX512 inline void lines_from_rows(const uint64_t* ink, int32_t size,
                                                    double* block, int32_t lines) {
  double* codes = block;
  double* firsts = codes + lines;
  double* lasts = firsts + lines;
  const double spacing = size / (lines + 1.0);
  const __m512d divisor = _mm512_set1_pd(static_cast<double>(size - 1));
  const __m512d two = _mm512_set1_pd(2.0), one = _mm512_set1_pd(1.0);
  const __m512d no_first = _mm512_set1_pd(kNoFirstRun), no_last = _mm512_set1_pd(kNoLastRun);
  int32_t previous = -1;
  uint64_t mask = 0;
  for (int32_t k = 0; k < lines; k += 4) {
    const int32_t n = std::min(4, lines - k);
    alignas(32) int32_t middles[8] = {};  // the first runs' in lanes 0-3, the last runs' in 4-7
    uint32_t inked = 0;
    for (int32_t j = 0; j < n; ++j) {
      const int32_t p = static_cast<int32_t>(static_cast<double>(int64_t{k} + j + 1) * spacing);
      if (!kColumns) {
        mask = ink[p];
      } else if (p != previous) {
        mask = ink_column(ink, size, p);
        previous = p;
      }
      const LineRuns r = word_runs(mask);
      codes[k + j] = run_count_code_of(r.runs);
      middles[j] = (r.first_begin + r.first_end) / 2;
      middles[4 + j] = (r.last_begin + r.last_end) / 2;
      if (r.runs > 0) inked |= 1u << j;
    }
    const __m512d centres = _mm512_sub_pd(
        _mm512_mul_pd(_mm512_div_pd(_mm512_cvtepi32_pd(_mm256_load_si256(
                                        reinterpret_cast<const __m256i*>(middles))),
                                    divisor),
                      two),
        one);
    // Centres rise along a line, so the first run holds the smallest; the
    // comparison still decides, as the plain walk's does.
    const __mmask8 first_wins =
        static_cast<__mmask8>(_mm512_cmp_pd_mask(centres, no_first, _CMP_LT_OQ) & inked);
    const __mmask8 stored = static_cast<__mmask8>((1u << n) - 1);
    _mm512_mask_storeu_pd(firsts + k, stored, _mm512_mask_blend_pd(first_wins, no_first, centres));
    const __m512d last_centres =
        _mm512_permutexvar_pd(_mm512_set_epi64(7, 6, 5, 4, 7, 6, 5, 4), centres);
    _mm512_mask_storeu_pd(lasts + k, stored,
                          _mm512_mask_blend_pd(static_cast<__mmask8>(inked), no_last, last_centres));
  }
}

// Ink counts of the cells of row band a and column bands b to b + 7 (0 in
// the lanes past the filled bands): each row of the band, masked by each
// column band, popcounted, eight lanes at a time.
TAVROLA_FEATURES_AVX512 inline __m512i band_counts(const uint64_t* ink, const GridBands& bands,
                                                   int32_t a, const uint64_t* band_mask) {
  const __m512i masks = _mm512_load_si512(band_mask);
  __m512i counts = _mm512_setzero_si512();
  for (int32_t y = bands.start(a); y < bands.end(a); ++y)
    counts = _mm512_add_epi64(
        counts, _mm512_popcnt_epi64(
                    _mm512_and_si512(_mm512_set1_epi64(static_cast<int64_t>(ink[y])), masks)));
  return counts;
}

// The shares of eight cells from their counts, each lane in the rule's
// scalar order: division by the total, subtraction of 0.5, multiplication.
TAVROLA_FEATURES_AVX512 inline __m512d shares(__m512i counts, __m512d total, double grid_scale) {
  return _mm512_mul_pd(
      _mm512_sub_pd(_mm512_div_pd(_mm512_cvtepi64_pd(counts), total), _mm512_set1_pd(0.5)),
      _mm512_set1_pd(grid_scale));
}

// The rule's 32-bit total of ink, through a float, as a divisor.
inline double total_divisor(int64_t total) {
  return static_cast<double>(static_cast<float>(static_cast<int32_t>(total)));
}

// The grid from the ink rows: the counts of each row band's cells eight
// column bands at a time, then their shares, eight cells to a vector. Up to
// eight bands a side, each row band's counts stay in a register until the
// total is known; more go through the feature vector.
TAVROLA_FEATURES_AVX512 inline void grid_from_small_rows(const uint64_t* ink, int32_t size,
                                                         double* block, int32_t grid_size,
                                                         double grid_scale) {
  const GridBands bands = grid_bands(size, grid_size);
  // With more bands than pixels, the bands from `remainder` on are empty.
  const int32_t filled = bands.base > 0 ? grid_size : bands.remainder;
  alignas(64) uint64_t band_mask[kSmallSide + 8];
  for (int32_t b = 0; b < filled; ++b) {
    const int32_t width = bands.end(b) - bands.start(b);
    band_mask[b] = (width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1) << bands.start(b);
  }
  _mm512_storeu_si512(band_mask + filled, _mm512_setzero_si512());
  if (grid_size <= 8) {
    __m512i counts[8], all = _mm512_setzero_si512();
    for (int32_t a = 0; a < filled; ++a) {
      counts[a] = band_counts(ink, bands, a, band_mask);
      all = _mm512_add_epi64(all, counts[a]);
    }
    const __m512d total = _mm512_set1_pd(total_divisor(_mm512_reduce_add_epi64(all)));
    const __mmask8 row = static_cast<__mmask8>((1u << grid_size) - 1);
    for (int32_t a = 0; a < grid_size; ++a)
      _mm512_mask_storeu_pd(block + a * grid_size, row,
                            shares(a < filled ? counts[a] : _mm512_setzero_si512(), total,
                                   grid_scale));
    return;
  }
  const int64_t cells = int64_t{grid_size} * grid_size;
  if (filled < grid_size)
    for (int64_t k = 0; k < cells; ++k) block[k] = 0.0;
  __m512i all = _mm512_setzero_si512();
  for (int32_t a = 0; a < filled; ++a) {
    double* row_cells = block + int64_t{a} * grid_size;
    for (int32_t b = 0; b < filled; b += 8) {
      const __m512i counts = band_counts(ink, bands, a, band_mask + b);
      all = _mm512_add_epi64(all, counts);
      const __mmask8 stored =
          static_cast<__mmask8>(filled - b >= 8 ? 0xFF : (1u << (filled - b)) - 1);
      _mm512_mask_storeu_pd(row_cells + b, stored, _mm512_cvtepi64_pd(counts));
    }
  }
  const __m512d total = _mm512_set1_pd(total_divisor(_mm512_reduce_add_epi64(all)));
  for (int64_t k = 0; k < cells; k += 8) {
    const __mmask8 lanes = static_cast<__mmask8>(cells - k >= 8 ? 0xFF : (1u << (cells - k)) - 1);
    const __m512d n = _mm512_maskz_loadu_pd(lanes, block + k);
    _mm512_mask_storeu_pd(
        block + k, lanes,
        _mm512_mul_pd(_mm512_sub_pd(_mm512_div_pd(n, total), _mm512_set1_pd(0.5)),
                      _mm512_set1_pd(grid_scale)));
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
  if (horizontal_lines > 0) lines_from_rows<false>(m.ink, size, block, horizontal_lines);
  if (vertical_lines > 0)
    lines_from_rows<true>(m.ink, size, block + 3 * int64_t{horizontal_lines}, vertical_lines);
  block += 3 * (int64_t{horizontal_lines} + vertical_lines);
  if (grid_size > 0) grid_from_small_rows(m.ink, size, block, grid_size, grid_scale);
}

}  // namespace tavrola::features::TAVROLA_AVX512_NS
#endif
