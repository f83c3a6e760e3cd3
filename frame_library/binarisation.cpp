// Binarisation merge (combine_results): a pixel is ink (255) where the
// first image is at most 128 and the second is below the threshold, and 0
// elsewhere. This file holds the plain rule, the portable fast path and the
// dispatching entry; the kernels are in binarisation_avx2.cpp,
// binarisation_sse2.cpp and binarisation_neon.cpp.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <emmintrin.h>
#endif

namespace tavrola::frame {

namespace plain {
int32_t combine_results(const uint8_t* first_image, const uint8_t* second_image, int32_t width,
                        int32_t height, uint8_t threshold, uint8_t* result) {
  if (width <= 0 || height <= 0) return 0;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < pixels; ++i) {
    if (first_image[i] > 128) {
      result[i] = 0;
    } else if (second_image[i] < threshold) {
      result[i] = 255;
    } else {
      result[i] = 0;
    }
  }
  return 0;
}
}  // namespace plain

// The portable fast path: the same decision without a branch, so both images
// are read in full (the plain loop skips the second where the first is
// above 128, which changes no result).
namespace portable {
int32_t combine_results(const uint8_t* first_image, const uint8_t* second_image, int32_t width,
                        int32_t height, uint8_t threshold, uint8_t* result) {
  if (width <= 0 || height <= 0) return 0;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < pixels; ++i) {
    const bool ink = (first_image[i] <= 128) & (second_image[i] < threshold);
    result[i] = static_cast<uint8_t>(-static_cast<int>(ink));
  }
  return 0;
}
}  // namespace portable

// Calls of fewer than 32 pixels (a few nanoseconds) go by the short
// kernel before the processor's features are read, which would cost more
// than the pixels themselves; the larger calls choose their kernel in a
// function of their own, so that the short ones save no registers for it.
namespace {
inline void combine_pixel(const uint8_t* first, const uint8_t* second, std::size_t i,
                          uint8_t threshold, uint8_t* result) {
  result[i] = static_cast<uint8_t>(-static_cast<int>((first[i] <= 128) & (second[i] < threshold)));
}

#ifdef TAVROLA_X86
// 2 to 4 pixels in one register: the first two and the last two (the same
// two, or overlapping), all read before any is written, so that a result
// that is one of the inputs still sees only inputs.
inline void combine_two_to_four(const uint8_t* first, const uint8_t* second, std::size_t n,
                                uint8_t threshold, uint8_t* result) {
  const std::size_t last = n - 2;
  uint16_t f0, f1, s0, s1;
  std::memcpy(&f0, first, 2);
  std::memcpy(&f1, first + last, 2);
  std::memcpy(&s0, second, 2);
  std::memcpy(&s1, second + last, 2);
  const __m128i f = _mm_cvtsi32_si128(static_cast<int>(f0 | static_cast<uint32_t>(f1) << 16));
  const __m128i s = _mm_cvtsi32_si128(static_cast<int>(s0 | static_cast<uint32_t>(s1) << 16));
  const __m128i level = _mm_set1_epi8(static_cast<char>(128));
  const __m128i first_ok = _mm_cmpeq_epi8(_mm_min_epu8(f, level), f);
  // s < threshold exactly when threshold - s does not saturate to 0.
  const __m128i second_fails = _mm_cmpeq_epi8(
      _mm_subs_epu8(_mm_set1_epi8(static_cast<char>(threshold)), s), _mm_setzero_si128());
  const __m128i ink = _mm_andnot_si128(second_fails, first_ok);
  const uint32_t r = static_cast<uint32_t>(_mm_cvtsi128_si32(ink));
  const uint16_t r0 = static_cast<uint16_t>(r), r1 = static_cast<uint16_t>(r >> 16);
  std::memcpy(result, &r0, 2);
  std::memcpy(result + last, &r1, 2);
}
#endif

__attribute__((noinline)) int32_t combine_chosen(const uint8_t* first_image,
                                                 const uint8_t* second_image, int32_t width,
                                                 int32_t height, uint8_t threshold,
                                                 uint8_t* result) {
#ifdef TAVROLA_X86
  if (binarisation_uses_avx2())
    return avx2::combine_results(first_image, second_image, width, height, threshold, result);
  return sse2::combine_results(first_image, second_image, width, height, threshold, result);
#elif defined(__aarch64__)
  return neon::combine_results(first_image, second_image, width, height, threshold, result);
#else
  return portable::combine_results(first_image, second_image, width, height, threshold, result);
#endif
}
}  // namespace

int32_t combine_results(const uint8_t* first_image, const uint8_t* second_image, int32_t width,
                        int32_t height, uint8_t threshold, uint8_t* result) {
  if (width <= 0 || height <= 0) return 0;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
#ifdef TAVROLA_X86
  // Here, without a further call: one pixel by itself, 2 to 4 in a register
  // (as a chain of single pixels, 3 and 4 took 1.05 to 1.4 times the plain
  // loop's time).
  if (pixels == 1) {
    combine_pixel(first_image, second_image, 0, threshold, result);
    return 0;
  }
  if (pixels <= 4) {
    combine_two_to_four(first_image, second_image, pixels, threshold, result);
    return 0;
  }
#else
  if (pixels <= 4) {  // here, without a further call
    combine_pixel(first_image, second_image, 0, threshold, result);
    if (pixels > 1) combine_pixel(first_image, second_image, 1, threshold, result);
    if (pixels > 2) combine_pixel(first_image, second_image, 2, threshold, result);
    if (pixels > 3) combine_pixel(first_image, second_image, 3, threshold, result);
    return 0;
  }
#endif
#if defined(TAVROLA_X86) || defined(__aarch64__)
  if (pixels < 32) {
#ifdef TAVROLA_X86
    sse2::combine_short(first_image, second_image, pixels, threshold, result);
#else
    neon::combine_short(first_image, second_image, pixels, threshold, result);
#endif
    return 0;
  }
#endif
  return combine_chosen(first_image, second_image, width, height, threshold, result);
}

}  // namespace tavrola::frame
