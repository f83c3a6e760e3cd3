// Binarisation merge (combine_results): a pixel is ink (255) where the
// first image is at most 128 and the second is below the threshold, and 0
// elsewhere. This file holds the plain rule, the portable fast path and the
// dispatching entry; the AVX2 kernel is in binarisation_avx2.cpp.
#include <cstddef>
#include <cstdint>

#include "frame_internal.h"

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

int32_t combine_results(const uint8_t* first_image, const uint8_t* second_image, int32_t width,
                        int32_t height, uint8_t threshold, uint8_t* result) {
#ifdef TAVROLA_X86
  if (binarisation_uses_avx2())
    return avx2::combine_results(first_image, second_image, width, height, threshold, result);
#endif
  return portable::combine_results(first_image, second_image, width, height, threshold, result);
}

}  // namespace tavrola::frame
