// Adaptive equalisation (adapthisteq): contrast-limited adaptive histogram
// equalisation over a grid of tiles, each pixel mixing the mappings of the
// up to four tiles whose centres surround it. This file holds the plain
// rule, the portable fast path (region by region, with the row kernel
// region_rows_exact), the frame both fast paths share (equalise_using) and
// the dispatching entry; the AVX2 row kernels are in equalisation_avx2.cpp,
// the SSE2 one (x86-64 without AVX2) in equalisation_sse2.cpp, the NEON
// one (aarch64) in equalisation_neon.cpp.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The fast paths, region by region.
//
// Between consecutive tile centres every pixel mixes the same four tiles, so
// the image is walked in regions: bands of rows between row centres times
// strips of columns between column centres (and the border bands and
// strips, where the missing neighbour gets weight 0). A missing neighbour
// with weight 0 gives exactly the two-tile and one-tile formulas: 1 - 0 = 1
// and M*1 = M exactly, the terms with weight 0 are zeros that leave the
// sums unchanged, and the remaining sum a + b equals b + a.
//
// The bands are walked from the top, and the mappings of a tile row are
// made just before the first band that needs them, into one of two slots:
// a band needs only the tile rows above and below it, so the heap block
// holds two tile rows of mappings, not all of them, and the mappings stay
// in cache between their making and their use. In place this still reads
// every input byte before it is replaced: a band writes only rows up to
// the centres of the tile row below it, whose pixels have all been counted
// by then, and the tile rows further down are not touched.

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

// The weights of every position of an axis, segment by segment; `single`
// gets them rounded to float and `first`, `second` the mapping offsets 256
// t0 and 256 t1 of the position's tiles where they are not null.
void axis_weights(const int32_t* centre, int32_t tiles, int32_t length, double* w, double* omw,
                  float* single, int32_t* first, int32_t* second) {
  for (int32_t s = 0; s <= tiles; ++s) {
    const AxisSegment g = axis_segment(centre, tiles, length, s);
    for (int32_t p = g.first; p <= g.last; ++p) {
      if (first != nullptr) first[p] = 256 * g.t0, second[p] = 256 * g.t1;
      const double weight = g.t0 == g.t1 ? 0.0
                                         : static_cast<double>(p - centre[g.t0]) /
                                               static_cast<double>(centre[g.t1] - centre[g.t0]);
      w[p] = weight;
      omw[p] = 1.0 - weight;
      if (single != nullptr) single[p] = static_cast<float>(weight);
    }
  }
}

// The one heap block of a fast call: two tile rows of mappings, the weights
// of every column (the float ones with 8 more, zero, for the vector
// kernel's last steps) and of every row, the mapping offsets of every
// column's two tile columns, and the ends and centres of the tile columns
// and tile rows.
struct FastBlock {
  double* mappings;
  double *wx, *omx, *wy, *omy;
  float* wx32;
  int32_t *left, *right;
  int32_t *end_x, *centre_x, *end_y, *centre_y;
};

bool take_fast_block(const Heap& heap, int32_t width, int32_t height, int32_t tiles_x,
                     int32_t tiles_y, FastBlock* b) {
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  const std::size_t tx = static_cast<std::size_t>(tiles_x), ty = static_cast<std::size_t>(tiles_y);
  const std::size_t doubles = 2 * tx * 256 + 2 * w + 2 * h;
  const std::size_t floats = w + 8;
  const std::size_t ints = 2 * w + 2 * (tx + ty);
  void* memory = heap.allocate(doubles * sizeof(double) + floats * sizeof(float) +
                               ints * sizeof(int32_t));
  if (memory == nullptr) return false;
  b->mappings = static_cast<double*>(memory);
  b->wx = b->mappings + 2 * tx * 256;
  b->omx = b->wx + w;
  b->wy = b->omx + w;
  b->omy = b->wy + h;
  b->wx32 = reinterpret_cast<float*>(b->omy + h);
  b->left = reinterpret_cast<int32_t*>(b->wx32 + floats);
  b->right = b->left + w;
  b->end_x = b->right + w;
  b->centre_x = b->end_x + tx;
  b->end_y = b->centre_x + tx;
  b->centre_y = b->end_y + ty;
  for (int k = 0; k < 8; ++k) b->wx32[w + k] = 0.0f;
  return true;
}

