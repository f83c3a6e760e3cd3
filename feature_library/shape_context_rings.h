// Shape contexts, fast path: the ring thresholds of one radius (the least
// squared distance of each ring that occurs, found with the binning steps
// themselves) and the ring of a squared distance looked up among them.
#ifndef TAVROLA_FEATURES_SHAPE_CONTEXT_RINGS_H
#define TAVROLA_FEATURES_SHAPE_CONTEXT_RINGS_H

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "pixel_masks.h"
#include "shape_context_binning.h"
#include "shape_context_disc.h"

namespace tavrola::features {
namespace {

// Ring thresholds of one radius R >= 1: pixel ring(s) = ring[i] for
// s[i] <= s < s[i + 1], and 0 for s < s[0]. Every s[i] is the least squared
// distance whose ring is at least ring[i], found with the binning steps.

struct RingThresholds {
  int32_t radius = -1;
  int32_t count = 0;
  bool usable = false;  // false: more thresholds than the storage holds
  int32_t s[kMaxThresholds];  // squared distances of radii <= 46340 fit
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
    out.s[out.count] = static_cast<int32_t>(high);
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
    const int32_t* base = t.s;
    for (int32_t n = t.count; n > 1;) {
      const int32_t half = n / 2;
      base = base[half] <= s ? base + half : base;
      n -= half;
    }
    passed = static_cast<int32_t>(base - t.s) + (*base <= s);
  }
  return passed == 0 ? 0 : t.ring[passed - 1];
}

}  // namespace
}  // namespace tavrola::features

#endif  // TAVROLA_FEATURES_SHAPE_CONTEXT_RINGS_H
