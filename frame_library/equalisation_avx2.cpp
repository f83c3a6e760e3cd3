// Adaptive equalisation, AVX2 kernels. The region kernel: eight pixels per
// step, a first pass in float on the region's coefficient table, and the
// steps near a rounding point again by the rule itself in double (whole
// rows of it where most steps need it, from per-column products of the
// rows' one or two values). The band kernel, for grids too fine for
// regions: the rule in double, eight pixels per step, each with its own
// tile columns. The regions, bands, tables and weights they work on are set
// up by equalise_using in equalisation.cpp. One file of some 640 lines:
// the exact steps, the rows and the second pass in double share the
// inlined helpers of the first pass's fallback, which a split would have to
// expose in a header that the other instruction sets' files would see.
#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tavrola::frame::avx2 {
namespace {

// The first pass computes h = (c0 + c2 wy) + (c1 + c3 wy) wx in float, from
// the coefficients rounded to float (see EqualisationRegion). With u =
// 2^-24 and K = 382.5 (255 times the largest mapping entry, 1.5; every
// entry lies in [0, 1.5]): c0 + c2 wy is the exact 255 (m00 + (m01 - m00)
// wy), in [0, K], and comes out within 5uK (two coefficients, the weight,
// the product, the sum); c1 + c3 wy, at most K in size, within 8uK (|c3|
// up to 2K); times wx within 10uK; the last sum within 16uK, below 3.7e-4,
// while the double h of the rule and the coefficients formed in double lie
// within 1e-12 of their exact values.
// Rounding half away from zero changes only at the points k + 0.5. h +
// 12288.5 lies in [8192, 16384), where floats are 2^-10 apart, so the low
// bits of its representation count h + 0.5 in steps of 2^-10: with r =
// 1024 h rounded to an integer (ties to even, like 1024 h + 512), r /
// 1024 lies within 8.6e-4 of the rule's h (that sum rounds by at most
// 2^-11), less than one step. Where r mod 1024 is not 512, r / 1024 lies
// at least one step from every k + 0.5, the rule's h on the same side, and
// (r + 512) / 1024 rounded down is the byte the rule gives: 0 below 0.5 (h
// is never below -4e-4, where r is 0), and 256 or more above 255.5, which
// the packs saturate to 255. Only the pixels with r mod 1024 = 512, about
// one in 1024, are recomputed in double by the rule itself: each costs a
// mispredicted branch and a chain of double operations, so the window is
// no wider than the bound needs.
constexpr float kOffset = 12288.5f;
constexpr int32_t kOffsetPart = 0x46400000 >> 10;  // the bits of 12288.0f, over 1024
struct RowConstants {
  __m256 wy, offset;
  __m256i zero, fraction_bits, offset_part, order;
};

// The first pass over eight pixels with the values in `bytes` (one per
// byte, the first lowest) at columns x to x + 7 of the region: their bytes,
// one per 32-bit lane (256 or more where they saturate), and a bit per
// pixel the pass is not sure of.
struct FirstPass {
  __m256i whole;
  int unsure;
};

TAVROLA_TARGET_EQUALISATION inline FirstPass first_pass(uint64_t bytes, int32_t x,
                                                        const EqualisationRegion& r,
                                                        const RowConstants& k) {
  const float* t = r.coefficients;
  auto entry = [&](int lane) { return _mm_load_ps(t + 4 * ((bytes >> (8 * lane)) & 255)); };
  const __m256 r04 = _mm256_insertf128_ps(_mm256_castps128_ps256(entry(0)), entry(4), 1);
  const __m256 r15 = _mm256_insertf128_ps(_mm256_castps128_ps256(entry(1)), entry(5), 1);
  const __m256 r26 = _mm256_insertf128_ps(_mm256_castps128_ps256(entry(2)), entry(6), 1);
  const __m256 r37 = _mm256_insertf128_ps(_mm256_castps128_ps256(entry(3)), entry(7), 1);
  // Lanes of pq01: c0 + c2 wy of pixels 0 and 1, then c1 + c3 wy of both
  // (and of pixels 4 and 5 in the upper half); likewise pq23.
  const __m256 pq01 = _mm256_add_ps(_mm256_unpacklo_ps(r04, r15),
                                    _mm256_mul_ps(_mm256_unpackhi_ps(r04, r15), k.wy));
  const __m256 pq23 = _mm256_add_ps(_mm256_unpacklo_ps(r26, r37),
                                    _mm256_mul_ps(_mm256_unpackhi_ps(r26, r37), k.wy));
  const __m256 p = _mm256_shuffle_ps(pq01, pq23, 0x44);
  const __m256 q = _mm256_shuffle_ps(pq01, pq23, 0xEE);
  const __m256 h = _mm256_add_ps(p, _mm256_mul_ps(q, _mm256_loadu_ps(r.wx32 + x)));
  // u holds 1024 (h + 0.5) rounded, plus the bits of 12288 (whose low ten
  // bits are 0): its low ten bits are r + 512 mod 1024, and u / 1024 less
  // 12288's part is the byte; low bits of 0 mark r mod 1024 = 512.
  const __m256i u = _mm256_castps_si256(_mm256_add_ps(h, k.offset));
  const __m256i near = _mm256_cmpeq_epi32(_mm256_and_si256(u, k.fraction_bits), k.zero);
  return {_mm256_sub_epi32(_mm256_srli_epi32(u, 10), k.offset_part),
          _mm256_movemask_ps(_mm256_castsi256_ps(near))};
}

// The rule itself, four pixels at a time in double: the entries m00 =
// p00[ia], m01 = p01[ia], m10 = p10[ib], m11 = p11[ib] of each lane, mixed
// in the rule's order (products as written, sums from the left) and rounded
// as rounded_byte rounds: truncation, then up by the rest, and 255 from
// 255.5 on. The bytes come back one per 32-bit lane.
struct ExactWeights {
  __m256d wx, omx, wy, omy;
};

// p[i] for four 32-bit indices, by four loads: on the processors at hand a
// gather of four doubles costs several times as much.
TAVROLA_TARGET_EQUALISATION inline __m256d gather(const double* p, __m128i i) {
  const __m128d low =
      _mm_loadh_pd(_mm_load_sd(p + _mm_cvtsi128_si32(i)), p + _mm_extract_epi32(i, 1));
  const __m128d high =
      _mm_loadh_pd(_mm_load_sd(p + _mm_extract_epi32(i, 2)), p + _mm_extract_epi32(i, 3));
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1);
}

