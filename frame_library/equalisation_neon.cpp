// Adaptive equalisation, NEON row kernel (aarch64, where NEON is always
// present): the AVX2 kernel's first pass four pixels at a time (the same
// float operations in the same order on the same coefficient table, each
// product and sum rounded on its own, never fused, so the same bounds: see
// equalisation_avx2.cpp), the few pixels near a rounding point recomputed by
// the rule itself; the rows after one the first pass is mostly unsure of
// by the AVX2 kernel's second pass in double, two pixels at a time, where
// no mix of the region sits on a rounding point, and by the rule otherwise.
// Narrow grids go by the portable band kernel.
#include "frame_internal.h"

#ifdef __aarch64__
#include <arm_neon.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavrola::frame::neon {
namespace {

constexpr float kOffset = 12288.5f;
constexpr uint32_t kOffsetPart = 0x46400000 >> 10;  // the bits of 12288.0f, over 1024

// Four pixels' bytes (one per 32-bit lane, 256 or more where they
// saturate) and all ones in the lanes of the pixels the pass is not sure
// of.
struct FirstPass {
  uint32x4_t whole;
  uint32x4_t unsure;
};

// The first pass over the four pixels with the values in `bytes` (the
// first lowest) at columns x to x + 3 of the region.
inline FirstPass first_pass(uint32_t bytes, int32_t x, const EqualisationRegion& r,
                            float32x4_t wy) {
  const float* t = r.coefficients;
  const float32x4_t e0 = vld1q_f32(t + 4 * (bytes & 255));
  const float32x4_t e1 = vld1q_f32(t + 4 * ((bytes >> 8) & 255));
  const float32x4_t e2 = vld1q_f32(t + 4 * ((bytes >> 16) & 255));
  const float32x4_t e3 = vld1q_f32(t + 4 * (bytes >> 24));
  // Two pixels at a time, as the AVX2 kernel pairs them: lanes c0, c1 of
  // both against lanes c2, c3 of both give p = c0 + c2 wy and q = c1 + c3
  // wy of each, which a pair of unzips then sorts into four p and four q.
  auto low_halves = [](float32x4_t a, float32x4_t b) {
    return vreinterpretq_f32_f64(vzip1q_f64(vreinterpretq_f64_f32(a), vreinterpretq_f64_f32(b)));
  };
  auto high_halves = [](float32x4_t a, float32x4_t b) {
    return vreinterpretq_f32_f64(vzip2q_f64(vreinterpretq_f64_f32(a), vreinterpretq_f64_f32(b)));
  };
  const float32x4_t pq01 = vaddq_f32(low_halves(e0, e1), vmulq_f32(high_halves(e0, e1), wy));
  const float32x4_t pq23 = vaddq_f32(low_halves(e2, e3), vmulq_f32(high_halves(e2, e3), wy));
  const float32x4_t p = vuzp1q_f32(pq01, pq23);
  const float32x4_t q = vuzp2q_f32(pq01, pq23);
  const float32x4_t h = vaddq_f32(p, vmulq_f32(q, vld1q_f32(r.wx32 + x)));
  const uint32x4_t u = vreinterpretq_u32_f32(vaddq_f32(h, vdupq_n_f32(kOffset)));
  const uint32x4_t near = vceqq_u32(vandq_u32(u, vdupq_n_u32(1023)), vdupq_n_u32(0));
  return {vsubq_u32(vshrq_n_u32(u, 10), vdupq_n_u32(kOffsetPart)), near};
}

// A bit per lane of `near` that is set.
inline int lane_bits(uint32x4_t near) {
  static const uint32_t kLaneBits[4] = {1, 2, 4, 8};
  return static_cast<int>(vaddvq_u32(vandq_u32(near, vld1q_u32(kLaneBits))));
}

// The pixels with a bit in `unsure` among the four or eight at columns x
// on, by the rule, into out[]: mix's products and sums, and its rounding
// in one conversion (h is never negative, and rounded_byte's truncation
// plus 1 from a rest of 0.5 on is h rounded with halves away from zero;
// 255 from 255.5 on). Out of line, as in the AVX2 kernel.
__attribute__((noinline, cold)) void recompute(int unsure, uint64_t bytes, int32_t x, uint8_t* out,
                                               const EqualisationRegion& r, double wy, double omy) {
  for (int bits = unsure; bits != 0; bits &= bits - 1) {
    const int lane = __builtin_ctz(static_cast<unsigned>(bits));
    const uint8_t v = static_cast<uint8_t>(bytes >> (8 * lane));
    const double wx = r.wx[x + lane], omx = r.omx[x + lane];
    const double a = (r.m00[v] * omx) * omy;
    const double b = (r.m01[v] * omx) * wy;
    const double c = (r.m10[v] * wx) * omy;
    const double d = (r.m11[v] * wx) * wy;
    const uint64_t rounded = vcvtad_u64_f64((((a + b) + c) + d) * 255.0);
    out[lane] = static_cast<uint8_t>(rounded < 255 ? rounded : 255);
  }
}

// The second pass, in double, for the pixels the first pass is unsure of
// where the mixes do not sit on a rounding point (faded pictures and tiny
// clip limits, whose mappings all lie within a few thousandths of 1/2): h
// = (c0 + c2 wy) + (c1 + c3 wy) wx from the coefficients in double, the
// same operations in the same order as the AVX2 kernel's second pass, each
// rounded on its own, so the same bound (see equalisation_avx2.cpp): where
// h + 0.5 is more than kWideMargin from an integer, its floor is the
// rule's byte (255 from 255.5 on); the others go again by the rule.
constexpr double kWideMargin = 0x1p-30;

// Two pixels of values v0 and v1 at the columns of wx[0..1]: their bytes,
// one per 64-bit lane, and all ones in the lanes of those it is unsure of.
struct WidePass {
  uint64x2_t whole;
  uint64x2_t unsure;
};

inline WidePass wide_two(const double* t, uint32_t v0, uint32_t v1, const double* wx,
                         float64x2_t wy) {
  const float64x2_t a01 = vld1q_f64(t + 4 * v0), a23 = vld1q_f64(t + 4 * v0 + 2);
  const float64x2_t b01 = vld1q_f64(t + 4 * v1), b23 = vld1q_f64(t + 4 * v1 + 2);
  const float64x2_t c0 = vzip1q_f64(a01, b01), c1 = vzip2q_f64(a01, b01);
  const float64x2_t c2 = vzip1q_f64(a23, b23), c3 = vzip2q_f64(a23, b23);
  const float64x2_t p = vaddq_f64(c0, vmulq_f64(c2, wy));
  const float64x2_t q = vaddq_f64(c1, vmulq_f64(c3, wy));
  const float64x2_t h = vaddq_f64(p, vmulq_f64(q, vld1q_f64(wx)));
  const float64x2_t up = vaddq_f64(h, vdupq_n_f64(0.5));
  const float64x2_t whole = vrndmq_f64(up);
  const float64x2_t rest = vsubq_f64(up, whole);
  const uint64x2_t unsure = vorrq_u64(vcltq_f64(rest, vdupq_n_f64(kWideMargin)),
                                      vcgtq_f64(rest, vdupq_n_f64(1.0 - kWideMargin)));
  const float64x2_t byte = vminq_f64(vmaxq_f64(whole, vdupq_n_f64(0.0)), vdupq_n_f64(255.0));
  return {vcvtq_u64_f64(byte), unsure};
}

// Four pixels of the values in `four` (one per byte) at columns x to x + 3:
// their bytes, one per 32-bit lane, and all ones in the lanes unsure.
inline FirstPass wide_four(const EqualisationRegion& r, uint32_t four, int32_t x, float64x2_t wy) {
  const WidePass a = wide_two(r.wide, four & 255, (four >> 8) & 255, r.wx + x, wy);
  const WidePass b = wide_two(r.wide, (four >> 16) & 255, four >> 24, r.wx + x + 2, wy);
  return {vcombine_u32(vmovn_u64(a.whole), vmovn_u64(b.whole)),
          vcombine_u32(vmovn_u64(a.unsure), vmovn_u64(b.unsure))};
}

// Eight pixels at columns x to x + 7 by the second pass into out[0..7];
// returns a bit per pixel it is not sure of.
inline int wide_eight(uint64_t bytes, int32_t x, uint8_t* out, const EqualisationRegion& r,
                      float64x2_t wy) {
  const FirstPass a = wide_four(r, static_cast<uint32_t>(bytes), x, wy);
  const FirstPass b = wide_four(r, static_cast<uint32_t>(bytes >> 32), x + 4, wy);
  const uint16x8_t words = vcombine_u16(vmovn_u32(a.whole), vmovn_u32(b.whole));
  vst1_u8(out, vmovn_u16(words));
  if (vmaxvq_u32(vorrq_u32(a.unsure, b.unsure)) == 0) return 0;
  return lane_bits(a.unsure) | (lane_bits(b.unsure) << 4);
}

// Eight pixels at columns x to x + 7 with the values in `bytes`; returns
// whether any went again by the rule.
inline bool eight_pixels(uint64_t bytes, int32_t x, uint8_t* out, const EqualisationRegion& r,
                         float32x4_t wy32, double wy, double omy) {
  const FirstPass a = first_pass(static_cast<uint32_t>(bytes), x, r, wy32);
  const FirstPass b = first_pass(static_cast<uint32_t>(bytes >> 32), x + 4, r, wy32);
  // Saturating narrowings: 256 and more become 255.
  const uint16x8_t words = vcombine_u16(vqmovn_u32(a.whole), vqmovn_u32(b.whole));
  vst1_u8(out, vqmovn_u16(words));
  if (vmaxvq_u32(vorrq_u32(a.unsure, b.unsure)) == 0) return false;
  recompute(lane_bits(a.unsure) | (lane_bits(b.unsure) << 4), bytes, x, out, r, wy, omy);
  return true;
}

// Four pixels at columns x to x + 3, those with a bit in `keep` kept.
inline void four_pixels(uint32_t bytes, int32_t x, uint8_t* out, int keep,
                        const EqualisationRegion& r, float32x4_t wy32, double wy, double omy) {
  const FirstPass a = first_pass(bytes, x, r, wy32);
  const uint16x4_t words = vqmovn_u32(a.whole);
  uint8_t bytes_out[8];
  vst1_u8(bytes_out, vqmovn_u16(vcombine_u16(words, words)));
  for (int lane = 0; lane < 4; ++lane)
    if (keep & (1 << lane)) out[lane] = bytes_out[lane];
  recompute(lane_bits(a.unsure) & keep, bytes, x, out, r, wy, omy);
}

// A row of n pixels, laid out as in the SSE2 kernel: steps of eight, the
// last one overlapping the one before with its input read before anything
// is stored; rows of four to seven pixels in two overlapping steps of four,
// shorter ones in one step on a copy padded with the first pixel's value.
// Returns how many steps of eight had a pixel the first pass was unsure
// of, and their number in `steps`.
inline int32_t region_row(const uint8_t* in, uint8_t* out, int32_t n, const EqualisationRegion& r,
                          float32x4_t wy32, double wy, double omy, int32_t* steps) {
  *steps = 0;
  if (n < 8) {
    uint8_t pixels[8];
    for (int32_t x = 0; x < 8; ++x) pixels[x] = in[x < n ? x : 0];
    uint32_t low, high;
    std::memcpy(&low, pixels, 4);
    std::memcpy(&high, n >= 4 ? in + n - 4 : pixels + 4, 4);
    four_pixels(low, 0, out, n >= 4 ? 0xF : (1 << n) - 1, r, wy32, wy, omy);
    if (n > 4) four_pixels(high, n - 4, out + n - 4, 0xF, r, wy32, wy, omy);
    return 0;
  }
  uint64_t last;
  std::memcpy(&last, in + n - 8, 8);
  int32_t x = 0, unsure = 0;
  for (; x + 8 <= n; x += 8) {
    uint64_t word;
    std::memcpy(&word, in + x, 8);
    unsure += eight_pixels(word, x, out + x, r, wy32, wy, omy);
  }
  *steps = x / 8;
  if (x < n) eight_pixels(last, n - 8, out + n - 8, r, wy32, wy, omy);
  return unsure;
}

// Rows by the rule alone between two rows by the first pass, where the
// first pass is mostly unsure.
constexpr int32_t kExactRows = 15;

// The rule itself, two pixels at a time in double: the entries of each
// lane mixed in the rule's order (products as written, sums from the left)
// and rounded as rounded_byte rounds. h is never negative (every entry and
// weight is at least +0), so its step down for a rest of -0.5 or less never
// applies: the truncation t plus 1 where the exact rest h - t is at least
// 0.5, which is h rounded to the nearest integer with halves away from
// zero, one conversion (fcvtau); 256 and more, from 255.5 on, the
// saturating narrowings of store_eight make 255, as rounded_byte does.
// The bytes come back one per 64-bit lane.
struct TwoEntries {
  float64x2_t m00, m01, m10, m11;
};

inline uint64x2_t mix_two(const TwoEntries& m, const double* wx, const double* omx, float64x2_t wy,
                          float64x2_t omy) {
  const float64x2_t wxv = vld1q_f64(wx), omxv = vld1q_f64(omx);
  const float64x2_t a = vmulq_f64(vmulq_f64(m.m00, omxv), omy);
  const float64x2_t b = vmulq_f64(vmulq_f64(m.m01, omxv), wy);
  const float64x2_t c = vmulq_f64(vmulq_f64(m.m10, wxv), omy);
  const float64x2_t d = vmulq_f64(vmulq_f64(m.m11, wxv), wy);
  const float64x2_t h = vmulq_f64(vaddq_f64(vaddq_f64(vaddq_f64(a, b), c), d), vdupq_n_f64(255.0));
  return vcvtaq_u64_f64(h);
}

// The entries of values v0 and v1 (one per lane) of the region's tiles.
inline TwoEntries entries_of(const EqualisationRegion& r, unsigned v0, unsigned v1) {
  auto pair = [&](const double* m) { return vcombine_f64(vld1_f64(m + v0), vld1_f64(m + v1)); };
  return {pair(r.m00), pair(r.m01), pair(r.m10), pair(r.m11)};
}

// Per lane the entries of `first` or, where `second_lanes` is all ones,
// of `second`.
inline TwoEntries picked(const TwoEntries& first, const TwoEntries& second,
                         uint64x2_t second_lanes) {
  return {vbslq_f64(second_lanes, second.m00, first.m00),
          vbslq_f64(second_lanes, second.m01, first.m01),
          vbslq_f64(second_lanes, second.m10, first.m10),
          vbslq_f64(second_lanes, second.m11, first.m11)};
}

// Eight bytes, two per vector of 64-bit lanes, into out[0..7], 256 and
// more saturating to 255.
inline void store_eight(const uint64x2_t* b, uint8_t* out) {
  const uint32x4_t low = vcombine_u32(vqmovn_u64(b[0]), vqmovn_u64(b[1]));
  const uint32x4_t high = vcombine_u32(vqmovn_u64(b[2]), vqmovn_u64(b[3]));
  vst1_u8(out, vqmovn_u16(vcombine_u16(vqmovn_u32(low), vqmovn_u32(high))));
}

// Eight pixels with the values in `bytes` at columns x to x + 7 of the
// region, all by the rule, into out[0..7]. Where the rule goes whole rows
// (regions whose mixes sit on a rounding point: flat, faded and two-level
// ones at tiny clip limits), a step holds one or two values nearly always:
// their entries are then loaded once and picked per lane, not gathered.
__attribute__((always_inline)) inline void exact_eight(uint64_t bytes, int32_t x, uint8_t* out,
                                                       const EqualisationRegion& r, float64x2_t wy,
                                                       float64x2_t omy) {
  const uint8x8_t v = vcreate_u8(bytes);
  const unsigned first = static_cast<unsigned>(bytes & 255);
  const uint8x8_t is_first = vceq_u8(v, vdup_n_u8(static_cast<uint8_t>(first)));
  const uint64_t first_lanes = vget_lane_u64(vreinterpret_u64_u8(is_first), 0);
  uint64x2_t b[4];
  if (first_lanes == ~uint64_t{0}) {  // one value: its entries in both lanes
    const TwoEntries one{vld1q_dup_f64(r.m00 + first), vld1q_dup_f64(r.m01 + first),
                         vld1q_dup_f64(r.m10 + first), vld1q_dup_f64(r.m11 + first)};
    for (int k = 0; k < 4; ++k) b[k] = mix_two(one, r.wx + x + 2 * k, r.omx + x + 2 * k, wy, omy);
    store_eight(b, out);
    return;
  }
  // The first lane of another value.
  const int other = __builtin_ctzll(~first_lanes) / 8;
  const unsigned second = static_cast<unsigned>((bytes >> (8 * other)) & 255);
  const uint8x8_t is_second = vceq_u8(v, vdup_n_u8(static_cast<uint8_t>(second)));
  if (vget_lane_u64(vreinterpret_u64_u8(vorr_u8(is_first, is_second)), 0) == ~uint64_t{0}) {
    const TwoEntries one = entries_of(r, first, first), two = entries_of(r, second, second);
    // Lanes of the second value, widened from bytes to 64 bits.
    const int8x16_t wide = vreinterpretq_s8_u8(vcombine_u8(is_second, is_second));
    const int16x8_t h16 = vmovl_s8(vget_low_s8(wide));
    const int32x4_t lo32 = vmovl_s16(vget_low_s16(h16)), hi32 = vmovl_s16(vget_high_s16(h16));
    const uint64x2_t lanes[4] = {vreinterpretq_u64_s64(vmovl_s32(vget_low_s32(lo32))),
                                 vreinterpretq_u64_s64(vmovl_s32(vget_high_s32(lo32))),
                                 vreinterpretq_u64_s64(vmovl_s32(vget_low_s32(hi32))),
                                 vreinterpretq_u64_s64(vmovl_s32(vget_high_s32(hi32)))};
    for (int k = 0; k < 4; ++k)
      b[k] = mix_two(picked(one, two, lanes[k]), r.wx + x + 2 * k, r.omx + x + 2 * k, wy, omy);
  } else {
    for (int k = 0; k < 4; ++k) {
      const unsigned v0 = static_cast<unsigned>((bytes >> (16 * k)) & 255);
      const unsigned v1 = static_cast<unsigned>((bytes >> (16 * k + 8)) & 255);
      b[k] = mix_two(entries_of(r, v0, v1), r.wx + x + 2 * k, r.omx + x + 2 * k, wy, omy);
    }
  }
  store_eight(b, out);
}

// `rows` rows of a region (n >= 8 columns) all by the rule, eight pixels
// per step, the last step of a row overlapping the one before it with its
// input read first.
__attribute__((noinline)) void exact_rows(const uint8_t* in, uint8_t* out, int32_t n, int32_t rows,
                                          std::size_t stride, const double* wy, const double* omy,
                                          const EqualisationRegion& r) {
  for (int32_t y = 0; y < rows; ++y, in += stride, out += stride) {
    const float64x2_t wyv = vdupq_n_f64(wy[y]), omyv = vdupq_n_f64(omy[y]);
    uint64_t last;
    std::memcpy(&last, in + n - 8, 8);
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
      uint64_t word;
      std::memcpy(&word, in + x, 8);
      exact_eight(word, x, out + x, r, wyv, omyv);
    }
    if (x < n) exact_eight(last, n - 8, out + n - 8, r, wyv, omyv);
  }
}

