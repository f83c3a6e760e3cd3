// tavrola_lib: frame and image routines for a video-analysis host.
//
// Layout of this file: the plain loops that state each rule live in
// plain::, the faster equivalents (bit-identical, chosen at run time where
// they use SIMD) in fast::, both inside an anonymous namespace; the exported
// C functions at the bottom only forward. Tests and benchmarks include this
// file to reach both.
#include "tavrola_lib.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Where the routines that need scratch memory take it from. The exports use
// the C heap; tests hand in a heap that refuses, to reach the paths that a
// failed allocation takes.
struct Heap {
  void* (*allocate)(std::size_t bytes);
  void (*release)(void* block);
};

void* system_allocate(std::size_t bytes) { return std::malloc(bytes); }
void system_release(void* block) { std::free(block); }
constexpr Heap system_heap{system_allocate, system_release};

// Scratch array of `count` elements for the length of one call: a small
// fixed buffer on the stack when it fits, one heap block otherwise. The
// contents start undefined.
template <class T, std::size_t StackCount>
class Scratch {
 public:
  Scratch(const Heap& heap, std::size_t count) : heap_(heap) {
    if (count <= StackCount) {
      data_ = stack_;
    } else if (count <= SIZE_MAX / sizeof(T)) {
      data_ = static_cast<T*>(heap.allocate(count * sizeof(T)));
      owned_ = data_ != nullptr;
    }
  }
  ~Scratch() {
    if (owned_) heap_.release(data_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  bool ok() const { return data_ != nullptr; }
  T* data() { return data_; }

 private:
  const Heap& heap_;
  T* data_ = nullptr;
  bool owned_ = false;
  T stack_[StackCount];
};

// ---------------------------------------------------------------------------
// Motion detector helpers shared by both paths.

// The outputs of a call in which no sample changed: the start values of the
// extent, a zero centre and a zero spread. The extent's start values are
// formed in 64 bits so that width or height INT32_MAX cannot overflow.
void write_unchanged_motion(int32_t width, int32_t height, double* box, double* centre,
                            double* spread) {
  box[0] = static_cast<double>(static_cast<int64_t>(width) + 1);
  box[1] = -1.0;
  box[2] = static_cast<double>(static_cast<int64_t>(height) + 1);
  box[3] = -1.0;
  centre[0] = 0.0;
  centre[1] = 0.0;
  spread[0] = 0.0;
  spread[1] = 0.0;
}

// Population standard deviation of positions from a tally: `tally[k]` holds
// how many changed samples lie at position k*stride. The squared deviations
// are summed in increasing position order; positions off the stride have a
// zero tally and would only add +0.0, which leaves the sum unchanged.
template <class Count>
double spread_from_tally(const Count* tally, int64_t entries, int64_t stride, double mean,
                         int32_t count) {
  double sum = 0.0;
  for (int64_t k = 0; k < entries; ++k) {
    const double deviation = static_cast<double>(k * stride) - mean;
    sum += (deviation * deviation) * static_cast<double>(tally[k]);
  }
  return std::sqrt(sum / static_cast<double>(count));
}

// ---------------------------------------------------------------------------
// Adaptive equalisation helpers shared by both paths.

// One axis of the tile grid: tile k covers [start(k), end[k]], the first
// `remainder` tiles one pixel wider than the others; centre[k] is the
// midpoint, the larger of the two middle pixels when the tile is even.
void cut_axis(int32_t length, int32_t tiles, int32_t* end, int32_t* centre) {
  const int32_t base = length / tiles;
  const int32_t remainder = length - base * tiles;
  int32_t start = 0;
  for (int32_t k = 0; k < tiles; ++k) {
    const int32_t last = start + base + (k < remainder ? 1 : 0) - 1;
    end[k] = last;
    centre[k] = static_cast<int32_t>((static_cast<int64_t>(start) + last + 1) / 2);
    start = last + 1;
  }
}

// h rounded half away from zero (h is never negative); 255.5 and above
// saturate at 255 rather than wrapping around the byte.
inline uint8_t equalised_byte(double h) {
  if (h >= 255.5) return 255;
  return static_cast<uint8_t>(static_cast<int32_t>(std::round(h)));
}

bool tile_grid_is_valid(int32_t width, int32_t height, int32_t tiles_x, int32_t tiles_y) {
  return tiles_x >= 1 && tiles_y >= 1 && tiles_x <= width && tiles_y <= height;
}

// The one heap block of a call: all tile mappings, followed by the ends and
// centres of the tile columns and tile rows.
struct EqualisationBlock {
  double* mappings;
  int32_t* end_x;
  int32_t* centre_x;
  int32_t* end_y;
  int32_t* centre_y;
};

bool take_equalisation_block(const Heap& heap, int32_t tiles_x, int32_t tiles_y,
                             EqualisationBlock* block) {
  const std::size_t tiles = static_cast<std::size_t>(tiles_x) * static_cast<std::size_t>(tiles_y);
  const std::size_t mapping_bytes = tiles * 256 * sizeof(double);
  const std::size_t axis_bytes =
      2 * (static_cast<std::size_t>(tiles_x) + static_cast<std::size_t>(tiles_y)) * sizeof(int32_t);
  void* memory = heap.allocate(mapping_bytes + axis_bytes);
  if (memory == nullptr) return false;
  block->mappings = static_cast<double*>(memory);
  block->end_x = reinterpret_cast<int32_t*>(static_cast<char*>(memory) + mapping_bytes);
  block->centre_x = block->end_x + tiles_x;
  block->end_y = block->centre_x + tiles_x;
  block->centre_y = block->end_y + tiles_y;
  return true;
}

// ---------------------------------------------------------------------------
// Tile distribution helpers shared by both paths: the passes over the 256
// entries that follow the histogram.

void cumulative_distribution(const int32_t* counts, double* distribution) {
  int32_t total = 0;
  for (int v = 0; v < 256; ++v) {
    total += counts[v];
    distribution[v] = static_cast<double>(total);
  }
  const double pixels = static_cast<double>(total);
  for (int v = 0; v < 256; ++v) distribution[v] = distribution[v] / pixels;
}

// Caps the share of every value but 0 at clip_limit, then lifts the whole
// mapping by half of what was cut plus half the share of value 0.
void clip_and_shift(double clip_limit, double* distribution) {
  double excess = 0.0;
  for (int i = 0; i < 255; ++i) {
    double d = ((distribution[i + 1] - distribution[i]) - excess) - clip_limit;
    if (d < 0.0) d = 0.0;
    excess = d + excess;
    distribution[i + 1] = distribution[i + 1] - excess;
  }
  const double shift = (1.0 - (distribution[255] - distribution[0])) / 2.0;
  for (int v = 0; v < 256; ++v) distribution[v] = distribution[v] + shift;
}

namespace plain {

// ---------------------------------------------------------------------------
int32_t speaker_detection_handle_frame_using(const Heap& heap, const uint8_t* frame_a,
                                             const uint8_t* frame_b, int32_t width, int32_t height,
                                             int32_t channels, int32_t threshold, int32_t step,
                                             double* box, double* centre, double* spread) {
  if (step < 1) {
    write_unchanged_motion(width, height, box, centre, spread);
    return -1;
  }
  if (width <= 0 || height <= 0) {
    write_unchanged_motion(width, height, box, centre, spread);
    return 0;
  }
  const std::size_t columns = width > 0 ? static_cast<std::size_t>(width) : 0;
  const std::size_t rows = height > 0 ? static_cast<std::size_t>(height) : 0;
  Scratch<int32_t, 2048> tallies(heap, columns + rows);
  if (!tallies.ok()) {
    write_unchanged_motion(width, height, box, centre, spread);
    return -1;
  }
  int32_t* column_tally = tallies.data();
  int32_t* row_tally = column_tally + columns;
  std::memset(column_tally, 0, (columns + rows) * sizeof(int32_t));

  centre[0] = 0.0;
  centre[1] = 0.0;
  int32_t count = 0;
  int64_t min_x = static_cast<int64_t>(width) + 1, max_x = -1;
  int64_t min_y = static_cast<int64_t>(height) + 1, max_y = -1;

  for (int64_t y = 0; y < height; y += step) {
    for (int64_t x = 0; x < width; x += step) {
      const int64_t base = (x + static_cast<int64_t>(width) * y) * channels;
      bool changed = false;
      for (int32_t c = 0; c < channels; ++c) {
        const int32_t difference = static_cast<int32_t>(frame_b[base + c]) - frame_a[base + c];
        if (std::abs(difference) > threshold) {
          changed = true;
          break;
        }
      }
      if (!changed) continue;
      if (x < min_x) min_x = x;
      if (x > max_x) max_x = x;
      if (y < min_y) min_y = y;
      if (y > max_y) max_y = y;
      centre[0] += static_cast<double>(x);
      centre[1] += static_cast<double>(y);
      ++count;
      ++column_tally[x];
      ++row_tally[y];
    }
  }

  box[0] = static_cast<double>(min_x);
  box[1] = static_cast<double>(max_x);
  box[2] = static_cast<double>(min_y);
  box[3] = static_cast<double>(max_y);
  if (count > 0) {
    centre[0] = centre[0] / static_cast<double>(count);
    centre[1] = centre[1] / static_cast<double>(count);
    spread[0] = spread_from_tally(column_tally, width, 1, centre[0], count);
    spread[1] = spread_from_tally(row_tally, height, 1, centre[1], count);
  } else {
    spread[0] = 0.0;
    spread[1] = 0.0;
  }
  return count;
}

[[maybe_unused]] int32_t speaker_detection_handle_frame(
    const uint8_t* frame_a, const uint8_t* frame_b, int32_t width, int32_t height, int32_t channels,
    int32_t threshold, int32_t step, double* box, double* centre, double* spread) {
  return speaker_detection_handle_frame_using(system_heap, frame_a, frame_b, width, height,
                                              channels, threshold, step, box, centre, spread);
}

// ---------------------------------------------------------------------------
[[maybe_unused]] void regionCumulativeDistribution(const uint8_t* image, int32_t width,
                                                   int32_t /*height*/, int32_t first_column,
                                                   int32_t last_column, int32_t first_row,
                                                   int32_t last_row, double clip_limit,
                                                   double* distribution) {
  int32_t counts[256] = {};
  for (int32_t y = first_row; y <= last_row; ++y) {
    int32_t index = first_column + width * y;
    for (int32_t x = first_column; x <= last_column; ++x) {
      ++counts[image[index]];
      ++index;
    }
  }
  cumulative_distribution(counts, distribution);
  if (!(clip_limit > 0.0)) return;
  clip_and_shift(clip_limit, distribution);
}

// ---------------------------------------------------------------------------
int32_t adapthisteq_using(const Heap& heap, const uint8_t* image, int32_t width, int32_t height,
                          double clip_limit, int32_t tiles_x, int32_t tiles_y, uint8_t* output) {
  if (!tile_grid_is_valid(width, height, tiles_x, tiles_y)) return -1;
  EqualisationBlock block;
  if (!take_equalisation_block(heap, tiles_x, tiles_y, &block)) return -1;
  int32_t* const ex = block.end_x;
  int32_t* const cx = block.centre_x;
  int32_t* const ey = block.end_y;
  int32_t* const cy = block.centre_y;
  cut_axis(width, tiles_x, ex, cx);
  cut_axis(height, tiles_y, ey, cy);
  auto mapping = [&](int32_t i, int32_t j) {
    return block.mappings +
           (static_cast<std::size_t>(i) + static_cast<std::size_t>(tiles_x) * j) * 256;
  };

  for (int32_t i = 0; i < tiles_x; ++i) {
    const int32_t first_column = i == 0 ? 0 : ex[i - 1] + 1;
    for (int32_t j = 0; j < tiles_y; ++j) {
      const int32_t first_row = j == 0 ? 0 : ey[j - 1] + 1;
      regionCumulativeDistribution(image, width, height, first_column, ex[i], first_row, ey[j],
                                   clip_limit, mapping(i, j));
    }
  }

  int32_t ti = 0;
  for (int32_t x = 0; x < width; ++x) {
    if (ex[ti] < x) ++ti;
    const bool lone_column = (ti == 0 && x <= cx[0]) || (ti == tiles_x - 1 && x >= cx[ti]);
    int32_t i0 = ti, i1 = ti;
    double wx = 0.0;
    if (!lone_column) {
      if (x <= cx[ti]) {
        i0 = ti - 1;
      } else {
        i1 = ti + 1;
      }
      wx = static_cast<double>(x - cx[i0]) / static_cast<double>(cx[i1] - cx[i0]);
    }
    int32_t tj = 0;
    for (int32_t y = 0; y < height; ++y) {
      if (ey[tj] < y) ++tj;
      const std::size_t index = static_cast<std::size_t>(x) + static_cast<std::size_t>(width) * y;
      const uint8_t v = image[index];
      const bool lone_row = (tj == 0 && y <= cy[0]) || (tj == tiles_y - 1 && y >= cy[tj]);
      int32_t j0 = tj, j1 = tj;
      double wy = 0.0;
      if (!lone_row) {
        if (y <= cy[tj]) {
          j0 = tj - 1;
        } else {
          j1 = tj + 1;
        }
        wy = static_cast<double>(y - cy[j0]) / static_cast<double>(cy[j1] - cy[j0]);
      }
      double h;
      if (lone_column && lone_row) {
        h = mapping(ti, tj)[v] * 255.0;
      } else if (lone_column) {
        h = (mapping(ti, j1)[v] * wy + mapping(ti, j0)[v] * (1.0 - wy)) * 255.0;
      } else if (lone_row) {
        h = (mapping(i1, tj)[v] * wx + mapping(i0, tj)[v] * (1.0 - wx)) * 255.0;
      } else {
        const double a = (mapping(i0, j0)[v] * (1.0 - wx)) * (1.0 - wy);
        const double b = (mapping(i0, j1)[v] * (1.0 - wx)) * wy;
        const double c = (mapping(i1, j0)[v] * wx) * (1.0 - wy);
        const double d = (mapping(i1, j1)[v] * wx) * wy;
        h = (((a + b) + c) + d) * 255.0;
      }
      output[index] = equalised_byte(h);
    }
  }
  heap.release(block.mappings);
  return 0;
}

[[maybe_unused]] int32_t adapthisteq(const uint8_t* image, int32_t width, int32_t height,
                                     double clip_limit, int32_t tiles_x, int32_t tiles_y,
                                     uint8_t* output) {
  return adapthisteq_using(system_heap, image, width, height, clip_limit, tiles_x, tiles_y, output);
}

// ---------------------------------------------------------------------------
[[maybe_unused]] int32_t combine_results(const uint8_t* first_image, const uint8_t* second_image,
                                         int32_t width, int32_t height, uint8_t threshold,
                                         uint8_t* result) {
  if (width <= 0 || height <= 0) return 0;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < pixels; ++i) {
    if (first_image[i] > 128) {
      result[i] = 0;
    } else if (second_image[i] < threshold) {
      result[i] = 255;
    } else {
      result[i] = 0;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
[[maybe_unused]] int32_t CC_AgeBoundaries(const int32_t* labels, const float* ages, int32_t width,
                                          int32_t height, int32_t label_count, int32_t* min_row,
                                          int32_t* max_row, int32_t* min_col, int32_t* max_col,
                                          int32_t* pixel_count, float* min_age) {
  for (int32_t l = 0; l < label_count; ++l) {
    min_row[l] = height;
    max_row[l] = 0;
    min_col[l] = width;
    max_col[l] = 0;
    pixel_count[l] = 0;
    min_age[l] = -1.0f;
  }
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

}  // namespace plain

// ---------------------------------------------------------------------------
// Faster paths. Each gives the same bits as its plain loop; where the plain
// loop's order of floating-point operations matters it is kept, and only
// exact integer work is reordered.
namespace fast {

#if defined(__x86_64__) || defined(__i386__)
#define TAVROLA_X86 1
#define TAVROLA_AVX2 __attribute__((target("avx2")))
inline bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#else
inline bool cpu_has_avx2() { return false; }
#endif

// ---------------------------------------------------------------------------
// Motion detector.
//
// The grid is tallied as exact integer counts per grid column and grid row;
// count, extent, centre and spread all follow from the tallies. The centre
// sums are formed as 64-bit integers, which matches the plain sequential
// double sum exactly while every partial sum stays below 2^53: with
// width*height < 2^31 that holds for width and height up to 2^23, and wider
// or taller frames take the plain loop.
constexpr int32_t kMotionExactAxis = 1 << 23;

struct GridTallies {
  uint32_t* column;  // one entry per grid column
  uint32_t* row;     // one entry per grid row
  int64_t columns, rows;
};

int32_t motion_from_tallies(const GridTallies& t, int32_t width, int32_t height, int32_t step,
                            double* box, double* centre, double* spread) {
  int64_t count = 0, sum_y = 0;
  int64_t first_row = -1, last_row = -1;
  for (int64_t k = 0; k < t.rows; ++k) {
    if (t.row[k] == 0) continue;
    if (first_row < 0) first_row = k;
    last_row = k;
    count += t.row[k];
    sum_y += k * step * static_cast<int64_t>(t.row[k]);
  }
  if (count == 0) {
    write_unchanged_motion(width, height, box, centre, spread);
    return 0;
  }
  int64_t sum_x = 0, first_column = -1, last_column = -1;
  for (int64_t k = 0; k < t.columns; ++k) {
    if (t.column[k] == 0) continue;
    if (first_column < 0) first_column = k;
    last_column = k;
    sum_x += k * step * static_cast<int64_t>(t.column[k]);
  }
  const int32_t changed = static_cast<int32_t>(count);
  box[0] = static_cast<double>(first_column * step);
  box[1] = static_cast<double>(last_column * step);
  box[2] = static_cast<double>(first_row * step);
  box[3] = static_cast<double>(last_row * step);
  centre[0] = static_cast<double>(sum_x) / static_cast<double>(changed);
  centre[1] = static_cast<double>(sum_y) / static_cast<double>(changed);
  spread[0] = spread_from_tally(t.column, t.columns, step, centre[0], changed);
  spread[1] = spread_from_tally(t.row, t.rows, step, centre[1], changed);
  return changed;
}

// A negative threshold changes every grid sample: the tallies are known
// without reading the frames.
void tally_everything(GridTallies* t) {
  for (int64_t k = 0; k < t->columns; ++k) t->column[k] = static_cast<uint32_t>(t->rows);
  for (int64_t k = 0; k < t->rows; ++k) t->row[k] = static_cast<uint32_t>(t->columns);
}

inline bool sample_changed(const uint8_t* a, const uint8_t* b, int32_t channels,
                           int32_t threshold) {
  for (int32_t c = 0; c < channels; ++c) {
    if (std::abs(static_cast<int32_t>(b[c]) - a[c]) > threshold) return true;
  }
  return false;
}

// Tallies one grid row sample by sample.
void tally_row_by_sample(const uint8_t* a, const uint8_t* b, int32_t channels, int32_t threshold,
                         int64_t stride, GridTallies* t, int64_t grid_row) {
  uint32_t in_row = 0;
  for (int64_t k = 0; k < t->columns; ++k) {
    const bool changed = sample_changed(a + k * stride, b + k * stride, channels, threshold);
    t->column[k] += changed;
    in_row += changed;
  }
  t->row[grid_row] = in_row;
}

// Scratch of a fast call: both tallies, plus (for the one-pixel grids) one
// byte per column for counts that are folded into the column tally every
// 255 rows.
struct MotionScratch {
  static constexpr std::size_t kStackBytes = 16384;
  static std::size_t words(const GridTallies& t, bool pending) {
    return static_cast<std::size_t>(t.columns + t.rows) +
           (pending ? (static_cast<std::size_t>(t.columns) + 16 + 3) / 4 : 0);
  }
};

using MotionRows = void (*)(const uint8_t* frame_a, const uint8_t* frame_b, int32_t width,
                            int32_t height, int32_t channels, int32_t threshold, int32_t step,
                            GridTallies* tallies, uint8_t* pending);

// Shared frame of every fast motion path: refusals, the cases known without
// reading, scratch, then the row kernel `rows` and the summary.
int32_t motion_using(const Heap& heap, MotionRows rows, bool rows_need_pending,
                     const uint8_t* frame_a, const uint8_t* frame_b, int32_t width, int32_t height,
                     int32_t channels, int32_t threshold, int32_t step, double* box, double* centre,
                     double* spread) {
  if (step < 1) {
    write_unchanged_motion(width, height, box, centre, spread);
    return -1;
  }
  if (width <= 0 || height <= 0 || channels <= 0 || threshold >= 255) {
    write_unchanged_motion(width, height, box, centre, spread);
    return 0;
  }
  if (width > kMotionExactAxis || height > kMotionExactAxis) {
    return plain::speaker_detection_handle_frame_using(
        heap, frame_a, frame_b, width, height, channels, threshold, step, box, centre, spread);
  }
  GridTallies t;
  t.columns = (width - 1) / step + 1;
  t.rows = (height - 1) / step + 1;
  const bool pending = rows_need_pending && threshold >= 0;
  Scratch<uint32_t, MotionScratch::kStackBytes / 4> scratch(heap, MotionScratch::words(t, pending));
  if (!scratch.ok()) {
    write_unchanged_motion(width, height, box, centre, spread);
    return -1;
  }
  t.column = scratch.data();
  t.row = t.column + t.columns;
  std::memset(t.column, 0, static_cast<std::size_t>(t.columns) * sizeof(uint32_t));
  if (threshold < 0) {
    tally_everything(&t);
  } else {
    uint8_t* pending_counts = pending ? reinterpret_cast<uint8_t*>(t.row + t.rows) : nullptr;
    rows(frame_a, frame_b, width, height, channels, threshold, step, &t, pending_counts);
  }
  return motion_from_tallies(t, width, height, step, box, centre, spread);
}

namespace portable {

void motion_rows(const uint8_t* frame_a, const uint8_t* frame_b, int32_t width, int32_t height,
                 int32_t channels, int32_t threshold, int32_t step, GridTallies* t, uint8_t*) {
  const int64_t stride = static_cast<int64_t>(step) * channels;
  const int64_t row_bytes = static_cast<int64_t>(width) * channels;
  for (int64_t g = 0; g < t->rows; ++g) {
    const int64_t offset = g * step * row_bytes;
    tally_row_by_sample(frame_a + offset, frame_b + offset, channels, threshold, stride, t, g);
  }
  (void)height;
}

int32_t speaker_detection_handle_frame_using(const Heap& heap, const uint8_t* frame_a,
                                             const uint8_t* frame_b, int32_t width, int32_t height,
                                             int32_t channels, int32_t threshold, int32_t step,
                                             double* box, double* centre, double* spread) {
  return motion_using(heap, motion_rows, false, frame_a, frame_b, width, height, channels,
                      threshold, step, box, centre, spread);
}

[[maybe_unused]] int32_t speaker_detection_handle_frame(
    const uint8_t* frame_a, const uint8_t* frame_b, int32_t width, int32_t height, int32_t channels,
    int32_t threshold, int32_t step, double* box, double* centre, double* spread) {
  return speaker_detection_handle_frame_using(system_heap, frame_a, frame_b, width, height,
                                              channels, threshold, step, box, centre, spread);
}

}  // namespace portable

#ifdef TAVROLA_X86
namespace avx2 {

// 0xFF in every byte whose two frames differ by at most `limit` (0..254).
TAVROLA_AVX2 inline __m256i unchanged_bytes(__m256i a, __m256i b, __m256i limit) {
  const __m256i difference = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
  return _mm256_cmpeq_epi8(_mm256_subs_epu8(difference, limit), _mm256_setzero_si256());
}

TAVROLA_AVX2 inline __m256i load_lanes(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// Unchanged-pixel mask of 32 three-channel pixels (96 bytes), one byte per
// pixel in pixel order. Each 128-bit lane handles 16 pixels (48 bytes held in
// three registers), so every shuffle stays inside its lane.
TAVROLA_AVX2 inline __m256i unchanged_rgb_pixels(const uint8_t* a, const uint8_t* b,
                                                 __m256i limit) {
  const __m256i n0 = unchanged_bytes(load_lanes(a, a + 48), load_lanes(b, b + 48), limit);
  const __m256i n1 = unchanged_bytes(load_lanes(a + 16, a + 64), load_lanes(b + 16, b + 64), limit);
  const __m256i n2 = unchanged_bytes(load_lanes(a + 32, a + 80), load_lanes(b + 32, b + 80), limit);
  // Byte 3k of the 48 becomes the AND of bytes 3k, 3k+1, 3k+2.
  const __m256i t0 = _mm256_and_si256(
      n0, _mm256_and_si256(_mm256_alignr_epi8(n1, n0, 1), _mm256_alignr_epi8(n1, n0, 2)));
  const __m256i t1 = _mm256_and_si256(
      n1, _mm256_and_si256(_mm256_alignr_epi8(n2, n1, 1), _mm256_alignr_epi8(n2, n1, 2)));
  const __m256i t2 =
      _mm256_and_si256(n2, _mm256_and_si256(_mm256_srli_si256(n2, 1), _mm256_srli_si256(n2, 2)));
  const int8_t z = -128;
  const __m256i pick0 = _mm256_setr_epi8(0, 3, 6, 9, 12, 15, z, z, z, z, z, z, z, z, z, z,  //
                                         0, 3, 6, 9, 12, 15, z, z, z, z, z, z, z, z, z, z);
  const __m256i pick1 = _mm256_setr_epi8(z, z, z, z, z, z, 2, 5, 8, 11, 14, z, z, z, z, z,  //
                                         z, z, z, z, z, z, 2, 5, 8, 11, 14, z, z, z, z, z);
  const __m256i pick2 = _mm256_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, 1, 4, 7, 10, 13,  //
                                         z, z, z, z, z, z, z, z, z, z, z, 1, 4, 7, 10, 13);
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_shuffle_epi8(t0, pick0), _mm256_shuffle_epi8(t1, pick1)),
      _mm256_shuffle_epi8(t2, pick2));
}

template <int Channels>
TAVROLA_AVX2 inline __m256i unchanged_pixels(const uint8_t* a, const uint8_t* b, __m256i limit) {
  if (Channels == 1) {
    return unchanged_bytes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), limit);
  }
  return unchanged_rgb_pixels(a, b, limit);
}

// Every pixel is a sample (step 1) with 1 or 3 channels: 32 pixels per
// vector; per-column counts gather in bytes and move to the column tally
// before they can wrap.
template <int Channels>
TAVROLA_AVX2 void motion_rows_dense(const uint8_t* frame_a, const uint8_t* frame_b, int32_t width,
                                    int32_t /*height*/, int32_t /*channels*/, int32_t threshold,
                                    int32_t /*step*/, GridTallies* t, uint8_t* pending) {
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold));
  const int64_t vector_end = width - width % 32;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * Channels;
  std::memset(pending, 0, static_cast<std::size_t>(width));
  int rows_pending = 0;
  for (int64_t y = 0; y < t->rows; ++y) {
    const uint8_t* a = frame_a + y * row_bytes;
    const uint8_t* b = frame_b + y * row_bytes;
    uint32_t in_row = 0;
    int64_t x = 0;
    for (; x < vector_end; x += 32) {
      const __m256i unchanged =
          unchanged_pixels<Channels>(a + x * Channels, b + x * Channels, limit);
      __m256i* counts = reinterpret_cast<__m256i*>(pending + x);
      _mm256_storeu_si256(counts,
                          _mm256_sub_epi8(_mm256_loadu_si256(counts),
                                          _mm256_cmpeq_epi8(unchanged, _mm256_setzero_si256())));
      in_row += 32 - __builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(unchanged)));
    }
    for (; x < width; ++x) {
      const bool changed = sample_changed(a + x * Channels, b + x * Channels, Channels, threshold);
      pending[x] += changed;
      in_row += changed;
    }
    t->row[y] = in_row;
    if (++rows_pending == 255 || y + 1 == t->rows) {
      for (int64_t k = 0; k < width; ++k) t->column[k] += pending[k];
      std::memset(pending, 0, static_cast<std::size_t>(width));
      rows_pending = 0;
    }
  }
}

