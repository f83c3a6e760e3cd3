// Shape contexts, fast path: the sectors as edge directions, and where one
// row of a disc crosses the rings and the sector edges, as runs of pixels
// that share a cell; the sector of a pixel on the axes without an arc
// tangent; and the rough cost of building a row's runs.
#ifndef TAVROLA_FEATURES_SHAPE_CONTEXT_CROSSINGS_H
#define TAVROLA_FEATURES_SHAPE_CONTEXT_CROSSINGS_H

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "pixel_masks.h"
#include "shape_context_binning.h"
#include "shape_context_disc.h"
#include "shape_context_rings.h"

namespace tavrola::features {
namespace {

// angle_bin, without the arc tangent on the axes through the point, where
// it is exact: 0 to the right (and at the point itself), pi to the left,
// pi/2 below, -pi/2 above, each the double nearest the angle.
TAVROLA_ALWAYS_INLINE int32_t angle_bin_quickly(int64_t du, int64_t dv, const ContextBinning& b) {
  if (dv == 0) return angle_bin_of(du >= 0 ? 0.0f : static_cast<float>(kPi), b);
  if (du == 0) return angle_bin_of(static_cast<float>(dv > 0 ? kPi / 2 : -kPi / 2), b);
  return angle_bin(du, dv, b);
}

// ---------------------------------------------------------------------------
// Sector edges as directions. Edge j lies at the angle (2j - 1) pi / M, with
// sector j - 1 below it and sector j (mod M) above it. Rows below the point
// (dv > 0) meet the edges of (0, pi), j = 1 .. upper; rows above it meet
// those of (pi, 2 pi), j = lower .. M (edge M is edge 0).

struct SectorEdges {
  bool ready = false;
  int32_t sectors = 0;
  int32_t upper = 0;  // edges 1 .. upper lie in (0, pi)
  int32_t lower = 0;  // edges lower .. M lie in (pi, 2 pi)
  double sine[kMaxRaySectors + 1];
  double cosine[kMaxRaySectors + 1];
  double cotangent[kMaxRaySectors + 1];  // where a row meets the edge: du = dv * cotangent
  // Sectors of the directions that the binning steps give the same float
  // angle wherever the pixel lies: the row of the point (left of it, and
  // from it on), and the four diagonals (|du| == |dv|), indexed by
  // diagonal_index. A diagonal's atan2 lies within 1e-15 of +-pi/4 or
  // +-3pi/4, which are 7.9e-9 and 1.1e-7 from the nearest point where the
  // float rounding changes, so every pixel of a diagonal gets the same phi.
  // Taken from the binning steps when first needed (-1 until then).
  int32_t row_left, row_right;
  int32_t diagonal[4];
};

inline int32_t diagonal_index(int64_t du, int64_t dv) { return (du > 0 ? 0 : 1) + (dv > 0 ? 0 : 2); }

// The directions step from edge to edge by a rotation of 2 pi / M; after at
// most 64 steps they are within 1e-14 of the exact ones, far inside what
// the margin allows (the test of a pixel against an edge then errs by less
// than 1e-9 for any offset within the largest radius).
inline void set_up_edges(int32_t sectors, SectorEdges& e) {
  e.ready = true;
  e.row_left = e.row_right = -1;
  for (int32_t& d : e.diagonal) d = -1;
  e.sectors = sectors;
  e.upper = sectors / 2;
  e.lower = (sectors + 1) / 2 + 1;
  const double half_step = kPi / static_cast<double>(sectors);
  const double step_cosine = std::cos(2 * half_step), step_sine = std::sin(2 * half_step);
  double cosine = std::cos(half_step), sine = std::sin(half_step);
  for (int32_t j = 1; j <= sectors; ++j) {
    e.sine[j] = sine;
    e.cosine[j] = cosine;
    e.cotangent[j] = cosine / sine;
    const double next_cosine = cosine * step_cosine - sine * step_sine;
    sine = sine * step_cosine + cosine * step_sine;
    cosine = next_cosine;
  }
}

inline int32_t memo_angle_bin(int32_t& memo, int64_t du, int64_t dv, const ContextBinning& b) {
  if (memo < 0) memo = angle_bin(du, dv, b);
  return memo;
}

// ---------------------------------------------------------------------------
// The crossings of one row segment: column offsets lo .. hi of row dv of a
// disc of radius R >= 1. ring_at/ring_value: from ring_at[k] on, the pixels
// have ring ring_value[k]; the same for sectors. Both lists start at lo and
// increase strictly.

struct RowCrossings {
  int32_t rings = 0, sectors = 0;
  int32_t ring_at[kMaxRingBreaks + 1];
  int32_t ring_value[kMaxRingBreaks + 1];
  int32_t sector_at[kMaxSectorBreaks + 1];
  int32_t sector_value[kMaxSectorBreaks + 1];
  int32_t widths[kMaxThresholds];  // scratch of the ring crossings
};

inline void push_break(int32_t* at, int32_t* value, int32_t& count, int64_t position,
                       int32_t v) {
  if (count > 0 && at[count - 1] >= position) {
    value[count - 1] = v;  // several edges between the same two pixels
    return;
  }
  at[count] = static_cast<int32_t>(position);
  value[count] = v;
  ++count;
}

inline void ring_crossings(int64_t dv, int64_t lo, int64_t hi, const RingThresholds& t,
                           RowCrossings& c) {
  c.rings = 0;
  const int64_t d2 = dv * dv;
  int32_t first = 0;  // thresholds at or below dv^2: passed at du = 0
  while (first < t.count && t.s[first] <= d2) ++first;
  const int64_t far = std::max(lo < 0 ? -lo : lo, hi < 0 ? -hi : hi);
  int32_t widths = 0;  // |du| where the row reaches each further threshold
  for (int32_t i = first; i < t.count; ++i) {
    const int64_t w = ceil_sqrt(t.s[i] - d2);
    if (w > far) break;
    c.widths[widths++] = static_cast<int32_t>(w);
  }
  const auto ring_of = [&](int32_t passed) {  // passed thresholds -> ring
    return passed == 0 ? 0 : t.ring[passed - 1];
  };
  // The ring at lo: thresholds with width <= |lo|.
  const int64_t lo_abs = lo < 0 ? -lo : lo;
  int32_t passed = 0;
  while (passed < widths && c.widths[passed] <= lo_abs) ++passed;
  push_break(c.ring_at, c.ring_value, c.rings, lo, ring_of(first + passed));
  // Left of the point, the ring falls past du = 1 - w; right of it, it
  // rises at du = w.
  for (int32_t k = widths - 1; k >= 0; --k) {
    const int64_t at = 1 - int64_t{c.widths[k]};
    if (at <= lo || at > hi) continue;
    push_break(c.ring_at, c.ring_value, c.rings, at, ring_of(first + k));
  }
  for (int32_t k = 0; k < widths; ++k) {
    const int64_t at = c.widths[k];
    if (at <= lo || at > hi) continue;
    push_break(c.ring_at, c.ring_value, c.rings, at, ring_of(first + k + 1));
  }
}

// The first column offset in lo .. hi past edge j of row dv != 0 (hi + 1
// when there is none). Past the edge means sector <= j - 1 for dv > 0 and
// above edge j (sector >= j, edge M meaning sector 0) for dv < 0.
inline int64_t first_past_edge(int64_t dv, int64_t lo, int64_t hi, int32_t j,
                               SectorEdges& e, double margin, const ContextBinning& b) {
  const double sine = dv > 0 ? e.sine[j] : -e.sine[j];
  const double cosine = dv > 0 ? e.cosine[j] : -e.cosine[j];
  const double fdv = static_cast<double>(dv);
  // side(du) = |d| sin(edge - direction), signed to rise with du: past the
  // edge where it is positive. On the edge at du = dv * cos / sin.
  const auto side = [&](int64_t du) { return static_cast<double>(du) * sine - fdv * cosine; };
  // Only a first guess: the tests against the margin below settle it.
  const double crossing = fdv * e.cotangent[j];
  int64_t past;
  if (crossing < static_cast<double>(lo)) {
    past = lo;
  } else if (crossing >= static_cast<double>(hi + 1)) {
    past = hi + 1;
  } else {
    const int64_t truncated = static_cast<int64_t>(crossing);  // floor, without a call
    past = std::clamp(truncated - (static_cast<double>(truncated) > crossing) + 1, lo, hi + 1);
  }
  const bool sure_past = past > hi || side(past) > margin;
  const bool sure_before = past <= lo || side(past - 1) < -margin;
  if (sure_past && sure_before) return past;
  // Widen to pixels that lie surely on either side, then bisect with the
  // float steps between them.
  int64_t before = past - 1, after = past;
  for (int64_t step = 1; before >= lo && !(side(before) < -margin); step *= 2) before -= step;
  for (int64_t step = 1; after <= hi && !(side(after) > margin); step *= 2) after += step;
  before = std::max(before, lo - 1);
  after = std::min(after, hi + 1);
  const auto is_past = [&](int64_t du) {
    const double at = side(du);
    if (at > margin) return true;
    if (at < -margin) return false;
    const int32_t a = du == dv || du == -dv
                          ? memo_angle_bin(e.diagonal[diagonal_index(du, dv)], du, dv, b)
                          : angle_bin(du, dv, b);
    if (dv > 0) return a <= j - 1;
    return a == 0 || a >= j;  // sector 0 only once past edge M, the last
  };
  while (after - before > 1) {
    const int64_t middle = before + (after - before) / 2;
    if (is_past(middle))
      after = middle;
    else
      before = middle;
  }
  return after;
}

inline void sector_crossings(int64_t dv, int64_t lo, int64_t hi, int64_t radius,
                             SectorEdges& e, const ContextBinning& b, RowCrossings& c) {
  c.sectors = 0;
  if (dv == 0) {
    // Left of the point atan2 gives pi for every pixel, from it on 0.
    const int32_t left = memo_angle_bin(e.row_left, -1, 0, b);
    const int32_t right = memo_angle_bin(e.row_right, 0, 0, b);
    push_break(c.sector_at, c.sector_value, c.sectors, lo, lo < 0 ? left : right);
    if (lo < 0 && hi >= 0) push_break(c.sector_at, c.sector_value, c.sectors, 0, right);
    return;
  }
  // sin(angle difference) > margin, with |d| <= radius for every disc pixel.
  const double margin = kEdgeMargin * static_cast<double>(radius);
  const int32_t m = e.sectors;
  if (dv > 0) {
    // Columns rising: directions fall from near pi to near 0, through edges
    // upper .. 1; sector upper before the first.
    int32_t sector = e.upper;
    for (int32_t j = e.upper; j >= 1; --j) {
      const int64_t at = first_past_edge(dv, lo, hi, j, e, margin, b);
      if (at <= lo) {
        sector = j - 1;
        continue;
      }
      if (c.sectors == 0) push_break(c.sector_at, c.sector_value, c.sectors, lo, sector);
      if (at > hi) break;
      push_break(c.sector_at, c.sector_value, c.sectors, at, j - 1);
    }
    if (c.sectors == 0) push_break(c.sector_at, c.sector_value, c.sectors, lo, sector);
  } else {
    // Directions rise from near -pi to near 0, through edges lower .. M;
    // sector lower - 1 before the first.
    int32_t sector = (e.lower - 1) % m;
    for (int32_t j = e.lower; j <= m; ++j) {
      const int32_t next = j == m ? 0 : j;
      const int64_t at = first_past_edge(dv, lo, hi, j, e, margin, b);
      if (at <= lo) {
        sector = next;
        continue;
      }
      if (c.sectors == 0) push_break(c.sector_at, c.sector_value, c.sectors, lo, sector);
      if (at > hi) break;
      push_break(c.sector_at, c.sector_value, c.sectors, at, next);
    }
    if (c.sectors == 0) push_break(c.sector_at, c.sector_value, c.sectors, lo, sector);
  }
}

// Calls run(first, end, cell) for the runs of the segment lo .. hi in
// order: offsets first .. end - 1 share the cell.
template <typename Run>
TAVROLA_ALWAYS_INLINE void for_each_run(const RowCrossings& c, int64_t hi, int32_t angle_bins,
                                        Run run) {
  int32_t r = 0, s = 0;
  int64_t at = c.ring_at[0];
  while (true) {
    const int64_t cell = int64_t{c.ring_value[r]} * angle_bins + c.sector_value[s];
    const int64_t next_ring = r + 1 < c.rings ? c.ring_at[r + 1] : hi + 1;
    const int64_t next_sector = s + 1 < c.sectors ? c.sector_at[s + 1] : hi + 1;
    const int64_t end = std::min(next_ring, next_sector);
    run(at, end, cell);
    if (end > hi) return;
    if (next_ring == end) ++r;
    if (next_sector == end) ++s;
    at = end;
  }
}

// Estimated cost of building and counting the runs of a row of `length`
// pixels.
inline double row_cost(int32_t sectors, int32_t thresholds, int64_t length) {
  const int64_t runs = std::min<int64_t>(length, 2 * thresholds + sectors / 2 + 1);
  return kRowBaseCost + kRowEdgeCost * (sectors / 2) + kRowRingCost * thresholds +
         kRunCost * static_cast<double>(runs);
}

// Estimated cost of finding the sector crossings of a row.
inline double sector_row_cost(int32_t sectors) {
  return kRowBaseCost + kRowEdgeCost * (sectors / 2);
}

}  // namespace
}  // namespace tavrola::features

#endif  // TAVROLA_FEATURES_SHAPE_CONTEXT_CROSSINGS_H
