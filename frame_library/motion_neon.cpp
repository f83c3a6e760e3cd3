// Motion detector, NEON row kernels (aarch64, where NEON is always present):
// pixels of 1 to 4 bytes loaded 16 at a time with their channels apart
// (vld1q to vld4q), a pixel changed where any channel's absolute difference
// is over the threshold; counted per pixel column in bytes, the grid pixels
// of a block taken by a byte pattern. Other grids go sample by sample.
// Compiled to nothing but on aarch64; the plain rule and the shared frame
// are in motion.cpp.
#include "motion_rows.h"

#ifdef __aarch64__
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavrola::frame::neon {
namespace {

// 0xFF for each of 16 pixels of Channels bytes at a and b that changed.
template <int Channels>
inline uint8x16_t changed_pixels(const uint8_t* a, const uint8_t* b, uint8x16_t limit) {
  if constexpr (Channels == 1) {
    return vcgtq_u8(vabdq_u8(vld1q_u8(a), vld1q_u8(b)), limit);
  } else if constexpr (Channels == 2) {
    const uint8x16x2_t x = vld2q_u8(a), y = vld2q_u8(b);
    return vorrq_u8(vcgtq_u8(vabdq_u8(x.val[0], y.val[0]), limit),
                    vcgtq_u8(vabdq_u8(x.val[1], y.val[1]), limit));
  } else if constexpr (Channels == 3) {
    const uint8x16x3_t x = vld3q_u8(a), y = vld3q_u8(b);
    return vorrq_u8(vorrq_u8(vcgtq_u8(vabdq_u8(x.val[0], y.val[0]), limit),
                             vcgtq_u8(vabdq_u8(x.val[1], y.val[1]), limit)),
                    vcgtq_u8(vabdq_u8(x.val[2], y.val[2]), limit));
  } else {
    const uint8x16x4_t x = vld4q_u8(a), y = vld4q_u8(b);
    return vorrq_u8(vorrq_u8(vcgtq_u8(vabdq_u8(x.val[0], y.val[0]), limit),
                             vcgtq_u8(vabdq_u8(x.val[1], y.val[1]), limit)),
                    vorrq_u8(vcgtq_u8(vabdq_u8(x.val[2], y.val[2]), limit),
                             vcgtq_u8(vabdq_u8(x.val[3], y.val[3]), limit)));
  }
}

// Grid rows of Channels bytes per pixel, step up to 16: every pixel of a
// grid row is tested; the grid pixels of a block of 16 are those where
// `grid` holds 1, a pattern that repeats every step / gcd(step, 16) blocks.
template <int Channels>
void motion_rows_blocks(const uint8_t* frame_a, const uint8_t* frame_b, int32_t width,
                        int32_t /*height*/, int32_t /*channels*/, int32_t threshold,
                        int32_t step, GridTallies* t, uint8_t* pending) {
  const uint8x16_t limit = vdupq_n_u8(static_cast<uint8_t>(threshold));
  const int64_t blocks = width / 16;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * Channels;
  int32_t period = step;
  for (int32_t g = 1; g <= 16; g *= 2)
    if (step % g == 0) period = step / g;  // step / gcd(step, 16)
  alignas(16) uint8_t grid[16][16];
  for (int32_t p = 0; p < period; ++p)
    for (int32_t j = 0; j < 16; ++j) grid[p][j] = (16 * p + j) % step == 0 ? 1 : 0;
  const int64_t first_alone = (blocks * 16 + step - 1) / step;  // grid column
  std::memset(pending, 0, static_cast<std::size_t>(width));
  int rows_pending = 0;
  for (int64_t g = 0; g < t->rows; ++g) {
    const std::size_t row_start = static_cast<std::size_t>(g * step) * row_bytes;
    const uint8_t* a = frame_a + row_start;
    const uint8_t* b = frame_b + row_start;
    uint32_t in_row = 0;
    int32_t phase = 0;
    for (int64_t k = 0; k < blocks; ++k) {
      const uint8x16_t ones =
          vandq_u8(changed_pixels<Channels>(a + 16 * k * Channels, b + 16 * k * Channels, limit),
                   vld1q_u8(grid[phase]));
      uint8_t* counts = pending + 16 * k;
      vst1q_u8(counts, vaddq_u8(vld1q_u8(counts), ones));
      in_row += vaddvq_u8(ones);
      phase = phase + 1 == period ? 0 : phase + 1;
    }
    for (int64_t s = first_alone; s < t->columns; ++s) {
      const std::size_t x = static_cast<std::size_t>(s * step);
      const bool changed = sample_changed(a + x * Channels, b + x * Channels, Channels, threshold);
      pending[x] += changed;
      in_row += changed;
    }
    t->row[g] = in_row;
    if (++rows_pending == 255 || g + 1 == t->rows) {
      for (int64_t s = 0; s < t->columns; ++s) t->column[s] += pending[s * step];
      std::memset(pending, 0, static_cast<std::size_t>(width));
      rows_pending = 0;
    }
  }
}

MotionRows motion_rows_for(int32_t width, int32_t channels, int32_t step,
                           MotionPending* pending) {
  *pending = MotionPending::per_pixel;
  if (step <= 16 && width >= 16) {
    switch (channels) {
      case 1: return motion_rows_blocks<1>;
      case 2: return motion_rows_blocks<2>;
      case 3: return motion_rows_blocks<3>;
      case 4: return motion_rows_blocks<4>;
      default: break;
    }
  }
  *pending = MotionPending::none;
  return motion_rows_by_sample;
}

}  // namespace

int32_t speaker_detection_handle_frame_using(const Heap& heap, const uint8_t* frame_a,
                                             const uint8_t* frame_b, int32_t width, int32_t height,
                                             int32_t channels, int32_t threshold, int32_t step,
                                             double* box, double* centre, double* spread) {
  MotionPending pending = MotionPending::none;
  const MotionRows rows =
      channels > 0 && step > 0 ? motion_rows_for(width, channels, step, &pending) : nullptr;
  return motion_using(heap, rows, pending, frame_a, frame_b, width, height, channels, threshold,
                      step, box, centre, spread);
}

int32_t speaker_detection_handle_frame(const uint8_t* frame_a, const uint8_t* frame_b,
                                       int32_t width, int32_t height, int32_t channels,
                                       int32_t threshold, int32_t step, double* box, double* centre,
                                       double* spread) {
  return speaker_detection_handle_frame_using(system_heap, frame_a, frame_b, width, height,
                                              channels, threshold, step, box, centre, spread);
}

}  // namespace tavrola::frame::neon
#endif
