// tavrola_features: feature extraction for one connected component at a time.
//
// Every routine computes straight into the caller's buffers. The floating
// point steps below (operand order, 32- against 64-bit types, truncation) are
// the routines' contract, so expressions are written one operation at a time
// in the order the results depend on; the build never fuses or reassociates
// them (-ffp-contract=off, no fast-math).
#include "tavrola_features.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#define TAVROLA_X86 1
// Kernels built a second time with the POPCNT instruction, taken when the
// processor has it (checked on each call; nothing is cached).
#define TAVROLA_POPCNT_TARGET __attribute__((target("popcnt")))
#else
#define TAVROLA_X86 0
#endif

// Kernel bodies are forced inline into each instruction-set variant, so that
// the builtins inside them compile for that variant.
#define TAVROLA_INLINE inline __attribute__((always_inline))

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// The float nearest 2*pi lies slightly above it; angles step by this value
// but are tested against the double 2*pi.
constexpr float kTwoPiFloat = 6.2831855f;

inline bool is_ink(uint8_t value) { return value > 128; }

// Position of index k mapped so that 0 goes to -1 and `size` to +1; `half`
// is size / 2.0, so odd sizes get a fractional centre.
inline double normalised_coordinate(int32_t k, double half) { return (k - half) / half; }

// Midpoint of the run [first, last] mapped from [0, size - 1] onto [-1, 1].
inline double run_centre(int32_t first, int32_t last, int32_t size) {
  const int32_t middle = (first + last) / 2;
  return static_cast<double>(middle) / (size - 1) * 2.0 - 1.0;
}

// Number of runs on a scan line, capped at 10, mapped onto [-3, 3].
inline double run_count_code(int32_t runs) {
  const int32_t capped = runs > 10 ? 10 : runs;
  return capped / 10.0 * 6.0 - 3.0;
}

constexpr double kNoFirstRun = 1.1;
constexpr double kNoLastRun = -1.1;

// Row or column band k of an occupancy grid: `base` pixels wide, one wider
// for the first `remainder` bands.
struct GridBands {
  int32_t base;
  int32_t remainder;
  int32_t start(int32_t k) const { return k * base + std::min(k, remainder); }
  int32_t end(int32_t k) const { return start(k) + base + (k < remainder ? 1 : 0); }
};

inline GridBands grid_bands(int32_t size, int32_t grid_size) {
  // The base width is a float quotient, truncated; for every image side the
  // callers can pass it equals size / grid_size.
  const float quotient = static_cast<float>(size) / static_cast<float>(grid_size);
  return GridBands{static_cast<int32_t>(quotient), size % grid_size};
}

// Replaces the ink counts of a grid block by their centred, scaled shares.
inline void grid_counts_to_shares(double* block, int64_t cells, int32_t total, double grid_scale) {
  const double total_float = static_cast<double>(static_cast<float>(total));
  for (int64_t k = 0; k < cells; ++k) block[k] = (block[k] / total_float - 0.5) * grid_scale;
}

// Settings of one shape-context call that every pixel's binning uses.
struct ContextBinning {
  int32_t distance_bins;
  int32_t angle_bins;
  int32_t distance_mode;
  float angle_offset;   // -pi / angle_bins: subtracting it adds half a sector
  float log_threshold;  // 2^-(distance_bins - 1): below it, the innermost ring
};

inline bool binning_is_usable(int32_t distance_bins, int32_t angle_bins, int32_t distance_mode) {
  // Beyond 150 logarithmic rings the threshold rounds to 0 in float and the
  // point's own pixel would land in no ring.
  return distance_bins >= 1 && angle_bins >= 1 && !(distance_mode == 0 && distance_bins > 150);
}

inline ContextBinning make_binning(int32_t distance_bins, int32_t angle_bins,
                                   int32_t distance_mode) {
  ContextBinning b;
  b.distance_bins = distance_bins;
  b.angle_bins = angle_bins;
  b.distance_mode = distance_mode;
  b.angle_offset = static_cast<float>(-kPi / static_cast<double>(angle_bins));
  b.log_threshold = static_cast<float>(1.0 / std::pow(2.0, distance_bins - 1));
  return b;
}

inline int32_t distance_bin(int64_t squared_distance, int64_t radius, const ContextBinning& b) {
  const float distance =
      static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(squared_distance))));
  const float q = distance / static_cast<float>(radius);
  const double last_bin = static_cast<double>(b.distance_bins - 1);
  if (b.distance_mode == 0) {
    // A NaN q (radius 0) fails the test and fmin sends it to the last ring.
    if (q < b.log_threshold) return 0;
    return static_cast<int32_t>(
        std::fmin(std::log2(static_cast<double>(q)) + b.distance_bins, last_bin));
  }
  if (b.distance_mode == 1) {
    const float scaled = static_cast<float>(b.distance_bins) * q;
    return static_cast<int32_t>(std::fmin(static_cast<double>(scaled), last_bin));
  }
  return 0;
}

inline int32_t angle_bin(int64_t column_offset, int64_t row_offset, const ContextBinning& b) {
  const float phi =
      static_cast<float>(std::atan2(static_cast<double>(static_cast<float>(row_offset)),
                                    static_cast<double>(static_cast<float>(column_offset))));
  float theta = phi - b.angle_offset;
  // Stepping is in float by the float 2*pi, but the upper test is against
  // the double 2*pi, so a theta equal to the float 2*pi wraps to 0.
  while (theta < 0.0f) theta = theta + kTwoPiFloat;
  while (static_cast<double>(theta) >= kTwoPi) theta = theta - kTwoPiFloat;
  const double turns = static_cast<double>(theta) / kTwoPi;
  return static_cast<int32_t>(turns * static_cast<double>(b.angle_bins));
}

