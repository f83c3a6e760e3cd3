// Binarisation merge, AVX2 kernel: the decision 32 pixels at a time,
// without a branch; calls of fewer pixels go by the SSE2 pieces.
//
// The call moves two images in and one out; where they are larger than the
// level-2 cache (a full-HD image is 2 MB), it runs at the rate lines arrive
// from the last-level cache. The processor's own prefetch keeps too few of
// them in flight for three streams; asking for both inputs some lines
// ahead keeps more.
#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace tavrola::frame::avx2 {
namespace {

// How far ahead of the pixels at hand both inputs are asked for.
constexpr std::size_t kAheadBytes = 2048;

// The constants of the two tests. A pixel of the first image passes where
// max(f, 128) equals `match` (128); a pixel of the second where
// max(s, cap) equals cap, cap being threshold - 1, so s < threshold. With
// threshold 0 no pixel is ink: `match` is then 0, a value max(f, 128) never
// takes, and the wrapped cap no longer matters.
struct Tests {
  __m256i level, match, cap;
};

TAVROLA_TARGET_BINARISATION inline Tests tests_for(uint8_t threshold) {
  return {_mm256_set1_epi8(static_cast<char>(128)),
          _mm256_set1_epi8(static_cast<char>(threshold != 0 ? 128 : 0)),
          _mm256_set1_epi8(static_cast<char>(threshold - 1))};
}

// 255 where the pixel is ink, else 0, for the 32 pixels at first, second.
TAVROLA_TARGET_BINARISATION inline __m256i ink(const uint8_t* first, const uint8_t* second,
                                               const Tests& t) {
  const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first));
  const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second));
  const __m256i first_ok = _mm256_cmpeq_epi8(_mm256_max_epu8(f, t.level), t.match);
  const __m256i second_ok = _mm256_cmpeq_epi8(_mm256_max_epu8(s, t.cap), t.cap);
  return _mm256_and_si256(first_ok, second_ok);
}

TAVROLA_TARGET_BINARISATION inline void store(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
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
  const Tests t = tests_for(threshold);
  // The last 32 pixels are decided first, so that storing them over pixels
  // the loop has already written reads no result back as an input.
  const std::size_t last = pixels - 32;
  const __m256i tail = ink(first_image + last, second_image + last, t);
  std::size_t i = 0;
  // 256 pixels a step, the four lines of each input 2 KiB on asked for; the
  // pixels whose look ahead would pass the images' end go by the short steps.
  if (pixels >= kAheadBytes + 256) {
    for (const std::size_t stop = pixels - kAheadBytes - 256; i <= stop; i += 256) {
#pragma GCC unroll 4
      for (std::size_t line = 0; line < 256; line += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(first_image + i + kAheadBytes + line),
                     _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(second_image + i + kAheadBytes + line),
                     _MM_HINT_T0);
      }
#pragma GCC unroll 8
      for (std::size_t k = i; k < i + 256; k += 32)
        store(result + k, ink(first_image + k, second_image + k, t));
    }
  }
  for (; i + 32 <= pixels; i += 32) store(result + i, ink(first_image + i, second_image + i, t));
  store(result + last, tail);
  return 0;
}
}  // namespace tavrola::frame::avx2
#endif
