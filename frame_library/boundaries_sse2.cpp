// Component boundaries, SSE2 kernel (every x86-64 processor has SSE2, so
// it runs without a check where AVX2 is missing): run by run
// (boundaries_runs.h), with 16 labels a step through background, 4 a step
// along a run, and ages 4 at a time. Positive or +0 floats, +inf included,
// are exactly those whose bits lie in [0, 0x7F800000] as signed integers,
// in the same order, so signed compares find their minimum.
#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "boundaries_runs.h"

namespace tavrola::frame::sse2 {
namespace {

inline __m128i load4(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// All ones in the lanes that hold a label from 1 to the count: label - 1 <
// count as unsigned, both sides moved by 2^31 for the signed compare.
inline __m128i labelled(__m128i labels, __m128i biased_count) {
  return _mm_cmpgt_epi32(biased_count, _mm_add_epi32(labels, _mm_set1_epi32(INT32_MAX)));
}

inline int lane_bits(__m128i m) { return _mm_movemask_ps(_mm_castsi128_ps(m)); }

inline bool is_labelled(int32_t label, int32_t count) {
  return static_cast<uint32_t>(label) - 1u < static_cast<uint32_t>(count);
}

inline __m128i smaller(__m128i a, __m128i b) {
  const __m128i a_greater = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(a_greater, b), _mm_andnot_si128(a_greater, a));
}
inline __m128i larger(__m128i a, __m128i b) {
  const __m128i a_greater = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(a_greater, a), _mm_andnot_si128(a_greater, b));
}

struct Kernel {
  static int32_t skip(const int32_t* row, int32_t x, int32_t width, int32_t count) {
    const __m128i biased = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(count) ^ 0x80000000u));
    for (; x + 16 <= width; x += 16) {
      const __m128i a = labelled(load4(row + x), biased), b = labelled(load4(row + x + 4), biased);
      const __m128i c = labelled(load4(row + x + 8), biased), d = labelled(load4(row + x + 12), biased);
      const int any = lane_bits(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
      if (any == 0) continue;
      const int bits = lane_bits(a) | lane_bits(b) << 4 | lane_bits(c) << 8 | lane_bits(d) << 12;
      return x + __builtin_ctz(static_cast<unsigned>(bits));
    }
    for (; x + 4 <= width; x += 4) {
      const int bits = lane_bits(labelled(load4(row + x), biased));
      if (bits != 0) return x + __builtin_ctz(static_cast<unsigned>(bits));
    }
    for (; x < width; ++x)
      if (is_labelled(row[x], count)) return x;
    return width;
  }

  static int32_t run_end(const int32_t* row, int32_t x, int32_t width) {
    const int32_t label = row[x];
    const __m128i v = _mm_set1_epi32(label);
    int32_t end = x + 1;
    for (; end + 4 <= width; end += 4) {
      const int same = lane_bits(_mm_cmpeq_epi32(load4(row + end), v));
      if (same != 0xF) return end + __builtin_ctz(static_cast<unsigned>(~same));
    }
    while (end < width && row[end] == label) ++end;
    return end;
  }

  static float fold(const float* ages, int32_t n, float minimum) {
    if (n < 4) return run_ages_scalar(ages, n, minimum);
    const int32_t* bits = reinterpret_cast<const int32_t*>(ages);
    // Four at a time, the last four overlapping (minimum and maximum do not
    // mind a lane seen twice).
    __m128i low = load4(bits), high = low;
    for (int32_t k = 4; k < n; k += 4) {
      const __m128i v = load4(bits + (k + 4 <= n ? k : n - 4));
      low = smaller(low, v);
      high = larger(high, v);
    }
    low = smaller(low, _mm_shuffle_epi32(low, 0x4E));
    low = smaller(low, _mm_shuffle_epi32(low, 0xB1));
    high = larger(high, _mm_shuffle_epi32(high, 0x4E));
    high = larger(high, _mm_shuffle_epi32(high, 0xB1));
    const int32_t lowest = _mm_cvtsi128_si32(low), highest = _mm_cvtsi128_si32(high);
    if (lowest < 0 || highest > 0x7F800000)
      return run_ages_scalar(ages, n, minimum);  // a negative, -0 or NaN age: in scan order
    return fold_positive_run(minimum, _mm_cvtss_f32(_mm_castsi128_ps(low)));
  }
};

}  // namespace

int32_t CC_AgeBoundaries(const int32_t* labels, const float* ages, int32_t width, int32_t height,
                         int32_t label_count, int32_t* min_row, int32_t* max_row, int32_t* min_col,
                         int32_t* max_col, int32_t* pixel_count, float* min_age) {
  return boundaries_run_by_run<Kernel>(labels, ages, width, height, label_count, min_row, max_row,
                                       min_col, max_col, pixel_count, min_age);
}

}  // namespace tavrola::frame::sse2
#endif
