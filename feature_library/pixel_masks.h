// Pixel bit masks, the building block of every fast path: bit j of
// words[j / 64] tells whether pixel j of a row or line passes a test (ink,
// not 0, or 0); the unused high bits of the last word are clear. The vector
// loads stay within the pixels given.
//
// Everything here is forced inline into the fast path that uses it, so that
// it compiles for the instruction set of the build it lands in: the
// library's popcount becomes one instruction in a POPCNT kernel, and in the
// portable build an inline sequence of shifts and masks. Nothing here is ever compiled on its own for an
// instruction set: the anonymous namespace keeps each file's copy its own.
#ifndef TAVROLA_FEATURES_PIXEL_MASKS_H
#define TAVROLA_FEATURES_PIXEL_MASKS_H

#include <algorithm>
#include <cstdint>

#include "features_internal.h"

#if TAVROLA_FEATURES_X86
#include <emmintrin.h>
#endif

// NEON is part of every aarch64 processor, as SSE2 of every x86-64 one, so
// the masks use it in the one build aarch64 has.
#if defined(__aarch64__)
#include <arm_neon.h>
#define TAVROLA_FEATURES_NEON 1
#else
#define TAVROLA_FEATURES_NEON 0
#endif

// Masks come from 16-pixel vector compares on these architectures.
#define TAVROLA_FEATURES_VECTOR_MASKS (TAVROLA_FEATURES_X86 || TAVROLA_FEATURES_NEON)

#define TAVROLA_ALWAYS_INLINE inline __attribute__((always_inline))

namespace tavrola::features {
namespace {

constexpr int32_t kMaxLine = 65536;  // longer than any in-limit image side
constexpr int32_t kMaxLineWords = kMaxLine / 64;

enum class Pick { ink, nonzero, zero };

template <Pick P>
TAVROLA_ALWAYS_INLINE bool picks(uint8_t v) {
  if (P == Pick::ink) return is_ink(v);
  if (P == Pick::nonzero) return v != 0;
  return v == 0;
}

#if TAVROLA_FEATURES_X86
template <Pick P>
TAVROLA_ALWAYS_INLINE uint32_t pick16(const uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i zero = _mm_setzero_si128();
  if (P == Pick::ink) {
    // v > 128 unsigned is (v ^ 0x80) > 0 signed.
    const __m128i flipped = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(flipped, zero)));
  }
  const uint32_t zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
  return P == Pick::zero ? zeros : zeros ^ 0xFFFFu;
}
#endif

#if TAVROLA_FEATURES_NEON
// The bytes of m (each 0 or 0xFF) as bits, byte j to bit j: each byte keeps
// its bit's weight, and three rounds of pairwise additions sum each half.
TAVROLA_ALWAYS_INLINE uint32_t byte_bits16(uint8x16_t m) {
  const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t weighted = vandq_u8(m, weights);
  uint8x8_t s = vpadd_u8(vget_low_u8(weighted), vget_high_u8(weighted));
  s = vpadd_u8(s, s);
  s = vpadd_u8(s, s);
  return vget_lane_u16(vreinterpret_u16_u8(s), 0);
}

template <Pick P>
TAVROLA_ALWAYS_INLINE uint8x16_t picked16(uint8x16_t v) {
  if (P == Pick::ink) return vcgtq_u8(v, vdupq_n_u8(128));
  if (P == Pick::zero) return vceqzq_u8(v);
  return vtstq_u8(v, v);
}

template <Pick P>
TAVROLA_ALWAYS_INLINE uint32_t pick16(const uint8_t* p) {
  return byte_bits16(picked16<P>(vld1q_u8(p)));
}
#endif

// Mask of `count` pixels (1 to 64) from p.
template <Pick P>
TAVROLA_ALWAYS_INLINE uint64_t pick_word(const uint8_t* p, int32_t count) {
  uint64_t word = 0;
  int32_t j = 0;
#if TAVROLA_FEATURES_VECTOR_MASKS
  for (; j + 16 <= count; j += 16) word |= uint64_t{pick16<P>(p + j)} << j;
#endif
  for (; j < count; ++j) word |= uint64_t{picks<P>(p[j])} << j;
  return word;
}

template <Pick P>
TAVROLA_ALWAYS_INLINE void pick_bits(const uint8_t* p, int32_t count, uint64_t* words) {
  for (int32_t w = 0; 64 * w < count; ++w)
    words[w] = pick_word<P>(p + 64 * w, std::min(64, count - 64 * w));
}

TAVROLA_ALWAYS_INLINE int32_t popcount(uint64_t w) {
#if TAVROLA_FEATURES_X86 && !defined(__POPCNT__) && !defined(TAVROLA_FEATURES_POPCNT_BUILD)
  // Written out: the compiler turns this very sequence into one POPCNT in
  // the kernels built with the instruction, and elsewhere keeps it inline,
  // where __builtin_popcountll would call the runtime library's routine of
  // twice the instructions. The empty asm keeps the word opaque, so that
  // no simplification with the masks it came from breaks up the sequence.
  __asm__("" : "+r"(w));
  w = w - ((w >> 1) & 0x5555555555555555ull);
  w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
  w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int32_t>((w * 0x0101010101010101ull) >> 56);
#else
  return __builtin_popcountll(w);
#endif
}
TAVROLA_ALWAYS_INLINE int32_t lowest_bit(uint64_t w) { return __builtin_ctzll(w); }
// lowest_bit as a 64-bit index, for w != 0. On x86-64 one BSF, which every
// such processor has: the builtin there clears its output first and widens
// the 32-bit result again, two instructions more in a loop of a dozen.
TAVROLA_ALWAYS_INLINE uint64_t lowest_bit_index(uint64_t w) {
#if TAVROLA_FEATURES_X86
  uint64_t index;
  __asm__("bsfq %1, %0" : "=r"(index) : "rm"(w) : "cc");
  return index;
#else
  return static_cast<uint64_t>(__builtin_ctzll(w));
#endif
}
TAVROLA_ALWAYS_INLINE int32_t highest_bit(uint64_t w) { return 63 - __builtin_clzll(w); }

// Set bits at positions begin .. end-1 of a row's words.
TAVROLA_ALWAYS_INLINE int32_t count_bits(const uint64_t* words, int32_t begin, int32_t end) {
  if (begin >= end) return 0;
  const int32_t first = begin >> 6, last = (end - 1) >> 6;
  const uint64_t head = ~uint64_t{0} << (begin & 63);
  const uint64_t tail = ~uint64_t{0} >> (63 - ((end - 1) & 63));
  if (first == last) return popcount(words[first] & head & tail);
  int32_t n = popcount(words[first] & head);
  for (int32_t w = first + 1; w < last; ++w) n += popcount(words[w]);
  return n + popcount(words[last] & tail);
}

// Sum of the positions of the set bits of w: bit b of each position,
// weighted 2^b, counted over the word at once.
TAVROLA_ALWAYS_INLINE int64_t bit_position_sum(uint64_t w) {
  return popcount(w & 0xAAAAAAAAAAAAAAAAull) + 2 * popcount(w & 0xCCCCCCCCCCCCCCCCull) +
         4 * popcount(w & 0xF0F0F0F0F0F0F0F0ull) + 8 * popcount(w & 0xFF00FF00FF00FF00ull) +
         16 * popcount(w & 0xFFFF0000FFFF0000ull) + 32 * popcount(w & 0xFFFFFFFF00000000ull);
}

}  // namespace
}  // namespace tavrola::features

#endif  // TAVROLA_FEATURES_PIXEL_MASKS_H