// Cell (distance bin major) within a point's block of the pixel at the given
// offset from the point; the caller has checked that it lies in the disc.
inline int32_t context_cell(int64_t column_offset, int64_t row_offset, int64_t squared_distance,
                            int64_t radius, const ContextBinning& b) {
  const int32_t d = distance_bin(squared_distance, radius, b);
  const int32_t a = angle_bin(column_offset, row_offset, b);
  return d * b.angle_bins + a;
}

// The part of a point's window that lies inside the image, formed in 64 bits
// so that no coordinate of any point can overflow.
struct Window {
  int64_t first_column, last_column, first_row, last_row;
  bool empty() const { return first_column > last_column || first_row > last_row; }
};

inline Window clipped_window(const shape_context_point& p, int32_t width, int32_t height) {
  const int64_t x = p.x, y = p.y, r = p.radius;
  Window w;
  w.first_column = std::max<int64_t>(x - r, 0);
  w.last_column = std::min<int64_t>(x + r, static_cast<int64_t>(width) - 1);
  w.first_row = std::max<int64_t>(y - r, 0);
  w.last_row = std::min<int64_t>(y + r, static_cast<int64_t>(height) - 1);
  return w;
}

// Divides each cell of a point's block by the number of pixels it counted.
inline void divide_block(float* block, int64_t cells, int32_t counted) {
  const float divisor = static_cast<float>(counted);
  for (int64_t c = 0; c < cells; ++c) block[c] = block[c] / divisor;
}

// Writes `text` literally, except that each "%%" comes out as one "%": the
// texts come from the caller and are never used as printf formats.
inline void write_literal(const char* text) {
  const char* run = text;
  const char* p = text;
  while (*p != '\0') {
    if (p[0] == '%' && p[1] == '%') {
      std::fwrite(run, 1, static_cast<size_t>(p + 1 - run), stdout);
      p += 2;
      run = p;
    } else {
      ++p;
    }
  }
  if (p != run) std::fwrite(run, 1, static_cast<size_t>(p - run), stdout);
}

namespace plain {

void print_normalized_cc(const uint8_t* image, int32_t size, const char* background_format,
                         const char* ink_format) {
  std::fputc('\n', stdout);
  for (int32_t y = 0; y < size; ++y) {
    for (int32_t x = 0; x < size; ++x)
      write_literal(is_ink(image[x + size * y]) ? ink_format : background_format);
    std::fputc('\n', stdout);
  }
}

void compute_stats_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset) {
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

void compute_crossings_CPU_direction(const uint8_t* image, int32_t size, double* features,
                                     int32_t offset, int32_t lines, int32_t horizontal) {
  if (lines <= 0) return;
  const double spacing = size / (lines + 1.0);
  double* codes = features + offset;
  double* firsts = codes + lines;
  double* lasts = firsts + lines;
  for (int64_t i = 1; i <= lines; ++i) {
    const int32_t position = static_cast<int32_t>(static_cast<double>(i) * spacing);
    // Pixel j of the line: along row `position`, or down column `position`.
    const uint8_t* start =
        horizontal ? image + static_cast<int64_t>(size) * position : image + position;
    const int64_t stride = horizontal ? 1 : size;
    int32_t runs = 0;
    double first = kNoFirstRun, last = kNoLastRun;
    int32_t j = 0;
    while (j < size) {
      if (!is_ink(start[j * stride])) {
        ++j;
        continue;
      }
      const int32_t run_first = j;
      while (j < size && is_ink(start[j * stride])) ++j;
      const double centre = run_centre(run_first, j - 1, size);
      ++runs;
      if (centre < first) first = centre;
      last = centre;
    }
    codes[i - 1] = run_count_code(runs);
    firsts[i - 1] = first;
    lasts[i - 1] = last;
  }
}

void compute_crossings_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset,
                           int32_t horizontal_lines, int32_t vertical_lines) {
  if (horizontal_lines > 0)
    compute_crossings_CPU_direction(image, size, features, offset, horizontal_lines, 1);
  if (vertical_lines > 0)
    compute_crossings_CPU_direction(image, size, features + 3 * int64_t{horizontal_lines}, offset,
                                    vertical_lines, 0);
}

void compute_2d_histogram_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset,
                              int32_t grid_size, double grid_scale) {
  if (grid_size <= 0) return;
  const GridBands bands = grid_bands(size, grid_size);
  double* block = features + offset;
  int32_t total = 0;
  for (int32_t a = 0; a < grid_size; ++a)
    for (int32_t b = 0; b < grid_size; ++b) {
      int32_t ink = 0;
      for (int32_t y = bands.start(a); y < bands.end(a); ++y)
        for (int32_t x = bands.start(b); x < bands.end(b); ++x)
          if (is_ink(image[x + size * y])) ++ink;
      block[int64_t{a} * grid_size + b] = ink;
      total += ink;
    }
  grid_counts_to_shares(block, int64_t{grid_size} * grid_size, total, grid_scale);
}