// The four entries of four pixels, one pixel per lane.
struct FourEntries {
  __m256d m00, m01, m10, m11;
};

TAVROLA_TARGET_EQUALISATION inline __m128i mix_four(const FourEntries& m, const ExactWeights& w) {
  const __m256d m00 = m.m00, m01 = m.m01, m10 = m.m10, m11 = m.m11;
  const __m256d a = _mm256_mul_pd(_mm256_mul_pd(m00, w.omx), w.omy);
  const __m256d b = _mm256_mul_pd(_mm256_mul_pd(m01, w.omx), w.wy);
  const __m256d c = _mm256_mul_pd(_mm256_mul_pd(m10, w.wx), w.omy);
  const __m256d d = _mm256_mul_pd(_mm256_mul_pd(m11, w.wx), w.wy);
  const __m256d h = _mm256_mul_pd(
      _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(a, b), c), d), _mm256_set1_pd(255.0));
  // h is never negative (every mapping entry and weight is at least +0), so
  // rounded_byte's step down for a rest of -0.5 or less never applies: in
  // double, exact on these integers, t + (rest >= 0.5), at most 255 (what
  // 255.5 and above give; below it the rounded value is at most 255).
  const __m256d t = _mm256_round_pd(h, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256d rest = _mm256_sub_pd(h, t);
  const __m256d up =
      _mm256_and_pd(_mm256_cmp_pd(rest, _mm256_set1_pd(0.5), _CMP_GE_OQ), _mm256_set1_pd(1.0));
  const __m256d rounded = _mm256_min_pd(_mm256_add_pd(t, up), _mm256_set1_pd(255.0));
  return _mm256_cvttpd_epi32(rounded);
}

TAVROLA_TARGET_EQUALISATION inline __m128i exact_four(const double* p00, const double* p01,
                                                      const double* p10, const double* p11,
                                                      __m128i ia, __m128i ib,
                                                      const ExactWeights& w) {
  return mix_four({gather(p00, ia), gather(p01, ia), gather(p10, ib), gather(p11, ib)}, w);
}

// The entries of value v of the region's four tiles, in every lane.
TAVROLA_TARGET_EQUALISATION inline FourEntries entries_of(const EqualisationRegion& r, int v) {
  return {_mm256_broadcast_sd(r.m00 + v), _mm256_broadcast_sd(r.m01 + v),
          _mm256_broadcast_sd(r.m10 + v), _mm256_broadcast_sd(r.m11 + v)};
}

// The entries of values `first` and `second` of one table in the pattern
// first, second, first, second, from which a lane picks with bit 1 of its
// index (vpermilpd).
TAVROLA_TARGET_EQUALISATION inline __m256d entry_pair(const double* m, int first, int second) {
  const __m128d pair = _mm_loadh_pd(_mm_load_sd(m + first), m + second);
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(pair), pair, 1);
}

// Per lane the entries of `first` or, where `pick` holds 2, of `second`.
TAVROLA_TARGET_EQUALISATION inline FourEntries picked(const FourEntries& pairs, __m256i pick) {
  return {_mm256_permutevar_pd(pairs.m00, pick), _mm256_permutevar_pd(pairs.m01, pick),
          _mm256_permutevar_pd(pairs.m10, pick), _mm256_permutevar_pd(pairs.m11, pick)};
}

