// What the ways of the AVX2 boundaries kernel share (boundaries_avx2.cpp
// and its headers boundaries_avx2_dense.h, boundaries_avx2_narrow.h and
// boundaries_avx2_short_rows.h, which only it includes): minimum and maximum without a branch, folds of
// ages in vectors, the masks of a block, the six arrays, and the entries of
// the few-label figures. Each helper carries the kernel's target attribute
// and internal linkage, so no copy of it can serve a caller of another
// instruction set.
#ifndef TAVROLA_FRAME_BOUNDARIES_AVX2_COMMON_H
#define TAVROLA_FRAME_BOUNDARIES_AVX2_COMMON_H

#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavrola::frame::avx2 {
namespace {

// min(a, b) and max(a, b) as a compare and a conditional move, written
// out: the compiler turns std::min followed by a store into a branch
// around the store, which mispredicts on shapes, and arithmetic forms add
// three steps to the chain from one update of a label's entry to the next
// (which, with few labels close together, sets the pace).
TAVROLA_TARGET_BOUNDARIES inline int32_t smaller(int32_t a, int32_t b) {
  int32_t r = a;
  __asm__("cmpl %2, %1\n\tcmovg %2, %0" : "+r"(r) : "r"(a), "r"(b) : "cc");
  return r;
}

TAVROLA_TARGET_BOUNDARIES inline int32_t larger(int32_t a, int32_t b) {
  int32_t r = a;
  __asm__("cmpl %2, %1\n\tcmovl %2, %0" : "+r"(r) : "r"(a), "r"(b) : "cc");
  return r;
}

// fold_age of lane 0 of `age` as a select, not a branch (the other lanes
// do not matter).
TAVROLA_TARGET_BOUNDARIES inline float fold_age_select(float minimum, __m128 age) {
  const __m128 m = _mm_set_ss(minimum);
  const __m128 replace =
      _mm_or_ps(_mm_cmp_ss(m, _mm_setzero_ps(), _CMP_LT_OQ), _mm_cmp_ss(m, age, _CMP_GT_OQ));
  return _mm_cvtss_f32(_mm_blendv_ps(m, age, replace));
}

// Folding a run's ages. Positive or +0 floats, +inf included, are exactly
// those whose bits are at most those of +inf as unsigned integers, and
// among them the integer order of the bits is the numeric order; equal
// values have equal bits. The fold of a minimum m over such ages is
// therefore the fold of m with their smallest (see boundaries.cpp). Lanes
// outside the run become +inf, which folds like nothing.
constexpr uint32_t kInfinityBits = 0x7F800000u;

// One byte per lane of four 8-lane masks, in lane order (packing
// interleaves the 128-bit halves; the permutation restores the order).
TAVROLA_TARGET_BOUNDARIES inline uint32_t mask_bits32(__m256i m0, __m256i m1, __m256i m2,
                                                      __m256i m3) {
  const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(m0, m1), _mm256_packs_epi32(m2, m3));
  return static_cast<uint32_t>(_mm256_movemask_epi8(
      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7))));
}

// Whether every lane of v is a positive or +0 float (or +inf).
TAVROLA_TARGET_BOUNDARIES inline __m256i foldable(__m256i v) {
  return _mm256_cmpeq_epi32(_mm256_min_epu32(v, _mm256_set1_epi32(kInfinityBits)), v);
}

// Ages [k, k + 8) of a run of n, lanes at n and beyond replaced by +inf.
// n is compared with the lane numbers k .. k + 7, constants once unrolled,
// so that one broadcast of n serves every k.
TAVROLA_TARGET_BOUNDARIES inline __m256i masked_ages(const float* a, int32_t k, int32_t n) {
  const __m256i inside = _mm256_cmpgt_epi32(
      _mm256_set1_epi32(n),
      _mm256_add_epi32(_mm256_set1_epi32(k), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
  return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(_mm256_set1_epi32(kInfinityBits)),
                                              _mm256_loadu_ps(a + k), _mm256_castsi256_ps(inside)));
}

// Folds into `minimum` the smallest of the lanes of `low`, all positive or
// +0 floats.
TAVROLA_TARGET_BOUNDARIES inline float fold_smallest(float minimum, __m256i low) {
  __m128i m = _mm_min_epu32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
  m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0x4E));
  m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0xB1));
  return fold_age_select(minimum, _mm_castsi128_ps(m));
}

// NaN lanes as +inf. An age that is not a number never replaces a minimum
// that is set, and +inf never does either; only an unset minimum takes
// the first age whatever it is, which the callers settle themselves.
TAVROLA_TARGET_BOUNDARIES inline __m256i nan_as_infinity(__m256i v) {
  const __m256i infinity = _mm256_set1_epi32(kInfinityBits);
  const __m256i nan =
      _mm256_cmpgt_epi32(_mm256_and_si256(v, _mm256_set1_epi32(0x7FFFFFFF)), infinity);
  return _mm256_blendv_epi8(v, infinity, nan);
}