// Sparse grids of 1 or 3 channels, steps 2 to 32: the pixel masks of the
// dense path, of which pext keeps the grid pixels (the pattern of grid
// pixels in a block of 32 repeats every step / gcd(step, 32) blocks); pdep
// spreads each block's sample bits into bytes of the pending per-column
// counts.
#define TAVROLA_AVX2_BMI2 __attribute__((target("avx2,bmi2")))

inline bool cpu_has_fast_pext() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2") && !__builtin_cpu_is("znver1") &&
         !__builtin_cpu_is("znver2");
}

template <int Channels>
TAVROLA_AVX2_BMI2 void motion_rows_sampled(const uint8_t* frame_a, const uint8_t* frame_b,
                                           int32_t width, int32_t /*height*/, int32_t /*channels*/,
                                           int32_t threshold, int32_t step, GridTallies* t,
                                           uint8_t* pending) {
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold));
  int32_t period = step;
  for (int32_t g = 1; g <= 32; g *= 2)
    if (step % g == 0) period = step / g;  // step / gcd(step, 32)
  uint32_t pattern[32];
  for (int32_t b = 0; b < period; ++b) {
    uint32_t bits = 0;
    for (int32_t j = 0; j < 32; ++j)
      if ((static_cast<int64_t>(b) * 32 + j) % step == 0) bits |= 1u << j;
    pattern[b] = bits;
  }
  const int64_t blocks = width / 32;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * Channels;
  const int64_t pixel_stride = static_cast<int64_t>(step) * Channels;
  // Slack of 16 pending bytes: a block adds 16 bytes from its first sample
  // on, the lanes past the last grid column being zeros.
  std::memset(pending, 0, static_cast<std::size_t>(t->columns) + 16);
  int rows_pending = 0;
  for (int64_t g = 0; g < t->rows; ++g) {
    const uint8_t* a = frame_a + static_cast<std::size_t>(g * step) * row_bytes;
    const uint8_t* b = frame_b + static_cast<std::size_t>(g * step) * row_bytes;
    uint32_t in_row = 0;
    int32_t phase = 0;
    for (int64_t k = 0; k < blocks; ++k) {
      const uint32_t unchanged = static_cast<uint32_t>(_mm256_movemask_epi8(
          unchanged_pixels<Channels>(a + k * 32 * Channels, b + k * 32 * Channels, limit)));
      const uint32_t samples = static_cast<uint32_t>(_pext_u32(~unchanged, pattern[phase]));
      in_row += static_cast<uint32_t>(__builtin_popcount(samples));
      uint8_t* counts = pending + (k * 32 + step - 1) / step;
      uint64_t low, high;
      std::memcpy(&low, counts, 8);
      std::memcpy(&high, counts + 8, 8);
      low += _pdep_u64(samples & 0xFF, 0x0101010101010101ull);
      high += _pdep_u64(samples >> 8, 0x0101010101010101ull);
      std::memcpy(counts, &low, 8);
      std::memcpy(counts + 8, &high, 8);
      if (++phase == period) phase = 0;
    }
    for (int64_t s = (blocks * 32 + step - 1) / step; s < t->columns; ++s) {
      const bool changed =
          sample_changed(a + s * pixel_stride, b + s * pixel_stride, Channels, threshold);
      pending[s] += changed;
      in_row += changed;
    }
    t->row[g] = in_row;
    if (++rows_pending == 255 || g + 1 == t->rows) {
      for (int64_t k = 0; k < t->columns; ++k) t->column[k] += pending[k];
      std::memset(pending, 0, static_cast<std::size_t>(t->columns));
      rows_pending = 0;
    }
  }
}