// The two reference loops below that no export falls back on are kept for
// the comparison tests and benchmarks that compile this file in.
[[maybe_unused]] void get_cc_features(const uint8_t* image, int32_t size, int32_t skip_first_slot,
                                      int32_t use_stats, int32_t horizontal_lines,
                                      int32_t vertical_lines, int32_t grid_size, double grid_scale,
                                      double* features) {
  double* block = features + (skip_first_slot ? 1 : 0);
  if (use_stats) {
    compute_stats_CPU(image, size, block, 0);
    block += 5;
  }
  if (horizontal_lines > 0 || vertical_lines > 0) {
    compute_crossings_CPU(image, size, block, 0, horizontal_lines, vertical_lines);
    block += 3 * (int64_t{horizontal_lines} + vertical_lines);
  }
  if (grid_size > 0) compute_2d_histogram_CPU(image, size, block, 0, grid_size, grid_scale);
}

[[maybe_unused]] void compute_shape_contexts_CPU(const uint8_t* image, int32_t width,
                                                 int32_t height, int32_t distance_bins,
                                                 int32_t angle_bins, int32_t distance_mode,
                                                 const shape_context_point* points,
                                                 int32_t point_count, float* histograms) {
  if (!binning_is_usable(distance_bins, angle_bins, distance_mode)) return;
  const ContextBinning binning = make_binning(distance_bins, angle_bins, distance_mode);
  const int64_t cells = int64_t{distance_bins} * angle_bins;
  for (int32_t i = 0; i < point_count; ++i) {
    const shape_context_point p = points[i];
    const int64_t radius = p.radius;
    const int64_t radius_squared = radius * radius;
    float* block = histograms + i * cells;
    int32_t counted = 0;
    const Window w = clipped_window(p, width, height);
    for (int64_t u = w.first_column; u <= w.last_column; ++u)
      for (int64_t v = w.first_row; v <= w.last_row; ++v) {
        if (image[u + width * v] != 0) continue;
        const int64_t du = u - p.x, dv = v - p.y;
        const int64_t s = du * du + dv * dv;
        if (s > radius_squared) continue;
        block[context_cell(du, dv, s, radius, binning)] += 1.0f;
        ++counted;
      }
    if (counted > 0) divide_block(block, cells, counted);
  }
}

}  // namespace plain

namespace fast {

// ---------------------------------------------------------------------------
// Pixel bit masks: bit j of words[j / 64] tells whether pixel j of a row or
// line passes a test; the unused high bits of the last word are clear. The
// vector loads stay within the pixels given.

constexpr int32_t kMaxLine = 65536;  // longer than any in-limit image side
constexpr int32_t kMaxLineWords = kMaxLine / 64;

enum class Pick { ink, nonzero, zero };

template <Pick P>
TAVROLA_INLINE bool picks(uint8_t v) {
  if (P == Pick::ink) return is_ink(v);
  if (P == Pick::nonzero) return v != 0;
  return v == 0;
}

#if TAVROLA_X86
template <Pick P>
TAVROLA_INLINE uint32_t pick16(const uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i zero = _mm_setzero_si128();
  if (P == Pick::ink) {
    // v > 128 unsigned is (v ^ 0x80) > 0 signed.
    const __m128i flipped = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(flipped, zero)));
  }
  const uint32_t zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
  return P == Pick::zero ? zeros : zeros ^ 0xFFFFu;
}
#endif

// Mask of `count` pixels (1 to 64) from p.
template <Pick P>
TAVROLA_INLINE uint64_t pick_word(const uint8_t* p, int32_t count) {
  uint64_t word = 0;
  int32_t j = 0;
#if TAVROLA_X86
  for (; j + 16 <= count; j += 16) word |= uint64_t{pick16<P>(p + j)} << j;
#endif
  for (; j < count; ++j) word |= uint64_t{picks<P>(p[j])} << j;
  return word;
}

template <Pick P>
TAVROLA_INLINE void pick_bits(const uint8_t* p, int32_t count, uint64_t* words) {
  for (int32_t w = 0; 64 * w < count; ++w)
    words[w] = pick_word<P>(p + 64 * w, std::min(64, count - 64 * w));
}

TAVROLA_INLINE int32_t popcount(uint64_t w) { return __builtin_popcountll(w); }
TAVROLA_INLINE int32_t lowest_bit(uint64_t w) { return __builtin_ctzll(w); }
TAVROLA_INLINE int32_t highest_bit(uint64_t w) { return 63 - __builtin_clzll(w); }

// Set bits at positions begin .. end-1 of a row's words.
TAVROLA_INLINE int32_t count_bits(const uint64_t* words, int32_t begin, int32_t end) {
  if (begin >= end) return 0;
  const int32_t first = begin >> 6, last = (end - 1) >> 6;
  const uint64_t head = ~uint64_t{0} << (begin & 63);
  const uint64_t tail = ~uint64_t{0} >> (63 - ((end - 1) & 63));
  if (first == last) return popcount(words[first] & head & tail);
  int32_t n = popcount(words[first] & head);
  for (int32_t w = first + 1; w < last; ++w) n += popcount(words[w]);
  return n + popcount(words[last] & tail);
}

// Sum of the positions of the set bits of w: bit b of each position,
// weighted 2^b, counted over the word at once.
TAVROLA_INLINE int64_t bit_position_sum(uint64_t w) {
  return popcount(w & 0xAAAAAAAAAAAAAAAAull) + 2 * popcount(w & 0xCCCCCCCCCCCCCCCCull) +
         4 * popcount(w & 0xF0F0F0F0F0F0F0F0ull) + 8 * popcount(w & 0xFF00FF00FF00FF00ull) +
         16 * popcount(w & 0xFFFF0000FFFF0000ull) + 32 * popcount(w & 0xFFFFFFFF00000000ull);
}

// ---------------------------------------------------------------------------
// Statistics block.

