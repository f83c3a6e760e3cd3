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
//  - radius 0 and discs up to kTinyRadius: the rule's own loop in row order,
//    with each offset's cell remembered when a later point of the call has
//    the same radius;
//  - windows of at most kPlainPixels pixels in the image whose radius no
//    later point shares, and tiny discs whose radius none shares: the
//    rule's loop in row order over the disc's rows, with nothing set up;
//  - otherwise a first pass counts the disc's pixels of value 0 (none:
//    nothing to do) and keeps the row masks up to radius 31; then
//  - a table of the radius: each row's runs as masks of 64-bit words, built
//    once per call for a radius that later points share;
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
// fixed size whatever the radius: at most 48 KiB (checked
// below; 47,864 bytes with GCC on x86-64), plus 240 bytes for the tiny
// discs. It holds the tables (kTableRuns runs, kTableRows rows, at most
// kTableSlots radii; radii that do not fit go row by row), the ring
// thresholds of one radius, the edge directions, one row's crossings, the
// row masks of one disc up to radius 31, one stretch of kChunkWords words of
// a longer row's mask (longer rows are counted a stretch at a time) and the
// local counts of blocks up to kLocalCells cells. No heap.
#ifndef TAVROLA_FEATURES_SHAPE_CONTEXTS_FAST_PATH_H
#define TAVROLA_FEATURES_SHAPE_CONTEXTS_FAST_PATH_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "features_internal.h"
#include "pixel_masks.h"
#include "shape_context_binning.h"