// Sparse grids (step > 1) and other channel counts: each grid row's bytes
// become a bit per byte (set where the byte changed), 32 at a time, in a
// fixed stack buffer covering a run of samples; a sample then changed when
// any of its `channels` bits is set.
TAVROLA_AVX2 void motion_rows_bits(const uint8_t* frame_a, const uint8_t* frame_b, int32_t width,
                                   int32_t /*height*/, int32_t channels, int32_t threshold,
                                   int32_t step, GridTallies* t, uint8_t*) {
  const int64_t stride = static_cast<int64_t>(step) * channels;
  const int64_t row_bytes = static_cast<int64_t>(width) * channels;
  if (stride > 64) {
    // Samples a cache line or more apart: each is tested on its own.
    for (int64_t g = 0; g < t->rows; ++g) {
      const int64_t offset = g * step * row_bytes;
      tally_row_by_sample(frame_a + offset, frame_b + offset, channels, threshold, stride, t, g);
    }
    return;
  }
  constexpr int64_t kChunkBytes = 4096;
  uint64_t bits[kChunkBytes / 64 + 2];
  const int64_t samples_per_chunk = kChunkBytes / stride;
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold));
  const uint64_t window = channels == 64 ? ~0ull : (1ull << channels) - 1;
  for (int64_t g = 0; g < t->rows; ++g) {
    const int64_t offset = g * step * row_bytes;
    uint32_t in_row = 0;
    for (int64_t first = 0; first < t->columns; first += samples_per_chunk) {
      const int64_t samples = std::min(samples_per_chunk, t->columns - first);
      const uint8_t* a = frame_a + offset + first * stride;
      const uint8_t* b = frame_b + offset + first * stride;
      const int64_t bytes = (samples - 1) * stride + channels;  // ends at the last sample's end
      std::memset(bits, 0, sizeof bits);
      int64_t i = 0;
      for (; i + 32 <= bytes; i += 32) {
        const __m256i unchanged =
            unchanged_bytes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)), limit);
        const uint64_t changed = ~static_cast<uint32_t>(_mm256_movemask_epi8(unchanged));
        bits[i >> 6] |= (changed & 0xFFFFFFFFull) << (i & 63);
      }
      for (; i < bytes; ++i) {
        const bool changed = std::abs(static_cast<int32_t>(b[i]) - a[i]) > threshold;
        bits[i >> 6] |= static_cast<uint64_t>(changed) << (i & 63);
      }
      for (int64_t s = 0; s < samples; ++s) {
        const int64_t at = s * stride;
        const int shift = static_cast<int>(at & 63);
        uint64_t word = bits[at >> 6] >> shift;
        if (shift != 0) word |= bits[(at >> 6) + 1] << (64 - shift);
        const uint32_t changed = (word & window) != 0;
        t->column[first + s] += changed;
        in_row += changed;
      }
    }
    t->row[g] = in_row;
  }
}

