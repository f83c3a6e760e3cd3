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
inline void grid_counts_to_shares(double* block, int64_t cells, int32_t total,
                                  double grid_scale) {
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
  const float distance = static_cast<float>(
      std::sqrt(static_cast<double>(static_cast<float>(squared_distance))));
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
  const float phi = static_cast<float>(
      std::atan2(static_cast<double>(static_cast<float>(row_offset)),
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
    const uint8_t* start = horizontal ? image + static_cast<int64_t>(size) * position
                                      : image + position;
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
    compute_crossings_CPU_direction(image, size, features + 3 * int64_t{horizontal_lines},
                                    offset, vertical_lines, 0);
}

void compute_2d_histogram_CPU(const uint8_t* image, int32_t size, double* features,
                              int32_t offset, int32_t grid_size, double grid_scale) {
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

void get_cc_features(const uint8_t* image, int32_t size, int32_t skip_first_slot,
                     int32_t use_stats, int32_t horizontal_lines, int32_t vertical_lines,
                     int32_t grid_size, double grid_scale, double* features) {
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

void compute_shape_contexts_CPU(const uint8_t* image, int32_t width, int32_t height,
                                int32_t distance_bins, int32_t angle_bins, int32_t distance_mode,
                                const shape_context_point* points, int32_t point_count,
                                float* histograms) {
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

}  // namespace

extern "C" {

void print_normalized_cc(const uint8_t* image, int32_t size, const char* background_format,
                         const char* ink_format) {
  plain::print_normalized_cc(image, size, background_format, ink_format);
}

void compute_stats_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset) {
  plain::compute_stats_CPU(image, size, features, offset);
}

void compute_crossings_CPU_direction(const uint8_t* image, int32_t size, double* features,
                                     int32_t offset, int32_t lines, int32_t horizontal) {
  plain::compute_crossings_CPU_direction(image, size, features, offset, lines, horizontal);
}

void compute_crossings_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset,
                           int32_t horizontal_lines, int32_t vertical_lines) {
  plain::compute_crossings_CPU(image, size, features, offset, horizontal_lines, vertical_lines);
}

void compute_2d_histogram_CPU(const uint8_t* image, int32_t size, double* features,
                              int32_t offset, int32_t grid_size, double grid_scale) {
  plain::compute_2d_histogram_CPU(image, size, features, offset, grid_size, grid_scale);
}

void get_cc_features(const uint8_t* image, int32_t size, int32_t skip_first_slot,
                     int32_t use_stats, int32_t horizontal_lines, int32_t vertical_lines,
                     int32_t grid_size, double grid_scale, double* features) {
  plain::get_cc_features(image, size, skip_first_slot, use_stats, horizontal_lines,
                         vertical_lines, grid_size, grid_scale, features);
}

void compute_shape_contexts_CPU(const uint8_t* image, int32_t width, int32_t height,
                                int32_t distance_bins, int32_t angle_bins, int32_t distance_mode,
                                const shape_context_point* points, int32_t point_count,
                                float* histograms) {
  plain::compute_shape_contexts_CPU(image, width, height, distance_bins, angle_bins,
                                    distance_mode, points, point_count, histograms);
}

}  // extern "C"
