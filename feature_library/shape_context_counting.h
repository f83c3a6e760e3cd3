// Shape contexts, fast path: counting the pixels of value 0 of one point's
// disc into its cells (by a run table, from the masks of the judging pass,
// or row by row with runs or pixel by pixel), the judging pass itself, and
// the addition of the counts to the block and its division. The ways of
// counting stay in one header (some 620 lines) because the per-point
// choice in shape_contexts_fast_path.h inlines all of them into one loop,
// and each is built once per instruction set with that loop.
#ifndef TAVROLA_FEATURES_SHAPE_CONTEXT_COUNTING_H
#define TAVROLA_FEATURES_SHAPE_CONTEXT_COUNTING_H

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "features_internal.h"
#include "pixel_masks.h"
#include "shape_context_binning.h"
#include "shape_context_crossings.h"
#include "shape_context_disc.h"
#include "shape_context_rings.h"
#include "shape_context_tables.h"

namespace tavrola::features {
namespace {

// Counting one point. `add(cell, n)` takes n counted pixels of a cell; each
// way returns how many pixels it counted in all.

// The instruction set of the build this header lands in, for the loops kept
// out of line (the build's file defines it before including the fast path;
// the portable build leaves it empty).
#ifndef TAVROLA_SHAPE_CONTEXTS_TARGET
#define TAVROLA_SHAPE_CONTEXTS_TARGET
#endif
// Whether a row's count is one popcount of its mask (the POPCNT build, whose
// file says so: one instruction) rather than the sum of its runs' counts
// (where a popcount is several instructions, on aarch64 and the portable
// x86-64 build).
#if TAVROLA_FEATURES_X86 && defined(TAVROLA_SHAPE_CONTEXTS_POPCNT)
constexpr bool kRowPopcount = true;
#else
constexpr bool kRowPopcount = false;
#endif

// Mask of the pixels of value 0 among the 16 * loads from p (1 to 4 loads).
template <int32_t loads>
TAVROLA_ALWAYS_INLINE uint64_t zero_loads(const uint8_t* p) {
#if TAVROLA_FEATURES_NEON
  // The four byte masks' bit weights summed pairwise at once: three rounds
  // leave byte j of the low half the bits of pixels 8j .. 8j + 7.
  const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const auto weighted = [&](int32_t k) {
    return k < loads ? vandq_u8(vceqzq_u8(vld1q_u8(p + 16 * k)), weights) : vdupq_n_u8(0);
  };
  const uint8x16_t low = vpaddq_u8(weighted(0), weighted(1));
  const uint8x16_t high = loads > 2 ? vpaddq_u8(weighted(2), weighted(3)) : vdupq_n_u8(0);
  uint8x16_t s = vpaddq_u8(low, high);
  s = vpaddq_u8(s, s);
  return vgetq_lane_u64(vreinterpretq_u64_u8(s), 0);
#else
  uint64_t zeros = pick16<Pick::zero>(p);
  if (loads > 1) zeros |= uint64_t{pick16<Pick::zero>(p + 16)} << 16;
  if (loads > 2) zeros |= uint64_t{pick16<Pick::zero>(p + 32)} << 32;
  if (loads > 3) zeros |= uint64_t{pick16<Pick::zero>(p + 48)} << 48;
  return zeros;
#endif
}

// A table of radius <= 31 for a point whose window lies inside the image:
// every row is `loads` 16-pixel loads from its first column, without
// clipping; `pixels` is the point's column in the disc's first row. Out of
// line, so that its few values stay in registers rather than compete with
// those of the per-point choice around it.
#if TAVROLA_FEATURES_VECTOR_MASKS
template <int32_t loads, typename Add>
__attribute__((noinline)) TAVROLA_SHAPE_CONTEXTS_TARGET int32_t count_inside_by_table(
    const uint8_t* pixels, int64_t width, int64_t rows, const int16_t* reach,
    const uint16_t* first_run, const uint32_t* tag, const uint64_t* mask, Add add) {
  int32_t counted = 0;
  for (int64_t row = 0; row < rows; ++row, pixels += width) {
    const int64_t half = reach[row];
    const uint64_t zeros = zero_loads<loads>(pixels - half) & ((uint64_t{2} << (2 * half)) - 1);
    if (zeros == 0) continue;
    if (kRowPopcount) counted += popcount(zeros);
    const int32_t last = first_run[row + 1];
    // A row holds few of the pixels of value 0 in most of its runs: a test
    // spares those their popcount and addition. The runs split the row's
    // pixels, so their counts add up to the row's.
    for (int32_t k = first_run[row]; k < last; ++k) {
      const uint64_t in_run = zeros & mask[k];
      if (in_run != 0) {
        const int32_t n = popcount(in_run);
        add(tag[k] >> 8, n);
        if (!kRowPopcount) counted += n;
      }
    }
  }
  return counted;
}
#endif

// Rows first .. end - 1 of a table that keeps each bit's run, for a point
// whose window lies inside the image, each row `loads` 16-pixel loads from
// its first column. The pixels of value 0 lead to their runs: each run met
// costs one look-up, count and addition, and the runs they miss nothing.
template <int32_t loads, typename Add>
TAVROLA_ALWAYS_INLINE int32_t count_band_by_bit_runs(const uint8_t* pixels, int64_t width,
                                                     int64_t first, int64_t end,
                                                     const uint32_t* tag, const uint64_t* mask,
                                                     const BitRow* rows, Add& add) {
  int32_t counted = 0;
  pixels += first * width;
  for (const BitRow *row = rows + first, *stop = rows + end; row != stop;
       ++row, pixels += width) {
    uint64_t zeros = zero_loads<loads>(pixels - row->half) & row->pixels;
    if (zeros == 0) continue;
    if (kRowPopcount) counted += popcount(zeros);
    const int64_t runs = row->first_run;
    do {
      const int64_t k = runs + row->run[lowest_bit_index(zeros)];
      const uint64_t in_run = zeros & mask[k];
      zeros ^= in_run;
      // Opaque: the loop then tests what is left of the row, not whether
      // the run took all of it.
      __asm__("" : "+r"(zeros));
      const int32_t n = popcount(in_run);
      add(tag[k] >> 8, n);
      if (!kRowPopcount) counted += n;
    } while (zeros != 0);
  }
  return counted;
}

// A table of radius r <= 31 that keeps each bit's run, for a point whose
// window lies inside the image, `loads` 16-pixel loads covering its middle
// row: the `narrow` rows at the top and at the bottom take one load less.
// `pixels` is the point's column in the disc's first row.
#if TAVROLA_FEATURES_VECTOR_MASKS
template <int32_t loads, typename Add>
__attribute__((noinline)) TAVROLA_SHAPE_CONTEXTS_TARGET int32_t count_inside_by_bit_runs(
    const uint8_t* pixels, int64_t width, int64_t side, int64_t narrow, const uint32_t* tag,
    const uint64_t* mask, const BitRow* rows, Add add) {
  constexpr int32_t fewer = loads > 1 ? loads - 1 : 1;
  return count_band_by_bit_runs<fewer>(pixels, width, 0, narrow, tag, mask, rows, add) +
         count_band_by_bit_runs<loads>(pixels, width, narrow, side - narrow, tag, mask, rows,
                                       add) +
         count_band_by_bit_runs<fewer>(pixels, width, side - narrow, side, tag, mask, rows, add);
}
#endif

template <typename Add>
TAVROLA_ALWAYS_INLINE int32_t count_by_table(const uint8_t* image, int32_t width, int32_t height,
                                             const shape_context_point& p, const Window& w,
                                             const ContextTables& t, const TableSlot& slot,
                                             Add add) {
  const int64_t r = slot.radius;
  const uint8_t* image_end = image + int64_t{width} * height;
  // Inside: the window is not clipped and the loads of the last row, which
  // start at the point's column, end within the image.
  const int16_t* reach = t.rows.reach + slot.row;
  const uint16_t* first_run = t.rows.first_run + slot.row;
  const uint32_t* tag = t.rows.tag;
  const uint64_t* mask = t.rows.mask;
#if TAVROLA_FEATURES_VECTOR_MASKS
  if (r <= 31 && p.x - r >= 0 && p.x + r < width && p.y - r >= 0 && p.y + r < height &&
      image_end - (image + (p.y + r) * int64_t{width} + p.x) >= 16 * ((2 * r + 16) / 16)) {
    const uint8_t* pixels = image + (p.y - r) * int64_t{width} + p.x;
    const int64_t rows = 2 * r + 1;
    if (slot.bits >= 0) {
      const BitRow* bits = t.rows.bit_run + slot.bits;
      switch ((2 * r + 16) / 16) {
        case 1:
          return count_inside_by_bit_runs<1>(pixels, width, rows, 0, tag, mask, bits, add);
        case 2:
          return count_inside_by_bit_runs<2>(pixels, width, rows, slot.narrow, tag, mask, bits,
                                             add);
        case 3:
          return count_inside_by_bit_runs<3>(pixels, width, rows, slot.narrow, tag, mask, bits,
                                             add);
        default:
          return count_inside_by_bit_runs<4>(pixels, width, rows, slot.narrow, tag, mask, bits,
                                             add);
      }
    }
    switch ((2 * r + 16) / 16) {
      case 1:
        return count_inside_by_table<1>(pixels, width, rows, reach, first_run, tag, mask, add);
      case 2:
        return count_inside_by_table<2>(pixels, width, rows, reach, first_run, tag, mask, add);
      case 3:
        return count_inside_by_table<3>(pixels, width, rows, reach, first_run, tag, mask, add);
      default:
        return count_inside_by_table<4>(pixels, width, rows, reach, first_run, tag, mask, add);
    }
  }
#endif
  int32_t counted = 0;
  for (int64_t v = w.first_row; v <= w.last_row; ++v) {
    const int64_t row = v - p.y + r;
    const int64_t half = reach[row];
    const int64_t from = p.x - half;
    const int64_t begin = std::max(w.first_column, from);
    const int64_t end = std::min(w.last_column, p.x + half);
    if (begin > end) continue;
    const uint8_t* pixels = image + v * width;
    const int32_t runs_begin = first_run[row], runs_end = first_run[row + 1];
    if (r <= 31) {  // one word
      const uint64_t zeros = zero_bits(pixels + begin, end - begin + 1, image, image_end)
                             << (begin - from);
      if (zeros == 0) continue;
      counted += popcount(zeros);
      for (int32_t k = runs_begin; k < runs_end; ++k)
        add(tag[k] >> 8, popcount(zeros & mask[k]));
      continue;
    }
    uint64_t words[kTableWords];
    const int32_t word_count = static_cast<int32_t>((2 * half + 64) >> 6);
    row_words(pixels, from, word_count, begin, end, image, image_end, words);
    int32_t in_row = 0;
    for (int32_t k = 0; k < word_count; ++k) in_row += popcount(words[k]);
    if (in_row == 0) continue;
    counted += in_row;
    for (int32_t k = runs_begin; k < runs_end; ++k)
      add(tag[k] >> 8, popcount(words[tag[k] & 0xFF] & mask[k]));
  }
  return counted;
}

// The thresholds of `radius` when they are known, else null.
inline const RingThresholds* rings_known(const ShapeContextScratch& scratch, int32_t radius) {
  return scratch.thresholds.radius == radius && scratch.thresholds.usable ? &scratch.thresholds
                                                                          : nullptr;
}

// The thresholds of `radius` when they are known and a search of them costs
// less than the distance steps: those of linear rings are cheap (no
// logarithm), cheaper than a search among more than a few thresholds.
inline const RingThresholds* rings_worth_searching(const ShapeContextScratch& scratch,
                                                   int32_t radius, const ContextBinning& b) {
  const RingThresholds* rings = rings_known(scratch, radius);
  return rings != nullptr && (b.distance_mode == 0 || rings->count <= 8) ? rings : nullptr;
}

// The pixels of value 0 of one row (column offsets lo .. hi from the point),
// counted one by one in increasing column. Each takes its ring from the
// thresholds when they are known, else from the binning steps; its sector
// from the row's sector crossings when the edges are set up and the row's
// pixels pay for finding them (an arc tangent saved per pixel), else from
// the binning steps.
class PixelRow {
 public:
  PixelRow(const shape_context_point& p, int64_t dv, int64_t lo, int64_t hi, int32_t pixels,
           const ContextBinning& b, ShapeContextScratch& scratch)
      : dv_(dv), radius_(p.radius), rings_(rings_worth_searching(scratch, p.radius, b)), b_(b) {
    if (scratch.edges.ready && kAngleSaving * pixels > sector_row_cost(b.angle_bins)) {
      sector_crossings(dv, lo, hi, radius_, scratch.edges, b, scratch.crossings);
      sectors_ = &scratch.crossings;
    }
  }

