// Shape contexts, the fast path: written once, compiled into
// portable::compute_shape_contexts_CPU (shape_contexts.cpp) and
// popcnt::compute_shape_contexts_CPU (shape_contexts_popcnt.cpp).
//
// Where a counted pixel lands depends only on its offset from the point, the
// radius and the binning. Along each row of the disc the cell changes only
// where the row crosses a ring or a sector edge, so a row is a handful of
// runs of pixels that share a cell, and a point counts the pixels of value 0
// of each run from a bit mask of the row instead of binning them one by one.
//
// The runs of a row come from its crossings, not from binning every pixel:
//  - Rings. The ring of a pixel grows with its squared distance s (every
//    step of the distance binning is monotone in s), so each radius has a
//    short list of thresholds: the least s of each ring that occurs, found
//    with the binning steps themselves. A row crosses threshold t where
//    du^2 >= t - dv^2.
//  - Sectors. Sector k of the binning holds the directions in
//    [(2k - 1) pi/M, (2k + 1) pi/M); its float steps (the f32 atan2, the
//    half-sector shift, the wrap by the float 2 pi) move a direction by less
//    than 2e-6 radians from the exact angle. So a pixel whose exact direction
//    lies more than kEdgeMargin (1e-5) from every edge takes the exact
//    sector, which a cross product with the edge's direction tells; the
//    pixels within the margin are binned with the float steps. Along a row the
//    float sector is monotone (it falls with the column when dv > 0, and
//    rises with it up to one wrap to 0 when dv < 0), so the first pixel past
//    an edge is found by bisection with those steps.
// The ring and the sector of the row's middle (dv = 0) and of the point's
// own pixel come from the binning steps directly, as does every pixel of a
// radius-0 disc.
//
// How a point is counted, chosen per point (and per row) by rough costs:
//  - a call on an image of at most kFewPixels pixels: the rule itself;
//  - radius 0 and discs up to kTinyRadius: the rule's own loop in row order,
//    with each offset's cell remembered when a later point of the call has
//    the same radius;
//  - windows of at most kPlainPixels pixels in the image whose radius no
//    later point shares, and tiny discs whose radius none shares: the
//    rule's loop in row order over the disc's rows, with nothing set up but,
//    in the logarithmic mode for a radius a later point shares, the ring
//    thresholds (past the first, they spare each pixel its logarithm);
//  - otherwise a first pass counts the disc's pixels of value 0 (none:
//    nothing to do) and keeps the row masks up to radius 31; then
//  - a table of the radius: each row's runs as masks of 64-bit words, built
//    once per call for a radius that later points share; up to
//    kBitRunRadius the first tables also keep each pixel's run, so that
//    a row's pixels of value 0 lead straight to the runs they lie in, and a
//    point of the radius the last table counted goes to it without the
//    choice being made again;
//  - rows on the fly: the runs of each row of the point, built and counted
//    in one go (large radii, or a radius no later point shares);
//  - pixel by pixel: for rows with too few pixels of value 0 to pay for
//    their runs, and for settings the runs do not cover (more than
//    kMaxRaySectors sectors, more than kMaxThresholds thresholds, as with
//    rings finer than the pixels); the ring then still comes from the
//    thresholds when they are known, and the sector from the row's edge
//    crossings when the row has enough such pixels to pay for them.
// Every way skips the arc tangent on the axes through the point, where its
// value is exact, and a block larger than kLocalCells that the point fills
// sparsely is divided only where its cells are not zero.
//
// Scratch: one ShapeContextScratch on the stack, set up at the first point
// that needs it (in shape_contexts_from, which each build keeps out of line
// so that calls of small discs alone do not even reserve its frame), of
// fixed size whatever the radius: at most 48 KiB (checked in
// shape_context_tables.h; 48,944 bytes with GCC on x86-64), plus 240 bytes
// for the tiny discs and the ring thresholds of the small discs' radius
// (1,816 bytes). It holds the tables (kTableRuns runs, kTableRows rows, at
// most kTableSlots radii; radii that do not fit go row by row; the rows of
// the first kBitRunRows of radius <= kBitRunRadius with each pixel's run), the ring
// thresholds of one radius, the edge directions, one row's crossings, the
// row masks of one disc up to radius 31, one stretch of kChunkWords words of
// a longer row's mask (longer rows are counted a stretch at a time) and the
// local counts of blocks up to kLocalCells cells. No heap.
//
// Where each part lives, in the order each builds on the last:
//  - shape_context_binning.h: the rule's binning steps, shared with the
//    plain loop;
//  - shape_context_disc.h: the sizes and rough costs named above, the half widths
//    of a disc's rows, the binning settings without pow;
//  - shape_context_rings.h: the ring thresholds of a radius;
//  - shape_context_crossings.h: the sector edges and a row's crossings of
//    rings and edges, as runs;
//  - shape_context_tables.h: row masks, the run tables, the tiny-disc memo
//    and the scratch;
//  - shape_context_counting.h: counting a point's pixels into its cells, the
//    judging pass, and finishing and dividing its block;
//  - this file: the small discs and the choice, per point, of the way.
#ifndef TAVROLA_FEATURES_SHAPE_CONTEXTS_FAST_PATH_H
#define TAVROLA_FEATURES_SHAPE_CONTEXTS_FAST_PATH_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "features_internal.h"
#include "shape_context_binning.h"
#include "shape_context_counting.h"
#include "shape_context_crossings.h"
#include "shape_context_disc.h"
#include "shape_context_rings.h"
#include "shape_context_tables.h"

