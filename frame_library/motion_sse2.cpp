// Motion detector, SSE2 row kernels for x86-64 processors without AVX2
// (SSE2 is in every one of them): pixels of 1 to 16 bytes on grids whose
// samples lie at most 32 bytes apart, 16 bytes at a time. Each byte is
// ANDed with the Channels - 1 bytes after it, shifted out of this block's
// unchanged masks and the next's, which at the first byte of a grid pixel
// says whether the sample is unchanged; the row's count sums the changed
// starts with psadbw (no POPCNT here). Other grids go sample by sample.
// Every function carries the target attribute of what motion_uses_sse2
// checks.
#include "motion_rows.h"

#ifdef TAVROLA_X86
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tavrola::frame::sse2 {
namespace {

// 0xFF in every byte whose two frames differ by at most `limit` (0..254).
TAVROLA_TARGET_MOTION_SSE2 inline __m128i unchanged_bytes(__m128i a, __m128i b, __m128i limit) {
  const __m128i difference = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
  return _mm_cmpeq_epi8(_mm_subs_epu8(difference, limit), _mm_setzero_si128());
}

TAVROLA_TARGET_MOTION_SSE2 inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Unchanged-byte masks of the 16 bytes at a and b; past `room` bytes (the
// end of the frames) the bytes count as unchanged.
TAVROLA_TARGET_MOTION_SSE2 inline __m128i unchanged_at(const uint8_t* a, const uint8_t* b,
                                                       std::size_t room, __m128i limit) {
  if (room >= 16) return unchanged_bytes(load(a), load(b), limit);
  alignas(16) uint8_t x[16] = {}, y[16] = {};
  std::memcpy(x, a, room);
  std::memcpy(y, b, room);
  return unchanged_bytes(load(x), load(y), limit);
}

// Bytes Shift to Shift + 15 of the 32 bytes low:high.
template <int Shift>
TAVROLA_TARGET_MOTION_SSE2 inline __m128i bytes_from(__m128i low, __m128i high) {
  return _mm_or_si128(_mm_srli_si128(low, Shift), _mm_slli_si128(high, 16 - Shift));
}

template <int... D>
TAVROLA_TARGET_MOTION_SSE2 inline __m128i runs_from(__m128i low, [[maybe_unused]] __m128i high,
                                                    std::integer_sequence<int, D...>) {
  __m128i w = low;
  ((w = _mm_and_si128(w, bytes_from<D + 1>(low, high))), ...);
  return w;
}

template <int Channels>
TAVROLA_TARGET_MOTION_SSE2 void motion_rows_runs(const uint8_t* frame_a, const uint8_t* frame_b,
                                                 int32_t width, int32_t height,
                                                 int32_t /*channels*/, int32_t threshold,
                                                 int32_t step, GridTallies* t,
                                                 uint8_t* pending) {
  const __m128i limit = _mm_set1_epi8(static_cast<char>(threshold));
  const int64_t spacing = static_cast<int64_t>(step) * Channels;  // at most 32
  const std::size_t row_bytes = static_cast<std::size_t>(width) * Channels;
  const std::size_t frame_bytes = row_bytes * static_cast<std::size_t>(height);
  const int64_t blocks = ((t->columns - 1) * spacing) / 16 + 1;  // of sample starts
  // 1 in each byte of a 16-byte block that starts a grid pixel: the pattern
  // of 32-byte blocks in halves; the last block keeps only the bytes up to
  // the last sample's start (past it may lie the next row's pixels).
  uint32_t pattern[32];
  const int32_t period = 2 * grid_pattern(spacing, pattern);
  alignas(16) uint8_t starts[64][16];
  for (int32_t h = 0; h < period; ++h)
    for (int32_t j = 0; j < 16; ++j) starts[h][j] = (pattern[h / 2] >> (16 * (h % 2) + j)) & 1;
  const int64_t last_start = (t->columns - 1) * spacing - (blocks - 1) * 16;  // 0..15
  alignas(16) uint8_t keep_bytes[16];
  for (int32_t j = 0; j < 16; ++j) keep_bytes[j] = j <= last_start ? 0xFF : 0;
  const __m128i last_keep = _mm_load_si128(reinterpret_cast<const __m128i*>(keep_bytes));
  const __m128i ones = _mm_set1_epi8(-1), zero = _mm_setzero_si128();
  std::memset(pending, 0, static_cast<std::size_t>(blocks) * 16);
  int rows_pending = 0;
  for (int64_t g = 0; g < t->rows; ++g) {
    const std::size_t row_start = static_cast<std::size_t>(g * step) * row_bytes;
    const std::size_t room = frame_bytes - row_start;
    const uint8_t* a = frame_a + row_start;
    const uint8_t* b = frame_b + row_start;
    __m128i sums = zero;
    int32_t phase = 0;
    __m128i here = unchanged_at(a, b, room, limit);
    for (int64_t k = 0; k < blocks; ++k) {
      const std::size_t next = static_cast<std::size_t>(k + 1) * 16;
      const __m128i there = unchanged_at(a + next, b + next, room > next ? room - next : 0, limit);
      const __m128i changed = _mm_xor_si128(
          runs_from(here, there, std::make_integer_sequence<int, Channels - 1>()), ones);
      __m128i* counts = reinterpret_cast<__m128i*>(pending + 16 * k);
      _mm_storeu_si128(counts, _mm_sub_epi8(_mm_loadu_si128(counts), changed));
      __m128i start = _mm_load_si128(reinterpret_cast<const __m128i*>(starts[phase]));
      if (k + 1 == blocks) start = _mm_and_si128(start, last_keep);
      sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(changed, start), zero));
      phase = phase + 1 == period ? 0 : phase + 1;
      here = there;
    }
    t->row[g] = static_cast<uint32_t>(_mm_cvtsi128_si32(sums) +
                                      _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    if (++rows_pending == 255 || g + 1 == t->rows) {
      for (int64_t s = 0; s < t->columns; ++s) t->column[s] += pending[s * spacing];
      std::memset(pending, 0, static_cast<std::size_t>(blocks) * 16);
      rows_pending = 0;
    }
  }
}

// The kernel for a grid of `channels` bytes per pixel and `step`: rows of
// at least 64 bytes whose samples lie at most 32 bytes apart take the runs
// kernel, every other grid goes sample by sample.
TAVROLA_TARGET_MOTION_SSE2 MotionRows motion_rows_for(int32_t width, int32_t channels,
                                                      int32_t step, MotionPending* pending) {
  *pending = MotionPending::per_byte;
  const int64_t spacing = static_cast<int64_t>(step) * channels;
  if (spacing <= 32 && static_cast<int64_t>(width) * channels >= 64) {
    switch (channels) {
      case 1: return motion_rows_runs<1>;
      case 2: return motion_rows_runs<2>;
      case 3: return motion_rows_runs<3>;
      case 4: return motion_rows_runs<4>;
      case 5: return motion_rows_runs<5>;
      case 6: return motion_rows_runs<6>;
      case 7: return motion_rows_runs<7>;
      case 8: return motion_rows_runs<8>;
      case 9: return motion_rows_runs<9>;
      case 10: return motion_rows_runs<10>;
      case 11: return motion_rows_runs<11>;
      case 12: return motion_rows_runs<12>;
      case 13: return motion_rows_runs<13>;
      case 14: return motion_rows_runs<14>;
      case 15: return motion_rows_runs<15>;
      case 16: return motion_rows_runs<16>;
      default: break;
    }
  }
  *pending = MotionPending::none;
  return motion_rows_by_sample;
}

}  // namespace

TAVROLA_TARGET_MOTION_SSE2 int32_t speaker_detection_handle_frame_using(
    const Heap& heap, const uint8_t* frame_a, const uint8_t* frame_b, int32_t width, int32_t height,
    int32_t channels, int32_t threshold, int32_t step, double* box, double* centre,
    double* spread) {
  MotionPending pending = MotionPending::none;
  const MotionRows rows =
      channels > 0 && step > 0 ? motion_rows_for(width, channels, step, &pending) : nullptr;
  return motion_using(heap, rows, pending, frame_a, frame_b, width, height, channels, threshold,
                      step, box, centre, spread);
}

TAVROLA_TARGET_MOTION_SSE2 int32_t speaker_detection_handle_frame(
    const uint8_t* frame_a, const uint8_t* frame_b, int32_t width, int32_t height, int32_t channels,
    int32_t threshold, int32_t step, double* box, double* centre, double* spread) {
  return speaker_detection_handle_frame_using(system_heap, frame_a, frame_b, width, height,
                                              channels, threshold, step, box, centre, spread);
}

}  // namespace tavrola::frame::sse2
#endif