// The fold of `minimum` with ages whose smallest, NaN taken as +inf, is
// the smallest lane of `low`, `first` the first of them in scan order: as
// fold_smallest, except that an unset minimum takes a first age that is
// not a number (and keeps it: nothing replaces a NaN).
TAVROLA_TARGET_BOUNDARIES inline float fold_smallest_or_nan(float minimum, __m256i low,
                                                            float first) {
  if (minimum < 0.0f && first != first) return first;
  return fold_smallest(minimum, low);
}

// Folds the n >= 1 ages at a, some of which are not positive or +0: where
// the others are all NaN, the NaNs fold as above; a negative or -0 age
// goes in scan order. a[0 .. 8 * ceil(n / 8)) may be read.
TAVROLA_TARGET_BOUNDARIES inline float fold_run_with_nans(const float* a, int32_t n,
                                                          float minimum) {
  __m256i low = nan_as_infinity(masked_ages(a, 0, n)), high = low;
  for (int32_t k = 8; k < n; k += 8) {
    const __m256i v = nan_as_infinity(masked_ages(a, k, n));
    low = _mm256_min_epu32(low, v);
    high = _mm256_max_epu32(high, v);
  }
  if (!_mm256_testc_si256(foldable(high), _mm256_set1_epi32(-1)))
    return run_ages_scalar(a, n, minimum);  // a negative or -0 age: in scan order
  return fold_smallest_or_nan(minimum, low, a[0]);
}

// Folds the n ages at a into `minimum`, given the lane-wise minimum `low`
// and maximum `high` of their bits.
TAVROLA_TARGET_BOUNDARIES inline float fold_lanes(__m256i low, __m256i high, const float* a,
                                                  int32_t n, float minimum) {
  if (!_mm256_testc_si256(foldable(high), _mm256_set1_epi32(-1)))
    return fold_run_with_nans(a, n, minimum);
  return fold_smallest(minimum, low);
}

// Takes v into the lane-wise minimum and maximum of bits.
TAVROLA_TARGET_BOUNDARIES inline void fold_lanes_of(__m256i v, __m256i& low, __m256i& high) {
  low = _mm256_min_epu32(low, v);
  high = _mm256_max_epu32(high, v);
}

// Folds the n >= 1 ages at a into `minimum`, 8 at a time, in `Vectors`
// vectors (n at most 8 * Vectors), so the run's length costs no branch, or
// with Vectors 0 in as many as n needs. a[0 .. 8 * vectors) may be read.
template <int Vectors>
TAVROLA_TARGET_BOUNDARIES inline float fold_run(const float* a, int32_t n, float minimum) {
  __m256i low = masked_ages(a, 0, n), high = low;
  if constexpr (Vectors > 0) {
    // Unrolled by force: each vector's lane numbers become a constant.
#pragma GCC unroll 8
    for (int32_t k = 1; k < Vectors; ++k) fold_lanes_of(masked_ages(a, 8 * k, n), low, high);
  } else {
    for (int32_t k = 1; k < (n + 7) / 8; ++k) fold_lanes_of(masked_ages(a, 8 * k, n), low, high);
  }
  return fold_lanes(low, high, a, n, minimum);
}

// The two masks of a block: bit k of `labelled` is set where pixel k holds
// a label from 1 to the count, bit k of `change` where pixel k's label
// differs from pixel k - 1's (bit 0, the block's first pixel, is always
// set: runs are cut at block starts, which changes nothing, since extents
// and counts combine and the ages fold on in scan order).
struct BlockMasks {
  uint64_t labelled, change;
};

// The label count with its sign bit flipped, for the labelled test below:
// one signed compare then tells 1 <= label <= label_count.
TAVROLA_TARGET_BOUNDARIES inline __m256i biased_label_count(int32_t label_count) {
  return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(label_count) ^ 0x80000000u));
}

// Labelled lanes of 8 labels as one signed compare: label - 1 < count as
// unsigned, with both sides moved by 2^31. Labels of 0 and below wrap to
// 2^31 - 1 or more, which no count reaches; exact for counts from 1 to
// INT32_MAX (the kernel returns before reading with a count below 1).
TAVROLA_TARGET_BOUNDARIES inline __m256i labelled_lanes(__m256i labels, __m256i biased_count) {
  return _mm256_cmpgt_epi32(biased_count, _mm256_add_epi32(labels, _mm256_set1_epi32(INT32_MAX)));
}