namespace tavrola::features {
namespace {

constexpr int32_t kMaxRaySectors = 64;    // sector edges kept as directions
constexpr int32_t kMaxThresholds = 150;   // ring thresholds of one radius
constexpr int32_t kTableSlots = 16;       // radii with a table, at most
constexpr int32_t kTableRows = 1024;      // rows of all tables together
constexpr int32_t kTableRuns = 2560;      // runs of all tables together
constexpr int32_t kMaxTableRadius = 159;  // a table row then spans 5 words
constexpr int32_t kTableWords = 5;
constexpr int64_t kMaxTableCells = int64_t{1} << 24;  // cells fit a run's tag
constexpr int64_t kLocalCells = 1024;                 // blocks counted in local integers
constexpr int32_t kChunkWords = 64;                   // a row's mask, 4096 pixels at a time
constexpr int32_t kLookAhead = 64;                    // later points checked for a shared radius
constexpr int32_t kTinyRadius = 3;  // discs this small go pixel by pixel
constexpr int32_t kTinySide = 2 * kTinyRadius + 1;
// Windows of at most this many pixels inside the image (the whole window of
// radius 5) go by the rule's loop when no later point shares the radius:
// nothing set up for them could be used again.
constexpr int64_t kPlainPixels = 121;
constexpr int32_t kShareLookAhead = 8;  // later points checked for the same radius
constexpr int32_t kMaxUses = 8;         // points a table is judged to serve, at most
constexpr double kEdgeMargin = 1e-5;  // radians; the float steps err by < 2e-6
// One row crosses at most two thresholds of each ring and one edge per
// sector of its half of the disc.
constexpr int32_t kMaxRingBreaks = 2 * kMaxThresholds + 1;
constexpr int32_t kMaxSectorBreaks = kMaxRaySectors / 2 + 2;

// Rough costs in nanoseconds, for choosing between the three ways.
constexpr double kPixelCost = 35.0;      // one pixel through the binning steps
constexpr double kRingSaving = 6.0;      // of those, taking the ring from the thresholds
constexpr double kRowBaseCost = 20.0;    // building one row's runs ...
constexpr double kRowEdgeCost = 3.0;     // ... per sector edge of its half
constexpr double kRowRingCost = 8.0;     // ... per ring threshold
constexpr double kRunCost = 3.0;         // counting one run
constexpr double kEdgeSetupCost = 100.0;  // the edge directions, once per call
constexpr double kThresholdCost = 60.0;   // one ring threshold, once per radius
constexpr double kAngleSaving = 10.0;  // a pixel's sector from the row's edges, not its arc tangent

// Largest w with w * w <= n, for n >= 0.
inline int64_t floor_sqrt(int64_t n) {
  int64_t w = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
  while (w * w > n) --w;
  while ((w + 1) * (w + 1) <= n) ++w;
  return w;
}

// Least w >= 0 with w * w >= n.
inline int64_t ceil_sqrt(int64_t n) {
  if (n <= 0) return 0;
  const int64_t w = floor_sqrt(n);
  return w * w == n ? w : w + 1;
}

// Half widths of the rows of the discs of radius 0 to 31, computed at compile
// time: kSmallReach.half[R][|dv|] = floor(sqrt(R^2 - dv^2)).
struct SmallReach {
  int8_t half[32][32] = {};
  constexpr SmallReach() {
    for (int32_t r = 0; r < 32; ++r)
      for (int32_t dv = 0; dv <= r; ++dv) {
        int32_t w = 0;
        while ((w + 1) * (w + 1) <= r * r - dv * dv) ++w;
        half[r][dv] = static_cast<int8_t>(w);
      }
  }
};
constexpr SmallReach kSmallReach;

// Half width of row dv (|dv| <= r) of the disc of radius r.
TAVROLA_ALWAYS_INLINE int64_t disc_reach(int64_t r, int64_t dv) {
  if (r < 32) return kSmallReach.half[r][dv < 0 ? -dv : dv];
  return floor_sqrt(r * r - dv * dv);
}

// make_binning without its call of pow, which costs as much as a whole call
// on a small disc: 1 / pow(2, N - 1) is the power of two 2^(1 - N), exact in
// double while N - 1 <= 1023, and converted to float it is that power down
// to 2^-149 and 0 below (also once pow overflows, N - 1 >= 1024).
inline ContextBinning make_binning_quickly(int32_t distance_bins, int32_t angle_bins,
                                           int32_t distance_mode) {
  // 2^(1 - N) in float: normal down to 2^-126, subnormal down to 2^-149.
  const int32_t e = distance_bins - 1;
  const uint32_t bits = e <= 126 ? static_cast<uint32_t>(127 - e) << 23
                        : e <= 149 ? uint32_t{1} << (149 - e)
                                   : 0u;
  float threshold;
  std::memcpy(&threshold, &bits, sizeof bits);
  return binning_with_threshold(distance_bins, angle_bins, distance_mode, threshold);
}

// ---------------------------------------------------------------------------
// Ring thresholds of one radius R >= 1: pixel ring(s) = ring[i] for
// s[i] <= s < s[i + 1], and 0 for s < s[0]. Every s[i] is the least squared
// distance whose ring is at least ring[i], found with the binning steps.

struct RingThresholds {
  int32_t radius = -1;
  int32_t count = 0;
  bool usable = false;  // false: more thresholds than the storage holds
  int64_t s[kMaxThresholds];
  int32_t ring[kMaxThresholds];
};

inline void find_ring_thresholds(int32_t radius, const ContextBinning& b, RingThresholds& out) {
  out.radius = radius;
  out.count = 0;
  out.usable = true;
  if (b.distance_mode != 0 && b.distance_mode != 1) return;  // one ring
  const int64_t r = radius, r2 = r * r;
  const auto bin = [&](int64_t s) { return distance_bin(s, r, b); };
  const int32_t outermost = bin(r2);
  int64_t previous = 0;  // bin(0) is 0 for any radius >= 1
  for (int32_t k = 1; k <= outermost;) {
    // The least s in (previous, r2] with bin(s) >= k, from an estimate of
    // the edge: q = 2^(k - N) or k / N.
    const double q = b.distance_mode == 0 ? std::ldexp(1.0, k - b.distance_bins)
                                          : static_cast<double>(k) / b.distance_bins;
    const double estimate = std::floor(q * q * static_cast<double>(r2));
    int64_t high = std::clamp(static_cast<int64_t>(std::min(estimate, 4e18)), previous + 1, r2);
    int64_t low;  // bin(low) < k <= bin(high), low may be `previous`
    if (bin(high) >= k) {
      int64_t step = 1;
      low = high - 1;
      while (low > previous && bin(low) >= k) {
        high = low;
        low = std::max(previous, low - step);
        step *= 2;
      }
    } else {
      int64_t step = 1;
      low = high;
      high = std::min(r2, low + step);
      while (bin(high) < k) {
        low = high;
        step *= 2;
        high = std::min(r2, high + step);
      }
    }
    while (high - low > 1) {
      const int64_t middle = low + (high - low) / 2;
      if (bin(middle) >= k)
        high = middle;
      else
        low = middle;
    }
    if (out.count == kMaxThresholds) {
      out.usable = false;
      return;
    }
    const int32_t ring = bin(high);
    out.s[out.count] = high;
    out.ring[out.count] = ring;
    ++out.count;
    previous = high;
    if (high == r2) break;
    k = ring + 1;
  }
}

// The ring of squared distance s, from the thresholds of its radius. The
// search has no branch on the data: the pixels of a disc jump between rings
// at random, and a mispredicted branch per halving would cost more than the
// rule's distance steps of linear rings.
TAVROLA_ALWAYS_INLINE int32_t ring_of(const RingThresholds& t, int64_t s) {
  int32_t passed = 0;
  if (t.count <= 8) {
    for (int32_t k = 0; k < t.count; ++k) passed += t.s[k] <= s;
  } else {
    // base[0 .. n - 1] holds the last threshold at or below s, if any.
    const int64_t* base = t.s;
    for (int32_t n = t.count; n > 1;) {
      const int32_t half = n / 2;
      base = base[half] <= s ? base + half : base;
      n -= half;
    }
    passed = static_cast<int32_t>(base - t.s) + (*base <= s);
  }
  return passed == 0 ? 0 : t.ring[passed - 1];
}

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

// ---------------------------------------------------------------------------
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
// `tag & 0xFF` that share cell `tag >> 8`.

struct TableSlot {
  int32_t radius;
  bool usable;      // false: the table did not fit, the radius goes row by row
  int32_t row;      // index of row -R in reach / first_run
};

struct ContextTables {
  int32_t slots = 0;
  int32_t rows_used = 0;
  int32_t runs_used = 0;
  TableSlot slot[kTableSlots];
  int16_t reach[kTableRows];
  uint16_t first_run[kTableRows];
  uint64_t mask[kTableRuns];
  uint32_t tag[kTableRuns];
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
  int64_t begin[63], end[63];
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
  int16_t* reach = t.reach + t.rows_used;
  uint16_t* first_run = t.first_run + t.rows_used;
  int32_t runs = t.runs_used;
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
        while (k < runs && t.tag[k] != tag) ++k;
        if (k < runs) {
          t.mask[k] |= bits;  // the same cell again in this word
          continue;
        }
        if (runs == kTableRuns) {
          fits = false;
          return;
        }
        t.mask[runs] = bits;
        t.tag[runs] = tag;
        ++runs;
      }
    });
    if (!fits) return false;
  }
  first_run[side] = static_cast<uint16_t>(runs);
  t.slot[t.slots] = TableSlot{radius, true, t.rows_used};
  ++t.slots;
  t.rows_used += static_cast<int32_t>(side + 1);
  t.runs_used = runs;
  return true;
}