  // Cell of the pixel at column offset du, at or right of the last one.
  TAVROLA_ALWAYS_INLINE int64_t cell(int64_t du) {
    const int64_t s = du * du + dv_ * dv_;
    const int32_t ring = rings_ != nullptr ? ring_of(*rings_, s) : distance_bin(s, radius_, b_);
    int32_t sector;
    if (sectors_ != nullptr) {
      while (next_ < sectors_->sectors && sectors_->sector_at[next_] <= du) ++next_;
      sector = sectors_->sector_value[next_ - 1];
    } else {
      sector = angle_bin_quickly(du, dv_, b_);
    }
    return int64_t{ring} * b_.angle_bins + sector;
  }

 private:
  int64_t dv_, radius_;
  const RingThresholds* rings_;
  const ContextBinning& b_;
  const RowCrossings* sectors_ = nullptr;
  int32_t next_ = 1;  // the first sector crossing right of the last pixel
};

// One row of at most 64 pixels, columns begin .. end, with the mask `zeros`
// of its pixels of value 0 (bit k: column begin + k): its runs when
// `runs_ok` and they pay, else pixel by pixel. Returns the pixels counted.
template <typename Add>
TAVROLA_ALWAYS_INLINE int32_t count_short_row(const shape_context_point& p, int64_t dv,
                                              int64_t begin, int64_t end, uint64_t zeros,
                                              const ContextBinning& b, bool runs_ok,
                                              ShapeContextScratch& scratch, Add add) {
  const int64_t r = p.radius;
  const int32_t n = popcount(zeros);
  if (!(runs_ok && kPixelCost * n > row_cost(b.angle_bins, scratch.thresholds.count,
                                             end - begin + 1))) {
    PixelRow row(p, dv, begin - p.x, end - p.x, n, b, scratch);
    for (uint64_t bits = zeros; bits != 0; bits &= bits - 1)
      add(row.cell(begin + lowest_bit(bits) - p.x), 1);
    return n;
  }
  RowCrossings& c = scratch.crossings;
  ring_crossings(dv, begin - p.x, end - p.x, scratch.thresholds, c);
  sector_crossings(dv, begin - p.x, end - p.x, r, scratch.edges, b, c);
  for_each_run(c, end - p.x, b.angle_bins, [&](int64_t first, int64_t stop, int64_t cell) {
    const int64_t from = first + p.x - begin, to = stop + p.x - begin;  // bits from .. to - 1
    const uint64_t in_run =
        (zeros >> from) & (to - from == 64 ? ~uint64_t{0} : (uint64_t{1} << (to - from)) - 1);
    if (in_run != 0) add(cell, popcount(in_run));
  });
  return n;
}

// Row by row, without a table: per row either its runs (when `runs_ok` and
// the row holds enough pixels of value 0 to pay for them) or pixel by pixel.
template <typename Add>
TAVROLA_ALWAYS_INLINE int32_t count_by_rows(const uint8_t* image, int32_t width, int32_t height,
                                            const shape_context_point& p, const Window& w,
                                            const ContextBinning& b, bool runs_ok,
                                            ShapeContextScratch& scratch, Add add) {
  const int64_t r = p.radius;
  const uint8_t* image_end = image + int64_t{width} * height;
  uint64_t* words = scratch.words;
  int32_t counted = 0;
  for (int64_t v = w.first_row; v <= w.last_row; ++v) {
    const int64_t dv = v - p.y;
    const int64_t half = disc_reach(r, dv);
    const int64_t begin = std::max(w.first_column, p.x - half);
    const int64_t end = std::min(w.last_column, p.x + half);
    if (begin > end) continue;
    const uint8_t* pixels = image + v * width;
    const int64_t length = end - begin + 1;
    if (length <= 64) {  // the row's mask in a register
      const uint64_t zeros = zero_bits(pixels + begin, length, image, image_end);
      if (zeros != 0) counted += count_short_row(p, dv, begin, end, zeros, b, runs_ok, scratch, add);
      continue;
    }
    const int64_t chunk = 64 * int64_t{kChunkWords};
    int32_t chunk_words = static_cast<int32_t>((std::min(length, chunk) + 63) >> 6);
    row_words(pixels, begin, chunk_words, begin, end, image, image_end, words);
    int32_t in_chunk = 0;
    for (int32_t k = 0; k < chunk_words; ++k) in_chunk += popcount(words[k]);
    const bool long_row = length > chunk;
    if (in_chunk == 0 && !long_row) continue;
    const bool by_runs =
        runs_ok && (long_row || kPixelCost * in_chunk >
                                    row_cost(b.angle_bins, scratch.thresholds.count, length));
    if (!by_runs) {
      // Each pixel of value 0 by itself, a stretch at a time.
      PixelRow row(p, dv, begin - p.x, end - p.x, long_row ? INT32_MAX : in_chunk, b, scratch);
      for (int64_t at = begin;;) {
        for (int32_t k = 0; k < chunk_words; ++k)
          for (uint64_t bits = words[k]; bits != 0; bits &= bits - 1) {
            add(row.cell(at + 64 * int64_t{k} + lowest_bit(bits) - p.x), 1);
            ++counted;
          }
        at += chunk;
        if (at > end) break;
        chunk_words = static_cast<int32_t>((std::min(end - at + 1, chunk) + 63) >> 6);
        row_words(pixels, at, chunk_words, at, end, image, image_end, words);
      }
      continue;
    }
    RowCrossings& c = scratch.crossings;
    ring_crossings(dv, begin - p.x, end - p.x, scratch.thresholds, c);
    sector_crossings(dv, begin - p.x, end - p.x, r, scratch.edges, b, c);
    int64_t chunk_at = begin;  // column of the stretch in `words`
    for_each_run(c, end - p.x, b.angle_bins, [&](int64_t first, int64_t stop, int64_t cell) {
      int64_t from = first + p.x, to = stop + p.x;  // columns from .. to - 1
      int32_t n = 0;
      while (from < to) {
        while (from >= chunk_at + chunk) {
          chunk_at += chunk;
          chunk_words = static_cast<int32_t>((std::min(end - chunk_at + 1, chunk) + 63) >> 6);
          row_words(pixels, chunk_at, chunk_words, chunk_at, end, image, image_end, words);
        }
        const int64_t piece_end = std::min(to, chunk_at + chunk);
        n += count_bits(words, static_cast<int32_t>(from - chunk_at),
                        static_cast<int32_t>(piece_end - chunk_at));
        from = piece_end;
      }
      if (n > 0) add(cell, n);
      counted += n;
    });
  }
  return counted;
}

// Counts a disc of radius <= 31 from the masks the judging pass kept.
template <typename Add>
TAVROLA_ALWAYS_INLINE int32_t count_from_masks(const shape_context_point& p, const Window& w,
                                               const ContextBinning& b, bool runs_ok,
                                               ShapeContextScratch& scratch, Add add) {
  int32_t counted = 0;
  const DiscMasks& m = scratch.masks;
  for (int64_t k = 0; k <= w.last_row - w.first_row; ++k)
    if (m.zeros[k] != 0)
      counted += count_short_row(p, w.first_row + k - p.y, m.begin[k], m.end[k], m.zeros[k], b,
                                 runs_ok, scratch, add);
  return counted;
}

// The cell of the pixel at offset (du, dv) of a disc of radius r, by the
// binning steps; out of line, so that the loops that look cells up in the
// memo keep their few values in registers.
__attribute__((noinline)) inline uint16_t memo_cell_of(int64_t du, int64_t dv, int64_t r,
                                                      const ContextBinning& b) {
  return static_cast<uint16_t>(distance_bin(du * du + dv * dv, r, b) * b.angle_bins +
                               angle_bin_quickly(du, dv, b));
}

// Counts a disc of radius 1 .. kMemoRadius pixel by pixel, each pixel's
// cell from the memo (which holds this radius; a cell not yet known comes
// from the binning steps, as the rule bins it, and stays known). A window
// at most kNarrowColumns wide goes through its pixels column by column as
// the rule does, the distance test per pixel; a wider one by the zero masks
// of the disc's rows.
template <typename Add>
TAVROLA_ALWAYS_INLINE int32_t count_by_memo(const uint8_t* image, int32_t width, int32_t height,
                                            const shape_context_point& p, const Window& w,
                                            const ContextBinning& b, CellMemo& memo, Add add) {
  const int64_t r = p.radius, side = 2 * r + 1;
  uint16_t* centre = memo.cell + r * side + r;  // offset (0, 0)
  int32_t counted = 0;
  if (w.last_column - w.first_column < kNarrowColumns) {
    const int64_t r2 = r * r;
    for (int64_t u = w.first_column; u <= w.last_column; ++u) {
      const int64_t du = u - p.x;
      const uint8_t* column = image + u;
      uint16_t* memo_column = centre + du;
      for (int64_t v = w.first_row; v <= w.last_row; ++v) {
        if (column[v * width] != 0) continue;
        const int64_t dv = v - p.y;
        if (du * du + dv * dv > r2) continue;
        uint16_t& known = memo_column[dv * side];
        if (known == kUnknownCell) {
          known = memo_cell_of(du, dv, r, b);
          ++memo.misses;
        }
        add(known, 1);
        ++counted;
      }
    }
    memo.lookups += counted;
    return counted;
  }
  const auto cell = [&](int64_t du, int64_t dv) -> int64_t {
    uint16_t& known = centre[dv * side + du];
    if (known == kUnknownCell) {
      known = memo_cell_of(du, dv, r, b);
      ++memo.misses;
    }
    return known;
  };
  const uint8_t* image_end = image + int64_t{width} * height;
  for (int64_t v = w.first_row; v <= w.last_row; ++v) {
    const int64_t dv = v - p.y, half = disc_reach(r, dv);
    const int64_t begin = std::max(w.first_column, p.x - half);
    const int64_t end = std::min(w.last_column, p.x + half);
    const uint8_t* pixels = image + v * width;
    for (int64_t at = begin; at <= end; at += 64)
      for (uint64_t bits = zero_bits(pixels + at, std::min<int64_t>(end - at + 1, 64), image,
                                     image_end);
           bits != 0; bits &= bits - 1) {
        add(cell(at + lowest_bit(bits) - p.x, dv), 1);
        ++counted;
      }
  }
  memo.lookups += counted;
  return counted;
}

// `value` after `ones` float additions of 1.0f. When value is a whole number
// and every partial sum stays within 2^24, none of them rounds and a single
// addition gives the same result.
inline float add_ones(float value, uint32_t ones) {
  if (ones <= 1) return ones == 0 ? value : value + 1.0f;
  if (value == std::trunc(value) && std::fabs(value) <= 16777216.0f - static_cast<float>(ones))
    return value + static_cast<float>(ones);
  for (uint32_t k = 0; k < ones; ++k) value = value + 1.0f;
  return value;
}

// divide_block from cell `from` on, four cells at a time where the
// processor divides vectors: each lane divides as the scalar division does,
// so the quotients are the same.
TAVROLA_ALWAYS_INLINE void divide_cells(float* block, int64_t from, int64_t cells, float divisor) {
  int64_t c = from;
#if TAVROLA_FEATURES_X86
  const __m128 divisors = _mm_set1_ps(divisor);
  for (; c + 4 <= cells; c += 4)
    _mm_storeu_ps(block + c, _mm_div_ps(_mm_loadu_ps(block + c), divisors));
#endif
  for (; c < cells; ++c) block[c] = block[c] / divisor;
}

// divide_block for large blocks: a cell at +-0 keeps its zero when divided
// by the count, and a point fills few of the cells of a large block, so
// only the cells that hold another value are divided. Which cells those are
// is gathered 64 at a time into a bit mask, without a branch per cell; the
// cells after the last 64 are divided four at a time, which costs less than
// gathering their mask.
TAVROLA_ALWAYS_INLINE void divide_block_quickly(float* block, int64_t cells, int32_t counted) {
  const float divisor = static_cast<float>(counted);
  int64_t c = 0;
#if TAVROLA_FEATURES_X86
  const __m128 zero = _mm_setzero_ps();
  const auto live = [&](int64_t at) {  // as 0 or -1 in 32 bits
    return _mm_castps_si128(_mm_cmpneq_ps(_mm_loadu_ps(block + at), zero));
  };
  const auto live16 = [&](int64_t at) {  // bit k: cell at + k
    const __m128i low = _mm_packs_epi32(live(at), live(at + 4));
    const __m128i high = _mm_packs_epi32(live(at + 8), live(at + 12));
    return static_cast<uint64_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
  };
  for (; c + 64 <= cells; c += 64) {
    const uint64_t m =
        live16(c) | live16(c + 16) << 16 | live16(c + 32) << 32 | live16(c + 48) << 48;
    for (uint64_t bits = m; bits != 0; bits &= bits - 1) {
      float& cell = block[c + lowest_bit(bits)];
      cell = cell / divisor;
    }
  }
#endif
  divide_cells(block, c, cells, divisor);
}

// divide_block, only where a cell is not zero when few of them can be.
TAVROLA_ALWAYS_INLINE void divide_counted_block(float* block, int64_t cells, int32_t counted) {
  if (int64_t{counted} * 8 < cells)
    divide_block_quickly(block, cells, counted);
  else
    divide_cells(block, 0, cells, static_cast<float>(counted));
}

#if TAVROLA_FEATURES_X86
// finish_block of a block that is +0 in every cell (as the caller passes it
// to receive plain histograms): every cell ends at n / counted. One look at
// all its bits first spares each group of four its own test. Returns the
// cells it finished (all but the last cells % 4), or 0 when the block is
// not all +0. Out of line, so that its loops keep their values in
// registers.
__attribute__((noinline)) TAVROLA_SHAPE_CONTEXTS_TARGET inline int64_t finish_zero_block(
    float* block, uint32_t* counts, int64_t cells, __m128 divisors) {
  __m128i bits = _mm_setzero_si128();
  for (int64_t c = 0; c + 4 <= cells; c += 4)
    bits = _mm_or_si128(bits, _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + c)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(bits, _mm_setzero_si128())) != 0xFFFF) return 0;
  int64_t c = 0;
  for (; c + 4 <= cells; c += 4) {
    const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(counts + c), _mm_setzero_si128());
    _mm_storeu_ps(block + c, _mm_div_ps(_mm_cvtepi32_ps(n), divisors));
  }
  return c;
}
#endif