// `use_pext` picks the sampled path where it applies; the bit path gives
// the same results on every step.
int32_t motion_choosing(const Heap& heap, bool use_pext, const uint8_t* frame_a,
                        const uint8_t* frame_b, int32_t width, int32_t height, int32_t channels,
                        int32_t threshold, int32_t step, double* box, double* centre,
                        double* spread) {
  MotionRows rows = motion_rows_bits;
  bool pending = false;
  if (step == 1 && channels == 1) rows = motion_rows_dense<1>, pending = true;
  if (step == 1 && channels == 3) rows = motion_rows_dense<3>, pending = true;
  if (use_pext && step >= 2 && step <= 32 && (channels == 1 || channels == 3)) {
    rows = channels == 1 ? motion_rows_sampled<1> : motion_rows_sampled<3>;
    pending = true;
  }
  return motion_using(heap, rows, pending, frame_a, frame_b, width, height, channels, threshold,
                      step, box, centre, spread);
}

int32_t speaker_detection_handle_frame_using(const Heap& heap, const uint8_t* frame_a,
                                             const uint8_t* frame_b, int32_t width, int32_t height,
                                             int32_t channels, int32_t threshold, int32_t step,
                                             double* box, double* centre, double* spread) {
  return motion_choosing(heap, cpu_has_fast_pext(), frame_a, frame_b, width, height, channels,
                         threshold, step, box, centre, spread);
}

[[maybe_unused]] int32_t speaker_detection_handle_frame(
    const uint8_t* frame_a, const uint8_t* frame_b, int32_t width, int32_t height, int32_t channels,
    int32_t threshold, int32_t step, double* box, double* centre, double* spread) {
  return speaker_detection_handle_frame_using(system_heap, frame_a, frame_b, width, height,
                                              channels, threshold, step, box, centre, spread);
}

// The same without the pext path, for machines where pext is slow.
[[maybe_unused]] int32_t speaker_detection_handle_frame_without_pext(
    const uint8_t* frame_a, const uint8_t* frame_b, int32_t width, int32_t height, int32_t channels,
    int32_t threshold, int32_t step, double* box, double* centre, double* spread) {
  return motion_choosing(system_heap, false, frame_a, frame_b, width, height, channels, threshold,
                         step, box, centre, spread);
}

}  // namespace avx2
#endif

int32_t speaker_detection_handle_frame_using(const Heap& heap, const uint8_t* frame_a,
                                             const uint8_t* frame_b, int32_t width, int32_t height,
                                             int32_t channels, int32_t threshold, int32_t step,
                                             double* box, double* centre, double* spread) {
#ifdef TAVROLA_X86
  if (cpu_has_avx2())
    return avx2::speaker_detection_handle_frame_using(
        heap, frame_a, frame_b, width, height, channels, threshold, step, box, centre, spread);
#endif
  return portable::speaker_detection_handle_frame_using(
      heap, frame_a, frame_b, width, height, channels, threshold, step, box, centre, spread);
}

[[maybe_unused]] int32_t speaker_detection_handle_frame(
    const uint8_t* frame_a, const uint8_t* frame_b, int32_t width, int32_t height, int32_t channels,
    int32_t threshold, int32_t step, double* box, double* centre, double* spread) {
  return speaker_detection_handle_frame_using(system_heap, frame_a, frame_b, width, height,
                                              channels, threshold, step, box, centre, spread);
}