constexpr int32_t kMaxTableSide = 512;  // per-index tables of doubles, 4 KiB each

inline bool is_power_of_two(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// The row-major running sum of the normalised coordinates of `count` indices
// whose positions add up to index_sum. Valid when size is a power of two:
// each coordinate is then a multiple of 1/half below 1 in magnitude, so no
// partial sum of an in-limit image rounds, and the running sum is this
// exact value (never -0, as no term is).
inline double exact_coordinate_sum(int64_t index_sum, int32_t count, double half) {
  return (static_cast<double>(index_sum) - count * half) / half;
}

TAVROLA_INLINE void stats_body(const uint8_t* image, int32_t size, double* features,
                               int32_t offset) {
  if (size <= 0 || size > kMaxTableSide) {
    plain::compute_stats_CPU(image, size, features, offset);
    return;
  }
  const double half = size / 2.0;
  double coordinate[kMaxTableSide];
  for (int32_t k = 0; k < size; ++k) coordinate[k] = normalised_coordinate(k, half);
  const int32_t words = (size + 63) / 64;
  uint64_t bits[kMaxTableSide / 64];

  int32_t count = 0;
  double sum_x = 0.0, sum_y = 0.0;
  if (is_power_of_two(size)) {
    int64_t column_sum = 0, row_sum = 0;
    for (int32_t y = 0; y < size; ++y) {
      pick_bits<Pick::nonzero>(image + int64_t{size} * y, size, bits);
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
      pick_bits<Pick::nonzero>(image + int64_t{size} * y, size, bits);
      const double row_coordinate = coordinate[y];
      for (int32_t w = 0; w < words; ++w)
        for (uint64_t m = bits[w]; m != 0; m &= m - 1) {
          ++count;
          sum_x += coordinate[64 * w + lowest_bit(m)];
          sum_y += row_coordinate;
        }
    }
  }
  const double mean_x = sum_x / count;
  const double mean_y = sum_y / count;

  // Per-column deviations once; the sums themselves stay in row-major order.
  double dx[kMaxTableSide], dx_squared[kMaxTableSide];
  for (int32_t k = 0; k < size; ++k) {
    dx[k] = coordinate[k] - mean_x;
    dx_squared[k] = dx[k] * dx[k];
  }
  double var_x = 0.0, var_y = 0.0, cov_xy = 0.0;
  for (int32_t y = 0; y < size; ++y) {
    pick_bits<Pick::ink>(image + int64_t{size} * y, size, bits);
    const double dy = coordinate[y] - mean_y;
    const double dy_squared = dy * dy;
    for (int32_t w = 0; w < words; ++w)
      for (uint64_t m = bits[w]; m != 0; m &= m - 1) {
        const int32_t x = 64 * w + lowest_bit(m);
        var_x += dx_squared[x];
        var_y += dy_squared;
        cov_xy += dx[x] * dy;
      }
  }
  double* block = features + offset;
  block[0] = mean_x;
  block[1] = mean_y;
  block[2] = var_x / count;
  block[3] = var_y / count;
  block[4] = cov_xy / count;
}

// ---------------------------------------------------------------------------
// Crossing features.

// Runs of a line's ink mask: how many, and the inclusive bounds of the first
// and the last.
struct LineRuns {
  int32_t runs;
  int32_t first_begin, first_end, last_begin, last_end;
};

// First clear bit at or after `from`, or `count` when the ink reaches the end.
TAVROLA_INLINE int32_t next_clear(const uint64_t* words, int32_t count, int32_t from) {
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
TAVROLA_INLINE int32_t previous_clear(const uint64_t* words, int32_t from) {
  int32_t w = from >> 6;
  uint64_t m = ~words[w] & (~uint64_t{0} >> (63 - (from & 63)));
  while (m == 0) {
    if (w == 0) return -1;
    m = ~words[--w];
  }
  return 64 * w + highest_bit(m);
}

TAVROLA_INLINE LineRuns line_runs(const uint64_t* words, int32_t count) {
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

TAVROLA_INLINE void crossings_direction_body(const uint8_t* image, int32_t size, double* features,
                                             int32_t offset, int32_t lines, int32_t horizontal) {
  if (lines <= 0) return;
  if (size <= 0 || size > kMaxLine) {
    plain::compute_crossings_CPU_direction(image, size, features, offset, lines, horizontal);
    return;
  }
  const double spacing = size / (lines + 1.0);
  double* codes = features + offset;
  double* firsts = codes + lines;
  double* lasts = firsts + lines;
  const int32_t words = (size + 63) / 64;
  uint64_t bits[kMaxLineWords];
  for (int64_t i = 1; i <= lines; ++i) {
    const int32_t position = static_cast<int32_t>(static_cast<double>(i) * spacing);
    if (horizontal) {
      pick_bits<Pick::ink>(image + int64_t{size} * position, size, bits);
    } else {
      const uint8_t* column = image + position;
      for (int32_t w = 0; w < words; ++w) {
        uint64_t word = 0;
        for (int32_t j = 64 * w; j < std::min(size, 64 * w + 64); ++j)
          word |= uint64_t{is_ink(column[int64_t{size} * j])} << (j & 63);
        bits[w] = word;
      }
    }
    const LineRuns r = line_runs(bits, size);
    codes[i - 1] = run_count_code(r.runs);
    if (r.runs == 0) {
      firsts[i - 1] = kNoFirstRun;
      lasts[i - 1] = kNoLastRun;
    } else {
      // Centres rise along the line, so the first run holds the smallest;
      // the comparison still decides, as a NaN centre (size 1) never wins.
      const double first = run_centre(r.first_begin, r.first_end, size);
      firsts[i - 1] = first < kNoFirstRun ? first : kNoFirstRun;
      lasts[i - 1] = run_centre(r.last_begin, r.last_end, size);
    }
  }
}

// ---------------------------------------------------------------------------
// Occupancy grid.

// Grid of an image whose rows fit one mask word: per row, each column band
// is one masked popcount, summed over the row band in integers.
TAVROLA_INLINE int32_t count_grid_narrow(const uint8_t* image, int32_t size, double* block,
                                         int32_t grid_size, const GridBands& bands,
                                         int32_t filled) {
  uint64_t band_mask[64];
  for (int32_t b = 0; b < filled; ++b) {
    const int32_t width = bands.end(b) - bands.start(b);
    band_mask[b] = (width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1) << bands.start(b);
  }
  int32_t total = 0;
  for (int32_t a = 0; a < filled; ++a) {
    int32_t ink[64] = {};
    for (int32_t y = bands.start(a); y < bands.end(a); ++y) {
      const uint64_t row = pick_word<Pick::ink>(image + int64_t{size} * y, size);
      for (int32_t b = 0; b < filled; ++b) ink[b] += popcount(row & band_mask[b]);
    }
    for (int32_t b = 0; b < filled; ++b) {
      block[int64_t{a} * grid_size + b] = ink[b];
      total += ink[b];
    }
  }
  return total;
}

// Any other image: masks of whole rows, each band's bits counted per row.
TAVROLA_INLINE int32_t count_grid_wide(const uint8_t* image, int32_t size, double* block,
                                       int32_t grid_size, const GridBands& bands, int32_t filled) {
  uint64_t bits[kMaxLineWords];
  int32_t total = 0;
  for (int32_t a = 0; a < filled; ++a) {
    double* band_cells = block + int64_t{a} * grid_size;
    for (int32_t y = bands.start(a); y < bands.end(a); ++y) {
      pick_bits<Pick::ink>(image + int64_t{size} * y, size, bits);
      for (int32_t b = 0; b < filled; ++b) {
        // Whole counts in doubles add exactly, row by row.
        const int32_t n = count_bits(bits, bands.start(b), bands.end(b));
        band_cells[b] += n;
        total += n;
      }
    }
  }
  return total;
}

TAVROLA_INLINE void grid_body(const uint8_t* image, int32_t size, double* features, int32_t offset,
                              int32_t grid_size, double grid_scale) {
  if (grid_size <= 0) return;
  if (size <= 0 || size > kMaxLine) {
    plain::compute_2d_histogram_CPU(image, size, features, offset, grid_size, grid_scale);
    return;
  }
  const GridBands bands = grid_bands(size, grid_size);
  // With more bands than pixels, the bands from `remainder` on are empty.
  const int32_t filled = bands.base > 0 ? grid_size : bands.remainder;
  double* block = features + offset;
  const int64_t cells = int64_t{grid_size} * grid_size;
  for (int64_t k = 0; k < cells; ++k) block[k] = 0.0;
  const int32_t total = size <= 64 ? count_grid_narrow(image, size, block, grid_size, bands, filled)
                                   : count_grid_wide(image, size, block, grid_size, bands, filled);
  grid_counts_to_shares(block, cells, total, grid_scale);
}

#if TAVROLA_X86
#define TAVROLA_DISPATCH_POPCNT(body, ...)  \
  do {                                      \
    if (__builtin_cpu_supports("popcnt")) { \
      body##_popcnt(__VA_ARGS__);           \
      return;                               \
    }                                       \
    body(__VA_ARGS__);                      \
  } while (0)
TAVROLA_POPCNT_TARGET void stats_body_popcnt(const uint8_t* image, int32_t size, double* features,
                                             int32_t offset) {
  stats_body(image, size, features, offset);
}
TAVROLA_POPCNT_TARGET void crossings_direction_body_popcnt(const uint8_t* image, int32_t size,
                                                           double* features, int32_t offset,
                                                           int32_t lines, int32_t horizontal) {
  crossings_direction_body(image, size, features, offset, lines, horizontal);
}
TAVROLA_POPCNT_TARGET void grid_body_popcnt(const uint8_t* image, int32_t size, double* features,
                                            int32_t offset, int32_t grid_size, double grid_scale) {
  grid_body(image, size, features, offset, grid_size, grid_scale);
}
#else
#define TAVROLA_DISPATCH_POPCNT(body, ...) body(__VA_ARGS__)
#endif

void compute_stats_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset) {
  TAVROLA_DISPATCH_POPCNT(stats_body, image, size, features, offset);
}

void compute_crossings_CPU_direction(const uint8_t* image, int32_t size, double* features,
                                     int32_t offset, int32_t lines, int32_t horizontal) {
  TAVROLA_DISPATCH_POPCNT(crossings_direction_body, image, size, features, offset, lines,
                          horizontal);
}

void compute_crossings_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset,
                           int32_t horizontal_lines, int32_t vertical_lines) {
  if (horizontal_lines > 0)
    compute_crossings_CPU_direction(image, size, features, offset, horizontal_lines, 1);
  if (vertical_lines > 0)
    compute_crossings_CPU_direction(image, size, features + 3 * int64_t{horizontal_lines}, offset,
                                    vertical_lines, 0);
}

void compute_2d_histogram_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset,
                              int32_t grid_size, double grid_scale) {
  TAVROLA_DISPATCH_POPCNT(grid_body, image, size, features, offset, grid_size, grid_scale);
}