namespace tavrola::features {
namespace {

// The ring of squared distance s of a disc of radius r: from the thresholds
// t when they are given and s is past the first (sparing the logarithm),
// else by the distance steps (which settle the pixels before the first
// threshold with their first test).
TAVROLA_ALWAYS_INLINE int32_t ring_by(const RingThresholds* t, int64_t s, int64_t r,
                                      const ContextBinning& b) {
  return t != nullptr && s >= t->s[0] ? ring_of(*t, s) : distance_bin(s, r, b);
}

// Whether the farthest pixel of the window from the point lies in its disc.
inline bool window_in_disc(const shape_context_point& p, const Window& w) {
  const int64_t du = std::max(p.x - w.first_column, w.last_column - p.x);
  const int64_t dv = std::max(p.y - w.first_row, w.last_row - p.y);
  const int64_t r = p.radius;
  return du * du + dv * dv <= r * r;
}

// A small disc (radius >= 1): the rule's loop in row order over the rows of
// the disc, with nothing set up. A disc up to kTinyRadius takes each
// pixel's cell from the memo when a later point may use it again
// (`shared()`, asked at the first pixel of value 0 only, so that a window
// without any costs nothing more); other pixels are binned by the rule's
// steps (no arc tangent on the axes), their rings from the radius's
// thresholds when `rings()` (asked at the first pixel of value 0 as well)
// gives them. Adds into the block and divides it as the rule does.
template <typename Shared, typename Rings>
TAVROLA_ALWAYS_INLINE void count_small_disc(const uint8_t* image, int32_t width,
                                            const shape_context_point& p, const Window& w,
                                            const ContextBinning& b, TinyDisc& memo, float* block,
                                            int64_t cells, Shared shared, Rings rings) {
  const int64_t r = p.radius;
  int32_t counted = 0;
  int32_t remember = -1;  // whether the cells go through the memo, once known
  const RingThresholds* thresholds = nullptr;
  // A window wholly inside the disc (a large disc around a small image)
  // takes every pixel of its rows, without the square root of each row's
  // half width.
  const bool inside = window_in_disc(p, w);
  for (int64_t v = w.first_row; v <= w.last_row; ++v) {
    const int64_t dv = v - p.y, half = inside ? r : disc_reach(r, dv);
    const int64_t begin = inside ? w.first_column : std::max(w.first_column, p.x - half);
    const int64_t end = inside ? w.last_column : std::min(w.last_column, p.x + half);
    const uint8_t* pixels = image + v * width;
    for (int64_t u = begin; u <= end; ++u) {
      if (pixels[u] != 0) continue;
      const int64_t du = u - p.x;
      if (remember < 0) {
        remember = r <= kTinyRadius && (memo.radius == r || shared());
        if (!remember) thresholds = rings();
      }
      int64_t cell;
      if (remember) {
        if (memo.radius != r) {  // only the part this radius uses
          memo.radius = static_cast<int32_t>(r);
          std::fill(memo.cell, memo.cell + (2 * r + 1) * (2 * r + 1), -1);
          std::fill(memo.ring, memo.ring + r * r + 1, -1);
        }
        int32_t& known = memo.cell[(dv + r) * (2 * r + 1) + du + r];
        if (known < 0) {
          const int64_t s = du * du + dv * dv;
          if (memo.ring[s] < 0) memo.ring[s] = distance_bin(s, r, b);
          known = memo.ring[s] * b.angle_bins + angle_bin_quickly(du, dv, b);
        }
        cell = known;
      } else {
        const int64_t s = du * du + dv * dv;
        cell = int64_t{ring_by(thresholds, s, r, b)} * b.angle_bins + angle_bin_quickly(du, dv, b);
      }
      block[cell] = block[cell] + 1.0f;
      ++counted;
    }
  }
  if (counted > 0) divide_counted_block(block, cells, counted);
}

// Pixels of the window inside the image.
inline int64_t window_pixels(const Window& w) {
  return (w.last_row - w.first_row + 1) * (w.last_column - w.first_column + 1);
}

// A window of at most kFewPixels pixels inside the image (a tiny image, or
// a disc almost wholly outside one): the rule's own loop, column by column,
// with nothing to look up or set up, the arc tangent spared on the axes and
// the division only where the block is not zero.
template <typename Rings>
TAVROLA_ALWAYS_INLINE void count_few_pixels(const uint8_t* image, int32_t width,
                                            const shape_context_point& p, const Window& w,
                                            const ContextBinning& b, float* block,
                                            int64_t cells, Rings rings) {
  const int64_t r = p.radius, r2 = r * r;
  int32_t counted = 0;
  bool asked = false;
  const RingThresholds* thresholds = nullptr;
  for (int64_t u = w.first_column; u <= w.last_column; ++u)
    for (int64_t v = w.first_row; v <= w.last_row; ++v) {
      if (image[u + width * v] != 0) continue;
      const int64_t du = u - p.x, dv = v - p.y;
      const int64_t s = du * du + dv * dv;
      if (s > r2) continue;
      if (!asked) {
        asked = true;
        thresholds = rings();
      }
      const int64_t cell =
          int64_t{ring_by(thresholds, s, r, b)} * b.angle_bins + angle_bin_quickly(du, dv, b);
      block[cell] = block[cell] + 1.0f;
      ++counted;
    }
  if (counted > 0) divide_counted_block(block, cells, counted);
}

// How many of the next `look_ahead` points share the radius of point i, up
// to `most`.
inline int32_t later_uses(const shape_context_point* points, int32_t point_count, int32_t i,
                          int32_t look_ahead, int32_t most) {
  const int64_t last = std::min<int64_t>(point_count, int64_t{i} + 1 + look_ahead);
  int32_t uses = 0;
  for (int64_t k = int64_t{i} + 1; k < last && uses < most; ++k)
    uses += points[k].radius == points[i].radius;
  return uses;
}

// Whether one of the next kShareLookAhead points has the radius of point i.
inline bool radius_shared_soon(const shape_context_point* points, int32_t point_count, int32_t i) {
  return later_uses(points, point_count, i, kShareLookAhead, 1) > 0;
}

// Radius 0, tiny discs and small windows: the points that need none of the
// scratch.
class SmallDiscs {
 public:
  SmallDiscs(const uint8_t* image, int32_t width, const shape_context_point* points,
             int32_t point_count, const ContextBinning& b, int64_t cells)
      : image_(image), width_(width), points_(points), point_count_(point_count), b_(b),
        cells_(cells) {}

