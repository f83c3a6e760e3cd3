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
  float64x2_t low_end, high_end;  // 255 times the least and the largest entry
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
  t.low_end = vmulq_f64(scale, least);
  t.high_end = vmulq_f64(scale, most);
  t.low = vcvtq_s64_f64(vaddq_f64(t.low_end, vdupq_n_f64(0.5 - kSureMargin)));
  t.high = vcvtq_s64_f64(vaddq_f64(t.high_end, vdupq_n_f64(0.5 + kSureMargin)));
  t.sure = vceqq_s64(t.low, t.high);
  // Near one rounding point and not sure: magnified coefficients.
  t.near =
      vbicq_u64(vcltq_f64(vmulq_f64(scale, vsubq_f64(most, least)), vdupq_n_f64(0.25)), t.sure);
  return t;
}

// The four coefficients of two values in double: c0 = 255 m00, c1 = 255
// (m10 - m00), c2 = 255 (m01 - m00), c3 = 255 ((m11 - m10) - (m01 - m00)).
struct PairCoefficients {
  float64x2_t c[4];
};

inline PairCoefficients coefficients(const Pair& m) {
  const float64x2_t scale = vdupq_n_f64(255.0);
  const float64x2_t down = vsubq_f64(m.m01, m.m00);
  return {{vmulq_f64(scale, m.m00), vmulq_f64(scale, vsubq_f64(m.m10, m.m00)),
           vmulq_f64(scale, down), vmulq_f64(scale, vsubq_f64(vsubq_f64(m.m11, m.m10), down))}};
}

// The scale of magnified() for two values: the largest 2^k, k from 0 to
// 16, with 2^k times the reach at most 1/4 (a product with a power of two
// is exact). With the reach (finite, at least 0) 2^E at most and above
// 2^(E - 1), E is its exponent field, plus 1 where its mantissa field is
// not 0, less 1023, and the test holds for every k up to -2 - E and for
// none above it: k is -2 - E kept to 0..16 (16 for a reach of 0 and for
// the tiniest ones, whose field E + 1023 is 0 or 1, as the doublings of
// magnified() end there too), and 2^k is k + 1023 in the exponent field.
inline float64x2_t magnification(float64x2_t reach) {
  const uint64x2_t bits = vreinterpretq_u64_f64(reach);
  const uint64x2_t field = vshrq_n_u64(vaddq_u64(bits, vdupq_n_u64((uint64_t{1} << 52) - 1)), 52);
  const int32x2_t k = vmin_s32(
      vmax_s32(vsub_s32(vdup_n_s32(1021), vmovn_s64(vreinterpretq_s64_u64(field))), vdup_n_s32(0)),
      vdup_n_s32(16));
  const int64x2_t scale_bits = vshlq_n_s64(vaddq_s64(vmovl_s32(k), vdupq_n_s64(1023)), 52);
  return vreinterpretq_f64_s64(scale_bits);
}

// The lanes near one rounding point magnified about it, as magnified() in
// fill_coefficients does; returns the lanes whose entries sit on the point
// itself.
inline uint64x2_t magnify(const PairTest& t, PairCoefficients& k) {
  const float64x2_t point = vsubq_f64(vcvtq_f64_s64(t.high), vdupq_n_f64(0.5));
  const float64x2_t reach = vmaxq_f64(vsubq_f64(t.high_end, point), vsubq_f64(point, t.low_end));
  const uint64x2_t on_point = vandq_u64(t.near, vcleq_f64(reach, vdupq_n_f64(kSureMargin)));
  const float64x2_t s = magnification(reach);
  const uint64x2_t grown = vbicq_u64(t.near, vceqq_f64(s, vdupq_n_f64(1.0)));
  k.c[0] = vbslq_f64(grown, vaddq_f64(point, vmulq_f64(s, vsubq_f64(k.c[0], point))), k.c[0]);
  for (int i = 1; i < 4; ++i) k.c[i] = vbslq_f64(grown, vmulq_f64(s, k.c[i]), k.c[i]);
  return on_point;
}