// ---------------------------------------------------------------------------
// Counting one point. `add(cell, n)` takes n counted pixels of a cell; each
// way returns how many pixels it counted in all.

// A table of radius <= 31 for a point whose window lies inside the image:
// every row is `loads` 16-pixel loads from its first column, without clipping.
template <int32_t loads, typename Add>
TAVROLA_ALWAYS_INLINE int32_t count_inside_by_table(const uint8_t* image, int32_t width,
                                                    const shape_context_point& p,
                                                    const ContextTables& t, const TableSlot& slot,
                                                    Add add) {
  const int64_t r = slot.radius;
  const int16_t* reach = t.reach + slot.row;
  const uint16_t* first_run = t.first_run + slot.row;
  const uint8_t* pixels = image + (p.y - r) * int64_t{width} + p.x;
  int32_t counted = 0;
  for (int64_t row = 0; row <= 2 * r; ++row, pixels += width) {
    const int64_t half = reach[row];
    uint64_t zeros = 0;
#if TAVROLA_FEATURES_X86
    for (int32_t k = 0; k < loads; ++k)
      zeros |= uint64_t{pick16<Pick::zero>(pixels - half + 16 * k)} << (16 * k);
#else
    zeros = pick_word<Pick::zero>(pixels - half, static_cast<int32_t>(2 * half + 1));
#endif
    zeros &= (uint64_t{2} << (2 * half)) - 1;
    if (zeros == 0) continue;
    counted += popcount(zeros);
    for (int32_t k = first_run[row]; k < first_run[row + 1]; ++k)
      add(t.tag[k] >> 8, popcount(zeros & t.mask[k]));
  }
  return counted;
}