void get_cc_features(const uint8_t* image, int32_t size, int32_t skip_first_slot, int32_t use_stats,
                     int32_t horizontal_lines, int32_t vertical_lines, int32_t grid_size,
                     double grid_scale, double* features) {
  double* block = features + (skip_first_slot ? 1 : 0);
  if (use_stats) {
    compute_stats_CPU(image, size, block, 0);
    block += 5;
  }
  if (horizontal_lines > 0 || vertical_lines > 0) {
    compute_crossings_CPU(image, size, block, 0, horizontal_lines, vertical_lines);
    block += 3 * (int64_t{horizontal_lines} + vertical_lines);
  }
  if (grid_size > 0) compute_2d_histogram_CPU(image, size, block, 0, grid_size, grid_scale);
}

// ---------------------------------------------------------------------------
// Shape contexts. Where a counted pixel lands depends only on its offset from
// the point, the radius and the binning, so each radius gets a table, built
// once per call from the same binning steps. Along each row of the disc the
// cell changes only at ring and sector edges, so the table stores each row
// as runs of pixels that share a cell; a point then counts the pixels of
// value 0 in each run from a bit mask of the row, without a branch per pixel.

constexpr int32_t kTableSlots = 8;  // radii kept at once
#if defined(__SIZEOF_INT128__)
using RowMask = unsigned __int128;
constexpr int32_t kMaxTableRadius = 63;  // a disc row then fits the mask
#else
using RowMask = uint64_t;
constexpr int32_t kMaxTableRadius = 31;
#endif
constexpr int32_t kRowEntries = kTableSlots * (4 * kMaxTableRadius + 3);
constexpr int32_t kRunCapacity = 3072;  // 24 KiB of stack
constexpr int64_t kLocalCells = 1024;   // blocks counted in local integers

