// The coefficient tables of the NEON region kernel, four values at a time
// (see equalisation_coefficients.cpp): the same double operations on each
// value, so the same table, in far fewer instructions than one value at a
// time (whose minima, maxima and conversions are a compare and a select or
// a move each).
#include "frame_internal.h"

#ifdef __aarch64__
#include <arm_neon.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tavrola::frame::neon {

namespace {

// Two values' four mappings, from value v on.
struct Pair {
  float64x2_t m00, m01, m10, m11;
};

// Their sure-byte test as fill_coefficients takes it: the bytes of the
// least and the largest entry, widened by the margin.
struct PairTest {
  int64x2_t low, high;
  uint64x2_t sure, near;
};

inline PairTest pair_test(const Pair& m) {
  const float64x2_t scale = vdupq_n_f64(255.0);
  // Mappings are finite and at least 0, so NEON's minimum and maximum
  // pick what std::min and std::max do, up to the sign of a zero, which
  // 255 x + 0.5 -+ margin then loses.
  const float64x2_t least = vminq_f64(vminq_f64(m.m00, m.m01), vminq_f64(m.m10, m.m11));
  const float64x2_t most = vmaxq_f64(vmaxq_f64(m.m00, m.m01), vmaxq_f64(m.m10, m.m11));
  PairTest t;
  t.low = vcvtq_s64_f64(vaddq_f64(vmulq_f64(scale, least), vdupq_n_f64(0.5 - kSureMargin)));
  t.high = vcvtq_s64_f64(vaddq_f64(vmulq_f64(scale, most), vdupq_n_f64(0.5 + kSureMargin)));
  t.sure = vceqq_s64(t.low, t.high);
  // Near one rounding point and not sure: magnified by the one at a time fill.
  t.near =
      vbicq_u64(vcltq_f64(vmulq_f64(scale, vsubq_f64(most, least)), vdupq_n_f64(0.25)), t.sure);
  return t;
}

// Coefficient k of four values (two pairs) in float: c0 = 255 m00, c1 =
// 255 (m10 - m00), c2 = 255 (m01 - m00), c3 = 255 ((m11 - m10) - (m01 - m00)).
inline float32x4_t in_float(float64x2_t a, float64x2_t b) {
  const float64x2_t scale = vdupq_n_f64(255.0);
  return vcvt_high_f32_f64(vcvt_f32_f64(vmulq_f64(scale, a)), vmulq_f64(scale, b));
}

// Values v to v + 3, as two pairs, where none is near a rounding point
// without a sure byte; returns false, having filled nothing, where one is.
// `all_sure` gathers the lanes of values with a sure byte.
__attribute__((always_inline)) inline bool four_values(const EqualisationRegion& r, int v,
                                                       float* table, uint8_t* bytes,
                                                       uint32x4_t& all_sure) {
  const Pair a{vld1q_f64(r.m00 + v), vld1q_f64(r.m01 + v), vld1q_f64(r.m10 + v),
               vld1q_f64(r.m11 + v)};
  const Pair b{vld1q_f64(r.m00 + v + 2), vld1q_f64(r.m01 + v + 2), vld1q_f64(r.m10 + v + 2),
               vld1q_f64(r.m11 + v + 2)};
  const PairTest ta = pair_test(a), tb = pair_test(b);
  if (vmaxvq_u32(vreinterpretq_u32_u64(vorrq_u64(ta.near, tb.near))) != 0) return false;
  const uint32x4_t sure = vcombine_u32(vmovn_u64(ta.sure), vmovn_u64(tb.sure));
  all_sure = vandq_u32(all_sure, sure);
  const int32x4_t byte =
      vminq_s32(vcombine_s32(vmovn_s64(ta.low), vmovn_s64(tb.low)), vdupq_n_s32(255));
  const uint16x4_t halves = vmovn_u32(vreinterpretq_u32_s32(byte));
  const uint32_t four =
      vget_lane_u32(vreinterpret_u32_u8(vmovn_u16(vcombine_u16(halves, halves))), 0);
  std::memcpy(bytes + v, &four, 4);
  const float32x4_t keep =
      vreinterpretq_f32_u32(vbicq_u32(vreinterpretq_u32_f32(vdupq_n_f32(1.0f)), sure));
  const float64x2_t down_a = vsubq_f64(a.m01, a.m00), down_b = vsubq_f64(b.m01, b.m00);
  float32x4x4_t entries;
  entries.val[0] = vbslq_f32(sure, vcvtq_f32_s32(byte), in_float(a.m00, b.m00));
  entries.val[1] = vmulq_f32(in_float(vsubq_f64(a.m10, a.m00), vsubq_f64(b.m10, b.m00)), keep);
  entries.val[2] = vmulq_f32(in_float(down_a, down_b), keep);
  entries.val[3] = vmulq_f32(in_float(vsubq_f64(vsubq_f64(a.m11, a.m10), down_a),
                                      vsubq_f64(vsubq_f64(b.m11, b.m10), down_b)),
                             keep);
  vst4q_f32(table + 4 * v, entries);  // value v's four, then value v + 1's, ...
  return true;
}

}  // namespace

// Four values at a time, the last step overlapping the one before (its
// values get the same entries again); ranges of fewer than four values,
// and steps with a value near a rounding point, go by the one at a time
// fill.
bool fill_coefficients(const EqualisationRegion& r, int lo, int hi, float* table, uint8_t* bytes,
                       bool* on_point) {
  if (hi - lo < 3) return frame::fill_coefficients(r, lo, hi, table, bytes, on_point);
  const EqualisationRegion m = r;  // a copy the byte stores cannot alias
  uint32x4_t all_sure = vdupq_n_u32(~0u);
  bool rest_sure = true;
  for (int v = lo;; v += 4) {
    v = std::min(v, hi - 3);
    if (!four_values(m, v, table, bytes, all_sure))
      rest_sure = frame::fill_coefficients(r, v, v + 3, table, bytes, on_point) && rest_sure;
    if (v == hi - 3) break;
  }
  return rest_sure && vminvq_u32(all_sure) != 0;
}

}  // namespace tavrola::frame::neon
#endif