// Coefficient i of four values (two pairs) in float.
inline float32x4_t in_float(const PairCoefficients& a, const PairCoefficients& b, int i) {
  return vcvt_high_f32_f64(vcvt_f32_f64(a.c[i]), b.c[i]);
}

// Values v to v + 3, as two pairs. `all_sure` gathers the lanes of values
// with a sure byte. Without `magnifying`, returns false, having filled
// nothing, where a value is near a rounding point without a sure byte;
// with it, magnifies those and sets `on_point` where one sits on the point.
template <bool magnifying>
__attribute__((always_inline)) inline bool four_values(const EqualisationRegion& r, int v,
                                                       float* table, uint8_t* bytes,
                                                       uint32x4_t& all_sure, bool* on_point) {
  const Pair a{vld1q_f64(r.m00 + v), vld1q_f64(r.m01 + v), vld1q_f64(r.m10 + v),
               vld1q_f64(r.m11 + v)};
  const Pair b{vld1q_f64(r.m00 + v + 2), vld1q_f64(r.m01 + v + 2), vld1q_f64(r.m10 + v + 2),
               vld1q_f64(r.m11 + v + 2)};
  const PairTest ta = pair_test(a), tb = pair_test(b);
  if (!magnifying && vmaxvq_u32(vreinterpretq_u32_u64(vorrq_u64(ta.near, tb.near))) != 0)
    return false;
  PairCoefficients ka = coefficients(a), kb = coefficients(b);
  if (magnifying) {
    const uint64x2_t on = vorrq_u64(magnify(ta, ka), magnify(tb, kb));
    if (vmaxvq_u32(vreinterpretq_u32_u64(on)) != 0) *on_point = true;
  }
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
  float32x4x4_t entries;
  entries.val[0] = vbslq_f32(sure, vcvtq_f32_s32(byte), in_float(ka, kb, 0));
  entries.val[1] = vmulq_f32(in_float(ka, kb, 1), keep);
  entries.val[2] = vmulq_f32(in_float(ka, kb, 2), keep);
  entries.val[3] = vmulq_f32(in_float(ka, kb, 3), keep);
  vst4q_f32(table + 4 * v, entries);  // value v's four, then value v + 1's, ...
  return true;
}

// What a fill works on, for the step below: one address to hand it.
struct Fill {
  EqualisationRegion r;  // a copy the byte stores cannot alias
  float* table;
  uint8_t* bytes;
  bool on_point;
};

// The same four values with those near a rounding point magnified; returns
// the lanes of values with a sure byte. Out of line: on pictures at usual
// clip limits few steps need it, and its chains inlined would take
// registers from the usual step.
__attribute__((noinline)) uint32x4_t four_values_magnified(Fill& f, int v) {
  uint32x4_t sure = vdupq_n_u32(~0u);
  four_values<true>(f.r, v, f.table, f.bytes, sure, &f.on_point);
  return sure;
}

}  // namespace

// Four values at a time, the last step overlapping the one before (its
// values get the same entries again); ranges of fewer than four values go
// by the one at a time fill.
bool fill_coefficients(const EqualisationRegion& r, int lo, int hi, float* table, uint8_t* bytes,
                       bool* on_point) {
  if (hi - lo < 3) return frame::fill_coefficients(r, lo, hi, table, bytes, on_point);
  const EqualisationRegion m = r;  // a copy the byte stores cannot alias
  Fill f{r, table, bytes, false};
  uint32x4_t all_sure = vdupq_n_u32(~0u);
  for (int v = lo;; v += 4) {
    v = std::min(v, hi - 3);
    if (__builtin_expect(!four_values<false>(m, v, table, bytes, all_sure, nullptr), 0))
      all_sure = vandq_u32(all_sure, four_values_magnified(f, v));
    if (v == hi - 3) break;
  }
  if (f.on_point) *on_point = true;
  return vminvq_u32(all_sure) != 0;
}

}  // namespace tavrola::frame::neon
#endif
