// Adaptive equalisation (adapthisteq): contrast-limited adaptive histogram
// equalisation over a grid of tiles, each pixel mixing the mappings of the
// up to four tiles whose centres surround it. This file holds the plain
// rule, the portable fast path (region by region, with the row kernel
// region_row_scalar), the frame both fast paths share (equalise_using) and
// the dispatching entry; the AVX2 row kernel is in equalisation_avx2.cpp.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "frame_internal.h"

namespace tavrola::frame {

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

namespace {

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

}  // namespace

namespace plain {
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

int32_t adapthisteq(const uint8_t* image, int32_t width, int32_t height, double clip_limit,
                    int32_t tiles_x, int32_t tiles_y, uint8_t* output) {
  return adapthisteq_using(system_heap, image, width, height, clip_limit, tiles_x, tiles_y, output);
}
}  // namespace plain

// The fast paths, row by row and region by region.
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

namespace {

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

}  // namespace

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

int32_t adapthisteq(const uint8_t* image, int32_t width, int32_t height, double clip_limit,
                    int32_t tiles_x, int32_t tiles_y, uint8_t* output) {
  return adapthisteq_using(system_heap, image, width, height, clip_limit, tiles_x, tiles_y, output);
}
}  // namespace portable

int32_t adapthisteq_using(const Heap& heap, const uint8_t* image, int32_t width, int32_t height,
                          double clip_limit, int32_t tiles_x, int32_t tiles_y, uint8_t* output) {
#ifdef TAVROLA_X86
  if (equalisation_uses_avx2())
    return avx2::adapthisteq_using(heap, image, width, height, clip_limit, tiles_x, tiles_y,
                                   output);
#endif
  return portable::adapthisteq_using(heap, image, width, height, clip_limit, tiles_x, tiles_y,
                                     output);
}

int32_t adapthisteq(const uint8_t* image, int32_t width, int32_t height, double clip_limit,
                    int32_t tiles_x, int32_t tiles_y, uint8_t* output) {
  return adapthisteq_using(system_heap, image, width, height, clip_limit, tiles_x, tiles_y, output);
}

}  // namespace tavrola::frame
