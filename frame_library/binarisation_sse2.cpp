// Binarisation merge, SSE2 kernels: the decision 16 pixels at a time. SSE2
// is part of x86-64 itself, so these run on every x86-64 processor without
// a check; the dispatch takes them where AVX2 is missing, and for calls too
// short for a 32-pixel vector on every processor.
#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavrola::frame::sse2 {
namespace {

// 255 where f <= 128 and s < threshold, else 0, per byte.
inline __m128i decide(__m128i f, __m128i s, __m128i threshold) {
  const __m128i first_ok = _mm_cmpeq_epi8(_mm_min_epu8(f, _mm_set1_epi8(static_cast<char>(128))), f);
  // s < threshold exactly when threshold - s does not saturate to 0.
  const __m128i second_fails = _mm_cmpeq_epi8(_mm_subs_epu8(threshold, s), _mm_setzero_si128());
  return _mm_andnot_si128(second_fails, first_ok);
}

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Two pieces of `Bytes` bytes (4 or 8) at a and b in one register.
template <int Bytes>
inline __m128i load_pair(const uint8_t* a, const uint8_t* b) {
  if (Bytes == 8) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
  }
  uint32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(x)),
                            _mm_cvtsi32_si128(static_cast<int>(y)));
}

template <int Bytes>
inline void store_pair(uint8_t* a, uint8_t* b, __m128i v) {
  if (Bytes == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(a), v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(b), _mm_unpackhi_epi64(v, v));
    return;
  }
  const uint32_t x = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  const uint32_t y = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
  std::memcpy(a, &x, 4);
  std::memcpy(b, &y, 4);
}

// n in [Bytes, 2 Bytes): the first and the last Bytes pixels, which overlap;
// both pieces are read before either is written, so a result that is one of
// the inputs still sees only inputs.
template <int Bytes>
inline void combine_two_pieces(const uint8_t* first, const uint8_t* second, std::size_t n,
                               __m128i limit, uint8_t* result) {
  const std::size_t last = n - Bytes;
  const __m128i r = decide(load_pair<Bytes>(first, first + last),
                           load_pair<Bytes>(second, second + last), limit);
  store_pair<Bytes>(result, result + last, r);
}

}  // namespace

void combine_short(const uint8_t* first, const uint8_t* second, std::size_t n, uint8_t threshold,
                   uint8_t* result) {
  const __m128i limit = _mm_set1_epi8(static_cast<char>(threshold));
  if (n >= 16) {
    const __m128i head = decide(load16(first), load16(second), limit);
    const __m128i tail = decide(load16(first + n - 16), load16(second + n - 16), limit);
    store16(result, head);
    store16(result + n - 16, tail);
  } else if (n >= 8) {
    combine_two_pieces<8>(first, second, n, limit, result);
  } else if (n >= 4) {
    combine_two_pieces<4>(first, second, n, limit, result);
  } else {
    for (std::size_t i = 0; i < n; ++i)
      result[i] = static_cast<uint8_t>(-static_cast<int>((first[i] <= 128) & (second[i] < threshold)));
  }
}

namespace {

// For threshold t >= 1: a pixel is ink exactly when f - 128 and s - (t - 1),
// both saturating at 0, are 0: two subtractions, an or and a compare, with
// no register copies for the two-operand forms.
inline __m128i ink(const uint8_t* first, const uint8_t* second, __m128i level, __m128i below) {
  const __m128i f = _mm_subs_epu8(load16(first), level);
  const __m128i s = _mm_subs_epu8(load16(second), below);
  return _mm_cmpeq_epi8(_mm_or_si128(f, s), _mm_setzero_si128());
}

}  // namespace

int32_t combine_results(const uint8_t* first_image, const uint8_t* second_image, int32_t width,
                        int32_t height, uint8_t threshold, uint8_t* result) {
  if (width <= 0 || height <= 0) return 0;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (pixels < 32) {
    combine_short(first_image, second_image, pixels, threshold, result);
    return 0;
  }
  if (threshold == 0) {  // no byte is below 0: every pixel is background
    std::memset(result, 0, pixels);
    return 0;
  }
  const __m128i level = _mm_set1_epi8(static_cast<char>(128));
  const __m128i below = _mm_set1_epi8(static_cast<char>(threshold - 1));
  // The last 16 pixels are decided first, so that storing them over pixels
  // the loop has already written reads no result back as an input.
  const std::size_t last = pixels - 16;
  const __m128i tail = ink(first_image + last, second_image + last, level, below);
  std::size_t i = 0;
  for (; i + 256 <= pixels; i += 256) {  // long steps, so the loop itself weighs little
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k)
      store16(result + i + 16 * k,
              ink(first_image + i + 16 * k, second_image + i + 16 * k, level, below));
  }
  for (; i + 16 <= pixels; i += 16)
    store16(result + i, ink(first_image + i, second_image + i, level, below));
  store16(result + last, tail);
  return 0;
}

}  // namespace tavrola::frame::sse2
#endif