  // Radius 0, tiny discs, windows of a few pixels, and small windows whose
  // radius no later point shares or that the image cuts to a small part of
  // their disc, where a table would serve few of its rows and the points
  // left could not find the memo's cells again often (by the rule's loop; a
  // tiny disc otherwise remembers its cells for those points). A window of
  // a column or two goes to the memo instead when it may.
  bool take(int32_t i, const Window& w) const {
    const int64_t pixels = window_pixels(w), side = 2 * int64_t{points_[i].radius} + 1;
    const bool thin = w.last_column - w.first_column < kThinColumns;
    const bool cut = 4 * pixels <= side * side && !thin &&
                     (int64_t{point_count_} - i) * pixels < 2 * side * side;
    return points_[i].radius <= kTinyRadius || pixels <= kFewPixels ||
           (pixels <= kPlainPixels && (cut || !radius_shared_soon(points_, point_count_, i)));
  }

  TAVROLA_ALWAYS_INLINE void count(int32_t i, const Window& w, float* block) {
    const shape_context_point p = points_[i];
    if (p.radius == 0) {
      // The disc is the point's own pixel, inside the image: one addition
      // and the division by 1, as the rule does them.
      if (image_[p.x + int64_t{width_} * p.y] != 0) return;
      if (origin_cell_ < 0) origin_cell_ = context_cell(0, 0, 0, 0, b_);
      block[origin_cell_] = block[origin_cell_] + 1.0f;
      divide_cells(block, 0, cells_, 1.0f);
      return;
    }
    const auto rings = [&] { return rings_of(i); };
    if (window_pixels(w) <= kFewPixels)
      return count_few_pixels(image_, width_, p, w, b_, block, cells_, rings);
    count_small_disc(image_, width_, p, w, b_, tiny_, block, cells_,
                     [&] { return radius_shared_soon(points_, point_count_, i); }, rings);
  }

