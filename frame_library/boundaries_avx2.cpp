// Component boundaries, AVX2 kernel: the positions where runs of one label
// start are listed 64 pixels at a time, and each run's ages fold in one
// fixed pass of 32 lanes when it is short. The start values and the plain
// fold of ages are in boundaries.cpp and frame_internal.h.
#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tavrola::frame::avx2 {
namespace {

// min(a, b) for a, b in [0, 2^31) as arithmetic, which the compiler keeps
// free of branches (it turns std::min followed by a store into a branch
// around the store).
TAVROLA_TARGET_BOUNDARIES inline int32_t smaller(int32_t a, int32_t b) {
  const int32_t difference = a - b;
  return b + (difference & (difference >> 31));
}

// fold_age as a select, not a branch.
TAVROLA_TARGET_BOUNDARIES inline float fold_age_select(float minimum, float age) {
  const __m128 m = _mm_set_ss(minimum), a = _mm_set_ss(age);
  const __m128 replace = _mm_or_ps(_mm_cmplt_ss(m, _mm_setzero_ps()), _mm_cmpgt_ss(m, a));
  return _mm_cvtss_f32(_mm_blendv_ps(m, a, replace));
}

TAVROLA_TARGET_BOUNDARIES inline float lane_minimum(__m256 v) {
  __m128 m = _mm_min_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  m = _mm_min_ps(m, _mm_movehl_ps(m, m));
  m = _mm_min_ss(m, _mm_shuffle_ps(m, m, 1));
  return _mm_cvtss_f32(m);
}

// Lanes of 8 ages that may be folded as one minimum: positive or +0, or
// outside the run (lane index >= left).
TAVROLA_TARGET_BOUNDARIES inline __m256 foldable_lanes(__m256 a, __m256 in_run) {
  const __m256 positive = _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GT_OQ);
  const __m256 plus_zero =
      _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(a), _mm256_setzero_si256()));
  return _mm256_or_ps(_mm256_or_ps(positive, plus_zero),
                      _mm256_xor_ps(in_run, _mm256_castsi256_ps(_mm256_set1_epi32(-1))));
}

TAVROLA_TARGET_BOUNDARIES inline __m256 run_lanes(int32_t left, int32_t first_lane) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_castsi256_ps(_mm256_cmpgt_epi32(
      _mm256_set1_epi32(left), _mm256_add_epi32(lanes, _mm256_set1_epi32(first_lane))));
}

// Folds ages[begin .. begin + n) into `minimum`. Runs of up to 32 pixels,
// the common case, take one fixed pass over 32 lanes (reading on into the
// next pixels, never past `total`, and ignoring those lanes), so their
// length costs no branch. Longer runs go 8 ages at a time, gathering
// foldable blocks into one lane-wise minimum that is folded in before any
// other age.
TAVROLA_TARGET_BOUNDARIES inline float fold_run_ages(const float* ages, std::size_t begin,
                                                     int32_t n, std::size_t total, float minimum) {
  const __m256 infinity = _mm256_set1_ps(__builtin_inff());
  const float* a = ages + begin;
  if (n <= 32 && begin + 32 <= total) {
    // Lanes past the run become +inf, which folds like nothing. Positive
    // or +0 floats, +inf included, are exactly those whose bits are at most
    // those of +inf as unsigned integers, and among them the integer order
    // of the bits is the numeric order.
    const __m256i left = _mm256_set1_epi32(n);
    auto masked = [&](int k) TAVROLA_TARGET_BOUNDARIES {
      const __m256i lane =
          _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(k));
      return _mm256_castps_si256(_mm256_blendv_ps(
          infinity, _mm256_loadu_ps(a + k), _mm256_castsi256_ps(_mm256_cmpgt_epi32(left, lane))));
    };
    const __m256i m0 = masked(0), m1 = masked(8), m2 = masked(16), m3 = masked(24);
    const __m256i largest = _mm256_max_epu32(_mm256_max_epu32(m0, m1), _mm256_max_epu32(m2, m3));
    const __m256i limit = _mm256_castps_si256(infinity);
    if (!_mm256_testc_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(largest, limit), largest),
                            _mm256_set1_epi32(-1))) {
      return run_ages_scalar(a, n, minimum);
    }
    __m256i m = _mm256_min_epu32(_mm256_min_epu32(m0, m1), _mm256_min_epu32(m2, m3));
    __m128i h = _mm_min_epu32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    h = _mm_min_epu32(h, _mm_shuffle_epi32(h, 0x4E));
    h = _mm_min_epu32(h, _mm_shuffle_epi32(h, 0xB1));
    return fold_age_select(minimum, _mm_cvtss_f32(_mm_castsi128_ps(h)));
  }
  __m256 gathered = infinity;
  bool pending = false;
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256 block = _mm256_loadu_ps(a + k);
    if (_mm256_movemask_ps(foldable_lanes(block, run_lanes(8, 0))) == 0xFF) {
      gathered = _mm256_min_ps(gathered, block);
      pending = true;
      continue;
    }
    if (pending) minimum = fold_age(minimum, lane_minimum(gathered));
    gathered = infinity;
    pending = false;
    minimum = run_ages_scalar(a + k, 8, minimum);
  }
  if (pending) minimum = fold_age(minimum, lane_minimum(gathered));
  return run_ages_scalar(a + k, n - k, minimum);
}