template <typename Add>
TAVROLA_ALWAYS_INLINE int32_t count_by_table(const uint8_t* image, int32_t width, int32_t height,
                                             const shape_context_point& p, const Window& w,
                                             const ContextTables& t, const TableSlot& slot,
                                             Add add) {
  const int64_t r = slot.radius;
  const uint8_t* image_end = image + int64_t{width} * height;
  // Inside: the window is not clipped and the loads of the last row, which
  // start at the point's column, end within the image.
  if (r <= 31 && p.x - r >= 0 && p.x + r < width && p.y - r >= 0 && p.y + r < height &&
      image_end - (image + (p.y + r) * int64_t{width} + p.x) >= 16 * ((2 * r + 16) / 16)) {
    switch ((2 * r + 16) / 16) {
      case 1:
        return count_inside_by_table<1>(image, width, p, t, slot, add);
      case 2:
        return count_inside_by_table<2>(image, width, p, t, slot, add);
      case 3:
        return count_inside_by_table<3>(image, width, p, t, slot, add);
      default:
        return count_inside_by_table<4>(image, width, p, t, slot, add);
    }
  }
  const int16_t* reach = t.reach + slot.row;
  const uint16_t* first_run = t.first_run + slot.row;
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
        add(t.tag[k] >> 8, popcount(zeros & t.mask[k]));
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
      add(t.tag[k] >> 8, popcount(words[t.tag[k] & 0xFF] & t.mask[k]));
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

// divide_block for large blocks: a cell at +-0 keeps its zero when divided
// by the count, and a point fills few of the cells of a large block, so
// only the cells that hold another value are divided. Which cells those are
// is gathered 64 at a time into a bit mask, without a branch per cell.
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
  for (; c < cells; ++c) block[c] = block[c] / divisor;
}

// divide_block, only where a cell is not zero when few of them can be.
TAVROLA_ALWAYS_INLINE void divide_counted_block(float* block, int64_t cells, int32_t counted) {
  if (int64_t{counted} * 8 < cells)
    divide_block_quickly(block, cells, counted);
  else
    divide_block(block, cells, counted);
}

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
      masks.begin[k] = begin;
      masks.end[k] = end;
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

