// tavrola_lib: frame and image routines for a video-analysis host.
//
// Layout of this file: the plain loops that state each rule live in
// plain::, the faster equivalents (bit-identical, chosen at run time where
// they use SIMD) in fast::, both inside an anonymous namespace; the exported
// C functions at the bottom only forward. Tests and benchmarks include this
// file to reach both.
#include "tavrola_lib.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
double spread_from_tally(const int32_t* tally, int64_t entries, int64_t stride, double mean,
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
                                             const uint8_t* frame_b, int32_t width,
                                             int32_t height, int32_t channels, int32_t threshold,
                                             int32_t step, double* box, double* centre,
                                             double* spread) {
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

int32_t speaker_detection_handle_frame(const uint8_t* frame_a, const uint8_t* frame_b,
                                       int32_t width, int32_t height, int32_t channels,
                                       int32_t threshold, int32_t step, double* box,
                                       double* centre, double* spread) {
  return speaker_detection_handle_frame_using(system_heap, frame_a, frame_b, width, height,
                                              channels, threshold, step, box, centre, spread);
}

// ---------------------------------------------------------------------------
void regionCumulativeDistribution(const uint8_t* image, int32_t width, int32_t /*height*/,
                                  int32_t first_column, int32_t last_column, int32_t first_row,
                                  int32_t last_row, double clip_limit, double* distribution) {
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
    return block.mappings + (static_cast<std::size_t>(i) + static_cast<std::size_t>(tiles_x) * j) * 256;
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

int32_t adapthisteq(const uint8_t* image, int32_t width, int32_t height, double clip_limit,
                    int32_t tiles_x, int32_t tiles_y, uint8_t* output) {
  return adapthisteq_using(system_heap, image, width, height, clip_limit, tiles_x, tiles_y,
                           output);
}

// ---------------------------------------------------------------------------
int32_t combine_results(const uint8_t* first_image, const uint8_t* second_image, int32_t width,
                        int32_t height, uint8_t threshold, uint8_t* result) {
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
int32_t CC_AgeBoundaries(const int32_t* labels, const float* ages, int32_t width, int32_t height,
                         int32_t label_count, int32_t* min_row, int32_t* max_row,
                         int32_t* min_col, int32_t* max_col, int32_t* pixel_count,
                         float* min_age) {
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
}  // namespace

extern "C" {

int32_t speaker_detection_handle_frame(const uint8_t* frame_a, const uint8_t* frame_b,
                                       int32_t width, int32_t height, int32_t channels,
                                       int32_t threshold, int32_t step, double* box,
                                       double* centre, double* spread) {
  return plain::speaker_detection_handle_frame(frame_a, frame_b, width, height, channels,
                                               threshold, step, box, centre, spread);
}

void regionCumulativeDistribution(const uint8_t* image, int32_t width, int32_t height,
                                  int32_t first_column, int32_t last_column, int32_t first_row,
                                  int32_t last_row, double clip_limit, double* distribution) {
  plain::regionCumulativeDistribution(image, width, height, first_column, last_column,
                                      first_row, last_row, clip_limit, distribution);
}

int32_t adapthisteq(const uint8_t* image, int32_t width, int32_t height, double clip_limit,
                    int32_t tiles_x, int32_t tiles_y, uint8_t* output) {
  return plain::adapthisteq(image, width, height, clip_limit, tiles_x, tiles_y, output);
}

int32_t combine_results(const uint8_t* first_image, const uint8_t* second_image, int32_t width,
                        int32_t height, uint8_t threshold, uint8_t* result) {
  return plain::combine_results(first_image, second_image, width, height, threshold, result);
}

int32_t CC_AgeBoundaries(const int32_t* labels, const float* ages, int32_t width, int32_t height,
                         int32_t label_count, int32_t* min_row, int32_t* max_row,
                         int32_t* min_col, int32_t* max_col, int32_t* pixel_count,
                         float* min_age) {
  return plain::CC_AgeBoundaries(labels, ages, width, height, label_count, min_row, max_row,
                                 min_col, max_col, pixel_count, min_age);
}

}  // extern "C"