  // The ring thresholds of point i's radius in the logarithmic mode, which
  // spare the pixels past the first threshold their logarithm (those
  // before it cost the distance steps little: the first test settles
  // them), when finding them pays: they are known already, or a later
  // point shares the radius. Null otherwise.
  const RingThresholds* rings_of(int32_t i) {
    const int32_t r = points_[i].radius;
    if (b_.distance_mode != 0) return nullptr;
    if (rings_.radius != r) {
      if (!radius_shared_soon(points_, point_count_, i)) return nullptr;
      find_ring_thresholds(r, b_, rings_);
    }
    return rings_.usable && rings_.count > 0 ? &rings_ : nullptr;
  }

 private:
  const uint8_t* image_;
  int32_t width_;
  const shape_context_point* points_;
  int32_t point_count_;
  const ContextBinning& b_;
  int64_t cells_;
  TinyDisc tiny_;
  RingThresholds rings_;      // of the radius last found
  int32_t origin_cell_ = -1;  // cell of a radius-0 disc's pixel
};

using ContextsFrom = void (*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                              const shape_context_point*, int32_t, float*, int32_t);

// The entry of the fast path: the points that need no scratch, until the
// first that does; that one and all after it go to `from` (the build's
// out-of-line shape_contexts_from), so that a call that needs none of the
// scratch pays nothing for it, not even its stack frame.
TAVROLA_ALWAYS_INLINE void shape_contexts_fast_path(const uint8_t* image, int32_t width,
                                                    int32_t height, int32_t distance_bins,
                                                    int32_t angle_bins, int32_t distance_mode,
                                                    const shape_context_point* points,
                                                    int32_t point_count, float* histograms,
                                                    ContextsFrom from) {
  if (!binning_is_usable(distance_bins, angle_bins, distance_mode)) return;
  // An image of a few pixels per point without any pixel of value 0 counts
  // nothing: one look at it spares the visits of every window.
  const int64_t image_pixels = int64_t{width} * height;
  if (width > 0 && height > 0 && image_pixels <= kFewImagePixels * int64_t{point_count} &&
      std::memchr(image, 0, static_cast<size_t>(image_pixels)) == nullptr)
    return;
  // On an image of at most kFewPixels pixels every window is a few pixels,
  // for which nothing costs less than the rule's own loop: the rule itself
  // takes the call, compiled on its own (the fast path's loop for such
  // windows, among the values of the rest, ran slower than the rule, fewer
  // instructions though it took).
  if (image_pixels <= kFewPixels)
    return plain::compute_shape_contexts_CPU(image, width, height, distance_bins, angle_bins,
                                             distance_mode, points, point_count, histograms);
  const ContextBinning binning = make_binning_quickly(distance_bins, angle_bins, distance_mode);
  const int64_t cells = int64_t{distance_bins} * angle_bins;
  SmallDiscs small(image, width, points, point_count, binning, cells);
  for (int32_t i = 0; i < point_count; ++i) {
    const Window w = clipped_window(points[i], width, height);
    if (w.empty()) continue;  // also every negative radius
    if (!small.take(i, w))
      return from(image, width, height, distance_bins, angle_bins, distance_mode, points,
                  point_count, histograms, i);
    small.count(i, w, histograms + i * cells);
  }
}

// The points from `first` on, with the scratch set up.
TAVROLA_ALWAYS_INLINE void shape_contexts_from(const uint8_t* image, int32_t width,
                                               int32_t height, int32_t distance_bins,
                                               int32_t angle_bins, int32_t distance_mode,
                                               const shape_context_point* points,
                                               int32_t point_count, float* histograms,
                                               int32_t first) {
  const ContextBinning binning = make_binning_quickly(distance_bins, angle_bins, distance_mode);
  const int64_t cells = int64_t{distance_bins} * angle_bins;
  const bool local = cells <= kLocalCells;
  const bool sectors_ok = angle_bins <= kMaxRaySectors;
  SmallDiscs small(image, width, points, point_count, binning, cells);
  int32_t i = first;
  ShapeContextScratch scratch;
  bool counts_clear = false;  // finish_block leaves them clear
  const auto clear_counts = [&] {
    if (counts_clear) return;
    // In fours: a short loop beats a call for a few dozen cells.
    uint32_t* counts = scratch.counts;
    for (int64_t c = 0; c < cells; c += 4)
      counts[c] = counts[c + 1] = counts[c + 2] = counts[c + 3] = 0;
    counts_clear = true;
  };
  const bool tables_ok = sectors_ok && cells <= kMaxTableCells;
  // Ring thresholds expected of a radius, for the cost of finding them: at
  // most one per ring and one per squared distance, and in the logarithmic
  // mode all rings below 1 / R share the first.
  const auto expected_thresholds = [&](int64_t radius) -> int32_t {
    if (distance_mode != 0 && distance_mode != 1) return 0;
    int64_t n = std::min<int64_t>(distance_bins - 1, radius * radius);
    if (distance_mode == 0) n = std::min<int64_t>(n, 2 + std::ilogb(static_cast<double>(radius)));
    return static_cast<int32_t>(std::min<int64_t>(n, kMaxThresholds));
  };
  // Linear rings finer than the squared distances of the disc: more
  // thresholds than the storage holds, not worth finding out.
  const auto thresholds_fit = [&](int32_t radius) {
    return !(distance_mode == 1 &&
             std::min<int64_t>(distance_bins - 1, int64_t{radius} * radius) > kMaxThresholds);
  };
  const auto ensure_thresholds = [&](int32_t radius) {
    if (scratch.thresholds.radius != radius) {
      if (!thresholds_fit(radius)) {
        scratch.thresholds.radius = radius;
        scratch.thresholds.count = 0;
        scratch.thresholds.usable = false;
      } else {
        find_ring_thresholds(radius, binning, scratch.thresholds);
      }
    }
    return scratch.thresholds.usable;
  };
  const auto thresholds_of = [&](int32_t radius) {
    return scratch.thresholds.radius == radius ? scratch.thresholds.count
                                               : expected_thresholds(radius);
  };
  const auto setup_cost = [&](int32_t radius) {
    return (scratch.thresholds.radius == radius ? 0.0
                                                : kThresholdCost * expected_thresholds(radius)) +
           (scratch.edges.ready ? 0.0 : kEdgeSetupCost);
  };
  // Whether point i may go through the cell memo: its radius fits the
  // memo, the storage is not holding tables already built, and the memo
  // holds its radius or a later point shares it. A point the memo may take
  // that would otherwise go pixel by pixel goes through it: its first
  // pixels cost what they would have, the later ones a look-up.
  const auto memo_fits = [&](const shape_context_point& p) {
    return p.radius >= 1 && p.radius <= kMemoRadius && cells < kUnknownCell &&
           (scratch.tables.memo_owns || scratch.tables.rows_used == 0);
  };
  const auto memo_may_take = [&](int32_t i, const shape_context_point& p) {
    if (!memo_fits(p)) return false;
    return (scratch.tables.memo_owns && scratch.tables.memo.radius == p.radius) ||
           radius_shared_soon(points, point_count, i);
  };
  // Whether point i goes through the memo without judging its disc first:
  // the runs would serve it badly (more sectors than the edge directions
  // hold, more ring thresholds than their storage, or a table too large to
  // keep), or the image cuts its window to a column or two (the rows' runs
  // would be a pixel or two each). Other windows are judged first, and go
  // through the memo when they would go pixel by pixel.
  const auto memo_first = [&](int32_t i, const shape_context_point& p, const Window& w) {
    if (!memo_fits(p)) return false;  // first: calls that keep tables, at once
    const int64_t side = 2 * int64_t{p.radius} + 1;
    const int64_t row_runs = std::min<int64_t>(
        side, 2 * int64_t{expected_thresholds(p.radius)} + angle_bins / 2 + 1);
    const bool runs_served_badly =
        !tables_ok || !thresholds_fit(p.radius) || side * row_runs > 2 * kTableRuns;
    const bool thin = w.last_column - w.first_column < kThinColumns;
    return (runs_served_badly || thin) && memo_may_take(i, p);
  };
  // Counts point i through the memo, into local counts when the window may
  // fill a good part of the block.
  const auto count_through_memo = [&](const shape_context_point& p, const Window& w,
                                      float* block) {
    memo_for_radius(scratch.tables, p.radius);
    uint32_t* counts = scratch.counts;
    const auto add_local = [counts](int64_t cell, int32_t n) { counts[cell] += n; };
    const auto add_block = [block](int64_t cell, int32_t n) {
      block[cell] = add_ones(block[cell], static_cast<uint32_t>(n));
    };
    const bool into_counts = local && window_pixels(w) >= cells;
    if (into_counts) clear_counts();
    const int32_t counted =
        into_counts ? count_by_memo(image, width, height, p, w, binning, scratch.tables.memo, add_local)
                    : count_by_memo(image, width, height, p, w, binning, scratch.tables.memo, add_block);
    if (counted == 0) return;
    if (into_counts)
      finish_block(block, counts, cells, counted);
    else
      divide_counted_block(block, cells, counted);
  };
  const TableSlot* last_table = nullptr;
  for (; i < point_count; ++i) {
    const shape_context_point p = points[i];
    const Window w = clipped_window(p, width, height);
    if (w.empty()) continue;  // also every negative radius
    float* block = histograms + i * cells;
    uint32_t* counts = scratch.counts;
    const auto add_local = [counts](int64_t cell, int32_t n) { counts[cell] += n; };
    const auto add_block = [block](int64_t cell, int32_t n) {
      block[cell] = add_ones(block[cell], static_cast<uint32_t>(n));
    };
    // A point of the radius whose table counted the last point: the choice
    // below would come to that table again (a radius with a table goes to
    // it), so it is not made again.
    const TableSlot* table =
        last_table != nullptr && last_table->radius == p.radius ? last_table : nullptr;
    bool runs_ok = false;
    if (table == nullptr) {
      if (small.take(i, w) && find_table(scratch.tables, p.radius) == nullptr) {
        small.count(i, w, block);
        continue;
      }
      if (memo_first(i, p, w)) {
        count_through_memo(p, w, block);
        continue;
      }
      // How the point is counted: by a table, row by row with runs where
      // they pay (both into local counts when the block is small enough),
      // or pixel by pixel straight into the block.
      table = tables_ok ? find_table(scratch.tables, p.radius) : nullptr;
      if (table != nullptr && !table->usable) table = nullptr;
    }
    if (table == nullptr) {
      const int64_t zeros = zeros_in_disc(image, width, height, p, w, scratch.words, scratch.masks);
      if (zeros == 0) continue;
      const double by_pixels = kPixelCost * static_cast<double>(zeros);
      const int32_t thresholds = thresholds_of(p.radius);
      const int64_t side = 2 * int64_t{p.radius} + 1;
      // A table pays when the points of this radius, judged by this one,
      // would otherwise build most of its rows again and again.
      const int32_t uses = tables_ok && p.radius <= kMaxTableRadius &&
                                   find_table(scratch.tables, p.radius) == nullptr &&
                                   scratch.tables.slots < kTableSlots
                               ? 1 + later_uses(points, point_count, i, kLookAhead, kMaxUses - 1)
                               : 1;
      if (uses > 1 &&
          by_pixels * uses >
              setup_cost(p.radius) + side * row_cost(angle_bins, thresholds, side) &&
          ensure_thresholds(p.radius)) {
        if (!scratch.edges.ready) set_up_edges(angle_bins, scratch.edges);
        if (build_table(p.radius, scratch.thresholds, scratch.edges, binning, scratch.tables,
                        scratch.crossings))
          table = &scratch.tables.slot[scratch.tables.slots - 1];
        else
          scratch.tables.slot[scratch.tables.slots++] = TableSlot{p.radius, false, 0, 0, -1};
      }
      // Row by row, runs pay when the pixels would cost more than finding
      // the thresholds and edges (if not found yet) and building the rows.
      const int64_t rows = std::min<int64_t>(w.last_row - w.first_row + 1, zeros);
      const int64_t row_length = std::min(w.last_column - w.first_column + 1, side);
      const double by_runs =
          setup_cost(p.radius) +
          static_cast<double>(rows) * row_cost(angle_bins, thresholds, row_length);
      // Rows with many rings cost more by their runs than by the memo, when
      // its cells are found again often enough (judged by the share of
      // look-ups so far that missed; half, before any).
      const auto by_memo = [&] {
        const ContextTables& t = scratch.tables;
        const double missed = t.memo_owns && t.memo.radius == p.radius
                                  ? (t.memo.misses + 1.0) / (t.memo.lookups + 2.0)
                                  : 0.5;
        return (kMemoPixelCost + missed * kPixelCost) * static_cast<double>(zeros) +
               kMemoRowCost * static_cast<double>(w.last_row - w.first_row + 1);
      };
      if (table == nullptr && sectors_ok && by_pixels > by_runs && memo_may_take(i, p) &&
          by_memo() < by_runs) {
        count_through_memo(p, w, block);
        continue;
      }
      if (table == nullptr && sectors_ok && by_pixels > by_runs && ensure_thresholds(p.radius)) {
        if (!scratch.edges.ready) set_up_edges(angle_bins, scratch.edges);
        runs_ok = true;
      }
      if (table == nullptr && !runs_ok && memo_may_take(i, p)) {
        count_through_memo(p, w, block);
        continue;
      }
      // Pixel by pixel, the thresholds still spare each pixel its distance
      // steps.
      if (table == nullptr && !runs_ok && scratch.thresholds.radius != p.radius &&
          (distance_mode == 0 || expected_thresholds(p.radius) <= 8) &&
          kRingSaving * static_cast<double>(zeros) > kThresholdCost * expected_thresholds(p.radius))
        ensure_thresholds(p.radius);
      // ... and the sector edges spare them the arc tangent on rows with
      // enough of them.
      if (table == nullptr && !runs_ok && sectors_ok && !scratch.edges.ready &&
          kAngleSaving * static_cast<double>(zeros) >
              kEdgeSetupCost + static_cast<double>(rows) * sector_row_cost(angle_bins))
        set_up_edges(angle_bins, scratch.edges);
    }
    last_table = table;
    const bool into_counts = local && (table != nullptr || runs_ok);
    if (into_counts) clear_counts();
    int32_t counted;
    if (table != nullptr)
      counted = into_counts ? count_by_table(image, width, height, p, w, scratch.tables, *table,
                                             add_local)
                            : count_by_table(image, width, height, p, w, scratch.tables, *table,
                                             add_block);
    else if (p.radius <= 31)  // the judging pass kept the rows' masks
      counted = into_counts ? count_from_masks(p, w, binning, runs_ok, scratch, add_local)
                            : count_from_masks(p, w, binning, runs_ok, scratch, add_block);
    else
      counted = into_counts ? count_by_rows(image, width, height, p, w, binning, runs_ok, scratch,
                                            add_local)
                            : count_by_rows(image, width, height, p, w, binning, runs_ok, scratch,
                                            add_block);
    if (counted == 0) continue;
    if (into_counts)
      finish_block(block, counts, cells, counted);
    else
      divide_counted_block(block, cells, counted);
  }
}

}  // namespace
}  // namespace tavrola::features

#endif  // TAVROLA_FEATURES_SHAPE_CONTEXTS_FAST_PATH_H
