// The coefficient tables of the region kernels (EqualisationRegion): for
// each value the region holds, the four coefficients of the first pass in
// float, or the value's byte where no weight of the region can change it,
// magnified about a rounding point where the value's entries sit next to
// one. The AVX2 kernels fill theirs four values at a time
// (equalisation_coefficients_avx2.cpp), by the same operations.
#include <algorithm>
#include <cstdint>

#include "frame_internal.h"

namespace tavrola::frame {
namespace {

// The float coefficients of a value whose four entries lie within a
// quarter of a step of one rounding point B = k + 0.5 (faded and flat
// frames at tiny clip limits, whose mappings all sit within thousandths of
// 1/2) are magnified about B: B + S (c0 - B), S c1, S c2, S c3, with S a
// power of two (exact in double) such that S times the entries' distance
// from B is at most 1/4. The first pass then computes, within its bound,
// h'' = B + S (h - B) instead of h (c0 - B and S (c0 - B) are exact, B +
// S (c0 - B) rounds by under 3e-14, and S up to 2^16 times the 2e-12 by
// which the double coefficients' mix and the rule's h differ stays below
// 1.4e-7, far inside the step the first pass leaves to spare), and h''
// lies within B +- 1/4 + 1.4e-7, on the same side of B as h: it rounds to
// the byte h rounds to, and is sure S times closer to B than h would be.
constexpr double kLargestMagnification = 0x1p16;

// B is the rounding point just below `high`, the largest entry's byte by
// the sure-byte test (any k + 0.5 would do: B only sets how far S may go).
// Returns whether the entries sit on the point itself (within the margin),
// where no pass but the rule decides.
bool magnified(const double* c, double least, double most, int32_t high, float* out) {
  const double point = static_cast<double>(high) - 0.5;
  const double reach = std::max(255.0 * most - point, point - 255.0 * least);
  const bool on_point = reach <= kSureMargin;
  double scale = 1.0;
  while (2.0 * scale * reach <= 0.25 && scale < kLargestMagnification) scale *= 2.0;
  if (scale == 1.0) {
    for (int k = 0; k < 4; ++k) out[k] = static_cast<float>(c[k]);
    return on_point;
  }
  out[0] = static_cast<float>(point + scale * (c[0] - point));
  for (int k = 1; k < 4; ++k) out[k] = static_cast<float>(scale * c[k]);
  return on_point;
}

}  // namespace

// Fills the coefficients of values lo to hi and, for those whose byte the
// region's weights cannot change, `bytes`; returns whether all of them were
// such.
//
// Such a value: the rule's h for v is a mix of 255 m00[v], ..., 255 m11[v]
// with weights (1 - wx)(1 - wy), ... that are at least 0 and add up to 1
// within 2^-52 (1 - w is rounded by at most 2^-53), formed by products and
// sums of values at least 0, each rounding by at most 2^-53 of its size: h
// lies between 255 times the least and 255 times the largest of the four
// entries, widened by less than 2^-49 of 382.5 (entries are at most 1.5),
// below 1e-12. The rule's byte is h + 0.5 rounded down (rounded_byte's
// truncation and rest are exact), at most 255. So where the ends of that
// range, plus 0.5, less and more kSureMargin, truncate to one integer
// (their floor, as neither is below 0; a sum that rounds up to an integer
// only widens the range, which never makes a byte sure that is not), every
// pixel of value v in the region gets that byte (255 from 255 on). Its
// coefficients are the byte and three zeros (of either sign): the first
// pass then gives h = byte exactly, never near a rounding point, so flat
// frames and the values of faded ones that sit off a rounding point never
// go again by the rule. Values near one rounding point get magnified
// coefficients (above).
bool fill_coefficients(const EqualisationRegion& r, int lo, int hi, float* table, uint8_t* bytes,
                       bool* on_point) {
  // Without a branch on the sure values: on pictures they come and go from
  // one value to the next, and a branch would miss at every change.
  // The mappings' addresses held apart from `r`, which the byte stores
  // might otherwise change for all the compiler knows.
  const double *m00s = r.m00, *m01s = r.m01, *m10s = r.m10, *m11s = r.m11;
  bool all_sure = true;
  for (int v = lo; v <= hi; ++v) {
    const double m00 = m00s[v], m01 = m01s[v], m10 = m10s[v], m11 = m11s[v];
    const double least = std::min(std::min(m00, m01), std::min(m10, m11));
    const double most = std::max(std::max(m00, m01), std::max(m10, m11));
    const int32_t low = static_cast<int32_t>(255.0 * least + (0.5 - kSureMargin));
    const int32_t high = static_cast<int32_t>(255.0 * most + (0.5 + kSureMargin));
    const bool sure = low == high;
    const int32_t byte = std::min(low, 255);
    bytes[v] = static_cast<uint8_t>(byte);
    all_sure = all_sure && sure;
    const double down = m01 - m00;
    const double c[4] = {255.0 * m00, 255.0 * (m10 - m00), 255.0 * down,
                         255.0 * ((m11 - m10) - down)};
    float* t = table + 4 * v;
    if (!sure && 255.0 * (most - least) < 0.25) {
      if (magnified(c, least, most, high, t)) *on_point = true;
      continue;
    }
    const float keep = sure ? 0.0f : 1.0f;
    t[0] = sure ? static_cast<float>(byte) : static_cast<float>(c[0]);
    for (int k = 1; k < 4; ++k) t[k] = static_cast<float>(c[k]) * keep;
  }
  return all_sure;
}

}  // namespace tavrola::frame
