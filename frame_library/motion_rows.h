// The motion detector's row kernels beyond those of motion_avx2.cpp, shared
// between the files of one instruction set; each is a MotionRows
// (frame_internal.h) and carries the target attribute of the predicate that
// guards its callers.
#ifndef TAVROLA_FRAME_MOTION_ROWS_H
#define TAVROLA_FRAME_MOTION_ROWS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "frame_internal.h"

namespace tavrola::frame {

// Bit j of pattern[b] is set where element j of block b (32 elements:
// pixels or bytes) is a grid sample's, samples `spacing` elements apart
// from element 0 on (spacing at most 32); the pattern repeats every
// spacing / gcd(spacing, 32) blocks, which it returns.
inline int32_t grid_pattern(int64_t spacing, uint32_t* pattern) {
  int32_t period = static_cast<int32_t>(spacing);
  for (int32_t g = 1; g <= 32; g *= 2)
    if (spacing % g == 0) period = static_cast<int32_t>(spacing / g);
  for (int32_t b = 0; b < period; ++b) {
    uint32_t bits = 0;
    for (int64_t j = (spacing - (32 * static_cast<int64_t>(b)) % spacing) % spacing; j < 32;
         j += spacing)
      bits |= 1u << j;
    pattern[b] = bits;
  }
  return period;
}

// MotionPending::per_byte_and_window: the row buffer starts this far into
// the pending bytes, and runs for row_bytes + 192 more.
constexpr std::size_t motion_window_offset(std::size_t row_bytes) { return row_bytes + 64; }
constexpr std::size_t motion_window_bytes(std::size_t row_bytes) {
  return motion_window_offset(row_bytes) + row_bytes + 192;
}

// Where a kernel asks for bytes ahead: `distance` bytes on from `at` in the
// bytes of the grid rows, continuing `skip` bytes further (the rows off the
// grid) once past `row_end`, and never past the frames' last byte `last`.
// Asking for the rows off the grid would fetch bytes no sample uses and
// leave the next grid row's start to wait on memory.
inline std::size_t ahead_in_grid(std::size_t at, std::size_t distance, std::size_t row_end,
                                 std::size_t skip, std::size_t last) {
  std::size_t ahead = at + distance;
  if (ahead >= row_end) ahead += skip;
  return std::min(ahead, last);
}

// Plain code (motion.cpp): every grid row sample by sample, each sample's
// channels until the first that changed. The portable path's kernel, and
// the vector paths' for rows of few samples.
void motion_rows_by_sample(const uint8_t* frame_a, const uint8_t* frame_b, int32_t width,
                           int32_t height, int32_t channels, int32_t threshold, int32_t step,
                           GridTallies* t, uint8_t* pending);

#ifdef TAVROLA_X86
namespace avx2 {
// motion_avx2_channels.cpp. Pixels of Channels bytes, a power of two from
// 2 to 32, grids whose samples lie at most 32 bytes apart: every byte of a
// grid row is compared, a pixel's bytes are joined by one wider compare,
// and pending counts one byte per row byte (MotionPending::per_byte).
// Sampled is false for step 1.
template <int Channels, bool Sampled>
TAVROLA_TARGET_MOTION void motion_rows_pow2(const uint8_t* frame_a, const uint8_t* frame_b,
                                            int32_t width, int32_t height, int32_t channels,
                                            int32_t threshold, int32_t step, GridTallies* t,
                                            uint8_t* pending);
// Pixels of Channels bytes, 5 to 15 and not 8, samples at most 32 bytes
// apart: each byte ANDed with the Channels - 1 bytes after it, shifted
// out of this block's masks and the next's (MotionPending::per_byte).
template <int Channels>
TAVROLA_TARGET_MOTION void motion_rows_runs(const uint8_t* frame_a, const uint8_t* frame_b,
                                            int32_t width, int32_t height, int32_t channels,
                                            int32_t threshold, int32_t step, GridTallies* t,
                                            uint8_t* pending);
// Pixels of any size up to 31 bytes, samples at most 32 bytes apart: runs
// of unchanged bytes as wide as a pixel, by ANDs of shifted copies of a row
// buffer (MotionPending::per_byte_and_window).
TAVROLA_TARGET_MOTION void motion_rows_windows(const uint8_t* frame_a, const uint8_t* frame_b,
                                              int32_t width, int32_t height, int32_t channels,
                                              int32_t threshold, int32_t step, GridTallies* t,
                                              uint8_t* pending);
// Any grid: each sample compared on its own with vector loads of its bytes
// (no pending counts); for samples a cache line or more apart.
TAVROLA_TARGET_MOTION void motion_rows_each(const uint8_t* frame_a, const uint8_t* frame_b,
                                            int32_t width, int32_t height, int32_t channels,
                                            int32_t threshold, int32_t step, GridTallies* t,
                                            uint8_t* pending);
}  // namespace avx2
#endif

}  // namespace tavrola::frame

#endif  // TAVROLA_FRAME_MOTION_ROWS_H
