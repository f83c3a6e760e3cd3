// Occupancy grid, the steps the plain rule and the fast path share, and the
// fast path itself: written once, compiled into
// portable::compute_2d_histogram_CPU (grid.cpp) and
// popcnt::compute_2d_histogram_CPU (grid_popcnt.cpp).
//
// The fast path counts in integers instead of visiting each cell's pixels.
// Images of side 64 or less count with popcounts from one mask word a row,
// made here or, in the feature vector, once for all three blocks
// (feature_vector_fast_path.h); wider ones count each row band's columns
// in byte lanes (x86) or each band's bits row by row.
#ifndef TAVROLA_FEATURES_GRID_FAST_PATH_H
#define TAVROLA_FEATURES_GRID_FAST_PATH_H

#include <algorithm>
#include <cstdint>

#include "component_rows.h"
#include "features_internal.h"
#include "pixel_masks.h"

namespace tavrola::features {
namespace {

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

// Where the plain loop costs less than the masks: images of side 8 or less
// with one cell, or two bands on a side of 4 or less. Every further cell
// costs the plain loop a pass over its band and a division, so from three
// bands on the masks win even on a 1x1 image (sides 1 to 8: 0.6-0.8 of the
// plain loop's time at three bands, 0.5-0.6 at four, 0.35-0.45 at eight;
// one cell: 1.1-1.6 below side 6, 0.9-1.1 from there).
inline bool grid_plain_is_cheaper(int32_t size, int32_t grid_size) {
  return size <= 8 && (grid_size <= 1 || (grid_size == 2 && size <= 4));
}

// Replaces the ink counts of a grid block by their centred, scaled shares.
inline void grid_counts_to_shares(double* block, int64_t cells, int32_t total, double grid_scale) {
  const double total_float = static_cast<double>(static_cast<float>(total));
  for (int64_t k = 0; k < cells; ++k) block[k] = (block[k] / total_float - 0.5) * grid_scale;
}

// Grid of an image whose rows fit one mask word, `rows` holding them: each
// cell is a masked popcount per row of its band, summed in integers; four
// column bands at a time share each row's load.
TAVROLA_ALWAYS_INLINE int32_t count_grid_narrow(const uint64_t* rows, double* block,
                                                int32_t grid_size, const GridBands& bands,
                                                int32_t filled) {
  uint64_t band_mask[64 + 3];
  for (int32_t b = 0; b < filled; ++b) {
    const int32_t width = bands.end(b) - bands.start(b);
    band_mask[b] = (width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1) << bands.start(b);
  }
  for (int32_t b = filled; b < filled + 3; ++b) band_mask[b] = 0;
  int32_t total = 0;
  for (int32_t a = 0; a < filled; ++a) {
    double* cells = block + int64_t{a} * grid_size;
    for (int32_t b = 0; b < filled; b += 4) {
      const uint64_t* m = band_mask + b;
      int32_t n0 = 0, n1 = 0, n2 = 0, n3 = 0;
      for (int32_t y = bands.start(a); y < bands.end(a); ++y) {
        const uint64_t row = rows[y];
        n0 += popcount(row & m[0]);
        n1 += popcount(row & m[1]);
        n2 += popcount(row & m[2]);
        n3 += popcount(row & m[3]);
      }
      const int32_t n[4] = {n0, n1, n2, n3};
      for (int32_t k = 0; k < 4 && b + k < filled; ++k) cells[b + k] = n[k];
      total += n0 + n1 + n2 + n3;
    }
  }
  return total;
}

// Any other image: masks of whole rows, each band's bits counted per row.
TAVROLA_ALWAYS_INLINE int32_t count_grid_wide(const uint8_t* image, int32_t size, double* block,
                                              int32_t grid_size, const GridBands& bands,
                                              int32_t filled) {
  uint64_t bits[kMaxLineWords];
  int32_t total = 0;
  for (int32_t a = 0; a < filled; ++a) {
    double* band_cells = block + int64_t{a} * grid_size;
    for (int32_t y = bands.start(a); y < bands.end(a); ++y) {
      row_bits<Pick::ink>(image + int64_t{size} * y, size, bits);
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

#if TAVROLA_FEATURES_X86
// Adds the ink counts of `width` columns (16, 32, 48 or 64) from `p` down
// rows y0 to y1 - 1 to counts[0 .. width): byte counters, 16 columns to a
// register, emptied every 255 rows before they could wrap.
template <int32_t kWidth>
TAVROLA_ALWAYS_INLINE void add_column_counts(const uint8_t* p, int32_t size, int32_t y0, int32_t y1,
                                             int32_t* counts) {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80)), zero = _mm_setzero_si128();
  for (int32_t y = y0; y < y1; y += 255) {
    const int32_t y_end = std::min(y1, y + 255);
    __m128i acc[kWidth / 16];
    for (auto& v : acc) v = zero;
    for (int32_t r = y; r < y_end; ++r) {
      const uint8_t* row = p + int64_t{r} * size;
      for (int32_t j = 0; j < kWidth / 16; ++j) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * j));
        // An ink pixel compares to 0xFF, so subtracting it counts one.
        acc[j] = _mm_sub_epi8(acc[j], _mm_cmpgt_epi8(_mm_xor_si128(v, flip), zero));
      }
    }
    alignas(16) uint8_t part[kWidth];
    for (int32_t j = 0; j < kWidth / 16; ++j)
      _mm_store_si128(reinterpret_cast<__m128i*>(part + 16 * j), acc[j]);
    for (int32_t k = 0; k < kWidth; ++k) counts[k] += part[k];
  }
}

