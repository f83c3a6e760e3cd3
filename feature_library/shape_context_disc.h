// Shape contexts, fast path: the sizes and rough costs the fast path is laid
// out and tuned by, the half widths of a disc's rows, and the call's binning
// settings without the call of pow. The rest of the fast path builds on
// these (shape_contexts_fast_path.h gives the map).
#ifndef TAVROLA_FEATURES_SHAPE_CONTEXT_DISC_H
#define TAVROLA_FEATURES_SHAPE_CONTEXT_DISC_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include "pixel_masks.h"
#include "shape_context_binning.h"

namespace tavrola::features {
namespace {

constexpr int32_t kMaxRaySectors = 64;    // sector edges kept as directions
constexpr int32_t kMaxThresholds = 150;   // ring thresholds of one radius
constexpr int32_t kTableSlots = 16;       // radii with a table, at most
constexpr int32_t kTableRows = 1024;      // rows of all tables together
constexpr int32_t kTableRuns = 2560;      // runs of all tables together
// Which run of its row each pixel of a table row of radius <= kBitRunRadius
// belongs to, for the tables whose rows fit here (one of radius 16, or
// several smaller ones): a row's pixels of value 0 then find their runs at
// once. (More rows would take the scratch past 48 KiB, or take runs from
// the tables of large radii.)
constexpr int32_t kBitRunRows = 33;
constexpr int32_t kBitRunRadius = 23;
constexpr int32_t kMaxTableRadius = 159;  // a table row then spans 5 words
constexpr int32_t kTableWords = 5;
constexpr int64_t kMaxTableCells = int64_t{1} << 24;  // cells fit a run's tag
constexpr int64_t kLocalCells = 1024;                 // blocks counted in local integers
constexpr int32_t kChunkWords = 64;                   // a row's mask, 4096 pixels at a time
constexpr int32_t kLookAhead = 64;                    // later points checked for a shared radius
constexpr int32_t kTinyRadius = 3;  // discs this small go pixel by pixel
constexpr int32_t kTinySide = 2 * kTinyRadius + 1;
// The cell memo: discs up to this radius, of calls with fewer cells than
// kUnknownCell. Windows the image cuts to at most kThinColumns columns go
// through it without judging; windows of at most kNarrowColumns columns
// are counted through it pixel by pixel, as the rule does.
constexpr int32_t kMemoRadius = 64;
constexpr int32_t kMemoSide = 2 * kMemoRadius + 1;
constexpr uint16_t kUnknownCell = 0xFFFF;
constexpr int64_t kThinColumns = 2;
constexpr int64_t kNarrowColumns = 8;
// Windows of at most this many pixels inside the image (the whole window of
// radius 5) go by the rule's loop when no later point shares the radius:
// nothing set up for them could be used again.
constexpr int64_t kPlainPixels = 121;
// Windows of at most this many pixels inside the image go by the rule's
// loop whatever the radius: anything more costs more than their pixels.
constexpr int64_t kFewPixels = 16;
// Images of at most this many pixels per point are first looked at whole
// for a pixel of value 0.
constexpr int64_t kFewImagePixels = 16;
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
constexpr double kMemoPixelCost = 4.0;  // one pixel's cell from the memo
constexpr double kMemoRowCost = 8.0;    // one row of the disc through the memo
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

}  // namespace
}  // namespace tavrola::features

#endif  // TAVROLA_FEATURES_SHAPE_CONTEXT_DISC_H