// Largest w with w * w <= n, for n >= 0.
inline int64_t integer_sqrt(int64_t n) {
  int64_t w = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
  while (w * w > n) --w;
  while ((w + 1) * (w + 1) <= n) ++w;
  return w;
}

// Pixels of one disc row that share a cell: mask bits start .. start+length-1.
struct ContextRun {
  int32_t cell;
  int16_t start;
  int16_t length;
};

// One radius. Row dv (-R..R) of the disc spans column offsets -reach..reach
// with reach = half_width[dv + R]; bit k of the row's mask is column offset
// k - reach. The row's runs are run[first_run[dv + R]] up to (not including)
// run[first_run[dv + R + 1]].
struct RadiusTable {
  int32_t radius;
  bool usable;  // false: the runs did not fit, count directly
  const int32_t* half_width;
  const int32_t* first_run;
  const ContextRun* run;
};

class RadiusTables {
 public:
  explicit RadiusTables(const ContextBinning& binning) : binning_(binning) {}

  // The table of `radius`, or null when it is too large for the storage.
  const RadiusTable* get(int32_t radius) {
    for (int32_t k = 0; k < count_; ++k)
      if (tables_[k].radius == radius) return tables_[k].usable ? &tables_[k] : nullptr;
    if (radius > kMaxTableRadius) return nullptr;
    if (count_ == kTableSlots) clear();
    RadiusTable t{radius, false, nullptr, nullptr, nullptr};
    if (!build(radius, t)) {
      clear();  // start over with this radius alone
      build(radius, t);
    }
    tables_[count_++] = t;
    return t.usable ? &tables_[count_ - 1] : nullptr;
  }

 private:
  void clear() { rows_used_ = runs_used_ = count_ = 0; }

  // Lays the table out after the tables kept; false when it does not fit.
  bool build(int32_t radius, RadiusTable& t) {
    const int64_t r = radius, side = 2 * r + 1;
    if (rows_used_ + 2 * side + 1 > kRowEntries) return false;
    int32_t* half_width = rows_ + rows_used_;
    int32_t* first_run = half_width + side;
    ContextRun* run = runs_ + runs_used_;
    int32_t runs = 0;
    for (int64_t dv = -r; dv <= r; ++dv) {
      const int64_t reach = integer_sqrt(r * r - dv * dv);
      half_width[dv + r] = static_cast<int32_t>(reach);
      first_run[dv + r] = runs;
      // The ring depends on the squared distance only: once per |du|.
      int32_t ring[kMaxTableRadius + 1];
      for (int64_t du = 0; du <= reach; ++du)
        ring[du] = distance_bin(du * du + dv * dv, r, binning_);
      for (int64_t du = -reach; du <= reach; ++du) {
        const int32_t cell =
            ring[du < 0 ? -du : du] * binning_.angle_bins + angle_bin(du, dv, binning_);
        if (runs > first_run[dv + r] && run[runs - 1].cell == cell) {
          ++run[runs - 1].length;
          continue;
        }
        if (runs_used_ + runs == kRunCapacity) return false;
        run[runs++] = ContextRun{cell, static_cast<int16_t>(du + reach), 1};
      }
    }
    first_run[side] = runs;
    rows_used_ += 2 * side + 1;
    runs_used_ += runs;
    t = RadiusTable{radius, true, half_width, first_run, run};
    return true;
  }

  const ContextBinning& binning_;
  int32_t rows_[kRowEntries];
  ContextRun runs_[kRunCapacity];
  int64_t rows_used_ = 0;
  int64_t runs_used_ = 0;
  int32_t count_ = 0;
  RadiusTable tables_[kTableSlots];
};