// ---------------------------------------------------------------------------
// Tile distribution: the histogram spreads its increments over eight tables,
// so that runs of equal pixels do not form one chain of dependent
// increments. The passes over the 256 entries are the plain ones, or their
// AVX2 form, which gives the same bits: the running total is integer, the
// divisions and the shift are the same IEEE operations lane by lane, and
// the clipping skips the steps that leave everything unchanged.
void tile_counts(const uint8_t* image, int32_t width, int32_t first_column, int32_t last_column,
                 int32_t first_row, int32_t last_row, int32_t* counts) {
  constexpr int kTables = 8;  // one per byte of a 64-bit load
  uint32_t tables[kTables][256];
  std::memset(tables, 0, sizeof tables);
  const int64_t length = static_cast<int64_t>(last_column) - first_column + 1;
  for (int64_t y = first_row; y <= last_row && length > 0; ++y) {
    const uint8_t* p = image + first_column + static_cast<int64_t>(width) * y;
    int64_t k = 0;
    for (; k + 8 <= length; k += 8) {
      // Written out: the loop must not depend on the optimiser unrolling it.
      uint64_t w;
      std::memcpy(&w, p + k, 8);
      ++tables[0][w & 255];
      ++tables[1][(w >> 8) & 255];
      ++tables[2][(w >> 16) & 255];
      ++tables[3][(w >> 24) & 255];
      ++tables[4][(w >> 32) & 255];
      ++tables[5][(w >> 40) & 255];
      ++tables[6][(w >> 48) & 255];
      ++tables[7][w >> 56];
    }
    for (; k < length; ++k) ++tables[0][p[k]];
  }
  for (int v = 0; v < 256; ++v) {
    uint32_t sum = 0;
    for (int t = 0; t < kTables; ++t) sum += tables[t][v];
    counts[v] = static_cast<int32_t>(sum);
  }
}

using TilePasses = void (*)(const int32_t* counts, double clip_limit, double* distribution);

void tile_distribution_using(TilePasses passes, const uint8_t* image, int32_t width,
                             int32_t first_column, int32_t last_column, int32_t first_row,
                             int32_t last_row, double clip_limit, double* distribution) {
  int32_t counts[256];
  tile_counts(image, width, first_column, last_column, first_row, last_row, counts);
  passes(counts, clip_limit, distribution);
}

namespace portable {
void tile_passes(const int32_t* counts, double clip_limit, double* distribution) {
  cumulative_distribution(counts, distribution);
  if (!(clip_limit > 0.0)) return;
  clip_and_shift(clip_limit, distribution);
}

[[maybe_unused]] void regionCumulativeDistribution(const uint8_t* image, int32_t width,
                                                   int32_t /*height*/, int32_t first_column,
                                                   int32_t last_column, int32_t first_row,
                                                   int32_t last_row, double clip_limit,
                                                   double* distribution) {
  tile_distribution_using(tile_passes, image, width, first_column, last_column, first_row, last_row,
                          clip_limit, distribution);
}
}  // namespace portable

#ifdef TAVROLA_X86
// The clipping steps from step `first` on, with the running excess at +0.
// Kept out of the AVX2 code: there the compiler turns "d below 0 becomes 0"
// into a blend, which puts four dependent operations between one step's
// excess and the next; as a branch, which is well predicted, the chain is
// one addition per step.
__attribute__((noinline)) void clip_steps_from(int first, double clip_limit, double* distribution) {
  double excess = 0.0;
  for (int i = first; i < 255; ++i) {
    double d = ((distribution[i + 1] - distribution[i]) - excess) - clip_limit;
    if (d < 0.0) d = 0.0;
    excess = d + excess;
    distribution[i + 1] = distribution[i + 1] - excess;
  }
}

namespace avx2 {
TAVROLA_AVX2 void tile_passes(const int32_t* counts, double clip_limit, double* distribution) {
  int32_t totals[256];
  int32_t total = 0;
  for (int v = 0; v < 256; ++v) {
    total += counts[v];
    totals[v] = total;
  }
  const __m256d pixels = _mm256_set1_pd(static_cast<double>(total));
  for (int v = 0; v < 256; v += 4) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(totals + v));
    _mm256_storeu_pd(distribution + v, _mm256_div_pd(_mm256_cvtepi32_pd(t), pixels));
  }
  if (!(clip_limit > 0.0)) return;
  // While the running excess is +0, a step whose d is not above 0 changes
  // nothing: entry[i + 1] - X is entry[i + 1] itself (x - (+0) is x for
  // every x), d is ((entry[i + 1] - entry[i]) - (+0)) - clip_limit with the
  // same bits as without the "- (+0)", a d below 0 becomes +0, and +0 or -0
  // added to X = +0 gives +0 again. So the steps are scanned four at a time
  // for the first d that is above 0 or not a number, and the plain steps
  // run from there on with X = +0.
  const __m256d clip = _mm256_set1_pd(clip_limit);
  int i = 0;
  for (; i + 4 <= 255; i += 4) {
    const __m256d d = _mm256_sub_pd(
        _mm256_sub_pd(_mm256_loadu_pd(distribution + i + 1), _mm256_loadu_pd(distribution + i)),
        clip);
    const int changes = _mm256_movemask_pd(_mm256_cmp_pd(d, _mm256_setzero_pd(), _CMP_NLE_UQ));
    if (changes != 0) {
      i += __builtin_ctz(static_cast<unsigned>(changes));
      break;
    }
  }
  clip_steps_from(i, clip_limit, distribution);
  const __m256d shift = _mm256_set1_pd((1.0 - (distribution[255] - distribution[0])) / 2.0);
  for (int v = 0; v < 256; v += 4)
    _mm256_storeu_pd(distribution + v, _mm256_add_pd(_mm256_loadu_pd(distribution + v), shift));
}

[[maybe_unused]] void regionCumulativeDistribution(const uint8_t* image, int32_t width,
                                                   int32_t /*height*/, int32_t first_column,
                                                   int32_t last_column, int32_t first_row,
                                                   int32_t last_row, double clip_limit,
                                                   double* distribution) {
  tile_distribution_using(tile_passes, image, width, first_column, last_column, first_row, last_row,
                          clip_limit, distribution);
}
}  // namespace avx2
#endif

[[maybe_unused]] void regionCumulativeDistribution(const uint8_t* image, int32_t width,
                                                   int32_t height, int32_t first_column,
                                                   int32_t last_column, int32_t first_row,
                                                   int32_t last_row, double clip_limit,
                                                   double* distribution) {
#ifdef TAVROLA_X86
  if (cpu_has_avx2())
    return avx2::regionCumulativeDistribution(image, width, height, first_column, last_column,
                                              first_row, last_row, clip_limit, distribution);
#endif
  portable::regionCumulativeDistribution(image, width, height, first_column, last_column, first_row,
                                         last_row, clip_limit, distribution);
}

// ---------------------------------------------------------------------------
// Adaptive equalisation, row by row and region by region.
//
// Between consecutive tile centres every pixel mixes the same four tiles, so
// the image is walked in regions: bands of rows between row centres times
// strips of columns between column centres (and the border bands and
// strips, where the missing neighbour gets weight 0). Within a region the
// four mappings are interleaved into one table, so a pixel's four entries
// are one 32-byte load. A missing neighbour with weight 0 gives exactly the
// two-tile and one-tile formulas: 1 - 0 = 1 and M*1 = M exactly, the terms
// with weight 0 are zeros that leave the sums unchanged, and the remaining
// sum a + b equals b + a.

// One segment of an axis: positions [first, last] mix tiles t0 and t1 with
// weight (p - centre(t0)) / (centre(t1) - centre(t0)) on t1; t0 == t1 means
// no neighbour (weight 0).
struct AxisSegment {
  int32_t first, last, t0, t1;
};

// Segment s of tiles + 1: s = 0 is the border up to the first centre, s =
// tiles the border from the last centre, the others lie between centres
// s - 1 and s.
AxisSegment axis_segment(const int32_t* centre, int32_t tiles, int32_t length, int32_t s) {
  const int32_t last_tile = tiles - 1;
  if (s == 0) return {0, centre[0], 0, 0};
  if (s == tiles) {
    const int32_t from = last_tile == 0 ? centre[0] + 1 : centre[last_tile];
    return {from, length - 1, last_tile, last_tile};
  }
  const int32_t k = s - 1;
  const int32_t last = k + 1 == last_tile ? centre[last_tile] - 1 : centre[k + 1];
  return {centre[k] + 1, last, k, k + 1};
}

inline double segment_weight(const AxisSegment& segment, const int32_t* centre, int32_t p) {
  if (segment.t0 == segment.t1) return 0.0;
  return static_cast<double>(p - centre[segment.t0]) /
         static_cast<double>(centre[segment.t1] - centre[segment.t0]);
}

// The mixing rule with the four entries of one pixel.
inline uint8_t mix(const double* m, double wx, double omx, double wy, double omy) {
  const double a = (m[0] * omx) * omy;
  const double b = (m[1] * omx) * wy;
  const double c = (m[2] * wx) * omy;
  const double d = (m[3] * wx) * wy;
  return equalised_byte((((a + b) + c) + d) * 255.0);
}

// Four mappings of one region interleaved: entry 4v + k is tile k's entry v,
// k = (i0, j0), (i0, j1), (i1, j0), (i1, j1).
// The same entries rounded to float serve the vector path's first,
// approximate pass.
struct RegionTable {
  alignas(32) double entries[256 * 4];
  alignas(32) float approx[256 * 4];
};

// Columns of a strip per pass: their weights sit in a fixed stack buffer.
constexpr int32_t kStripChunk = 256;

// Weights of a run of columns (index 0 is the run's first column), in
// double and rounded to float.
struct ColumnWeights {
  double wx[kStripChunk], omx[kStripChunk];
  float wx32[kStripChunk], omx32[kStripChunk];
};

