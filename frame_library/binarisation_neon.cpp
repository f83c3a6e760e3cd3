// Binarisation merge, NEON kernels (aarch64, where NEON is always present):
// the decision 16 pixels a register, 64 a step; calls too short for a
// register go in two overlapping pieces.
#include "frame_internal.h"

#ifdef __aarch64__
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavrola::frame::neon {
namespace {

// 255 where f <= 128 and s < threshold, else 0, per byte.
inline uint8x16_t decide(uint8x16_t f, uint8x16_t s, uint8x16_t threshold) {
  return vandq_u8(vcleq_u8(f, vdupq_n_u8(128)), vcltq_u8(s, threshold));
}

inline uint8x8_t decide8(uint8x8_t f, uint8x8_t s, uint8x8_t threshold) {
  return vand_u8(vcle_u8(f, vdup_n_u8(128)), vclt_u8(s, threshold));
}

inline uint8x8_t load_words(const uint8_t* a, const uint8_t* b) {
  uint32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return vreinterpret_u8_u32(vset_lane_u32(y, vdup_n_u32(x), 1));
}

}  // namespace

void combine_short(const uint8_t* first, const uint8_t* second, std::size_t n, uint8_t threshold,
                   uint8_t* result) {
  // Overlapping pieces: both are read before either is written, so a
  // result that is one of the inputs still sees only inputs.
  if (n >= 16) {
    const uint8x16_t limit = vdupq_n_u8(threshold);
    const uint8x16_t head = decide(vld1q_u8(first), vld1q_u8(second), limit);
    const uint8x16_t tail = decide(vld1q_u8(first + n - 16), vld1q_u8(second + n - 16), limit);
    vst1q_u8(result, head);
    vst1q_u8(result + n - 16, tail);
  } else if (n >= 8) {
    const uint8x8_t limit = vdup_n_u8(threshold);
    const uint8x8_t head = decide8(vld1_u8(first), vld1_u8(second), limit);
    const uint8x8_t tail = decide8(vld1_u8(first + n - 8), vld1_u8(second + n - 8), limit);
    vst1_u8(result, head);
    vst1_u8(result + n - 8, tail);
  } else if (n >= 4) {
    const uint8x8_t r = decide8(load_words(first, first + n - 4),
                                load_words(second, second + n - 4), vdup_n_u8(threshold));
    const uint32_t x = vget_lane_u32(vreinterpret_u32_u8(r), 0);
    const uint32_t y = vget_lane_u32(vreinterpret_u32_u8(r), 1);
    std::memcpy(result, &x, 4);
    std::memcpy(result + n - 4, &y, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i)
      result[i] = static_cast<uint8_t>(-static_cast<int>((first[i] <= 128) & (second[i] < threshold)));
  }
}

int32_t combine_results(const uint8_t* first_image, const uint8_t* second_image, int32_t width,
                        int32_t height, uint8_t threshold, uint8_t* result) {
  if (width <= 0 || height <= 0) return 0;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (pixels < 32) {
    combine_short(first_image, second_image, pixels, threshold, result);
    return 0;
  }
  const uint8x16_t limit = vdupq_n_u8(threshold);
  // The last 16 pixels are decided first, so that storing them over pixels
  // the loop has already written reads no result back as an input.
  const std::size_t last = pixels - 16;
  const uint8x16_t tail = decide(vld1q_u8(first_image + last), vld1q_u8(second_image + last), limit);
  std::size_t i = 0;
  for (; i + 64 <= pixels; i += 64) {
    const uint8x16x4_t f = vld1q_u8_x4(first_image + i);
    const uint8x16x4_t s = vld1q_u8_x4(second_image + i);
    uint8x16x4_t r;
    r.val[0] = decide(f.val[0], s.val[0], limit);
    r.val[1] = decide(f.val[1], s.val[1], limit);
    r.val[2] = decide(f.val[2], s.val[2], limit);
    r.val[3] = decide(f.val[3], s.val[3], limit);
    vst1q_u8_x4(result + i, r);
  }
  for (; i + 16 <= pixels; i += 16)
    vst1q_u8(result + i, decide(vld1q_u8(first_image + i), vld1q_u8(second_image + i), limit));
  vst1q_u8(result + last, tail);
  return 0;
}

}  // namespace tavrola::frame::neon
#endif