// Applies each cell's counted additions of 1.0f and the division by the
// number of counted pixels. Cells that start at +-0 (a zeroed block) end at
// n / counted exactly, or keep their zero when n is 0: those go four at a
// time.
// Clears the counts as it reads them.
TAVROLA_ALWAYS_INLINE void finish_block(float* block, uint32_t* counts, int64_t cells,
                                        int32_t counted) {
  const float divisor = static_cast<float>(counted);
  int64_t c = 0;
#if TAVROLA_FEATURES_X86
  const __m128 divisors = _mm_set1_ps(divisor);
  c = finish_zero_block(block, counts, cells, divisors);
  for (; c + 4 <= cells; c += 4) {
    const __m128 start = _mm_loadu_ps(block + c);
    if (_mm_movemask_ps(_mm_cmpeq_ps(start, _mm_setzero_ps())) != 0xF) {
      for (int64_t k = c; k < c + 4; ++k) {
        block[k] = add_ones(block[k], counts[k]) / divisor;
        counts[k] = 0;
      }
      continue;
    }
    const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(counts + c), _mm_setzero_si128());
    const __m128 none = _mm_castsi128_ps(_mm_cmpeq_epi32(n, _mm_setzero_si128()));
    const __m128 sum = _mm_or_ps(_mm_and_ps(none, start), _mm_andnot_ps(none, _mm_cvtepi32_ps(n)));
    _mm_storeu_ps(block + c, _mm_div_ps(sum, divisors));
  }
