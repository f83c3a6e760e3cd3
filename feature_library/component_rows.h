// Row masks of a component image for the feature blocks (statistics,
// crossings, grid), in the bit layout of pixel_masks.h: bit x of a row's
// words tells whether pixel x passes the test.
//
// A row is read in 16-pixel loads; where the row's length is no multiple of
// 16, its last load ends at the row's last pixel and overlaps the one
// before, or reaches back into the pixels just before the row when the
// caller says they exist. Odd sides so cost no pixel-by-pixel tail, and no
// load leaves the pixels given.
//
// Images of side 64 or less keep one word per row, and the feature vector
// masks all their rows once for its three blocks (feature_vector_fast_path.h).
#ifndef TAVROLA_FEATURES_COMPONENT_ROWS_H
#define TAVROLA_FEATURES_COMPONENT_ROWS_H

#include <algorithm>
#include <cstdint>

#include "features_internal.h"
#include "pixel_masks.h"

namespace tavrola::features {
namespace {

// For the lambdas the fast paths hand to each other: forced inline like the
// functions of pixel_masks.h, so that they too compile for the instruction
// set of the kernel they land in rather than on their own.
#define TAVROLA_INLINE_LAMBDA __attribute__((always_inline))

// Sides whose rows fit one mask word; their masks take 512 bytes a kind.
constexpr int32_t kSmallSide = 64;

#if TAVROLA_FEATURES_X86
// Mask of the 8 pixels from p (one 8-byte load).
template <Pick P>
TAVROLA_ALWAYS_INLINE uint32_t pick8(const uint8_t* p) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m128i zero = _mm_setzero_si128();
  uint32_t mask;
  if (P == Pick::ink) {
    const __m128i flipped = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));
    mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(flipped, zero)));
  } else {
    const uint32_t zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    mask = P == Pick::zero ? zeros : ~zeros;
  }
  return mask & 0xFFu;
}
#elif TAVROLA_FEATURES_NEON
// Mask of the 8 pixels from p (one 8-byte load).
template <Pick P>
TAVROLA_ALWAYS_INLINE uint32_t pick8(const uint8_t* p) {
  const uint8x8_t v = vld1_u8(p);
  const uint8x8_t m = P == Pick::ink    ? vcgt_u8(v, vdup_n_u8(128))
                      : P == Pick::zero ? vceqz_u8(v)
                                        : vtst_u8(v, v);
  const uint8x8_t weights = {1, 2, 4, 8, 16, 32, 64, 128};
  uint8x8_t s = vand_u8(m, weights);
  s = vpadd_u8(s, s);
  s = vpadd_u8(s, s);
  s = vpadd_u8(s, s);
  return vget_lane_u8(s, 0);
}
#endif

// Masks of the `count` pixels (1 to 64) from p, one word for each test in
// Ps, all from the same loads. The loads stay within [p - lead, p + count):
// `lead` (0 to 16) pixels before p may be read.
template <Pick... Ps>
TAVROLA_ALWAYS_INLINE void row_words(const uint8_t* p, int32_t count, int32_t lead,
                                     uint64_t* words) {
  for (uint32_t k = 0; k < sizeof...(Ps); ++k) words[k] = 0;
  int32_t k;
#if TAVROLA_FEATURES_VECTOR_MASKS
  if (count + lead >= 16) {
    int32_t j = 0;
    for (; j + 16 <= count; j += 16) {
      k = 0;
      ((words[k++] |= uint64_t{pick16<Ps>(p + j)} << j), ...);
    }
    if (j < count) {
      // The last load ends at pixel count - 1; its low bits repeat pixels
      // already taken (or lie before p).
      const int32_t repeated = j + 16 - count;
      k = 0;
      ((words[k++] |= uint64_t{pick16<Ps>(p + count - 16) >> repeated} << j), ...);
    }
    return;
  }
  if (count >= 8) {
    k = 0;
    ((words[k++] = pick8<Ps>(p) | uint64_t{pick8<Ps>(p + count - 8) >> (16 - count)} << 8), ...);
    return;
  }
  // Fewer than 8 pixels are left to the loop below; the mask says so to the
  // compiler, which otherwise warns of iterations it cannot rule out.
  const int32_t pixels = count & 7;
#else
  (void)lead;
  const int32_t pixels = count;
#endif
  for (int32_t j = 0; j < pixels; ++j) {
    k = 0;
    ((words[k++] |= uint64_t{picks<Ps>(p[j])} << j), ...);
  }
}

template <Pick P>
TAVROLA_ALWAYS_INLINE uint64_t row_word(const uint8_t* p, int32_t count, int32_t lead) {
  uint64_t word;
  row_words<P>(p, count, lead, &word);
  return word;
}

// Masks of a row of `count` pixels (any length up to kMaxLine), one word
// per 64 pixels; the loads stay within the row.
template <Pick P>
TAVROLA_ALWAYS_INLINE void row_bits(const uint8_t* p, int32_t count, uint64_t* words) {
  for (int32_t w = 0; 64 * w < count; ++w)
    words[w] = row_word<P>(p + 64 * w, std::min(64, count - 64 * w), w > 0 ? 16 : 0);
}

// Masks of every row of an image of side 1 to kSmallSide, one word a row,
// for each test in Ps: rows[k][y] for the k-th (arrays of kSmallSide words).
// A row may read back into the rows above it. The words after the last row,
// up to a multiple of four, are 0, for small_column.
template <Pick... Ps>
TAVROLA_ALWAYS_INLINE void small_rows(const uint8_t* image, int32_t size,
                                      uint64_t* const (&rows)[sizeof...(Ps)]) {
  for (int32_t y = 0; y < size; ++y) {
    uint64_t words[sizeof...(Ps)];
    row_words<Ps...>(image + size * y, size, std::min(16, size * y), words);
    for (uint32_t k = 0; k < sizeof...(Ps); ++k) rows[k][y] = words[k];
  }
  for (int32_t y = size; y % 4 != 0; ++y)
    for (uint32_t k = 0; k < sizeof...(Ps); ++k) rows[k][y] = 0;
}

// Bit `position` of every row word from small_rows, as one word: the mask
// of column `position`.
TAVROLA_ALWAYS_INLINE uint64_t small_column(const uint64_t* rows, int32_t size, int32_t position) {
  uint64_t column = 0;
#if TAVROLA_FEATURES_X86
  // Four rows a step: each row's bit moved to its top, where movmskpd takes it.
  const __m128i shift = _mm_cvtsi32_si128(63 - position);
  for (int32_t y = 0; y < size; y += 4) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + y));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + y + 2));
    const uint64_t four =
        static_cast<uint64_t>(_mm_movemask_pd(_mm_castsi128_pd(_mm_sll_epi64(low, shift)))) |
        static_cast<uint64_t>(_mm_movemask_pd(_mm_castsi128_pd(_mm_sll_epi64(high, shift)))) << 2;
    column |= four << y;
  }
#else
  for (int32_t y = 0; y < size; ++y) column |= ((rows[y] >> position) & 1) << y;
#endif
  return column;
}

}  // namespace
}  // namespace tavrola::features

#endif  // TAVROLA_FEATURES_COMPONENT_ROWS_H