// The second pass's coefficients of all 256 values, two at a time, as the
// first pass's are formed before their rounding to float (and before any
// other choice made for them there: these are the plain ones).
__attribute__((noinline)) void fill_wide(const EqualisationRegion& r, double* wide) {
  const float64x2_t scale = vdupq_n_f64(255.0);
  for (int v = 0; v < 256; v += 2) {
    const float64x2_t m00 = vld1q_f64(r.m00 + v), m01 = vld1q_f64(r.m01 + v);
    const float64x2_t m10 = vld1q_f64(r.m10 + v), m11 = vld1q_f64(r.m11 + v);
    const float64x2_t down = vsubq_f64(m01, m00);
    float64x2x4_t c;
    c.val[0] = vmulq_f64(scale, m00);
    c.val[1] = vmulq_f64(scale, vsubq_f64(m10, m00));
    c.val[2] = vmulq_f64(scale, down);
    c.val[3] = vmulq_f64(scale, vsubq_f64(vsubq_f64(m11, m10), down));
    vst4q_f64(wide + 4 * v, c);  // value v's four, then value v + 1's
  }
}

// `rows` rows of a region (n >= 8 columns) by the second pass, the pixels
// it is not sure of by the rule, the last step of a row overlapping the one
// before it with its input read first. Stops after a row where most steps
// had such pixels even so and returns how many rows it did.
__attribute__((noinline)) int32_t wide_rows(const uint8_t* in, uint8_t* out, int32_t n,
                                            int32_t rows, std::size_t stride, const double* wy,
                                            const double* omy, const EqualisationRegion& r) {
  for (int32_t y = 0; y < rows; ++y, in += stride, out += stride) {
    const float64x2_t wyv = vdupq_n_f64(wy[y]);
    uint64_t last;
    std::memcpy(&last, in + n - 8, 8);
    int32_t x = 0, unsure = 0;
    for (; x + 8 <= n; x += 8) {
      uint64_t word;
      std::memcpy(&word, in + x, 8);
      const int bits = wide_eight(word, x, out + x, r, wyv);
      if (bits != 0) recompute(bits, word, x, out + x, r, wy[y], omy[y]), ++unsure;
    }
    if (x < n) {
      const int bits = wide_eight(last, n - 8, out + n - 8, r, wyv);
      if (bits != 0) recompute(bits, last, n - 8, out + n - 8, r, wy[y], omy[y]);
    }
    if (2 * unsure > x / 8) return y + 1;
  }
  return rows;
}

