// Motion detector, SSE2 row kernels for x86-64 processors without AVX2
// (SSE2 is in every one of them): pixels of 1 to 16 bytes on grids whose
// samples lie at most 32 bytes apart, 16 bytes at a time. Each byte is
// ANDed with the Channels - 1 bytes after it, shifted out of this block's
// unchanged masks and the next's, which at the first byte of a grid pixel
// says whether the sample is unchanged; the row's count sums the unchanged
// starts with psadbw (no POPCNT here). Sparse grids of small pixels take
// four samples' words at a time; other grids go sample by sample.
// Every function carries the target attribute of what motion_uses_sse2
// checks.
#include "motion_rows.h"

#ifdef TAVROLA_X86
#include <emmintrin.h>

#include <algorithm>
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

template <int Channels, bool Sampled>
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
  const __m128i zero = _mm_setzero_si128();
  std::memset(pending, 0, static_cast<std::size_t>(blocks) * 16);
  int rows_pending = 0;
  for (int64_t g = 0; g < t->rows; ++g) {
    const std::size_t row_start = static_cast<std::size_t>(g * step) * row_bytes;
    const std::size_t room = frame_bytes - row_start;
    const uint8_t* a = frame_a + row_start;
    const uint8_t* b = frame_b + row_start;
    // Counted are the unchanged samples (the runs' 0xFF): each pending byte
    // gains 0xFF (-1) per unchanged sample, so that it holds the changed
    // ones less the rows so far, and the row's count is its samples less
    // its unchanged starts. No mask is inverted on the way.
    __m128i unchanged_starts = zero;
    __m128i here = unchanged_at(a, b, room, limit);
    // One block: its runs, its pending counts, its unchanged starts.
    auto block = [&](int64_t k, __m128i there, __m128i start) TAVROLA_TARGET_MOTION_SSE2 {
      const __m128i runs =
          runs_from(here, there, std::make_integer_sequence<int, Channels - 1>());
      __m128i* counts = reinterpret_cast<__m128i*>(pending + 16 * k);
      _mm_storeu_si128(counts, _mm_add_epi8(_mm_loadu_si128(counts), runs));
      here = there;
      return _mm_and_si128(runs, start);
    };
    int64_t k = 0;
    if (!Sampled) {
      // At step 1 the starts repeat every kGroup blocks: a group's start
      // patterns stay in registers, its starts are summed once, and the
      // blocks whose next block lies inside the frames and that are not
      // the last need no checks.
      constexpr int kGroup = Channels / (Channels & -Channels);  // C / gcd(C, 16)
      __m128i group_starts[kGroup];
      for (int p = 0; p < kGroup; ++p)
        group_starts[p] = _mm_load_si128(reinterpret_cast<const __m128i*>(starts[p]));
      const int64_t checked_from =
          std::min<int64_t>(blocks - 1, static_cast<int64_t>(room / 16) - 1);
      for (; k + kGroup <= checked_from; k += kGroup) {
        __m128i in_group = zero;  // at most kGroup in a byte
#pragma GCC unroll 16
        for (int p = 0; p < kGroup; ++p) {
          const uint8_t* next_a = a + 16 * (k + p + 1);
          const uint8_t* next_b = b + 16 * (k + p + 1);
          in_group = _mm_add_epi8(
              in_group,
              block(k + p, unchanged_bytes(load(next_a), load(next_b), limit), group_starts[p]));
        }
        unchanged_starts = _mm_add_epi64(unchanged_starts, _mm_sad_epu8(in_group, zero));
      }
    }
    int32_t phase = static_cast<int32_t>(k % period);
    for (; k < blocks; ++k) {
      const std::size_t next = static_cast<std::size_t>(k + 1) * 16;
      const __m128i there = unchanged_at(a + next, b + next, room > next ? room - next : 0, limit);
      __m128i start = _mm_load_si128(reinterpret_cast<const __m128i*>(starts[phase]));
      if (k + 1 == blocks) start = _mm_and_si128(start, last_keep);
      unchanged_starts =
          _mm_add_epi64(unchanged_starts, _mm_sad_epu8(block(k, there, start), zero));
      phase = phase + 1 == period ? 0 : phase + 1;
    }
    const int64_t unchanged =
        _mm_cvtsi128_si32(unchanged_starts) +
        _mm_cvtsi128_si32(_mm_unpackhi_epi64(unchanged_starts, unchanged_starts));
    t->row[g] = static_cast<uint32_t>(t->columns - unchanged);
    if (++rows_pending == 255 || g + 1 == t->rows) {
      for (int64_t s = 0; s < t->columns; ++s)
        t->column[s] += static_cast<uint8_t>(pending[s * spacing] + rows_pending);
      std::memset(pending, 0, static_cast<std::size_t>(blocks) * 16);
      rows_pending = 0;
    }
  }
}

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The 4 bytes at p, p + spacing, p + 2 spacing and p + 3 spacing.
TAVROLA_TARGET_MOTION_SSE2 inline __m128i gather4(const uint8_t* p, std::size_t spacing) {
  const __m128i low = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(load32(p))),
                                         _mm_cvtsi32_si128(static_cast<int>(load32(p + spacing))));
  const __m128i high =
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(load32(p + 2 * spacing))),
                         _mm_cvtsi32_si128(static_cast<int>(load32(p + 3 * spacing))));
  return _mm_unpacklo_epi64(low, high);
}

// Byte k of spread4[m] is bit k of m; bits4[m] counts the bits of m.
struct Spread4 {
  uint32_t bytes[16];
  uint8_t bits[16];
  constexpr Spread4() : bytes(), bits() {
    for (int m = 0; m < 16; ++m)
      for (int k = 0; k < 4; ++k)
        if (m & (1 << k)) bytes[m] |= 1u << (8 * k), ++bits[m];
  }
};
constexpr Spread4 spread4;