// Equalises n pixels of one row of a region: in/out point at the first one,
// column k's weights are at index `first + k` of `weights`.
using RegionRowKernel = void (*)(const uint8_t* in, uint8_t* out, int32_t n,
                                 const RegionTable& table, const ColumnWeights& weights,
                                 int32_t first, double wy, double omy);

void region_row_scalar(const uint8_t* in, uint8_t* out, int32_t n, const RegionTable& table,
                       const ColumnWeights& weights, int32_t first, double wy, double omy) {
  for (int32_t x = 0; x < n; ++x) {
    out[x] = mix(table.entries + 4 * in[x], weights.wx[first + x], weights.omx[first + x], wy, omy);
  }
}

struct Tiles {
  double* mappings;
  int32_t tiles_x;
  double* at(int32_t i, int32_t j) const {
    return mappings + (static_cast<std::size_t>(i) + static_cast<std::size_t>(tiles_x) * j) * 256;
  }
};

// Regions smaller than this skip the table and read the four mappings.
constexpr int64_t kTableWorthPixels = 1024;

void equalise_region(const uint8_t* image, uint8_t* output, int32_t width, const Tiles& tiles,
                     const int32_t* cx, const int32_t* cy, const AxisSegment& strip,
                     const AxisSegment& band, RegionRowKernel kernel, RegionTable* table) {
  const double* m00 = tiles.at(strip.t0, band.t0);
  const double* m01 = tiles.at(strip.t0, band.t1);
  const double* m10 = tiles.at(strip.t1, band.t0);
  const double* m11 = tiles.at(strip.t1, band.t1);
  const int64_t pixels = (static_cast<int64_t>(strip.last) - strip.first + 1) *
                         (static_cast<int64_t>(band.last) - band.first + 1);
  const bool use_table = pixels >= kTableWorthPixels;
  if (use_table) {
    for (int v = 0; v < 256; ++v) {
      table->entries[4 * v + 0] = m00[v];
      table->entries[4 * v + 1] = m01[v];
      table->entries[4 * v + 2] = m10[v];
      table->entries[4 * v + 3] = m11[v];
    }
    for (int k = 0; k < 256 * 4; ++k) table->approx[k] = static_cast<float>(table->entries[k]);
  }
  ColumnWeights weights;
  const double* wx = weights.wx;
  const double* omx = weights.omx;
  for (int64_t start = strip.first; start <= strip.last; start += kStripChunk) {
    const int32_t x0 = static_cast<int32_t>(start);
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(kStripChunk, strip.last - start + 1));
    for (int32_t k = 0; k < n; ++k) {
      weights.wx[k] = segment_weight(strip, cx, x0 + k);
      weights.omx[k] = 1.0 - weights.wx[k];
      weights.wx32[k] = static_cast<float>(weights.wx[k]);
      weights.omx32[k] = static_cast<float>(weights.omx[k]);
    }
    for (int32_t y = band.first; y <= band.last; ++y) {
      const double wy = segment_weight(band, cy, y);
      const double omy = 1.0 - wy;
      const std::size_t row = static_cast<std::size_t>(width) * y + x0;
      if (use_table) {
        kernel(image + row, output + row, n, *table, weights, 0, wy, omy);
      } else {
        for (int32_t k = 0; k < n; ++k) {
          const uint8_t v = image[row + k];
          const double m[4] = {m00[v], m01[v], m10[v], m11[v]};
          output[row + k] = mix(m, wx[k], omx[k], wy, omy);
        }
      }
    }
  }
}

int32_t equalise_using(const Heap& heap, RegionRowKernel kernel, const uint8_t* image,
                       int32_t width, int32_t height, double clip_limit, int32_t tiles_x,
                       int32_t tiles_y, uint8_t* output) {
  if (!tile_grid_is_valid(width, height, tiles_x, tiles_y)) return -1;
  EqualisationBlock block;
  if (!take_equalisation_block(heap, tiles_x, tiles_y, &block)) return -1;
  cut_axis(width, tiles_x, block.end_x, block.centre_x);
  cut_axis(height, tiles_y, block.end_y, block.centre_y);
  const Tiles tiles{block.mappings, tiles_x};
  for (int32_t j = 0; j < tiles_y; ++j) {
    const int32_t first_row = j == 0 ? 0 : block.end_y[j - 1] + 1;
    for (int32_t i = 0; i < tiles_x; ++i) {
      const int32_t first_column = i == 0 ? 0 : block.end_x[i - 1] + 1;
      regionCumulativeDistribution(image, width, height, first_column, block.end_x[i], first_row,
                                   block.end_y[j], clip_limit, tiles.at(i, j));
    }
  }
  RegionTable table;
  for (int32_t b = 0; b <= tiles_y; ++b) {
    const AxisSegment band = axis_segment(block.centre_y, tiles_y, height, b);
    if (band.first > band.last) continue;
    for (int32_t s = 0; s <= tiles_x; ++s) {
      const AxisSegment strip = axis_segment(block.centre_x, tiles_x, width, s);
      if (strip.first > strip.last) continue;
      equalise_region(image, output, width, tiles, block.centre_x, block.centre_y, strip, band,
                      kernel, &table);
    }
  }
  heap.release(block.mappings);
  return 0;
}

namespace portable {
int32_t adapthisteq_using(const Heap& heap, const uint8_t* image, int32_t width, int32_t height,
                          double clip_limit, int32_t tiles_x, int32_t tiles_y, uint8_t* output) {
  return equalise_using(heap, region_row_scalar, image, width, height, clip_limit, tiles_x, tiles_y,
                        output);
}

[[maybe_unused]] int32_t adapthisteq(const uint8_t* image, int32_t width, int32_t height,
                                     double clip_limit, int32_t tiles_x, int32_t tiles_y,
                                     uint8_t* output) {
  return adapthisteq_using(system_heap, image, width, height, clip_limit, tiles_x, tiles_y, output);
}
}  // namespace portable

#ifdef TAVROLA_X86
namespace avx2 {

// Eight pixels per step, in two passes. The first computes h in float,
// with the same products and sums in the same order; its distance from the
// double h is at most 9 float roundings of at most 2^-24 relative each
// (three conversions and two products per term, three sums of non-negative
// terms, the factor 255), so below 2.2e-4 for any h up to 400, while
// mapping entries stay below 1.5. Rounding half away from zero changes only
// at the points k + 0.5, so wherever the float h lies farther than 2^-10
// from such a point, trunc(h + 0.5) of the float h is the byte the rule
// gives (0 below 0.5, and 256 or more above 255.5 saturates to 255 in the
// packs). The few pixels closer than that are recomputed in double by the
// rule itself.
constexpr float kNearHalf = 1.0f / 1024.0f;

TAVROLA_AVX2 inline __m256 approximate_h(const __m128* rows, const uint8_t* in, const float* wx,
                                         const float* omx, __m256 wy, __m256 omy) {
  const __m256 r04 = _mm256_insertf128_ps(_mm256_castps128_ps256(rows[in[0]]), rows[in[4]], 1);
  const __m256 r15 = _mm256_insertf128_ps(_mm256_castps128_ps256(rows[in[1]]), rows[in[5]], 1);
  const __m256 r26 = _mm256_insertf128_ps(_mm256_castps128_ps256(rows[in[2]]), rows[in[6]], 1);
  const __m256 r37 = _mm256_insertf128_ps(_mm256_castps128_ps256(rows[in[3]]), rows[in[7]], 1);
  const __m256 lo01 = _mm256_unpacklo_ps(r04, r15), hi01 = _mm256_unpackhi_ps(r04, r15);
  const __m256 lo23 = _mm256_unpacklo_ps(r26, r37), hi23 = _mm256_unpackhi_ps(r26, r37);
  const __m256 m00 = _mm256_shuffle_ps(lo01, lo23, 0x44);
  const __m256 m01 = _mm256_shuffle_ps(lo01, lo23, 0xEE);
  const __m256 m10 = _mm256_shuffle_ps(hi01, hi23, 0x44);
  const __m256 m11 = _mm256_shuffle_ps(hi01, hi23, 0xEE);
  const __m256 w = _mm256_loadu_ps(wx), omw = _mm256_loadu_ps(omx);
  const __m256 a = _mm256_mul_ps(_mm256_mul_ps(m00, omw), omy);
  const __m256 b = _mm256_mul_ps(_mm256_mul_ps(m01, omw), wy);
  const __m256 c = _mm256_mul_ps(_mm256_mul_ps(m10, w), omy);
  const __m256 d = _mm256_mul_ps(_mm256_mul_ps(m11, w), wy);
  return _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a, b), c), d),
                       _mm256_set1_ps(255.0f));
}

TAVROLA_AVX2 void region_row(const uint8_t* in, uint8_t* out, int32_t n, const RegionTable& table,
                             const ColumnWeights& weights, int32_t first, double wy_scalar,
                             double omy_scalar) {
  const __m256 wy = _mm256_set1_ps(static_cast<float>(wy_scalar));
  const __m256 omy = _mm256_set1_ps(static_cast<float>(omy_scalar));
  const __m256 half = _mm256_set1_ps(0.5f), near = _mm256_set1_ps(kNearHalf);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m128* rows = reinterpret_cast<const __m128*>(table.approx);
  int32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256 h =
        approximate_h(rows, in + x, weights.wx32 + first + x, weights.omx32 + first + x, wy, omy);
    const __m256 fraction = _mm256_sub_ps(h, _mm256_floor_ps(h));
    const __m256 distance = _mm256_and_ps(_mm256_sub_ps(fraction, half), magnitude);
    const int ambiguous = _mm256_movemask_ps(_mm256_cmp_ps(distance, near, _CMP_LE_OQ));
    const __m256i whole = _mm256_cvttps_epi32(_mm256_add_ps(h, half));
    const __m128i words =
        _mm_packus_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
    // Bytes of the first pass are stored before any pixel is recomputed, so
    // an in-place call still reads each input byte before it is replaced.
    uint8_t v[8];
    if (ambiguous != 0) std::memcpy(v, in + x, 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    for (int bits = ambiguous; bits != 0; bits &= bits - 1) {
      const int k = __builtin_ctz(static_cast<unsigned>(bits));
      out[x + k] = mix(table.entries + 4 * v[k], weights.wx[first + x + k],
                       weights.omx[first + x + k], wy_scalar, omy_scalar);
    }
  }
  region_row_scalar(in + x, out + x, n - x, table, weights, first + x, wy_scalar, omy_scalar);
}