// The rows after one where most steps had a pixel the first pass was
// unsure of: up to kExactRows of them by the second pass where the region
// has no mix on a rounding point and the second pass has not failed it
// before (stopped at a row it was mostly unsure of too), by the rule
// otherwise. Fills the second pass's table into `wide_room` the first
// time. Returns how many rows it did. Out of line: most regions never need
// it, and its state inlined would cost the row loop registers.
__attribute__((noinline)) int32_t rows_after_unsure(const uint8_t* in, uint8_t* out, int32_t n,
                                                    int32_t rows, std::size_t stride,
                                                    const double* wy, const double* omy,
                                                    EqualisationRegion& region, double* wide_room,
                                                    bool& wide_failed) {
  const int32_t count = std::min(kExactRows, rows);
  int32_t wide = 0;
  if (count > 0 && wide_room != nullptr && !region.on_point && !wide_failed) {
    if (region.wide == nullptr) fill_wide(region, wide_room), region.wide = wide_room;
    const EqualisationRegion r = region;  // a copy the byte stores cannot alias
    wide = wide_rows(in, out, n, count, stride, wy, omy, r);
    wide_failed = wide < count;
  }
  const EqualisationRegion r = region;
  exact_rows(in + wide * stride, out + wide * stride, n, count - wide, stride, wy + wide,
             omy + wide, r);
  return count;
}