// Bits of row positions [base, base + 64) (clipped at width) where the
// label differs from the one before; position 0 never counts (the row's
// first run is implicit).
// Equal-label bits of 32 positions p[0..31] against p[-1..30].
TAVROLA_TARGET_BOUNDARIES inline __m256i same_as_before8(const int32_t* p) {
  return _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1)));
}

TAVROLA_TARGET_BOUNDARIES inline uint32_t same_as_before32(const int32_t* p) {
  // Packing interleaves the 128-bit halves; the permutation restores order.
  const __m256i bytes =
      _mm256_packs_epi16(_mm256_packs_epi32(same_as_before8(p), same_as_before8(p + 8)),
                         _mm256_packs_epi32(same_as_before8(p + 16), same_as_before8(p + 24)));
  const __m256i ordered =
      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  return static_cast<uint32_t>(_mm256_movemask_epi8(ordered));
}

TAVROLA_TARGET_BOUNDARIES inline uint64_t run_starts(const int32_t* row, int32_t base,
                                                     int32_t width) {
  const int32_t stop = std::min(width - base, 64);
  if (base > 0 && stop == 64) {
    const uint64_t same = same_as_before32(row + base) |
                          static_cast<uint64_t>(same_as_before32(row + base + 32)) << 32;
    return ~same;
  }
  uint64_t word = 0;
  int32_t k = 0;
  if (base == 0 && stop >= 8) {
    // Lane 0 compares position 0 with itself.
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
    const __m256i before =
        _mm256_permutevar8x32_epi32(here, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
    word = static_cast<uint32_t>(
               _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(here, before)))) ^
           0xFFu;
    k = 8;
  }
  for (; k + 8 <= stop; k += 8) {
    const int32_t* p = row + base + k;
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
    const uint64_t differ = static_cast<uint32_t>(_mm256_movemask_ps(
                                _mm256_castsi256_ps(_mm256_cmpeq_epi32(here, before)))) ^
                            0xFFu;
    word |= differ << k;
  }
  for (; k < stop; ++k) {
    if (base + k > 0 && row[base + k] != row[base + k - 1]) word |= 1ull << k;
  }
  return word;
}
}  // namespace

TAVROLA_TARGET_BOUNDARIES int32_t CC_AgeBoundaries(const int32_t* labels, const float* ages,
                                                   int32_t width, int32_t height,
                                                   int32_t label_count, int32_t* min_row,
                                                   int32_t* max_row, int32_t* min_col,
                                                   int32_t* max_col, int32_t* pixel_count,
                                                   float* min_age) {
  reset_boundaries(width, height, label_count, min_row, max_row, min_col, max_col, pixel_count,
                   min_age);
  // With label_count below 1 every label is background and nothing is
  // written (as in the plain rule). The range test below relies on it.
  if (width <= 0 || height <= 0 || label_count < 1) return 0;
  const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // A row goes in pieces of up to 4096 pixels: first the positions where
  // runs start are listed (4 unconditional writes per 64 pixels, enough for
  // most words, so the listing seldom branches on the data), then the runs
  // are handled in order. A run that crosses a piece's end is handled as
  // two runs of the same label, which changes nothing: extents and counts
  // combine, and the ages fold on in scan order.
  constexpr int32_t kPiece = 4096;
  int32_t starts[kPiece + 72];
  for (int32_t y = 0; y < height; ++y) {
    const std::size_t offset = static_cast<std::size_t>(width) * y;
    const int32_t* row = labels + offset;
    for (int32_t first = 0; first < width; first += std::min(kPiece, width - first)) {
      const int32_t n = std::min(kPiece, width - first);
      int32_t listed = 0;
      for (int32_t base = 0; base < n; base += 64) {
        uint64_t word = run_starts(row + first, base, n);
        const int32_t count = __builtin_popcountll(word);
        for (int32_t k = 0; k < 4; ++k) {
          starts[listed + k] = base + static_cast<int32_t>(__builtin_ctzll(word | (1ull << 63)));
          word &= word - 1;
        }
        for (int32_t k = 4; k < count; ++k) {
          starts[listed + k] = base + __builtin_ctzll(word);
          word &= word - 1;
        }
        listed += count;
      }
      starts[listed] = n;
      int32_t run = 0;
      for (int32_t r = 0; r <= listed; ++r) {
        const int32_t end = starts[r];
        const int32_t label = row[first + run];
        // 1 <= label <= label_count as one unsigned compare, exact only for
        // label_count >= 1: label 0 and below wrap to 2^31 - 1 or more, which
        // no count reaches. A count below 1 would make the right side 2^31
        // or more and pass every label, so it has returned above.
        if (static_cast<uint32_t>(label) - 1u < static_cast<uint32_t>(label_count)) {
          // Without branches: which of these change depends on the shapes
          // and is hard to predict.
          const int32_t l = label - 1;
          const int32_t x0 = first + run, x1 = first + end - 1;
          min_row[l] = smaller(min_row[l], y);
          max_row[l] = y;  // rows only grow during the scan
          min_col[l] = smaller(min_col[l], x0);
          max_col[l] = x1 - smaller(x1 - max_col[l], 0);
          pixel_count[l] += end - run;
          min_age[l] = fold_run_ages(ages, offset + x0, end - run, total, min_age[l]);
        }
        run = end;
      }
    }
  }
  return 0;
}
}  // namespace tavrola::frame::avx2
#endif