// Regions at least this large fill the whole coefficient table; smaller
// ones first find the values they hold and fill only those.
constexpr int64_t kWholeTablePixels = 16384;

struct ByteRange {
  uint8_t low, high;
};

// The smallest and largest value of n columns from `column` on, in rows
// first_row to last_row: sixteen running minima and maxima over all rows,
// one per byte of a 16-byte block, a row's last block overlapping the one
// before it; rows under 16 pixels byte by byte.
ByteRange region_values(const uint8_t* image, int32_t width, int32_t column, int32_t n,
                        int32_t first_row, int32_t last_row) {
  using Bytes = uint8_t __attribute__((vector_size(16)));
  Bytes low, high;
  std::memset(&low, 255, sizeof low);
  std::memset(&high, 0, sizeof high);
  uint8_t least = 255, most = 0;
  for (int32_t y = first_row; y <= last_row; ++y) {
    const uint8_t* p = image + static_cast<std::size_t>(width) * y + column;
    if (n < 16) {
      for (int32_t k = 0; k < n; ++k) {
        least = std::min(least, p[k]);
        most = std::max(most, p[k]);
      }
      continue;
    }
    for (int32_t k = 0;; k += 16) {
      Bytes block;
      std::memcpy(&block, p + std::min(k, n - 16), sizeof block);
      low = block < low ? block : low;
      high = block > high ? block : high;
      if (k + 16 >= n) break;
    }
  }
  for (int j = 0; j < 16; ++j) {
    least = std::min(least, static_cast<uint8_t>(low[j]));
    most = std::max(most, static_cast<uint8_t>(high[j]));
  }
  return {least, most};
}

// Whether n columns from `column` on, in rows first_row to last_row, hold
// only the values low and high: a two-level region or a checkerboard,
// whose range would otherwise fill a table of up to 256 values for two.
// Stops at the first block with another value, so a picture pays one
// block or so.
bool holds_two_values(const uint8_t* image, int32_t width, int32_t column, int32_t n,
                      int32_t first_row, int32_t last_row, ByteRange range) {
  using Bytes = uint8_t __attribute__((vector_size(16)));
  Bytes low, high;
  std::memset(&low, range.low, sizeof low);
  std::memset(&high, range.high, sizeof high);
  for (int32_t y = first_row; y <= last_row; ++y) {
    const uint8_t* p = image + static_cast<std::size_t>(width) * y + column;
    if (n < 16) {
      for (int32_t k = 0; k < n; ++k)
        if (p[k] != range.low && p[k] != range.high) return false;
      continue;
    }
    for (int32_t k = 0;; k += 16) {
      Bytes block;
      std::memcpy(&block, p + std::min(k, n - 16), sizeof block);
      const Bytes other = (block != low) & (block != high);
      uint64_t halves[2];
      std::memcpy(halves, &other, sizeof halves);
      if ((halves[0] | halves[1]) != 0) return false;
      if (k + 16 >= n) break;
    }
  }
  return true;
}

// Ranges wider than this are checked for holding their two ends alone.
constexpr int kTwoValueRange = 16;

// Corner regions of fewer pixels than this go by the region kernel: the
// table would cost more than they do.
constexpr int64_t kCornerTablePixels = 512;

// Every pixel of n columns from `column` on, in rows first_row to
// last_row, set to `byte`.
void fill_region(uint8_t* output, int32_t width, int32_t column, int32_t n, int32_t first_row,
                 int32_t last_row, uint8_t byte) {
  for (int32_t y = first_row; y <= last_row; ++y)
    std::memset(output + static_cast<std::size_t>(width) * y + column, byte,
                static_cast<std::size_t>(n));
}

// A corner region takes one tile alone: every weight is 0 and the mix of
// pixel value v is rounded_byte(m[v] * 255) (m * 1 is m, the other terms
// +0), so a table of 256 bytes holds it.
void equalise_corner(const uint8_t* image, uint8_t* output, int32_t width, const AxisSegment& strip,
                     const AxisSegment& band, const double* m) {
  uint8_t bytes[256];
  for (int v = 0; v < 256; ++v) bytes[v] = rounded_byte(m[v] * 255.0);
  int32_t n = strip.last - strip.first + 1, rows = band.last - band.first + 1;
  if (n == width) n *= rows, rows = 1;  // whole rows: one run (a narrow image's few pixels a row)
  for (int32_t y = 0; y < rows; ++y) {
    const std::size_t row = static_cast<std::size_t>(width) * (band.first + y) + strip.first;
    const uint8_t* in = image + row;
    uint8_t* out = output + row;
    for (int32_t x = 0; x < n; ++x) out[x] = bytes[in[x]];
  }
}

