// Binarisation merge, AVX2 kernel: the decision 32 pixels at a time,
// without a branch; calls of fewer pixels go by the SSE2 pieces.
#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace tavrola::frame::avx2 {
namespace {
TAVROLA_TARGET_BINARISATION inline __m256i combine_block(const uint8_t* first,
                                                         const uint8_t* second, __m256i level,
                                                         __m256i threshold) {
  const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first));
  const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second));
  const __m256i first_ok = _mm256_cmpeq_epi8(_mm256_min_epu8(f, level), f);  // f <= 128
  // s < threshold exactly when threshold - s does not saturate to 0.
  const __m256i second_fails =
      _mm256_cmpeq_epi8(_mm256_subs_epu8(threshold, s), _mm256_setzero_si256());
  return _mm256_andnot_si256(second_fails, first_ok);
}
}  // namespace

TAVROLA_TARGET_BINARISATION int32_t combine_results(const uint8_t* first_image,
                                                    const uint8_t* second_image, int32_t width,
                                                    int32_t height, uint8_t threshold,
                                                    uint8_t* result) {
  if (width <= 0 || height <= 0) return 0;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (pixels < 32) {
    sse2::combine_short(first_image, second_image, pixels, threshold, result);
    return 0;
  }
  const __m256i level = _mm256_set1_epi8(static_cast<char>(128));
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold));
  // The last 32 pixels are decided first, so that storing them over pixels
  // the loop has already written reads no result back as an input.
  const std::size_t last = pixels - 32;
  const __m256i tail = combine_block(first_image + last, second_image + last, level, limit);
  std::size_t i = 0;
  for (; i + 64 <= pixels; i += 64) {
    const __m256i r0 = combine_block(first_image + i, second_image + i, level, limit);
    const __m256i r1 = combine_block(first_image + i + 32, second_image + i + 32, level, limit);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(result + i), r0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(result + i + 32), r1);
  }
  for (; i + 32 <= pixels; i += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(result + i),
                        combine_block(first_image + i, second_image + i, level, limit));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(result + last), tail);
  return 0;
}
}  // namespace tavrola::frame::avx2
#endif
