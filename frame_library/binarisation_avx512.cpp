// Binarisation merge, AVX-512 kernel: 64 pixels a step, each image's test a
// compare into a mask, the second compare masked by the first, and the
// mask widened to 255 and 0 bytes. The last pixels go by masked loads and
// stores, which touch nothing past them; each block is read before it is
// written, so a result that is one of the inputs still sees only inputs.
// As in the AVX2 kernel, both inputs are asked for some lines ahead: the
// call runs at the rate lines arrive from the last-level cache.
#include "avx512_build.h"
#include "frame_internal.h"

#include <cstddef>
#include <cstdint>

namespace tavrola::frame::TAVROLA_AVX512_NS {
namespace {

// How far ahead of the pixels at hand both inputs are asked for.
constexpr std::size_t kAheadBytes = 2048;

#define TAVROLA_MERGE_KERNEL TAVROLA_TARGET_AVX512(TAVROLA_BINARISATION_AVX512_SUBSETS)

TAVROLA_MERGE_KERNEL inline __m512i ink(__m512i f, __m512i s, __m512i level, __m512i limit) {
  const __mmask64 first_ok = _mm512_cmple_epu8_mask(f, level);
  const __mmask64 second_ok = _mm512_cmplt_epu8_mask(s, limit);
  return _mm512_movm_epi8(static_cast<__mmask64>(first_ok & second_ok));
}

TAVROLA_MERGE_KERNEL inline void merge_block(const uint8_t* first, const uint8_t* second,
                                             __m512i level, __m512i limit, uint8_t* result) {
  _mm512_storeu_si512(result,
                      ink(_mm512_loadu_si512(first), _mm512_loadu_si512(second), level, limit));
}

TAVROLA_MERGE_KERNEL inline void merge_step(const uint8_t* first, const uint8_t* second,
                                            __m512i level, __m512i limit, uint8_t* result) {
  for (int k = 0; k < 256; k += 64) merge_block(first + k, second + k, level, limit, result + k);
}

}  // namespace

TAVROLA_MERGE_KERNEL int32_t combine_results(const uint8_t* first_image,
                                             const uint8_t* second_image, int32_t width,
                                             int32_t height, uint8_t threshold, uint8_t* result) {
  if (width <= 0 || height <= 0) return 0;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const __m512i level = _mm512_set1_epi8(static_cast<char>(128));
  const __m512i limit = _mm512_set1_epi8(static_cast<char>(threshold));
  std::size_t i = 0;
  // 256 pixels a step, the four lines of each input 2 KiB on asked for; the
  // steps whose look ahead would pass the images' end go without it.
  if (pixels >= kAheadBytes + 256) {
    for (const std::size_t stop = pixels - kAheadBytes - 256; i <= stop; i += 256) {
      for (std::size_t line = 0; line < 256; line += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(first_image + i + kAheadBytes + line),
                     _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(second_image + i + kAheadBytes + line),
                     _MM_HINT_T0);
      }
      merge_step(first_image + i, second_image + i, level, limit, result + i);
    }
  }
  for (; i + 256 <= pixels; i += 256)
    merge_step(first_image + i, second_image + i, level, limit, result + i);
  for (; i + 64 <= pixels; i += 64)
    merge_block(first_image + i, second_image + i, level, limit, result + i);
  if (i < pixels) {
    const __mmask64 k = static_cast<__mmask64>(~uint64_t{0} >> (64 - (pixels - i)));
    const __m512i f = _mm512_maskz_loadu_epi8(k, first_image + i);
    const __m512i s = _mm512_maskz_loadu_epi8(k, second_image + i);
    _mm512_mask_storeu_epi8(result + i, k, ink(f, s, level, limit));
  }
  return 0;
}

#undef TAVROLA_MERGE_KERNEL

}  // namespace tavrola::frame::TAVROLA_AVX512_NS