void equalise_region(const uint8_t* image, uint8_t* output, int32_t width, const FastBlock& b,
                     int32_t tiles_x, const AxisSegment& strip, const AxisSegment& band,
                     RegionKernel kernel, CoefficientFill fill, float* coefficients,
                     double* wide) {
  auto mapping = [&](int32_t i, int32_t j) {
    return b.mappings + (static_cast<std::size_t>(j % 2) * tiles_x + i) * 256;
  };
  EqualisationRegion r{mapping(strip.t0, band.t0),
                       mapping(strip.t0, band.t1),
                       mapping(strip.t1, band.t0),
                       mapping(strip.t1, band.t1),
                       b.wx + strip.first,
                       b.omx + strip.first,
                       b.wx32 + strip.first,
                       coefficients,
                       wide,
                       false};
  const int32_t n = strip.last - strip.first + 1;
  if (strip.t0 == strip.t1 && band.t0 == band.t1 &&
      static_cast<int64_t>(n) * (band.last - band.first + 1) >= kCornerTablePixels) {
    equalise_corner(image, output, width, strip, band, r.m00);
    return;
  }
  if (coefficients != nullptr) {
    int lo = 0, hi = 255;
    bool sure = true, ranged = false;
    ByteRange range{0, 255};
    uint8_t bytes[256];
    if (static_cast<int64_t>(n) * (band.last - band.first + 1) < kWholeTablePixels) {
      range = region_values(image, width, strip.first, n, band.first, band.last);
      lo = range.low, hi = range.high, ranged = true;
      if (hi - lo > kTwoValueRange &&
          holds_two_values(image, width, strip.first, n, band.first, band.last, range)) {
        sure = fill(r, lo, lo, coefficients, bytes, &r.on_point);
        lo = hi;
      }
    }
    sure = fill(r, lo, hi, coefficients, bytes, &r.on_point) && sure;
    // Where every value has its byte, the region may well be of one value
    // (a flat frame), which one pass over it for its range tells, taken
    // where its first row holds one value.
    if (sure && !ranged) {
      range = region_values(image, width, strip.first, n, band.first, band.first);
      if (range.low == range.high)
        range = region_values(image, width, strip.first, n, band.first, band.last);
    }
    if (sure && range.low == range.high) {  // one value and its byte: no mix to form
      fill_region(output, width, strip.first, n, band.first, band.last, bytes[range.low]);
      return;
    }
  }
  const std::size_t first = static_cast<std::size_t>(width) * band.first + strip.first;
  kernel(image + first, output + first, n, band.last - band.first + 1,
         static_cast<std::size_t>(width), b.wy + band.first, b.omy + band.first, r);
}

// Bands whose regions are on average narrower than this many columns go
// across the whole width with the band kernel: a region's set-up (its
// table, its rows' calls) then costs more than its pixels.
constexpr int32_t kNarrowRegion = 24;

// Where the band kernel's offsets 256 i + v stay in int32.
constexpr int32_t kMostBandTiles = 1 << 22;

// A band with the band kernel, a block of columns at a time: across the
// whole width a row would visit every tile column's mappings, two tile rows
// of them far more than the caches hold, while a block's (kBlockTiles tile
// columns, two tile rows: 32 KiB at 8) stay close for all rows of the band.
constexpr int64_t kBlockTiles = 8;

void equalise_band(const uint8_t* image, uint8_t* output, int32_t width, const FastBlock& b,
                   int32_t tiles_x, const AxisSegment& band, BandKernel kernel) {
  const double* upper = b.mappings + static_cast<std::size_t>(band.t0 % 2) * tiles_x * 256;
  const double* lower = b.mappings + static_cast<std::size_t>(band.t1 % 2) * tiles_x * 256;
  const int64_t columns = (kBlockTiles * width / tiles_x + 7) & ~int64_t{7};
  const int32_t block =
      static_cast<int32_t>(std::max<int64_t>(8, std::min<int64_t>(columns, width)));
  const std::size_t first = static_cast<std::size_t>(width) * band.first;
  for (int32_t x = 0; x < width; x += std::min(block, width - x)) {
    const EqualisationBand m{upper, lower, b.left + x, b.right + x, b.wx + x, b.omx + x};
    kernel(image + first + x, output + first + x, std::min(block, width - x),
           band.last - band.first + 1, static_cast<std::size_t>(width), b.wy + band.first,
           b.omy + band.first, m);
  }
}

}  // namespace