int32_t adapthisteq_using(const Heap& heap, const uint8_t* image, int32_t width, int32_t height,
                          double clip_limit, int32_t tiles_x, int32_t tiles_y, uint8_t* output) {
  return equalise_using(heap, region_row, image, width, height, clip_limit, tiles_x, tiles_y,
                        output);
}

[[maybe_unused]] int32_t adapthisteq(const uint8_t* image, int32_t width, int32_t height,
                                     double clip_limit, int32_t tiles_x, int32_t tiles_y,
                                     uint8_t* output) {
  return adapthisteq_using(system_heap, image, width, height, clip_limit, tiles_x, tiles_y, output);
}

}  // namespace avx2
#endif

int32_t adapthisteq_using(const Heap& heap, const uint8_t* image, int32_t width, int32_t height,
                          double clip_limit, int32_t tiles_x, int32_t tiles_y, uint8_t* output) {
#ifdef TAVROLA_X86
  if (cpu_has_avx2())
    return avx2::adapthisteq_using(heap, image, width, height, clip_limit, tiles_x, tiles_y,
                                   output);
#endif
  return portable::adapthisteq_using(heap, image, width, height, clip_limit, tiles_x, tiles_y,
                                     output);
}

[[maybe_unused]] int32_t adapthisteq(const uint8_t* image, int32_t width, int32_t height,
                                     double clip_limit, int32_t tiles_x, int32_t tiles_y,
                                     uint8_t* output) {
  return adapthisteq_using(system_heap, image, width, height, clip_limit, tiles_x, tiles_y, output);
}

// ---------------------------------------------------------------------------
// Binarisation merge: the same decision without a branch, so both images
// are read in full (the plain loop skips the second where the first is
// above 128, which changes no result).
namespace portable {
[[maybe_unused]] int32_t combine_results(const uint8_t* first_image, const uint8_t* second_image,
                                         int32_t width, int32_t height, uint8_t threshold,
                                         uint8_t* result) {
  if (width <= 0 || height <= 0) return 0;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < pixels; ++i) {
    const bool ink = (first_image[i] <= 128) & (second_image[i] < threshold);
    result[i] = static_cast<uint8_t>(-static_cast<int>(ink));
  }
  return 0;
}
}  // namespace portable

#ifdef TAVROLA_X86
namespace avx2 {
TAVROLA_AVX2 inline __m256i combine_block(const uint8_t* first, const uint8_t* second,
                                          __m256i level, __m256i threshold) {
  const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first));
  const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second));
  const __m256i first_ok = _mm256_cmpeq_epi8(_mm256_min_epu8(f, level), f);  // f <= 128
  // s < threshold exactly when threshold - s does not saturate to 0.
  const __m256i second_fails =
      _mm256_cmpeq_epi8(_mm256_subs_epu8(threshold, s), _mm256_setzero_si256());
  return _mm256_andnot_si256(second_fails, first_ok);
}

[[maybe_unused]] TAVROLA_AVX2 int32_t combine_results(const uint8_t* first_image,
                                                      const uint8_t* second_image, int32_t width,
                                                      int32_t height, uint8_t threshold,
                                                      uint8_t* result) {
  if (width <= 0 || height <= 0) return 0;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const __m256i level = _mm256_set1_epi8(static_cast<char>(128));
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold));
  std::size_t i = 0;
  for (; i + 64 <= pixels; i += 64) {
    const __m256i r0 = combine_block(first_image + i, second_image + i, level, limit);
    const __m256i r1 = combine_block(first_image + i + 32, second_image + i + 32, level, limit);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(result + i), r0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(result + i + 32), r1);
  }
  for (; i + 32 <= pixels; i += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(result + i),
                        combine_block(first_image + i, second_image + i, level, limit));
  }
  for (; i < pixels; ++i) {
    const bool ink = (first_image[i] <= 128) & (second_image[i] < threshold);
    result[i] = static_cast<uint8_t>(-static_cast<int>(ink));
  }
  return 0;
}
}  // namespace avx2
#endif

[[maybe_unused]] int32_t combine_results(const uint8_t* first_image, const uint8_t* second_image,
                                         int32_t width, int32_t height, uint8_t threshold,
                                         uint8_t* result) {
#ifdef TAVROLA_X86
  if (cpu_has_avx2())
    return avx2::combine_results(first_image, second_image, width, height, threshold, result);
#endif
  return portable::combine_results(first_image, second_image, width, height, threshold, result);
}

// ---------------------------------------------------------------------------
// Component boundaries, run by run: along a row, consecutive pixels of one
// label update its extent and count once per run. The minimum age still
// folds pixel by pixel in scan order (a negative or NaN age changes what
// follows), except that a block of ages that are all positive or +0 folds
// like its own minimum: within such a block equal values have equal bits,
// and the fold of m over it is (m < 0 || m > min) ? min : m.

inline float fold_age(float minimum, float age) {
  return (minimum < 0.0f || minimum > age) ? age : minimum;
}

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

using RunEnd = int32_t (*)(const int32_t* row, int32_t x, int32_t width);
using RunAges = float (*)(const float* ages, int32_t n, float minimum);

int32_t run_end_scalar(const int32_t* row, int32_t x, int32_t width) {
  const int32_t label = row[x];
  int32_t end = x + 1;
  while (end < width && row[end] == label) ++end;
  return end;
}

float run_ages_scalar(const float* ages, int32_t n, float minimum) {
  for (int32_t k = 0; k < n; ++k) minimum = fold_age(minimum, ages[k]);
  return minimum;
}

int32_t boundaries_by_runs(RunEnd run_end, RunAges run_ages, const int32_t* labels,
                           const float* ages, int32_t width, int32_t height, int32_t label_count,
                           int32_t* min_row, int32_t* max_row, int32_t* min_col, int32_t* max_col,
                           int32_t* pixel_count, float* min_age) {
  reset_boundaries(width, height, label_count, min_row, max_row, min_col, max_col, pixel_count,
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

namespace portable {
[[maybe_unused]] int32_t CC_AgeBoundaries(const int32_t* labels, const float* ages, int32_t width,
                                          int32_t height, int32_t label_count, int32_t* min_row,
                                          int32_t* max_row, int32_t* min_col, int32_t* max_col,
                                          int32_t* pixel_count, float* min_age) {
  return boundaries_by_runs(run_end_scalar, run_ages_scalar, labels, ages, width, height,
                            label_count, min_row, max_row, min_col, max_col, pixel_count, min_age);
}
}  // namespace portable

#ifdef TAVROLA_X86
namespace avx2 {

// min(a, b) for a, b in [0, 2^31) as arithmetic, which the compiler keeps
// free of branches (it turns std::min followed by a store into a branch
// around the store).
inline int32_t smaller(int32_t a, int32_t b) {
  const int32_t difference = a - b;
  return b + (difference & (difference >> 31));
}

// fold_age as a select, not a branch.
TAVROLA_AVX2 inline float fold_age_select(float minimum, float age) {
  const __m128 m = _mm_set_ss(minimum), a = _mm_set_ss(age);
  const __m128 replace = _mm_or_ps(_mm_cmplt_ss(m, _mm_setzero_ps()), _mm_cmpgt_ss(m, a));
  return _mm_cvtss_f32(_mm_blendv_ps(m, a, replace));
}

TAVROLA_AVX2 inline float lane_minimum(__m256 v) {
  __m128 m = _mm_min_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  m = _mm_min_ps(m, _mm_movehl_ps(m, m));
  m = _mm_min_ss(m, _mm_shuffle_ps(m, m, 1));
  return _mm_cvtss_f32(m);
}

// Lanes of 8 ages that may be folded as one minimum: positive or +0, or
// outside the run (lane index >= left).
TAVROLA_AVX2 inline __m256 foldable_lanes(__m256 a, __m256 in_run) {
  const __m256 positive = _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GT_OQ);
  const __m256 plus_zero =
      _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(a), _mm256_setzero_si256()));
  return _mm256_or_ps(_mm256_or_ps(positive, plus_zero),
                      _mm256_xor_ps(in_run, _mm256_castsi256_ps(_mm256_set1_epi32(-1))));
}

TAVROLA_AVX2 inline __m256 run_lanes(int32_t left, int32_t first_lane) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_castsi256_ps(_mm256_cmpgt_epi32(
      _mm256_set1_epi32(left), _mm256_add_epi32(lanes, _mm256_set1_epi32(first_lane))));
}