// A full block of 64 labels at p, where p[-1] may be read. Inlined by force:
// as a call it kept its vectors on the stack and cost a tenth of the scan.
TAVROLA_TARGET_BOUNDARIES __attribute__((always_inline)) inline BlockMasks full_block(
    const int32_t* p, __m256i biased_count) {
  __m256i here[8], labelled[8], same[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    here[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8 * k));
    labelled[k] = labelled_lanes(here[k], biased_count);
  }
  const __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(labelled[0], labelled[1]),
                                                      _mm256_or_si256(labelled[2], labelled[3])),
                                      _mm256_or_si256(_mm256_or_si256(labelled[4], labelled[5]),
                                                      _mm256_or_si256(labelled[6], labelled[7])));
  if (_mm256_testz_si256(any, any)) return {0, 0};
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    same[k] = _mm256_cmpeq_epi32(
        here[k], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8 * k - 1)));
  }
  const uint64_t l =
      mask_bits32(labelled[0], labelled[1], labelled[2], labelled[3]) |
      static_cast<uint64_t>(mask_bits32(labelled[4], labelled[5], labelled[6], labelled[7])) << 32;
  const uint64_t s = mask_bits32(same[0], same[1], same[2], same[3]) |
                     static_cast<uint64_t>(mask_bits32(same[4], same[5], same[6], same[7])) << 32;
  return {l, ~s | 1u};
}

// A block of n <= 64 labels at p, pixel by pixel (row ends and the image's
// first block).
inline BlockMasks short_block(const int32_t* p, int32_t n, int32_t label_count) {
  BlockMasks m{0, 1};
  for (int32_t k = 0; k < n; ++k) {
    const bool labelled = static_cast<uint32_t>(p[k]) - 1u < static_cast<uint32_t>(label_count);
    m.labelled |= static_cast<uint64_t>(labelled) << k;
    if (k > 0) m.change |= static_cast<uint64_t>(p[k] != p[k - 1]) << k;
  }
  return m;
}

// The six arrays; extend() takes in a run [x0, x1] of row y. Which of the
// extents change depends on the shapes and is hard to predict, so they are
// stored without a branch; the first row changes once per label and is
// stored only then.
struct Entries {
  int32_t *min_row, *max_row, *min_col, *max_col, *pixel_count;
  float* min_age;
  TAVROLA_TARGET_BOUNDARIES void extend(int32_t l, int32_t y, int32_t x0, int32_t x1) const {
    if (min_row[l] > y) min_row[l] = y;
    max_row[l] = y;  // rows only grow during the scan
    min_col[l] = smaller(min_col[l], x0);
    max_col[l] = larger(max_col[l], x1);
    pixel_count[l] += x1 - x0 + 1;
  }
};

// Few labels (a count of at most kRowLabels) changing nearly pixel by
// pixel gather into figures of their own (boundaries_avx2_dense.h,
// boundaries_avx2_narrow.h): per label, its count and the bits of its
// smallest age in one 64-bit entry, and more.
constexpr int32_t kRowLabels = 64;
constexpr uint32_t kNoAge = 0xFFFFFFFFu;  // above the bits of every foldable age
// Pixels k, k + 1, ... update copy k % kCopies of a label's figures, so
// that a label coming back within a few pixels does not wait on its own
// last update through memory.
constexpr int32_t kCopies = 4;

// A label's entry (smallest age's bits above, count below) after one more
// pixel of age bits b: the count goes up, and the age half becomes b where
// b is smaller (the count halves being equal, the compare is the ages').
TAVROLA_TARGET_BOUNDARIES inline uint64_t count_and_fold(uint64_t entry, uint32_t b) {
  const uint64_t counted = entry + 1;
  uint64_t with_age = (static_cast<uint64_t>(b) << 32) | static_cast<uint32_t>(counted);
  __asm__("cmpq %1, %0\n\tcmova %1, %0" : "+r"(with_age) : "r"(counted) : "cc");
  return with_age;
}

// Whether the 64 ages at a are all positive or +0 (or +inf).
TAVROLA_TARGET_BOUNDARIES inline bool ages_foldable(const float* a) {
  __m256i high = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k)
    high = _mm256_max_epu32(high, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 8 * k)));
  return _mm256_testc_si256(foldable(high), _mm256_set1_epi32(-1));
}

// Whether the first n < 64 ages at a are all positive or +0 (or +inf),
// reading only those (masked loads).
TAVROLA_TARGET_BOUNDARIES inline bool first_ages_foldable(const float* a, int32_t n) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i high = _mm256_setzero_si256();
  for (int32_t k = 0; k < n; k += 8) {
    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - k), lanes);
    high = _mm256_max_epu32(high, _mm256_castps_si256(_mm256_maskload_ps(a + k, inside)));
  }
  return _mm256_testc_si256(foldable(high), _mm256_set1_epi32(-1));
}

}  // namespace
}  // namespace tavrola::frame::avx2

#endif  // TAVROLA_X86
#endif  // TAVROLA_FRAME_BOUNDARIES_AVX2_COMMON_H