// `value` after `ones` float additions of 1.0f. When value is a whole number
// and every partial sum stays within 2^24, none of them rounds and a single
// addition gives the same result.
inline float add_ones(float value, uint32_t ones) {
  if (ones == 0) return value;
  if (value == std::trunc(value) && std::fabs(value) <= 16777216.0f - static_cast<float>(ones))
    return value + static_cast<float>(ones);
  for (uint32_t k = 0; k < ones; ++k) value = value + 1.0f;
  return value;
}

// Applies each cell's counted additions of 1.0f and the division by the
// number of counted pixels. Cells that start at +-0 (a zeroed block) end at
// n / counted exactly, or keep their zero when n is 0: those go four at a
// time.
TAVROLA_INLINE void finish_block(float* block, const uint32_t* counts, int64_t cells,
                                 int32_t counted) {
  const float divisor = static_cast<float>(counted);
  int64_t c = 0;
#if TAVROLA_X86
  const __m128 divisors = _mm_set1_ps(divisor);
  for (; c + 4 <= cells; c += 4) {
    const __m128 start = _mm_loadu_ps(block + c);
    if (_mm_movemask_ps(_mm_cmpeq_ps(start, _mm_setzero_ps())) != 0xF) {
      for (int64_t k = c; k < c + 4; ++k) block[k] = add_ones(block[k], counts[k]) / divisor;
      continue;
    }
    const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + c));
    const __m128 none = _mm_castsi128_ps(_mm_cmpeq_epi32(n, _mm_setzero_si128()));
    const __m128 sum = _mm_or_ps(_mm_and_ps(none, start), _mm_andnot_ps(none, _mm_cvtepi32_ps(n)));
    _mm_storeu_ps(block + c, _mm_div_ps(sum, divisors));
  }
#endif
  for (; c < cells; ++c) block[c] = add_ones(block[c], counts[c]) / divisor;
}

// Zero mask of `count` pixels (at most 127) from p: bit j for p[j] == 0.
// [first, end) is the whole image; the loads stay inside it.
TAVROLA_INLINE RowMask zero_mask(const uint8_t* p, int64_t count, const uint8_t* first,
                                 const uint8_t* end) {
  RowMask m = 0;
  int64_t j = 0;
#if TAVROLA_X86
  for (; j + 16 <= count; j += 16) m |= RowMask{pick16<Pick::zero>(p + j)} << j;
  if (j < count) {
    const int64_t rest = count - j;
    uint32_t tail;
    if (end - (p + j) >= 16)  // a load from the tail start, masked
      tail = pick16<Pick::zero>(p + j) & ((1u << rest) - 1);
    else if (p + count - first >= 16)  // a load that ends at the last pixel
      tail = pick16<Pick::zero>(p + count - 16) >> (16 - rest);
    else
      tail = static_cast<uint32_t>(pick_word<Pick::zero>(p + j, static_cast<int32_t>(rest)));
    m |= RowMask{tail} << j;
  }
#else
  (void)first;
  (void)end;
  for (; j < count; ++j) m |= RowMask{p[j] == 0} << j;
#endif
  return m;
}

TAVROLA_INLINE int32_t popcount_mask(RowMask m) {
  int32_t n = popcount(static_cast<uint64_t>(m));
  if constexpr (sizeof(RowMask) > sizeof(uint64_t)) n += popcount(static_cast<uint64_t>(m >> 64));
  return n;
}

// Zero pixels of a run: the run's bits of the row mask, counted. Discs up to
// radius 31 fit a 64-bit mask, which keeps the shifts single instructions.
template <typename Mask>
TAVROLA_INLINE int32_t zeros_in_run(Mask zeros, ContextRun run) {
  const Mask in_run = (zeros >> run.start) & ((Mask{1} << run.length) - 1);
  if (sizeof(Mask) == sizeof(uint64_t)) return popcount(static_cast<uint64_t>(in_run));
  return popcount_mask(in_run);
}

// Counts the zero pixels of a point's disc by runs, calling add(cell, n) for
// every run with the number n of them; returns how many there were in all.
template <typename Mask, typename Add>
TAVROLA_INLINE int32_t scan_disc_by_runs(const uint8_t* image, int32_t width, int32_t height,
                                         const shape_context_point& p, const Window& w,
                                         const RadiusTable& t, Add add) {
  const int64_t r = t.radius;
  const uint8_t* image_end = image + int64_t{width} * height;
  int32_t counted = 0;
  for (int64_t v = w.first_row; v <= w.last_row; ++v) {
    const int64_t row = v - p.y + r;
    const int64_t reach = t.half_width[row];
    const int64_t u_begin = std::max(w.first_column, p.x - reach);
    const int64_t u_end = std::min(w.last_column, p.x + reach);
    if (u_begin > u_end) continue;
    const Mask zeros = static_cast<Mask>(
        zero_mask(image + v * width + u_begin, u_end - u_begin + 1, image, image_end)
        << (u_begin - (p.x - reach)));
    if (zeros == 0) continue;
    for (int32_t k = t.first_run[row]; k < t.first_run[row + 1]; ++k) {
      const int32_t n = zeros_in_run(zeros, t.run[k]);
      add(t.run[k].cell, n);
      counted += n;
    }
  }
  return counted;
}

template <typename Add>
TAVROLA_INLINE int32_t scan_disc_by_runs(const uint8_t* image, int32_t width, int32_t height,
                                         const shape_context_point& p, const Window& w,
                                         const RadiusTable& t, Add add) {
  if (t.radius <= 31) return scan_disc_by_runs<uint64_t>(image, width, height, p, w, t, add);
  return scan_disc_by_runs<RowMask>(image, width, height, p, w, t, add);
}

