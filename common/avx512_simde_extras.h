// What the SIMDe build of the AVX-512 kernels needs and Debian's SIMDe
// (0.7.4) lacks: the mask types under their native names, masked loads and
// stores, and the reductions. Written as plain loops over the lanes, they
// touch exactly the lanes their mask selects, as the instructions do, so a
// kernel's tail handling is checked as strictly here as on the processor.
// Included by avx512_build.h in the SIMDe build only; add an intrinsic here
// when a kernel needs one that SIMDe does not carry.
#ifndef TAVROLA_AVX512_SIMDE_EXTRAS_H
#define TAVROLA_AVX512_SIMDE_EXTRAS_H

#include <cstdint>
#include <cstring>

#if !defined(__AVX512F__)
typedef simde__mmask8 __mmask8;
typedef simde__mmask16 __mmask16;
#endif
#if !defined(__AVX512BW__)
typedef simde__mmask32 __mmask32;
typedef simde__mmask64 __mmask64;
#endif

namespace tavrola::simde_extras {

// The 64 bytes of a register, lane by lane.
template <typename Lane, typename Vector>
inline void lanes_of(Vector v, Lane (&out)[64 / sizeof(Lane)]) {
  std::memcpy(out, &v, 64);
}
template <typename Vector, typename Lane>
inline Vector vector_of(const Lane (&in)[64 / sizeof(Lane)]) {
  Vector v;
  std::memcpy(&v, in, 64);
  return v;
}

template <typename Lane, typename Vector, typename Mask>
inline Vector mask_load(Vector src, Mask k, const void* p) {
  constexpr int n = 64 / sizeof(Lane);
  Lane lanes[n];
  lanes_of(src, lanes);
  const Lane* q = static_cast<const Lane*>(p);
  for (int i = 0; i < n; ++i) {
    if ((static_cast<uint64_t>(k) >> i) & 1) std::memcpy(&lanes[i], q + i, sizeof(Lane));
  }
  return vector_of<Vector>(lanes);
}

template <typename Lane, typename Vector, typename Mask>
inline void mask_store(void* p, Mask k, Vector v) {
  constexpr int n = 64 / sizeof(Lane);
  Lane lanes[n];
  lanes_of(v, lanes);
  Lane* q = static_cast<Lane*>(p);
  for (int i = 0; i < n; ++i) {
    if ((static_cast<uint64_t>(k) >> i) & 1) std::memcpy(q + i, &lanes[i], sizeof(Lane));
  }
}

template <typename Lane, typename Sum, typename Vector>
inline Sum reduce_add(Vector v) {
  constexpr int n = 64 / sizeof(Lane);
  Lane lanes[n];
  lanes_of(v, lanes);
  Sum s = 0;
  for (int i = 0; i < n; ++i) s = static_cast<Sum>(s + lanes[i]);
  return s;
}

}  // namespace tavrola::simde_extras

namespace extras = tavrola::simde_extras;

#define TAVROLA_SIMDE_MASKED_LOADS(suffix, Lane, Vector, Mask)                              \
  inline Vector _mm512_mask_loadu_##suffix(Vector src, Mask k, const void* p) {             \
    return extras::mask_load<Lane>(src, k, p);                                              \
  }                                                                                          \
  inline Vector _mm512_maskz_loadu_##suffix(Mask k, const void* p) {                        \
    return extras::mask_load<Lane>(Vector{}, k, p);                                         \
  }                                                                                          \
  inline void _mm512_mask_storeu_##suffix(void* p, Mask k, Vector v) {                      \
    extras::mask_store<Lane>(p, k, v);                                                      \
  }

TAVROLA_SIMDE_MASKED_LOADS(epi8, int8_t, simde__m512i, __mmask64)
TAVROLA_SIMDE_MASKED_LOADS(epi16, int16_t, simde__m512i, __mmask32)
TAVROLA_SIMDE_MASKED_LOADS(epi32, int32_t, simde__m512i, __mmask16)
TAVROLA_SIMDE_MASKED_LOADS(epi64, int64_t, simde__m512i, __mmask8)
TAVROLA_SIMDE_MASKED_LOADS(ps, float, simde__m512, __mmask16)
TAVROLA_SIMDE_MASKED_LOADS(pd, double, simde__m512d, __mmask8)
#undef TAVROLA_SIMDE_MASKED_LOADS

inline int32_t _mm512_reduce_add_epi32(simde__m512i v) {
  return static_cast<int32_t>(extras::reduce_add<int32_t, uint32_t>(v));
}
inline int64_t _mm512_reduce_add_epi64(simde__m512i v) {
  return static_cast<int64_t>(extras::reduce_add<int64_t, uint64_t>(v));
}

// Each 64-bit integer lane to the nearest double, as vcvtqq2pd does.
inline simde__m512d _mm512_cvtepi64_pd(simde__m512i v) {
  int64_t in[8];
  double out[8];
  extras::lanes_of(v, in);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<double>(in[i]);
  return extras::vector_of<simde__m512d>(out);
}

// Each 32-bit integer lane to a double (exact), as vcvtdq2pd does.
inline simde__m512d _mm512_cvtepi32_pd(simde__m256i v) {
  int32_t in[8];
  double out[8];
  std::memcpy(in, &v, sizeof in);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<double>(in[i]);
  return extras::vector_of<simde__m512d>(out);
}

#endif  // TAVROLA_AVX512_SIMDE_EXTRAS_H
