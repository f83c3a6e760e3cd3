// The coefficient tables of the SSE2 region kernel, four values at a time
// as two pairs of doubles (see equalisation_coefficients.cpp): the same
// double operations on each value, so the same table, in fewer
// instructions than one value at a time, whose minima, maxima and
// conversions are scalar moves and compares each.
#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tavrola::frame::sse2 {

namespace {

// Two values' four mappings, from value v on.
struct Pair {
  __m128d m00, m01, m10, m11;
};

// Their sure-byte test as fill_coefficients takes it: 255 times the least
// and the largest entry, the bytes of both widened by the margin (in the
// low two 32-bit lanes), and all ones in the lanes of values with a sure
// byte (`sure`, 32-bit lanes) and of values near one rounding point
// without one (`near`, 64-bit lanes).
struct PairTest {
  __m128d low_end, high_end;
  __m128i low, high, sure;
  __m128d near;
};

// Where `mask` is all ones, a; elsewhere b.
TAVROLA_TARGET_EQUALISATION_SSE2 inline __m128d select(__m128d mask, __m128d a, __m128d b) {
  return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

TAVROLA_TARGET_EQUALISATION_SSE2 inline PairTest pair_test(const Pair& m) {
  const __m128d scale = _mm_set1_pd(255.0);
  // Mappings are finite and at least 0, so minpd and maxpd pick what
  // std::min and std::max do, up to the sign of a zero, which 255 x + 0.5
  // -+ margin then loses.
  const __m128d least = _mm_min_pd(_mm_min_pd(m.m00, m.m01), _mm_min_pd(m.m10, m.m11));
  const __m128d most = _mm_max_pd(_mm_max_pd(m.m00, m.m01), _mm_max_pd(m.m10, m.m11));
  PairTest t;
  t.low_end = _mm_mul_pd(scale, least);
  t.high_end = _mm_mul_pd(scale, most);
  t.low = _mm_cvttpd_epi32(_mm_add_pd(t.low_end, _mm_set1_pd(0.5 - kSureMargin)));
  t.high = _mm_cvttpd_epi32(_mm_add_pd(t.high_end, _mm_set1_pd(0.5 + kSureMargin)));
  t.sure = _mm_cmpeq_epi32(t.low, t.high);
  const __m128d sure64 = _mm_castsi128_pd(_mm_unpacklo_epi32(t.sure, t.sure));
  t.near = _mm_andnot_pd(
      sure64, _mm_cmplt_pd(_mm_mul_pd(scale, _mm_sub_pd(most, least)), _mm_set1_pd(0.25)));
  return t;
}

// The four coefficients of two values in double: c0 = 255 m00, c1 = 255
// (m10 - m00), c2 = 255 (m01 - m00), c3 = 255 ((m11 - m10) - (m01 - m00)).
struct PairCoefficients {
  __m128d c[4];
};

TAVROLA_TARGET_EQUALISATION_SSE2 inline PairCoefficients coefficients(const Pair& m) {
  const __m128d scale = _mm_set1_pd(255.0);
  const __m128d down = _mm_sub_pd(m.m01, m.m00);
  return {{_mm_mul_pd(scale, m.m00), _mm_mul_pd(scale, _mm_sub_pd(m.m10, m.m00)),
           _mm_mul_pd(scale, down), _mm_mul_pd(scale, _mm_sub_pd(_mm_sub_pd(m.m11, m.m10), down))}};
}

// The scale of magnified() for two values: the largest 2^k, k from 0 to
// 16, with 2^k times the reach at most 1/4, from the reach's exponent as
// the NEON fill takes it (equalisation_coefficients_neon.cpp): k is 1021
// less the exponent field rounded up by a mantissa that is not 0, kept to
// 0..16, and 2^k is k + 1023 in the exponent field. The field (below
// 2^11) and k sit in the low 32 bits of each lane; the 16-bit minimum and
// maximum keep k (at least -2) to 0..16 in the low half of each and leave
// the high half 0; the other 32 bits are cleared.
TAVROLA_TARGET_EQUALISATION_SSE2 inline __m128d magnification(__m128d reach) {
  const __m128i bits = _mm_castpd_si128(reach);
  const __m128i field =
      _mm_srli_epi64(_mm_add_epi64(bits, _mm_set1_epi64x((int64_t{1} << 52) - 1)), 52);
  __m128i k = _mm_sub_epi32(_mm_set1_epi32(1021), field);
  k = _mm_min_epi16(_mm_max_epi16(k, _mm_setzero_si128()), _mm_set1_epi32(16));
  k = _mm_and_si128(k, _mm_set_epi32(0, -1, 0, -1));
  return _mm_castsi128_pd(_mm_slli_epi64(_mm_add_epi64(k, _mm_set1_epi64x(1023)), 52));
}

// The lanes near one rounding point magnified about it, as magnified() in
// fill_coefficients does; returns whether some lane's entries sit on the
// point itself.
TAVROLA_TARGET_EQUALISATION_SSE2 inline bool magnify(const PairTest& t, PairCoefficients& k) {
  const __m128d point = _mm_sub_pd(_mm_cvtepi32_pd(t.high), _mm_set1_pd(0.5));
  const __m128d reach = _mm_max_pd(_mm_sub_pd(t.high_end, point), _mm_sub_pd(point, t.low_end));
  const __m128d on_point = _mm_and_pd(t.near, _mm_cmple_pd(reach, _mm_set1_pd(kSureMargin)));
  const __m128d s = magnification(reach);
  const __m128d grown = _mm_and_pd(t.near, _mm_cmpneq_pd(s, _mm_set1_pd(1.0)));
  k.c[0] = select(grown, _mm_add_pd(point, _mm_mul_pd(s, _mm_sub_pd(k.c[0], point))), k.c[0]);
  for (int i = 1; i < 4; ++i) k.c[i] = select(grown, _mm_mul_pd(s, k.c[i]), k.c[i]);
  return _mm_movemask_pd(on_point) != 0;
}

// Coefficient i of four values (two pairs) in float.
TAVROLA_TARGET_EQUALISATION_SSE2 inline __m128 in_float(const PairCoefficients& a,
                                                        const PairCoefficients& b, int i) {
  return _mm_movelh_ps(_mm_cvtpd_ps(a.c[i]), _mm_cvtpd_ps(b.c[i]));
}

// Values v to v + 3, as two pairs; returns a bit per value with a sure
// byte. Without `magnifying`, returns -1, having filled nothing, where a
// value is near a rounding point without a sure byte; with it, magnifies
// those and sets `on_point` where one sits on the point.
template <bool magnifying>
TAVROLA_TARGET_EQUALISATION_SSE2 __attribute__((always_inline)) inline int four_values(
    const EqualisationRegion& r, int v, float* table, uint8_t* bytes, bool* on_point) {
  const Pair a{_mm_loadu_pd(r.m00 + v), _mm_loadu_pd(r.m01 + v), _mm_loadu_pd(r.m10 + v),
               _mm_loadu_pd(r.m11 + v)};
  const Pair b{_mm_loadu_pd(r.m00 + v + 2), _mm_loadu_pd(r.m01 + v + 2),
               _mm_loadu_pd(r.m10 + v + 2), _mm_loadu_pd(r.m11 + v + 2)};
  const PairTest ta = pair_test(a), tb = pair_test(b);
  if (!magnifying && _mm_movemask_pd(_mm_or_pd(ta.near, tb.near)) != 0) return -1;
  PairCoefficients ka = coefficients(a), kb = coefficients(b);
  if (magnifying && (magnify(ta, ka) | magnify(tb, kb))) *on_point = true;
  const __m128i sure = _mm_unpacklo_epi64(ta.sure, tb.sure);
  const __m128i low = _mm_unpacklo_epi64(ta.low, tb.low);
  // The bytes: min(low, 255), low being at least 0 and below 2^15.
  const __m128i above = _mm_cmpgt_epi32(low, _mm_set1_epi32(255));
  const __m128i byte =
      _mm_or_si128(_mm_andnot_si128(above, low), _mm_and_si128(above, _mm_set1_epi32(255)));
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(byte, byte), byte);
  const int32_t four = _mm_cvtsi128_si32(packed);
  std::memcpy(bytes + v, &four, 4);
  const __m128 sure_ps = _mm_castsi128_ps(sure);
  const __m128 keep = _mm_andnot_ps(sure_ps, _mm_set1_ps(1.0f));
  __m128 f0 = _mm_or_ps(_mm_and_ps(sure_ps, _mm_cvtepi32_ps(byte)),
                        _mm_andnot_ps(sure_ps, in_float(ka, kb, 0)));
  __m128 f1 = _mm_mul_ps(in_float(ka, kb, 1), keep);
  __m128 f2 = _mm_mul_ps(in_float(ka, kb, 2), keep);
  __m128 f3 = _mm_mul_ps(in_float(ka, kb, 3), keep);
  _MM_TRANSPOSE4_PS(f0, f1, f2, f3);  // now f0 holds value v's four, and so on
  _mm_store_ps(table + 4 * v, f0);
  _mm_store_ps(table + 4 * v + 4, f1);
  _mm_store_ps(table + 4 * v + 8, f2);
  _mm_store_ps(table + 4 * v + 12, f3);
  return _mm_movemask_ps(sure_ps);
}

// What a fill works on, for the step below: one address to hand it.
struct Fill {
  EqualisationRegion r;  // a copy the byte stores cannot alias
  float* table;
  uint8_t* bytes;
  bool on_point;
};

// The same four values with those near a rounding point magnified; returns
// a bit per value with a sure byte. Out of line: on pictures at usual clip
// limits few steps need it, and its chains inlined would take registers
// from the usual step.
TAVROLA_TARGET_EQUALISATION_SSE2 __attribute__((noinline)) int four_values_magnified(Fill& f,
                                                                                     int v) {
  return four_values<true>(f.r, v, f.table, f.bytes, &f.on_point);
}

}  // namespace

// Four values at a time, the last step overlapping the one before (its
// values get the same entries again); ranges of fewer than four values go
// by the one at a time fill.
TAVROLA_TARGET_EQUALISATION_SSE2 bool fill_coefficients(const EqualisationRegion& r, int lo, int hi,
                                                        float* table, uint8_t* bytes,
                                                        bool* on_point) {
  if (hi - lo < 3) return frame::fill_coefficients(r, lo, hi, table, bytes, on_point);
  const EqualisationRegion m = r;  // a copy the byte stores cannot alias
  Fill f{r, table, bytes, false};
  int all_sure = 0xF;
  for (int v = lo;; v += 4) {
    v = std::min(v, hi - 3);
    int sure = four_values<false>(m, v, table, bytes, nullptr);
    if (__builtin_expect(sure < 0, 0)) sure = four_values_magnified(f, v);
    all_sure &= sure;
    if (v == hi - 3) break;
  }
  if (f.on_point) *on_point = true;
  return all_sure == 0xF;
}

}  // namespace tavrola::frame::sse2
#endif