int32_t equalise_using(const Heap& heap, const EqualisationKernels& kernels, const uint8_t* image,
                       int32_t width, int32_t height, double clip_limit, int32_t tiles_x,
                       int32_t tiles_y, uint8_t* output) {
  if (!tile_grid_is_valid(width, height, tiles_x, tiles_y)) return -1;
  FastBlock b;
  if (!take_fast_block(heap, width, height, tiles_x, tiles_y, &b)) return -1;
  cut_axis(width, tiles_x, b.end_x, b.centre_x);
  cut_axis(height, tiles_y, b.end_y, b.centre_y);
  const bool narrow = tiles_x < kMostBandTiles &&
                      width < static_cast<int64_t>(kNarrowRegion) * (tiles_x + 1);
  axis_weights(b.centre_x, tiles_x, width, b.wx, b.omx, b.wx32, narrow ? b.left : nullptr,
               b.right);
  axis_weights(b.centre_y, tiles_y, height, b.wy, b.omy, nullptr, nullptr, nullptr);
  alignas(32) float table[256 * 4];
  alignas(32) double wide[256 * 4];
  for (int32_t j = 0; j <= tiles_y; ++j) {
    if (j < tiles_y) {  // tile row j, for bands j and j + 1
      const int32_t first_row = j == 0 ? 0 : b.end_y[j - 1] + 1;
      for (int32_t i = 0; i < tiles_x; ++i) {
        const int32_t first_column = i == 0 ? 0 : b.end_x[i - 1] + 1;
        regionCumulativeDistribution(
            image, width, height, first_column, b.end_x[i], first_row, b.end_y[j], clip_limit,
            b.mappings + (static_cast<std::size_t>(j % 2) * tiles_x + i) * 256);
      }
    }
    const AxisSegment band = axis_segment(b.centre_y, tiles_y, height, j);
    if (band.first > band.last) continue;
    const int64_t band_pixels = static_cast<int64_t>(width) * (band.last - band.first + 1);
    if (narrow && tiles_x == 1 && band.t0 == band.t1 && band_pixels >= kCornerTablePixels) {
      // One tile for the whole band.
      equalise_corner(image, output, width, {0, width - 1, 0, 0}, band,
                      b.mappings + static_cast<std::size_t>(band.t0 % 2) * 256);
      continue;
    }
    if (narrow) {
      equalise_band(image, output, width, b, tiles_x, band, kernels.band);
      continue;
    }
    for (int32_t s = 0; s <= tiles_x; ++s) {
      const AxisSegment strip = axis_segment(b.centre_x, tiles_x, width, s);
      if (strip.first > strip.last) continue;
      equalise_region(image, output, width, b, tiles_x, strip, band, kernels.region, kernels.fill,
                      kernels.fill != nullptr ? table : nullptr, kernels.wide ? wide : nullptr);
    }
  }
  heap.release(b.mappings);
  return 0;
}

namespace portable {
int32_t adapthisteq_using(const Heap& heap, const uint8_t* image, int32_t width, int32_t height,
                          double clip_limit, int32_t tiles_x, int32_t tiles_y, uint8_t* output) {
  static constexpr EqualisationKernels kernels{region_rows_exact, band_rows_exact, nullptr, false};
  return equalise_using(heap, kernels, image, width, height, clip_limit, tiles_x, tiles_y, output);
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
  if (equalisation_uses_sse2())
    return sse2::adapthisteq_using(heap, image, width, height, clip_limit, tiles_x, tiles_y,
                                   output);
#elif defined(__aarch64__)
  return neon::adapthisteq_using(heap, image, width, height, clip_limit, tiles_x, tiles_y, output);
#endif
  return portable::adapthisteq_using(heap, image, width, height, clip_limit, tiles_x, tiles_y,
                                     output);
}

int32_t adapthisteq(const uint8_t* image, int32_t width, int32_t height, double clip_limit,
                    int32_t tiles_x, int32_t tiles_y, uint8_t* output) {
  return adapthisteq_using(system_heap, image, width, height, clip_limit, tiles_x, tiles_y, output);
}

}  // namespace tavrola::frame
