// Shape contexts, fast path: the zero masks of row pixels, the per-radius
// run tables (each row's runs as masks of 64-bit words, built once per call
// for a radius that later points share), the tiny-disc memo, the masks the
// judging pass keeps, and the scratch that holds them all.
#ifndef TAVROLA_FEATURES_SHAPE_CONTEXT_TABLES_H
#define TAVROLA_FEATURES_SHAPE_CONTEXT_TABLES_H

#include <algorithm>
#include <cstdint>

#include "features_internal.h"
#include "pixel_masks.h"
#include "shape_context_binning.h"
#include "shape_context_crossings.h"
#include "shape_context_disc.h"
#include "shape_context_rings.h"

namespace tavrola::features {
namespace {

// Pixel masks. Bit j of the result tells whether p[j] is 0, for j < count
// (1 to 64); [first, end) is the whole image and the loads stay inside it.

TAVROLA_ALWAYS_INLINE uint64_t zero_bits(const uint8_t* p, int64_t count, const uint8_t* first,
                                         const uint8_t* end) {
#if TAVROLA_FEATURES_X86
  const uint64_t keep = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
  if (end - p >= 64) {  // four loads whatever the count: no branch on it
    const uint64_t m = pick16<Pick::zero>(p) | uint64_t{pick16<Pick::zero>(p + 16)} << 16 |
                       uint64_t{pick16<Pick::zero>(p + 32)} << 32 |
                       uint64_t{pick16<Pick::zero>(p + 48)} << 48;
    return m & keep;
  }
  if (p + count - first >= 64) {  // loads that end at the last pixel
    const uint8_t* q = p + count - 64;
    const uint64_t m = pick16<Pick::zero>(q) | uint64_t{pick16<Pick::zero>(q + 16)} << 16 |
                       uint64_t{pick16<Pick::zero>(q + 32)} << 32 |
                       uint64_t{pick16<Pick::zero>(q + 48)} << 48;
    return count == 64 ? m : m >> (64 - count);
  }
  return pick_word<Pick::zero>(p, static_cast<int32_t>(count));
#else
  (void)first;
  (void)end;
  return pick_word<Pick::zero>(p, static_cast<int32_t>(count));
#endif
}

// Words of the zero mask of columns from .. from + 64 * words - 1 of a row,
// only columns begin .. end (inclusive) set; bit k of word w is column
// from + 64 w + k.
TAVROLA_ALWAYS_INLINE void row_words(const uint8_t* row, int64_t from, int32_t words, int64_t begin,
                                     int64_t end, const uint8_t* image, const uint8_t* image_end,
                                     uint64_t* out) {
  for (int32_t w = 0; w < words; ++w) {
    const int64_t start = from + 64 * int64_t{w};
    const int64_t lo = std::max(start, begin), hi = std::min(start + 63, end);
    out[w] = lo > hi ? 0 : zero_bits(row + lo, hi - lo + 1, image, image_end) << (lo - start);
  }
}

// ---------------------------------------------------------------------------
// Tables. A table row dv (-R .. R) spans column offsets -reach .. reach,
// bit k of its mask being offset k - reach; its runs are run indices
// first_run[row] .. first_run[row + 1] - 1, each the bits `mask` of word
// `tag & 0xFF` that share cell `tag >> 8`. A table of radius <= 31 whose
// rows fit also keeps each row as a BitRow: bit_run[bits + row].

struct TableSlot {
  int32_t radius;
  bool usable;      // false: the table did not fit, the radius goes row by row
  int16_t narrow;   // rows at the top (and bottom) that one 16-pixel load less covers
  int32_t row;      // index of row -R in reach / first_run
  int32_t bits;     // row of row -R in bit_run, or -1: none kept
};

// One row of a table of radius <= kBitRunRadius: its pixels' bits, its
// half width, its first run, and for bit k the run it belongs to,
// first_run + run[k]; all that counting the row reads, in one place.
struct BitRow {
  uint64_t pixels;  // bits 0 .. 2 * half
  int32_t half;
  int32_t first_run;
  uint8_t run[2 * kBitRunRadius + 2];
};

struct TableRows {
  int16_t reach[kTableRows];
  uint16_t first_run[kTableRows];
  uint64_t mask[kTableRuns];
  uint32_t tag[kTableRuns];
  BitRow bit_run[kBitRunRows];
};

// The cells of the offsets of one disc of radius 1 to kMemoRadius, as the
// binning steps give them, filled as pixels need them (kUnknownCell until
// then), for the points that count pixel by pixel while later points share
// their radius. Offset (du, dv) is cell[(dv + R) * (2R + 1) + du + R].
struct CellMemo {
  int32_t radius;
  int64_t lookups, misses;  // of this radius, to judge what the memo saves
  uint16_t cell[kMemoSide * kMemoSide];
};

// The slots of the radii with a table (or whose table did not fit), and
// the storage of the tables' rows, which the cell memo borrows while no
// table is kept (memo_owns): a call holds tables or a memo, never both.
struct ContextTables {
  int32_t slots = 0;
  int32_t rows_used = 0;
  int32_t runs_used = 0;
  int32_t bits_used = 0;  // rows of rows.bit_run
  TableSlot slot[kTableSlots];
  bool memo_owns = false;
  union {
    TableRows rows;
    CellMemo memo;
  };
};

// The cells of the offsets of a disc of radius 1 to kTinyRadius, and the
// rings of its squared distances, as the binning steps give them; filled as
// pixels need them (-1 until then).
struct TinyDisc {
  int32_t radius = -1;
  int32_t cell[kTinySide * kTinySide];
  int32_t ring[kTinyRadius * kTinyRadius + 1];
};

// The rows of a disc of radius <= 31 inside the image, as the judging pass
// found them, for counting without a second pass: row k (from the window's
// first row) spans columns begin[k] .. end[k] with pixel mask zeros[k].
struct DiscMasks {
  int32_t begin[63], end[63];
  uint64_t zeros[63];
};

struct ShapeContextScratch {
  ContextTables tables;
  RingThresholds thresholds;
  SectorEdges edges;
  RowCrossings crossings;
  DiscMasks masks;
  uint64_t words[kChunkWords];
  uint32_t counts[kLocalCells];
};
static_assert(sizeof(ShapeContextScratch) <= 48 * 1024, "the scratch stays within 48 KiB");

// The tables' storage as the memo of `radius`, every cell unknown; only
// while no table is kept (rows_used 0).
inline void memo_for_radius(ContextTables& t, int32_t radius) {
  if (t.memo_owns && t.memo.radius == radius) return;
  t.memo_owns = true;
  t.memo.radius = radius;
  t.memo.lookups = t.memo.misses = 0;
  const int64_t side = 2 * int64_t{radius} + 1;
  std::fill(t.memo.cell, t.memo.cell + side * side, kUnknownCell);
}

inline const TableSlot* find_table(const ContextTables& t, int32_t radius) {
  for (int32_t k = 0; k < t.slots; ++k)
    if (t.slot[k].radius == radius) return &t.slot[k];
  return nullptr;
}


// Builds the table of `radius` after those kept; false (and nothing kept)
// when it does not fit.
inline bool build_table(int32_t radius, const RingThresholds& rings, SectorEdges& edges,
                        const ContextBinning& b, ContextTables& t, RowCrossings& c) {
  const int64_t r = radius, side = 2 * r + 1;
  if (t.rows_used + side + 1 > kTableRows) return false;
  t.memo_owns = false;  // the rows overwrite it, whether the table fits or not
  int16_t* reach = t.rows.reach + t.rows_used;
  uint16_t* first_run = t.rows.first_run + t.rows_used;
  int32_t runs = t.runs_used;
  const bool keep_bits = r <= kBitRunRadius && t.bits_used + side <= kBitRunRows;
  for (int64_t dv = -r; dv <= r; ++dv) {
    const int64_t half = disc_reach(r, dv);
    reach[dv + r] = static_cast<int16_t>(half);
    first_run[dv + r] = static_cast<uint16_t>(runs);
    ring_crossings(dv, -half, half, rings, c);
    sector_crossings(dv, -half, half, r, edges, b, c);
    const int32_t row_first = runs;
    bool fits = true;
    for_each_run(c, half, b.angle_bins, [&](int64_t first, int64_t end, int64_t cell) {
      const int64_t p0 = first + half, p1 = end + half;  // bits p0 .. p1 - 1
      for (int64_t w = p0 >> 6; w <= (p1 - 1) >> 6; ++w) {
        const int64_t lo = std::max(p0, 64 * w) - 64 * w, hi = std::min(p1, 64 * w + 64) - 64 * w;
        const uint64_t bits =
            (hi - lo == 64 ? ~uint64_t{0} : ((uint64_t{1} << (hi - lo)) - 1)) << lo;
        const uint32_t tag = static_cast<uint32_t>(cell) << 8 | static_cast<uint32_t>(w);
        int32_t k = row_first;
        while (k < runs && t.rows.tag[k] != tag) ++k;
        if (k < runs) {
          t.rows.mask[k] |= bits;  // the same cell again in this word
          continue;
        }
        if (runs == kTableRuns) {
          fits = false;
          return;
        }
        t.rows.mask[runs] = bits;
        t.rows.tag[runs] = tag;
        ++runs;
      }
    });
    if (!fits) return false;
    if (keep_bits) {  // one word per row
      BitRow& row = t.rows.bit_run[t.bits_used + dv + r];
      row.pixels = (uint64_t{2} << (2 * half)) - 1;
      row.half = static_cast<int32_t>(half);
      row.first_run = row_first;
      for (int32_t k = row_first; k < runs; ++k)
        for (uint64_t m = t.rows.mask[k]; m != 0; m &= m - 1)
          row.run[lowest_bit(m)] = static_cast<uint8_t>(k - row_first);
    }
  }
  first_run[side] = static_cast<uint16_t>(runs);
  // The rows at the top that one 16-pixel load less than the middle row
  // covers (the rows widen down to the middle one).
  const int64_t widest = (2 * r + 16) / 16;
  int16_t narrow = 0;
  while (narrow < r && (2 * reach[narrow] + 16) / 16 < widest) ++narrow;
  t.slot[t.slots] = TableSlot{radius, true, narrow, t.rows_used, keep_bits ? t.bits_used : -1};
  ++t.slots;
  t.rows_used += static_cast<int32_t>(side + 1);
  t.runs_used = runs;
  if (keep_bits) t.bits_used += static_cast<int32_t>(side);
  return true;
}

}  // namespace
}  // namespace tavrola::features

#endif  // TAVROLA_FEATURES_SHAPE_CONTEXT_TABLES_H