// Without a table (radii too large for it): the binning steps per pixel.
inline int32_t scan_disc_directly(const uint8_t* image, int32_t width, const shape_context_point& p,
                                  const Window& w, const ContextBinning& binning, float* block) {
  const int64_t r = p.radius;
  int32_t counted = 0;
  for (int64_t v = w.first_row; v <= w.last_row; ++v) {
    const int64_t dv = v - p.y;
    const int64_t reach = integer_sqrt(r * r - dv * dv);
    const int64_t u_begin = std::max(w.first_column, p.x - reach);
    const int64_t u_end = std::min(w.last_column, p.x + reach);
    const uint8_t* pixels = image + v * width;
    for (int64_t u = u_begin; u <= u_end; ++u) {
      if (pixels[u] != 0) continue;
      const int64_t du = u - p.x;
      block[context_cell(du, dv, du * du + dv * dv, r, binning)] += 1.0f;
      ++counted;
    }
  }
  return counted;
}

TAVROLA_INLINE void shape_contexts_body(const uint8_t* image, int32_t width, int32_t height,
                                        int32_t distance_bins, int32_t angle_bins,
                                        int32_t distance_mode, const shape_context_point* points,
                                        int32_t point_count, float* histograms) {
  if (!binning_is_usable(distance_bins, angle_bins, distance_mode)) return;
  const ContextBinning binning = make_binning(distance_bins, angle_bins, distance_mode);
  const int64_t cells = int64_t{distance_bins} * angle_bins;
  RadiusTables tables(binning);
  for (int32_t i = 0; i < point_count; ++i) {
    const shape_context_point p = points[i];
    const Window w = clipped_window(p, width, height);
    if (w.empty()) continue;  // also every negative radius
    float* block = histograms + i * cells;
    const RadiusTable* table = tables.get(p.radius);
    if (table == nullptr) {
      const int32_t counted = scan_disc_directly(image, width, p, w, binning, block);
      if (counted > 0) divide_block(block, cells, counted);
    } else if (cells <= kLocalCells) {
      // Count in integers, then apply each cell's additions and division.
      uint32_t counts[kLocalCells];
      std::memset(counts, 0, sizeof(uint32_t) * static_cast<size_t>(cells));
      const int32_t counted = scan_disc_by_runs(
          image, width, height, p, w, *table, [&](int32_t cell, int32_t n) { counts[cell] += n; });
      if (counted > 0) finish_block(block, counts, cells, counted);
    } else {
      const int32_t counted =
          scan_disc_by_runs(image, width, height, p, w, *table, [&](int32_t cell, int32_t n) {
            block[cell] = add_ones(block[cell], static_cast<uint32_t>(n));
          });
      if (counted > 0) divide_block(block, cells, counted);
    }
  }
}

#if TAVROLA_X86
TAVROLA_POPCNT_TARGET void shape_contexts_body_popcnt(const uint8_t* image, int32_t width,
                                                      int32_t height, int32_t distance_bins,
                                                      int32_t angle_bins, int32_t distance_mode,
                                                      const shape_context_point* points,
                                                      int32_t point_count, float* histograms) {
  shape_contexts_body(image, width, height, distance_bins, angle_bins, distance_mode, points,
                      point_count, histograms);
}
#endif

void compute_shape_contexts_CPU(const uint8_t* image, int32_t width, int32_t height,
                                int32_t distance_bins, int32_t angle_bins, int32_t distance_mode,
                                const shape_context_point* points, int32_t point_count,
                                float* histograms) {
  TAVROLA_DISPATCH_POPCNT(shape_contexts_body, image, width, height, distance_bins, angle_bins,
                          distance_mode, points, point_count, histograms);
}

}  // namespace fast

}  // namespace

extern "C" {

void print_normalized_cc(const uint8_t* image, int32_t size, const char* background_format,
                         const char* ink_format) {
  plain::print_normalized_cc(image, size, background_format, ink_format);
}

void compute_stats_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset) {
  fast::compute_stats_CPU(image, size, features, offset);
}

void compute_crossings_CPU_direction(const uint8_t* image, int32_t size, double* features,
                                     int32_t offset, int32_t lines, int32_t horizontal) {
  fast::compute_crossings_CPU_direction(image, size, features, offset, lines, horizontal);
}

void compute_crossings_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset,
                           int32_t horizontal_lines, int32_t vertical_lines) {
  fast::compute_crossings_CPU(image, size, features, offset, horizontal_lines, vertical_lines);
}

void compute_2d_histogram_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset,
                              int32_t grid_size, double grid_scale) {
  fast::compute_2d_histogram_CPU(image, size, features, offset, grid_size, grid_scale);
}

void get_cc_features(const uint8_t* image, int32_t size, int32_t skip_first_slot, int32_t use_stats,
                     int32_t horizontal_lines, int32_t vertical_lines, int32_t grid_size,
                     double grid_scale, double* features) {
  fast::get_cc_features(image, size, skip_first_slot, use_stats, horizontal_lines, vertical_lines,
                        grid_size, grid_scale, features);
}

void compute_shape_contexts_CPU(const uint8_t* image, int32_t width, int32_t height,
                                int32_t distance_bins, int32_t angle_bins, int32_t distance_mode,
                                const shape_context_point* points, int32_t point_count,
                                float* histograms) {
  fast::compute_shape_contexts_CPU(image, width, height, distance_bins, angle_bins, distance_mode,
                                   points, point_count, histograms);
}

}  // extern "C"