// Folds ages[begin .. begin + n) into `minimum`. Runs of up to 32 pixels,
// the common case, take one fixed pass over 32 lanes (reading on into the
// next pixels, never past `total`, and ignoring those lanes), so their
// length costs no branch. Longer runs go 8 ages at a time, gathering
// foldable blocks into one lane-wise minimum that is folded in before any
// other age.
TAVROLA_AVX2 inline float fold_run_ages(const float* ages, std::size_t begin, int32_t n,
                                        std::size_t total, float minimum) {
  const __m256 infinity = _mm256_set1_ps(__builtin_inff());
  const float* a = ages + begin;
  if (n <= 32 && begin + 32 <= total) {
    // Lanes past the run become +inf, which folds like nothing. Positive
    // or +0 floats, +inf included, are exactly those whose bits are at most
    // those of +inf as unsigned integers, and among them the integer order
    // of the bits is the numeric order.
    const __m256i left = _mm256_set1_epi32(n);
    auto masked = [&](int k) TAVROLA_AVX2 {
      const __m256i lane =
          _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(k));
      return _mm256_castps_si256(_mm256_blendv_ps(
          infinity, _mm256_loadu_ps(a + k), _mm256_castsi256_ps(_mm256_cmpgt_epi32(left, lane))));
    };
    const __m256i m0 = masked(0), m1 = masked(8), m2 = masked(16), m3 = masked(24);
    const __m256i largest = _mm256_max_epu32(_mm256_max_epu32(m0, m1), _mm256_max_epu32(m2, m3));
    const __m256i limit = _mm256_castps_si256(infinity);
    if (!_mm256_testc_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(largest, limit), largest),
                            _mm256_set1_epi32(-1))) {
      return run_ages_scalar(a, n, minimum);
    }
    __m256i m = _mm256_min_epu32(_mm256_min_epu32(m0, m1), _mm256_min_epu32(m2, m3));
    __m128i h = _mm_min_epu32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    h = _mm_min_epu32(h, _mm_shuffle_epi32(h, 0x4E));
    h = _mm_min_epu32(h, _mm_shuffle_epi32(h, 0xB1));
    return fold_age_select(minimum, _mm_cvtss_f32(_mm_castsi128_ps(h)));
  }
  __m256 gathered = infinity;
  bool pending = false;
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256 block = _mm256_loadu_ps(a + k);
    if (_mm256_movemask_ps(foldable_lanes(block, run_lanes(8, 0))) == 0xFF) {
      gathered = _mm256_min_ps(gathered, block);
      pending = true;
      continue;
    }
    if (pending) minimum = fold_age(minimum, lane_minimum(gathered));
    gathered = infinity;
    pending = false;
    minimum = run_ages_scalar(a + k, 8, minimum);
  }
  if (pending) minimum = fold_age(minimum, lane_minimum(gathered));
  return run_ages_scalar(a + k, n - k, minimum);
}

// Bits of row positions [base, base + 64) (clipped at width) where the
// label differs from the one before; position 0 never counts (the row's
// first run is implicit).
// Equal-label bits of 32 positions p[0..31] against p[-1..30].
TAVROLA_AVX2 inline __m256i same_as_before8(const int32_t* p) {
  return _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1)));
}

TAVROLA_AVX2 inline uint32_t same_as_before32(const int32_t* p) {
  // Packing interleaves the 128-bit halves; the permutation restores order.
  const __m256i bytes =
      _mm256_packs_epi16(_mm256_packs_epi32(same_as_before8(p), same_as_before8(p + 8)),
                         _mm256_packs_epi32(same_as_before8(p + 16), same_as_before8(p + 24)));
  const __m256i ordered =
      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  return static_cast<uint32_t>(_mm256_movemask_epi8(ordered));
}

TAVROLA_AVX2 inline uint64_t run_starts(const int32_t* row, int32_t base, int32_t width) {
  const int32_t stop = std::min(width - base, 64);
  if (base > 0 && stop == 64) {
    const uint64_t same = same_as_before32(row + base) |
                          static_cast<uint64_t>(same_as_before32(row + base + 32)) << 32;
    return ~same;
  }
  uint64_t word = 0;
  int32_t k = 0;
  if (base == 0 && stop >= 8) {
    // Lane 0 compares position 0 with itself.
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
    const __m256i before =
        _mm256_permutevar8x32_epi32(here, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
    word = static_cast<uint32_t>(
               _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(here, before)))) ^
           0xFFu;
    k = 8;
  }
  for (; k + 8 <= stop; k += 8) {
    const int32_t* p = row + base + k;
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
    const uint64_t differ = static_cast<uint32_t>(_mm256_movemask_ps(
                                _mm256_castsi256_ps(_mm256_cmpeq_epi32(here, before)))) ^
                            0xFFu;
    word |= differ << k;
  }
  for (; k < stop; ++k) {
    if (base + k > 0 && row[base + k] != row[base + k - 1]) word |= 1ull << k;
  }
  return word;
}

TAVROLA_AVX2 int32_t CC_AgeBoundaries(const int32_t* labels, const float* ages, int32_t width,
                                      int32_t height, int32_t label_count, int32_t* min_row,
                                      int32_t* max_row, int32_t* min_col, int32_t* max_col,
                                      int32_t* pixel_count, float* min_age) {
  reset_boundaries(width, height, label_count, min_row, max_row, min_col, max_col, pixel_count,
                   min_age);
  if (width <= 0 || height <= 0) return 0;
  const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // A row goes in pieces of up to 4096 pixels: first the positions where
  // runs start are listed (4 unconditional writes per 64 pixels, enough for
  // most words, so the listing seldom branches on the data), then the runs
  // are handled in order. A run that crosses a piece's end is handled as
  // two runs of the same label, which changes nothing: extents and counts
  // combine, and the ages fold on in scan order.
  constexpr int32_t kPiece = 4096;
  int32_t starts[kPiece + 72];
  for (int32_t y = 0; y < height; ++y) {
    const std::size_t offset = static_cast<std::size_t>(width) * y;
    const int32_t* row = labels + offset;
    for (int32_t first = 0; first < width; first += std::min(kPiece, width - first)) {
      const int32_t n = std::min(kPiece, width - first);
      int32_t listed = 0;
      for (int32_t base = 0; base < n; base += 64) {
        uint64_t word = run_starts(row + first, base, n);
        const int32_t count = __builtin_popcountll(word);
        for (int32_t k = 0; k < 4; ++k) {
          starts[listed + k] = base + static_cast<int32_t>(__builtin_ctzll(word | (1ull << 63)));
          word &= word - 1;
        }
        for (int32_t k = 4; k < count; ++k) {
          starts[listed + k] = base + __builtin_ctzll(word);
          word &= word - 1;
        }
        listed += count;
      }
      starts[listed] = n;
      int32_t run = 0;
      for (int32_t r = 0; r <= listed; ++r) {
        const int32_t end = starts[r];
        const int32_t label = row[first + run];
        if (static_cast<uint32_t>(label) - 1u < static_cast<uint32_t>(label_count)) {
          // Without branches: which of these change depends on the shapes
          // and is hard to predict.
          const int32_t l = label - 1;
          const int32_t x0 = first + run, x1 = first + end - 1;
          min_row[l] = smaller(min_row[l], y);
          max_row[l] = y;  // rows only grow during the scan
          min_col[l] = smaller(min_col[l], x0);
          max_col[l] = x1 - smaller(x1 - max_col[l], 0);
          pixel_count[l] += end - run;
          min_age[l] = fold_run_ages(ages, offset + x0, end - run, total, min_age[l]);
        }
        run = end;
      }
    }
  }
  return 0;
}
}  // namespace avx2
#endif

[[maybe_unused]] int32_t CC_AgeBoundaries(const int32_t* labels, const float* ages, int32_t width,
                                          int32_t height, int32_t label_count, int32_t* min_row,
                                          int32_t* max_row, int32_t* min_col, int32_t* max_col,
                                          int32_t* pixel_count, float* min_age) {
#ifdef TAVROLA_X86
  if (cpu_has_avx2())
    return avx2::CC_AgeBoundaries(labels, ages, width, height, label_count, min_row, max_row,
                                  min_col, max_col, pixel_count, min_age);
#endif
  return portable::CC_AgeBoundaries(labels, ages, width, height, label_count, min_row, max_row,
                                    min_col, max_col, pixel_count, min_age);
}

}  // namespace fast
}  // namespace

extern "C" {

int32_t speaker_detection_handle_frame(const uint8_t* frame_a, const uint8_t* frame_b,
                                       int32_t width, int32_t height, int32_t channels,
                                       int32_t threshold, int32_t step, double* box, double* centre,
                                       double* spread) {
  return fast::speaker_detection_handle_frame(frame_a, frame_b, width, height, channels, threshold,
                                              step, box, centre, spread);
}

void regionCumulativeDistribution(const uint8_t* image, int32_t width, int32_t height,
                                  int32_t first_column, int32_t last_column, int32_t first_row,
                                  int32_t last_row, double clip_limit, double* distribution) {
  fast::regionCumulativeDistribution(image, width, height, first_column, last_column, first_row,
                                     last_row, clip_limit, distribution);
}

int32_t adapthisteq(const uint8_t* image, int32_t width, int32_t height, double clip_limit,
                    int32_t tiles_x, int32_t tiles_y, uint8_t* output) {
  return fast::adapthisteq(image, width, height, clip_limit, tiles_x, tiles_y, output);
}

int32_t combine_results(const uint8_t* first_image, const uint8_t* second_image, int32_t width,
                        int32_t height, uint8_t threshold, uint8_t* result) {
  return fast::combine_results(first_image, second_image, width, height, threshold, result);
}

int32_t CC_AgeBoundaries(const int32_t* labels, const float* ages, int32_t width, int32_t height,
                         int32_t label_count, int32_t* min_row, int32_t* max_row, int32_t* min_col,
                         int32_t* max_col, int32_t* pixel_count, float* min_age) {
  return fast::CC_AgeBoundaries(labels, ages, width, height, label_count, min_row, max_row, min_col,
                                max_col, pixel_count, min_age);
}

}  // extern "C"