// Eight pixels of a region with the values in `bytes` at columns x to x + 7,
// all by the rule, into out[0..7].
TAVROLA_TARGET_EQUALISATION __attribute__((always_inline)) inline void exact_eight_here(
    uint64_t bytes, int32_t x, uint8_t* out,
                                                    const EqualisationRegion& r, double wy,
                                                    double omy) {
  const __m256i v = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(bytes)));
  const __m256d wyv = _mm256_set1_pd(wy), omyv = _mm256_set1_pd(omy);
  const ExactWeights low{_mm256_loadu_pd(r.wx + x), _mm256_loadu_pd(r.omx + x), wyv, omyv};
  const ExactWeights high{_mm256_loadu_pd(r.wx + x + 4), _mm256_loadu_pd(r.omx + x + 4), wyv,
                          omyv};
  __m128i b0, b1;
  // Where the steps go by the rule most (flat, two-level and checkered
  // regions at a rounding point), the eight pixels hold one or two values:
  // their entries are then broadcasts, or pairs a lane picks from, not
  // gathers.
  const __m128i raw = _mm_cvtsi64_si128(static_cast<long long>(bytes));
  const int first = static_cast<int>(bytes & 255);
  const __m128i is_first = _mm_cmpeq_epi8(raw, _mm_set1_epi8(static_cast<char>(first)));
  const unsigned first_lanes = static_cast<unsigned>(_mm_movemask_epi8(is_first)) & 0xFF;
  // The first lane of another value (lane 0 again where there is none).
  const int other_lane = __builtin_ctz((first_lanes ^ 0xFF) | 0x100) & 7;
  const int second = static_cast<int>((bytes >> (8 * other_lane)) & 255);
  const __m128i is_second = _mm_cmpeq_epi8(raw, _mm_set1_epi8(static_cast<char>(second)));
  const unsigned second_lanes = static_cast<unsigned>(_mm_movemask_epi8(is_second)) & 0xFF;
  if (first_lanes == 0xFF) {
    const FourEntries one = entries_of(r, first);
    b0 = mix_four(one, low);
    b1 = mix_four(one, high);
  } else if ((first_lanes | second_lanes) == 0xFF) {
    const FourEntries pairs{entry_pair(r.m00, first, second), entry_pair(r.m01, first, second),
                            entry_pair(r.m10, first, second), entry_pair(r.m11, first, second)};
    const __m256i two = _mm256_set1_epi64x(2);
    const __m256i low_pick = _mm256_and_si256(_mm256_cvtepi8_epi64(is_second), two);
    const __m256i high_pick =
        _mm256_and_si256(_mm256_cvtepi8_epi64(_mm_srli_si128(is_second, 4)), two);
    b0 = mix_four(picked(pairs, low_pick), low);
    b1 = mix_four(picked(pairs, high_pick), high);
  } else {
    const __m128i v0 = _mm256_castsi256_si128(v), v1 = _mm256_extracti128_si256(v, 1);
    b0 = exact_four(r.m00, r.m01, r.m10, r.m11, v0, v0, low);
    b1 = exact_four(r.m00, r.m01, r.m10, r.m11, v1, v1, high);
  }
  const __m128i words = _mm_packus_epi32(b0, b1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// Recomputes by the rule the pixels with a bit in `unsure` among the eight
// at columns x to x + 7 with the values in `bytes`, into out[0..7]. Out of
// line: about one step in sixty needs it, and inlined its double chain
// takes registers from the step loop, which then spills.
TAVROLA_TARGET_EQUALISATION __attribute__((noinline, cold)) void recompute(
    int unsure, uint64_t bytes, int32_t x, uint8_t* out, const EqualisationRegion& r, double wy,
    double omy) {
  for (int bits = unsure; bits != 0; bits &= bits - 1) {
    const int lane = __builtin_ctz(static_cast<unsigned>(bits));
    const uint8_t v = static_cast<uint8_t>(bytes >> (8 * lane));
    out[lane] =
        mix(r.m00[v], r.m01[v], r.m10[v], r.m11[v], r.wx[x + lane], r.omx[x + lane], wy, omy);
  }
}

// The second pass, in double, for rows where the first pass is mostly
// unsure but the mixes do not sit on a rounding point (faded pictures at
// tiny clip limits, whose mappings all lie within a few thousandths of
// 1/2): h = (c0 + c2 wy) + (c1 + c3 wy) wx from the coefficients in double.
// Those and the rule's own h both lie within 2e-12 of the exact mix (the
// coefficients round by at most 2^-53 of their size, up to 2K, then five
// roundings, each under 2^-52 K; the rule's 1 - w and its products and
// sums of values at least 0 likewise), so where h + 0.5 is more than
// kWideMargin from an integer, its floor is the rule's byte (256 or more
// from 255.5 on, which the min brings to 255, as rounded_byte does); the
// others go again by the rule.
constexpr double kWideMargin = 0x1p-30;

// Four pixels with the values in `four` (one per byte) at the columns of
// wx[0..3]: their bytes, one per 32-bit lane, and a bit per pixel unsure.
TAVROLA_TARGET_EQUALISATION inline __m128i wide_four(const double* t, uint32_t four,
                                                     const double* wx, __m256d wy, int* unsure) {
  const __m256d e0 = _mm256_load_pd(t + 4 * (four & 255));
  const __m256d e1 = _mm256_load_pd(t + 4 * ((four >> 8) & 255));
  const __m256d e2 = _mm256_load_pd(t + 4 * ((four >> 16) & 255));
  const __m256d e3 = _mm256_load_pd(t + 4 * (four >> 24));
  const __m256d t0 = _mm256_unpacklo_pd(e0, e1), t1 = _mm256_unpackhi_pd(e0, e1);
  const __m256d t2 = _mm256_unpacklo_pd(e2, e3), t3 = _mm256_unpackhi_pd(e2, e3);
  const __m256d c0 = _mm256_permute2f128_pd(t0, t2, 0x20);
  const __m256d c2 = _mm256_permute2f128_pd(t0, t2, 0x31);
  const __m256d c1 = _mm256_permute2f128_pd(t1, t3, 0x20);
  const __m256d c3 = _mm256_permute2f128_pd(t1, t3, 0x31);
  const __m256d p = _mm256_add_pd(c0, _mm256_mul_pd(c2, wy));
  const __m256d q = _mm256_add_pd(c1, _mm256_mul_pd(c3, wy));
  const __m256d h = _mm256_add_pd(p, _mm256_mul_pd(q, _mm256_loadu_pd(wx)));
  const __m256d up = _mm256_add_pd(h, _mm256_set1_pd(0.5));
  const __m256d whole = _mm256_round_pd(up, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m256d rest = _mm256_sub_pd(up, whole);
  const __m256d near =
      _mm256_or_pd(_mm256_cmp_pd(rest, _mm256_set1_pd(kWideMargin), _CMP_LT_OQ),
                   _mm256_cmp_pd(rest, _mm256_set1_pd(1.0 - kWideMargin), _CMP_GT_OQ));
  *unsure = _mm256_movemask_pd(near);
  const __m256d byte =
      _mm256_min_pd(_mm256_max_pd(whole, _mm256_setzero_pd()), _mm256_set1_pd(255.0));
  return _mm256_cvttpd_epi32(byte);
}

// Eight pixels at columns x to x + 7 by the second pass into out[0..7];
// returns a bit per pixel it is not sure of.
TAVROLA_TARGET_EQUALISATION inline int wide_eight(uint64_t bytes, int32_t x, uint8_t* out,
                                                  const EqualisationRegion& r, __m256d wyv) {
  int low, high;
  const __m128i b0 = wide_four(r.wide, static_cast<uint32_t>(bytes), r.wx + x, wyv, &low);
  const __m128i b1 = wide_four(r.wide, static_cast<uint32_t>(bytes >> 32), r.wx + x + 4, wyv,
                               &high);
  const __m128i words = _mm_packus_epi32(b0, b1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
  return low | (high << 4);
}

// A step of the first pass with the pixels in `unsure` it is not sure of:
// by the second pass where the kernel has its table, and by the rule where
// that is not sure either (or there is no table): one or two pixels left
// unsure alone, one at a time (the others' bytes are right already; most
// unsure steps of pictures and faded pictures hold one), more the whole
// step eight at a time (flat and two-level regions on a rounding point).
// Out of line: about one step in sixty needs it on pictures, and inlined
// its chains would take registers from the step loop.
// Returns 1 where the step went by the rule, 0 where the second pass did.
TAVROLA_TARGET_EQUALISATION __attribute__((noinline)) int eight_again(
    uint64_t bytes, int32_t x, uint8_t* out, const EqualisationRegion& r, double wy, double omy,
    int unsure) {
  if (r.wide != nullptr) {
    unsure = wide_eight(bytes, x, out, r, _mm256_set1_pd(wy));
    if (unsure == 0) return 0;
  }
  const int after_one = unsure & (unsure - 1);  // the lowest pixel's bit cleared
  if ((after_one & (after_one - 1)) == 0) {      // then no more than one left
    for (int bits = unsure; bits != 0; bits &= bits - 1) {
      const int lane = __builtin_ctz(static_cast<unsigned>(bits));
      const uint8_t v = static_cast<uint8_t>(bytes >> (8 * lane));
      out[lane] =
          mix(r.m00[v], r.m01[v], r.m10[v], r.m11[v], r.wx[x + lane], r.omx[x + lane], wy, omy);
    }
    return 1;
  }
  exact_eight_here(bytes, x, out, r, wy, omy);
  return 1;
}

// Eight pixels at columns x to x + 7: their bytes go to out[0..7], those
// with a bit in `keep` recomputed where the first pass is not sure.
TAVROLA_TARGET_EQUALISATION inline void eight_pixels(uint64_t bytes, int32_t x, uint8_t* out,
                                                     int keep, const EqualisationRegion& r,
                                                     const RowConstants& k, double wy, double omy) {
  const FirstPass f = first_pass(bytes, x, r, k);
  const __m128i words =
      _mm_packus_epi32(_mm256_castsi256_si128(f.whole), _mm256_extracti128_si256(f.whole, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
  if ((f.unsure & keep) == 0) return;
  if (keep == 0xFF)
    eight_again(bytes, x, out, r, wy, omy, f.unsure);
  else  // a short row's padded step: its weights past the row are not the region's
    recompute(f.unsure & keep, bytes, x, out, r, wy, omy);
}

// A row of n pixels in steps of sixteen, then eight; the last step overlaps
// the one before it, with its input bytes read before anything is stored,
// so that an in-place call still sees the input. Rows of fewer than eight
// pixels go through a step on a copy, padded with the first pixel's value
// (which the table holds).
// Returns how many of its steps of eight (in pairs) had a pixel the first
// pass was not sure of (and how many such steps it took, in `steps`; how
// many of the unsure ones the second pass was not sure of either, in
// `ruled`).
TAVROLA_TARGET_EQUALISATION inline int32_t region_row(const uint8_t* in, uint8_t* out, int32_t n,
                                                      const EqualisationRegion& r,
                                                      const RowConstants& k, double wy, double omy,
                                                      int32_t* steps, int32_t* ruled) {
  *steps = 0, *ruled = 0;
  if (n < 8) {
    uint8_t pixels[8], bytes[8];
    for (int32_t x = 0; x < 8; ++x) pixels[x] = in[x < n ? x : 0];
    uint64_t word;
    std::memcpy(&word, pixels, 8);
    eight_pixels(word, 0, bytes, (1 << n) - 1, r, k, wy, omy);
    for (int32_t x = 0; x < n; ++x) out[x] = bytes[x];
    return 0;
  }
  uint64_t last;
  std::memcpy(&last, in + n - 8, 8);
  // Two steps' bytes in one store: the packs interleave the two halves of
  // each step, the permutation puts the four runs of four in order.
  const __m256i order = k.order;
  int32_t x = 0, unsure = 0;
  for (; x + 16 <= n; x += 16) {
    uint64_t w0, w1;
    std::memcpy(&w0, in + x, 8);
    std::memcpy(&w1, in + x + 8, 8);
    const FirstPass a = first_pass(w0, x, r, k);
    const FirstPass b = first_pass(w1, x + 8, r, k);
    const __m256i words = _mm256_packus_epi32(a.whole, b.whole);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(bytes));
    // A step with a pixel the first pass is not sure of goes again whole
    // by the rule: in flat or two-level regions at a rounding point nearly
    // every step does, and a branch per pixel there would miss as often as
    // not.
    if (a.unsure != 0) *ruled += eight_again(w0, x, out + x, r, wy, omy, a.unsure), ++unsure;
    if (b.unsure != 0) *ruled += eight_again(w1, x + 8, out + x + 8, r, wy, omy, b.unsure), ++unsure;
  }
  *steps = x / 8;
  for (; x + 8 <= n; x += 8) {
    uint64_t word;
    std::memcpy(&word, in + x, 8);
    eight_pixels(word, x, out + x, 0xFF, r, k, wy, omy);
  }
  if (x < n) eight_pixels(last, n - 8, out + n - 8, 0xFF, r, k, wy, omy);
  return unsure;
}

// Rows by the rule alone between two rows by the first pass, where the
// first pass is mostly unsure.
constexpr int32_t kExactRows = 15;

// The rows by the rule alone, a chunk of columns at a time. Those regions
// hold one or two values nearly everywhere (that is why their mixes sit on
// a rounding point), and of the rule's eight products four depend only on
// the value and the column: m00[v] omx, m01[v] omx, m10[v] wx and m11[v] wx.
// They are formed once per chunk for the two values at hand, and a pixel
// then picks its value's and needs four products and three sums, the same
// operations in the same order as the rule. A step with a third value goes
// by exact_eight_here.
constexpr int32_t kMemoColumns = 128;

// The products of one chunk: value `value[s]`, product k (in the order
// above), column x at p[s][k][x]. Room for a chunk of up to 7 more columns,
// where the region's last ones would otherwise make a chunk of fewer than
// eight.
struct ChunkProducts {
  int value[2];
  alignas(32) double p[2][4][kMemoColumns + 8];
};

TAVROLA_TARGET_EQUALISATION void form_products(ChunkProducts& m, int s, int v,
                                               const EqualisationRegion& r, int32_t first,
                                               int32_t n) {
  m.value[s] = v;
  const double m00 = r.m00[v], m01 = r.m01[v], m10 = r.m10[v], m11 = r.m11[v];
  const double* wx = r.wx + first;
  const double* omx = r.omx + first;
  for (int32_t x = 0; x < n; ++x) {
    m.p[s][0][x] = m00 * omx[x];
    m.p[s][1][x] = m01 * omx[x];
    m.p[s][2][x] = m10 * wx[x];
    m.p[s][3][x] = m11 * wx[x];
  }
}

// Four pixels from their products: the rule's last four products, its sums
// from the left and its rounding (as mix_four; the packs that follow
// saturate 256 and above to 255).
TAVROLA_TARGET_EQUALISATION inline __m128i mix_products(__m256d p0, __m256d p1, __m256d p2,
                                                        __m256d p3, __m256d wy, __m256d omy) {
  const __m256d a = _mm256_mul_pd(p0, omy);
  const __m256d b = _mm256_mul_pd(p1, wy);
  const __m256d c = _mm256_mul_pd(p2, omy);
  const __m256d d = _mm256_mul_pd(p3, wy);
  const __m256d h = _mm256_mul_pd(_mm256_add_pd(_mm256_add_pd(_mm256_add_pd(a, b), c), d),
                                  _mm256_set1_pd(255.0));
  const __m256d t = _mm256_round_pd(h, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256d up = _mm256_and_pd(
      _mm256_cmp_pd(_mm256_sub_pd(h, t), _mm256_set1_pd(0.5), _CMP_GE_OQ), _mm256_set1_pd(1.0));
  return _mm256_cvttpd_epi32(_mm256_add_pd(t, up));
}

TAVROLA_TARGET_EQUALISATION inline __m256d picked_product(const ChunkProducts& m, int k, int32_t x,
                                                          __m256d second) {
  return _mm256_blendv_pd(_mm256_loadu_pd(&m.p[0][k][x]), _mm256_loadu_pd(&m.p[1][k][x]), second);
}

// Four pixels at chunk column x, each taking the products of value 1 where
// its lane of `second` is set and of value 0 elsewhere.
TAVROLA_TARGET_EQUALISATION inline __m128i four_from_products(const ChunkProducts& m, int32_t x,
                                                              __m256d second, __m256d wy,
                                                              __m256d omy) {
  return mix_products(picked_product(m, 0, x, second), picked_product(m, 1, x, second),
                      picked_product(m, 2, x, second), picked_product(m, 3, x, second), wy, omy);
}

// Eight pixels with the values in `bytes` at chunk column x (region column
// first + x) into out[0..7]; false where a value is neither of the two.
TAVROLA_TARGET_EQUALISATION inline bool eight_from_products(const ChunkProducts& m, uint64_t bytes,
                                                            int32_t x, uint8_t* out, __m256d wy,
                                                            __m256d omy) {
  const __m128i raw = _mm_cvtsi64_si128(static_cast<long long>(bytes));
  const __m128i is_first = _mm_cmpeq_epi8(raw, _mm_set1_epi8(static_cast<char>(m.value[0])));
  const __m128i is_second = _mm_cmpeq_epi8(raw, _mm_set1_epi8(static_cast<char>(m.value[1])));
  if ((_mm_movemask_epi8(_mm_or_si128(is_first, is_second)) & 0xFF) != 0xFF) return false;
  const __m256d low = _mm256_castsi256_pd(_mm256_cvtepi8_epi64(is_second));
  const __m256d high = _mm256_castsi256_pd(_mm256_cvtepi8_epi64(_mm_srli_si128(is_second, 4)));
  const __m128i words = _mm_packus_epi32(four_from_products(m, x, low, wy, omy),
                                         four_from_products(m, x + 4, high, wy, omy));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
  return true;
}

// Eight pixels at chunk column x by the products where their values allow
// (taking a second value into the chunk's products while it has one only),
// by exact_eight_here otherwise.
TAVROLA_TARGET_EQUALISATION inline void exact_eight_chunk(ChunkProducts& m, uint64_t bytes,
                                                          int32_t x, uint8_t* out,
                                                          const EqualisationRegion& r,
                                                          int32_t first, int32_t n, double wy,
                                                          double omy, __m256d wyv, __m256d omyv) {
  if (eight_from_products(m, bytes, x, out, wyv, omyv)) return;
  if (m.value[1] == m.value[0]) {
    int lane = 0;
    while (static_cast<int>((bytes >> (8 * lane)) & 255) == m.value[0]) ++lane;
    form_products(m, 1, static_cast<int>((bytes >> (8 * lane)) & 255), r, first, n);
    if (eight_from_products(m, bytes, x, out, wyv, omyv)) return;
  }
  exact_eight_here(bytes, first + x, out, r, wy, omy);
}

// `rows` rows of a region (n >= 8 columns) all by the rule, chunk by chunk;
// in each row of a chunk the last step overlaps the one before it, with
// its input read first.
TAVROLA_TARGET_EQUALISATION __attribute__((noinline)) void exact_rows(
    const uint8_t* in, uint8_t* out, int32_t n, int32_t rows, std::size_t stride,
    const double* wy, const double* omy, const EqualisationRegion& r) {
  ChunkProducts m;
  for (int32_t first = 0; first < n;) {
    int32_t count = std::min(n - first, kMemoColumns);
    if (n - first - count < 8) count = n - first;
    const int v = in[first];
    form_products(m, 0, v, r, first, count);
    form_products(m, 1, v, r, first, count);
    const uint8_t* row_in = in + first;
    uint8_t* row_out = out + first;
    for (int32_t y = 0; y < rows; ++y, row_in += stride, row_out += stride) {
      const __m256d wyv = _mm256_set1_pd(wy[y]), omyv = _mm256_set1_pd(omy[y]);
      uint64_t last;
      std::memcpy(&last, row_in + count - 8, 8);
      int32_t x = 0;
      for (; x + 8 <= count; x += 8) {
        uint64_t word;
        std::memcpy(&word, row_in + x, 8);
        exact_eight_chunk(m, word, x, row_out + x, r, first, count, wy[y], omy[y], wyv, omyv);
      }
      if (x < count)
        exact_eight_chunk(m, last, count - 8, row_out + count - 8, r, first, count, wy[y], omy[y],
                          wyv, omyv);
    }
    first += count;
  }
}

// The second pass's coefficients of all 256 values, as the first pass's
// are formed before their rounding to float (and before any other choice
// made for them there: these are the plain ones for every value).
TAVROLA_TARGET_EQUALISATION __attribute__((noinline)) void fill_wide(const EqualisationRegion& r,
                                                                     double* wide) {
  for (int v = 0; v < 256; ++v) {
    const double m00 = r.m00[v], m01 = r.m01[v], m10 = r.m10[v], m11 = r.m11[v];
    const double down = m01 - m00;
    wide[4 * v + 0] = 255.0 * m00;
    wide[4 * v + 1] = 255.0 * (m10 - m00);
    wide[4 * v + 2] = 255.0 * down;
    wide[4 * v + 3] = 255.0 * ((m11 - m10) - down);
  }
}

// `rows` rows of a region (n >= 8 columns) by the second pass, a step it
// is not sure of whole by the rule (from its one or two values' entries
// where it holds no more), the last step of a row overlapping the one
// before it with its input read first. Stops after a row where most steps
// were unsure even so (mixes on a rounding point: flat and two-level
// regions without clipping) and returns how many rows it did.
TAVROLA_TARGET_EQUALISATION __attribute__((noinline)) int32_t wide_rows(
    const uint8_t* in, uint8_t* out, int32_t n, int32_t rows, std::size_t stride,
    const double* wy, const double* omy, const EqualisationRegion& r) {
  for (int32_t y = 0; y < rows; ++y, in += stride, out += stride) {
    const __m256d wyv = _mm256_set1_pd(wy[y]);
    uint64_t last;
    std::memcpy(&last, in + n - 8, 8);
    int32_t x = 0, unsure = 0;
    for (; x + 8 <= n; x += 8) {
      uint64_t word;
      std::memcpy(&word, in + x, 8);
      if (wide_eight(word, x, out + x, r, wyv) != 0)
        exact_eight_here(word, x, out + x, r, wy[y], omy[y]), ++unsure;
    }
    if (x < n && wide_eight(last, n - 8, out + n - 8, r, wyv) != 0)
      exact_eight_here(last, n - 8, out + n - 8, r, wy[y], omy[y]);
    if (2 * unsure > x / 8) return y + 1;
  }
  return rows;
}

// The rows of a region, one after another.
TAVROLA_TARGET_EQUALISATION void region_rows(const uint8_t* in, uint8_t* out, int32_t n,
                                             int32_t rows, std::size_t stride, const double* wy,
                                             const double* omy, const EqualisationRegion& region) {
  // A copy the byte stores cannot alias; its second-pass table is filled
  // when a row first needs it (most regions never do).
  EqualisationRegion r = region;
  double* const wide_room = r.wide;
  r.wide = nullptr;
  RowConstants k{_mm256_setzero_ps(),
                 _mm256_set1_ps(kOffset),
                 _mm256_setzero_si256(),
                 _mm256_set1_epi32(1023),
                 _mm256_set1_epi32(kOffsetPart),
                 _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)};
  // Where most steps of a row went again (a flat, faded or two-level
  // region whose mix lands next to or on a rounding point), the next rows
  // go by the second pass, or by the rule alone where most of those steps
  // went on to the rule (mixes on the rounding point), with a row by the
  // first pass now and then to see whether that still holds.
  for (int32_t y = 0; y < rows;) {
    k.wy = _mm256_set1_ps(static_cast<float>(wy[y]));
    int32_t steps, ruled;
    const int32_t unsure = region_row(in, out, n, r, k, wy[y], omy[y], &steps, &ruled);
    ++y, in += stride, out += stride;
    if (steps > 0 && 2 * unsure > steps) {
      const int32_t count = std::min(kExactRows, rows - y);
      // The second pass for these rows where its steps were mostly sure in
      // this row (or it has not been tried yet).
      const bool second = count > 0 && wide_room != nullptr && !r.on_point &&
                          (r.wide == nullptr || 2 * ruled <= unsure);
      if (second && r.wide == nullptr) fill_wide(r, wide_room), r.wide = wide_room;
      const int32_t wide =
          second ? wide_rows(in, out, n, count, stride, wy + y, omy + y, r) : 0;
      y += wide, in += wide * stride, out += wide * stride;
      const int32_t exact = count - wide;
      if (exact > 0) exact_rows(in, out, n, exact, stride, wy + y, omy + y, r);
      y += exact, in += exact * stride, out += exact * stride;
    }
  }
}
// A band across the whole width, eight pixels per step by the rule, each
// lane gathering its four entries at 256 i + v; the last few pixels of a
// row one by one, so that nothing is read after it has been written.
TAVROLA_TARGET_EQUALISATION void band_rows(const uint8_t* in, uint8_t* out, int32_t width,
                                           int32_t rows, std::size_t stride, const double* wy,
                                           const double* omy, const EqualisationBand& band) {
  const EqualisationBand b = band;  // a copy the byte stores cannot alias
  const bool one_row = b.upper == b.lower;
  for (int32_t y = 0; y < rows; ++y, in += stride, out += stride) {
    const __m256d wyv = _mm256_set1_pd(wy[y]), omyv = _mm256_set1_pd(omy[y]);
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
      uint64_t bytes;
      std::memcpy(&bytes, in + x, 8);
      const __m256i v = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(bytes)));
      const __m256i l = _mm256_add_epi32(
          v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.left + x)));
      const __m256i r = _mm256_add_epi32(
          v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.right + x)));
      const ExactWeights low{_mm256_loadu_pd(b.wx + x), _mm256_loadu_pd(b.omx + x), wyv, omyv};
      const ExactWeights high{_mm256_loadu_pd(b.wx + x + 4), _mm256_loadu_pd(b.omx + x + 4), wyv,
                              omyv};
      const __m128i l0 = _mm256_castsi256_si128(l), l1 = _mm256_extracti128_si256(l, 1);
      const __m128i r0 = _mm256_castsi256_si128(r), r1 = _mm256_extracti128_si256(r, 1);
      __m128i b0, b1;
      if (one_row) {  // a border band, or a grid of one tile row: both rows the same
        const __m256d m0 = gather(b.upper, l0), m1 = gather(b.upper, l1);
        const __m256d n0 = gather(b.upper, r0), n1 = gather(b.upper, r1);
        b0 = mix_four({m0, m0, n0, n0}, low);
        b1 = mix_four({m1, m1, n1, n1}, high);
      } else {
        b0 = exact_four(b.upper, b.lower, b.upper, b.lower, l0, r0, low);
        b1 = exact_four(b.upper, b.lower, b.upper, b.lower, l1, r1, high);
      }
      const __m128i words = _mm_packus_epi32(b0, b1);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
    for (; x < width; ++x) {
      const int32_t v = in[x];
      const int32_t l = b.left[x] + v, r = b.right[x] + v;
      out[x] = mix(b.upper[l], b.lower[l], b.upper[r], b.lower[r], b.wx[x], b.omx[x], wy[y],
                   omy[y]);
    }
  }
}
}  // namespace

TAVROLA_TARGET_EQUALISATION int32_t adapthisteq_using(const Heap& heap, const uint8_t* image,
                                                      int32_t width, int32_t height,
                                                      double clip_limit, int32_t tiles_x,
                                                      int32_t tiles_y, uint8_t* output) {
  static constexpr EqualisationKernels kernels{region_rows, band_rows, fill_coefficients, true};
  return equalise_using(heap, kernels, image, width, height, clip_limit, tiles_x, tiles_y, output);
}

TAVROLA_TARGET_EQUALISATION int32_t adapthisteq(const uint8_t* image, int32_t width, int32_t height,
                                                double clip_limit, int32_t tiles_x, int32_t tiles_y,
                                                uint8_t* output) {
  return adapthisteq_using(system_heap, image, width, height, clip_limit, tiles_x, tiles_y, output);
}

}  // namespace tavrola::frame::avx2
#endif