void region_rows(const uint8_t* in, uint8_t* out, int32_t n, int32_t rows, std::size_t stride,
                 const double* wy, const double* omy, const EqualisationRegion& region) {
  // A copy the byte stores cannot alias; its second-pass table is filled
  // when a row first needs it (most regions never do).
  EqualisationRegion r = region;
  double* const wide_room = r.wide;
  r.wide = nullptr;
  bool wide_failed = false;
  // Where most steps of a row had a pixel the first pass was unsure of (a
  // flat, faded or two-level region whose mix lands next to or on a
  // rounding point), the next rows go by the second pass or the rule, with
  // a row by the first pass now and then to see whether that still holds.
  for (int32_t y = 0; y < rows;) {
    int32_t steps;
    const int32_t unsure =
        region_row(in, out, n, r, vdupq_n_f32(static_cast<float>(wy[y])), wy[y], omy[y], &steps);
    ++y, in += stride, out += stride;
    if (steps > 0 && 2 * unsure > steps) {
      const int32_t done = rows_after_unsure(in, out, n, rows - y, stride, wy + y, omy + y, r,
                                             wide_room, wide_failed);
      y += done, in += done * stride, out += done * stride;
    }
  }
}
}  // namespace

int32_t adapthisteq_using(const Heap& heap, const uint8_t* image, int32_t width, int32_t height,
                          double clip_limit, int32_t tiles_x, int32_t tiles_y, uint8_t* output) {
  static constexpr EqualisationKernels kernels{region_rows, band_rows_exact, fill_coefficients,
                                               true};
  return equalise_using(heap, kernels, image, width, height, clip_limit, tiles_x, tiles_y, output);
}

int32_t adapthisteq(const uint8_t* image, int32_t width, int32_t height, double clip_limit,
                    int32_t tiles_x, int32_t tiles_y, uint8_t* output) {
  return adapthisteq_using(system_heap, image, width, height, clip_limit, tiles_x, tiles_y, output);
}

}  // namespace tavrola::frame::neon
#endif