// Grid of an image wider than kSmallSide from per-column counts: each row
// band's rows are read 64 columns at a time and counted column by column in
// byte lanes; running sums of the columns' counts then give each band's
// count as a difference, without a branch per column. The cost is a few
// instructions per 16 pixels and one addition per column and row band,
// whatever the number of bands; the last columns of a row are read by
// 16-pixel loads that end at the row's end.
TAVROLA_ALWAYS_INLINE int32_t count_grid_columns(const uint8_t* image, int32_t size, double* block,
                                                 int32_t grid_size, const GridBands& bands,
                                                 int32_t filled) {
  int32_t total = 0;
  for (int32_t a = 0; a < filled; ++a) {
    double* cells = block + int64_t{a} * grid_size;
    const int32_t y0 = bands.start(a), y1 = bands.end(a);
    // The column bands cover every column: the last filled one ends at size.
    int32_t b = 0, before = 0;  // before: the ink of the columns left of band b
    int32_t sum = 0;            // the ink of the columns left of the chunk
    // Columns from..to-1, counts[0..]: the bands that end among them.
    const auto close_bands = [&](const int32_t* counts, int32_t from, int32_t to)
                                 TAVROLA_INLINE_LAMBDA {
                                   int32_t running[65];
                                   running[0] = sum;
                                   for (int32_t c = 0; c < to - from; ++c)
                                     running[c + 1] = running[c] + counts[c];
                                   for (; b < filled && bands.end(b) <= to; ++b) {
                                     const int32_t through = running[bands.end(b) - from];
                                     cells[b] = through - before;
                                     before = through;
                                   }
                                   sum = running[to - from];
                                 };
    int32_t x = 0;
    for (; x + 64 <= size; x += 64) {
      int32_t counts[64] = {};
      add_column_counts<64>(image + x, size, y0, y1, counts);
      close_bands(counts, x, x + 64);
    }
    for (; x < size; x += 16) {
      // The last load ends at the row's end; its first columns repeat.
      const int32_t start = std::min(x, size - 16);
      int32_t counts[16] = {};
      add_column_counts<16>(image + start, size, y0, y1, counts);
      close_bands(counts + (x - start), x, std::min(x + 16, size));
    }
    total += sum;
  }
  return total;
}
#endif

// The grid of an image of side `size`: from `rows`, its ink rows, when the
// side is at most kSmallSide; wider images are masked here.
TAVROLA_ALWAYS_INLINE void grid_from_rows(const uint64_t* rows, const uint8_t* image, int32_t size,
                                          double* block, int32_t grid_size, double grid_scale) {
  const GridBands bands = grid_bands(size, grid_size);
  // With more bands than pixels, the bands from `remainder` on are empty.
  const int32_t filled = bands.base > 0 ? grid_size : bands.remainder;
  const int64_t cells = int64_t{grid_size} * grid_size;
  // The narrow count writes every filled cell; the wide one adds to them.
  if (filled < grid_size || size > kSmallSide)
    for (int64_t k = 0; k < cells; ++k) block[k] = 0.0;
#if TAVROLA_FEATURES_X86
  const int32_t total = size <= kSmallSide
                            ? count_grid_narrow(rows, block, grid_size, bands, filled)
                            : count_grid_columns(image, size, block, grid_size, bands, filled);
#else
  const int32_t total = size <= kSmallSide
                            ? count_grid_narrow(rows, block, grid_size, bands, filled)
                            : count_grid_wide(image, size, block, grid_size, bands, filled);
#endif
  grid_counts_to_shares(block, cells, total, grid_scale);
}

TAVROLA_ALWAYS_INLINE void grid_fast_path(const uint8_t* image, int32_t size, double* features,
                                          int32_t offset, int32_t grid_size, double grid_scale) {
  if (grid_size <= 0) return;
  if (size <= 0 || size > kMaxLine || grid_plain_is_cheaper(size, grid_size)) {
    plain::compute_2d_histogram_CPU(image, size, features, offset, grid_size, grid_scale);
    return;
  }
  uint64_t rows[kSmallSide];
  if (size <= kSmallSide) small_rows<Pick::ink>(image, size, {rows});
  grid_from_rows(rows, image, size, features + offset, grid_size, grid_scale);
}

}  // namespace
}  // namespace tavrola::features

#endif  // TAVROLA_FEATURES_GRID_FAST_PATH_H