// Pixels of 1 to 4 bytes, samples 12 or more bytes apart: four samples'
// bytes at a time, a sample's 4-byte word each (its bytes past the pixel
// count as unchanged), unchanged where the whole word is; counted per grid
// column in bytes (MotionPending::per_pixel). Words that would end past the
// frames go sample by sample.
template <int Channels>
TAVROLA_TARGET_MOTION_SSE2 void motion_rows_gather(const uint8_t* frame_a, const uint8_t* frame_b,
                                                   int32_t width, int32_t height,
                                                   int32_t /*channels*/, int32_t threshold,
                                                   int32_t step, GridTallies* t,
                                                   uint8_t* pending) {
  const __m128i limit = _mm_set1_epi8(static_cast<char>(threshold));
  const std::size_t spacing = static_cast<std::size_t>(step) * Channels;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * Channels;
  const std::size_t frame_bytes = row_bytes * static_cast<std::size_t>(height);
  const __m128i past_pixel =
      _mm_set1_epi32(Channels == 4 ? 0 : static_cast<int>(~((1u << (8 * Channels)) - 1)));
  const __m128i ones = _mm_set1_epi8(-1);
  const std::size_t columns = static_cast<std::size_t>(t->columns);
  std::memset(pending, 0, columns + 16);
  int rows_pending = 0;
  for (int64_t g = 0; g < t->rows; ++g) {
    const std::size_t row_start = static_cast<std::size_t>(g * step) * row_bytes;
    const uint8_t* a = frame_a + row_start;
    const uint8_t* b = frame_b + row_start;
    const std::size_t room = frame_bytes - row_start;
    const std::size_t whole = room >= 4 ? std::min(columns, (room - 4) / spacing + 1) : 0;
    uint32_t in_row = 0;
    std::size_t s = 0;
    for (; s + 4 <= whole; s += 4) {
      const __m128i u = _mm_or_si128(
          unchanged_bytes(gather4(a + s * spacing, spacing), gather4(b + s * spacing, spacing),
                          limit),
          past_pixel);
      const int changed =
          ~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(u, ones))) & 15;
      in_row += spread4.bits[changed];
      uint32_t counts;
      std::memcpy(&counts, pending + s, 4);
      counts += spread4.bytes[changed];
      std::memcpy(pending + s, &counts, 4);
    }
    for (; s < columns; ++s) {
      const bool changed = sample_changed(a + s * spacing, b + s * spacing, Channels, threshold);
      pending[s] += changed;
      in_row += changed;
    }
    t->row[g] = in_row;
    if (++rows_pending == 255 || g + 1 == t->rows) {
      for (std::size_t k = 0; k < columns; ++k) t->column[k] += pending[k];
      std::memset(pending, 0, columns + 16);
      rows_pending = 0;
    }
  }
}

// The kernel for a grid of `channels` bytes per pixel and `step`: pixels of
// up to 4 bytes 12 or more bytes apart take the gather kernel; rows of at
// least 64 bytes whose samples lie at most 32 bytes apart the runs kernel;
// every other grid goes sample by sample.
TAVROLA_TARGET_MOTION_SSE2 MotionRows motion_rows_for(int32_t width, int32_t channels,
                                                      int32_t step, MotionPending* pending) {
  const int64_t spacing = static_cast<int64_t>(step) * channels;
  *pending = MotionPending::per_pixel;
  if (spacing >= 12 && width >= 16) {
    switch (channels) {
      case 1: return motion_rows_gather<1>;
      case 2: return motion_rows_gather<2>;
      case 3: return motion_rows_gather<3>;
      case 4: return motion_rows_gather<4>;
      default: break;
    }
  }
  *pending = MotionPending::per_byte;
  if (spacing <= 32 && static_cast<int64_t>(width) * channels >= 64) {
    switch (channels) {
      case 1: return step == 1 ? motion_rows_runs<1, false> : motion_rows_runs<1, true>;
      case 2: return step == 1 ? motion_rows_runs<2, false> : motion_rows_runs<2, true>;
      case 3: return step == 1 ? motion_rows_runs<3, false> : motion_rows_runs<3, true>;
      case 4: return step == 1 ? motion_rows_runs<4, false> : motion_rows_runs<4, true>;
      case 5: return step == 1 ? motion_rows_runs<5, false> : motion_rows_runs<5, true>;
      case 6: return step == 1 ? motion_rows_runs<6, false> : motion_rows_runs<6, true>;
      case 7: return step == 1 ? motion_rows_runs<7, false> : motion_rows_runs<7, true>;
      case 8: return step == 1 ? motion_rows_runs<8, false> : motion_rows_runs<8, true>;
      case 9: return step == 1 ? motion_rows_runs<9, false> : motion_rows_runs<9, true>;
      case 10: return step == 1 ? motion_rows_runs<10, false> : motion_rows_runs<10, true>;
      case 11: return step == 1 ? motion_rows_runs<11, false> : motion_rows_runs<11, true>;
      case 12: return step == 1 ? motion_rows_runs<12, false> : motion_rows_runs<12, true>;
      case 13: return step == 1 ? motion_rows_runs<13, false> : motion_rows_runs<13, true>;
      case 14: return step == 1 ? motion_rows_runs<14, false> : motion_rows_runs<14, true>;
      case 15: return step == 1 ? motion_rows_runs<15, false> : motion_rows_runs<15, true>;
      case 16: return step == 1 ? motion_rows_runs<16, false> : motion_rows_runs<16, true>;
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