// A small disc (radius >= 1): the rule's loop in row order over the rows of
// the disc, with nothing set up. A disc up to kTinyRadius takes each
// pixel's cell from the memo when a later point may use it again
// (`shared()`, asked at the first pixel of value 0 only, so that a window
// without any costs nothing more); other pixels are binned by the rule's
// steps (no arc tangent on the axes). Adds into the block and divides it as
// the rule does.
template <typename Shared>
TAVROLA_ALWAYS_INLINE void count_small_disc(const uint8_t* image, int32_t width,
                                            const shape_context_point& p, const Window& w,
                                            const ContextBinning& b, TinyDisc& memo, float* block,
                                            int64_t cells, Shared shared) {
  const int64_t r = p.radius;
  int32_t counted = 0;
  int32_t remember = -1;  // whether the cells go through the memo, once known
  for (int64_t v = w.first_row; v <= w.last_row; ++v) {
    const int64_t dv = v - p.y, half = disc_reach(r, dv);
    const int64_t begin = std::max(w.first_column, p.x - half);
    const int64_t end = std::min(w.last_column, p.x + half);
    const uint8_t* pixels = image + v * width;
    for (int64_t u = begin; u <= end; ++u) {
      if (pixels[u] != 0) continue;
      const int64_t du = u - p.x;
      if (remember < 0) remember = r <= kTinyRadius && (memo.radius == r || shared());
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
        cell = int64_t{distance_bin(du * du + dv * dv, r, b)} * b.angle_bins +
               angle_bin_quickly(du, dv, b);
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

  // Radius 0, tiny discs, and small windows whose radius no later point
  // shares (by the rule's loop; a tiny disc otherwise remembers its cells
  // for those points).
  bool take(int32_t i, const Window& w) const {
    return points_[i].radius <= kTinyRadius ||
           (window_pixels(w) <= kPlainPixels && !radius_shared_soon(points_, point_count_, i));
  }

  TAVROLA_ALWAYS_INLINE void count(int32_t i, const Window& w, float* block) {
    const shape_context_point p = points_[i];
    if (p.radius == 0) {
      // The disc is the point's own pixel, inside the image: one addition
      // and the division by 1, as the rule does them.
      if (image_[p.x + int64_t{width_} * p.y] != 0) return;
      if (origin_cell_ < 0) origin_cell_ = context_cell(0, 0, 0, 0, b_);
      block[origin_cell_] = block[origin_cell_] + 1.0f;
      divide_block(block, cells_, 1);
      return;
    }
    count_small_disc(image_, width_, p, w, b_, tiny_, block, cells_,
                     [&] { return radius_shared_soon(points_, point_count_, i); });
  }

 private:
  const uint8_t* image_;
  int32_t width_;
  const shape_context_point* points_;
  int32_t point_count_;
  const ContextBinning& b_;
  int64_t cells_;
  TinyDisc tiny_;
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
  // Ring thresholds expected of a radius, for the cost of finding them: at
  // most one per ring and one per squared distance, and in the logarithmic
  // mode all rings below 1 / R share the first.
  const auto expected_thresholds = [&](int64_t radius) -> int32_t {
    if (distance_mode != 0 && distance_mode != 1) return 0;
    int64_t n = std::min<int64_t>(distance_bins - 1, radius * radius);
    if (distance_mode == 0) n = std::min<int64_t>(n, 2 + std::ilogb(static_cast<double>(radius)));
    return static_cast<int32_t>(std::min<int64_t>(n, kMaxThresholds));
  };
  const auto ensure_thresholds = [&](int32_t radius) {
    if (scratch.thresholds.radius != radius) {
      // Linear rings finer than the squared distances of the disc: more
      // thresholds than the storage holds, not worth finding out.
      if (distance_mode == 1 && std::min<int64_t>(distance_bins - 1, int64_t{radius} * radius) >
                                    kMaxThresholds) {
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
  for (; i < point_count; ++i) {
    const shape_context_point p = points[i];
    const Window w = clipped_window(p, width, height);
    if (w.empty()) continue;  // also every negative radius
    float* block = histograms + i * cells;
    if (small.take(i, w) && find_table(scratch.tables, p.radius) == nullptr) {
      small.count(i, w, block);
      continue;
    }
    uint32_t* counts = scratch.counts;
    const auto add_local = [counts](int64_t cell, int32_t n) { counts[cell] += n; };
    const auto add_block = [block](int64_t cell, int32_t n) {
      block[cell] = add_ones(block[cell], static_cast<uint32_t>(n));
    };
    // How the point is counted: by a table, row by row with runs where they
    // pay (both into local counts when the block is small enough), or
    // pixel by pixel straight into the block.
    const bool tables_ok = sectors_ok && cells <= kMaxTableCells;
    const TableSlot* table = tables_ok ? find_table(scratch.tables, p.radius) : nullptr;
    if (table != nullptr && !table->usable) table = nullptr;
    bool runs_ok = false;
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
          scratch.tables.slot[scratch.tables.slots++] = TableSlot{p.radius, false, 0};
      }
      // Row by row, runs pay when the pixels would cost more than finding
      // the thresholds and edges (if not found yet) and building the rows.
      const int64_t rows = std::min<int64_t>(w.last_row - w.first_row + 1, zeros);
      const int64_t row_length = std::min(w.last_column - w.first_column + 1, side);
      if (table == nullptr && sectors_ok &&
          by_pixels > setup_cost(p.radius) +
                          static_cast<double>(rows) * row_cost(angle_bins, thresholds, row_length) &&
          ensure_thresholds(p.radius)) {
        if (!scratch.edges.ready) set_up_edges(angle_bins, scratch.edges);
        runs_ok = true;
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
    const bool into_counts = local && (table != nullptr || runs_ok);
    if (into_counts && !counts_clear) {
      // In fours: a short loop beats a call for a few dozen cells.
      for (int64_t c = 0; c < cells; c += 4)
        counts[c] = counts[c + 1] = counts[c + 2] = counts[c + 3] = 0;
      counts_clear = true;
    }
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