#endif
  for (; c < cells; ++c) {
    block[c] = add_ones(block[c], counts[c]) / divisor;
    counts[c] = 0;
  }
}

// Pixels of value 0 in the disc of p inside the image, to judge a table.
// For radii <= 31 it keeps each row's mask in `masks`.
TAVROLA_ALWAYS_INLINE int64_t zeros_in_disc(const uint8_t* image, int32_t width, int32_t height,
                                            const shape_context_point& p, const Window& w,
                                            uint64_t* words, DiscMasks& masks) {
  const int64_t r = p.radius;
  const uint8_t* image_end = image + int64_t{width} * height;
  int64_t zeros = 0;
  for (int64_t v = w.first_row; v <= w.last_row; ++v) {
    const int64_t dv = v - p.y, half = disc_reach(r, dv);
    const int64_t begin = std::max(w.first_column, p.x - half);
    const int64_t end = std::min(w.last_column, p.x + half);
    if (r <= 31) {
      const int64_t k = v - w.first_row;
      masks.begin[k] = static_cast<int32_t>(begin);  // columns of the image
      masks.end[k] = static_cast<int32_t>(end);
      masks.zeros[k] =
          begin <= end ? zero_bits(image + v * width + begin, end - begin + 1, image, image_end) : 0;
      zeros += popcount(masks.zeros[k]);
      continue;
    }
    for (int64_t at = begin; at <= end; at += 64 * kChunkWords) {
      const int32_t n = static_cast<int32_t>((std::min<int64_t>(end - at, 64 * kChunkWords - 1) + 64) >> 6);
      row_words(image + v * width, at, n, at, end, image, image_end, words);
      for (int32_t k = 0; k < n; ++k) zeros += popcount(words[k]);
    }
  }
  return zeros;
}

}  // namespace
}  // namespace tavrola::features

#endif  // TAVROLA_FEATURES_SHAPE_CONTEXT_COUNTING_H
