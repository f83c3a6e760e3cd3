// Motion detector, AVX2 row kernels for every channel count and for sparse
// grids: pixels of 2, 4, 8, 16 or 32 bytes joined by one wider compare;
// other pixels up to 31 bytes by windows of unchanged bytes as wide as a
// pixel; samples far apart one by one. The kernels of motion_avx2.cpp
// handle 1 and 3 channels on dense grids; motion_rows_for there picks
// among all of them.
#include "motion_avx2_bytes.h"
#include "motion_rows.h"

#ifdef TAVROLA_X86
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tavrola::frame::avx2 {
namespace {

// unchanged_bytes (motion_avx2_bytes.h) on 16 bytes.
TAVROLA_TARGET_MOTION inline __m128i unchanged_bytes(__m128i a, __m128i b, __m128i limit) {
  const __m128i difference = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
  return _mm_cmpeq_epi8(_mm_subs_epu8(difference, limit), _mm_setzero_si128());
}

// From unchanged bytes, 0xFF in every byte of each pixel of Channels bytes
// all of whose bytes are unchanged.
template <int Channels>
TAVROLA_TARGET_MOTION inline __m256i unchanged_pixels(__m256i u) {
  const __m256i ones = _mm256_set1_epi8(-1);
  if (Channels == 2) return _mm256_cmpeq_epi16(u, ones);
  if (Channels == 4) return _mm256_cmpeq_epi32(u, ones);
  const __m256i quads = _mm256_cmpeq_epi64(u, ones);
  if (Channels == 8) return quads;
  const __m256i halves = _mm256_and_si256(quads, _mm256_shuffle_epi32(quads, 0x4E));
  if (Channels == 16) return halves;
  return _mm256_and_si256(halves, _mm256_permute2x128_si256(halves, halves, 0x01));
}

}  // namespace

template <int Channels, bool Sampled>
TAVROLA_TARGET_MOTION void motion_rows_pow2(const uint8_t* frame_a, const uint8_t* frame_b,
                                            int32_t width, int32_t height, int32_t /*channels*/,
                                            int32_t threshold, int32_t step, GridTallies* t,
                                            uint8_t* pending) {
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold));
  const int64_t spacing = static_cast<int64_t>(step) * Channels;  // at most 32
  const std::size_t row_bytes = static_cast<std::size_t>(width) * Channels;
  const std::size_t frame_bytes = row_bytes * static_cast<std::size_t>(height);
  // Whole blocks up to the last sample's end; the samples past them one by
  // one. A pixel never straddles two blocks (Channels divides 32).
  const int64_t used = (t->columns - 1) * spacing + Channels;
  const int64_t blocks = used / 32;
  const int64_t first_alone = (blocks * 32 + spacing - 1) / spacing;
  uint32_t pattern[32];
  const int32_t period = blocks > 0 ? grid_pattern(spacing, pattern) : 1;
  const __m256i ones = _mm256_set1_epi8(-1);
  constexpr std::size_t kAheadBytes = 1024;
  const std::size_t skip = static_cast<std::size_t>(step - 1) * row_bytes;
  std::memset(pending, 0, static_cast<std::size_t>(blocks) * 32);
  int rows_pending = 0;
  for (int64_t g = 0; g < t->rows; ++g) {
    const std::size_t row_start = static_cast<std::size_t>(g * step) * row_bytes;
    const uint8_t* a = frame_a + row_start;
    const uint8_t* b = frame_b + row_start;
    uint32_t in_row = 0;
    int32_t phase = 0;
    for (int64_t k = 0; k < blocks; ++k) {
      const std::size_t ahead = ahead_in_grid(row_start + 32 * k, kAheadBytes,
                                              row_start + row_bytes, skip, frame_bytes - 1);
      _mm_prefetch(reinterpret_cast<const char*>(frame_a + ahead), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(frame_b + ahead), _MM_HINT_T0);
      const __m256i u =
          unchanged_pixels<Channels>(unchanged_bytes(load(a + 32 * k), load(b + 32 * k), limit));
      __m256i* counts = reinterpret_cast<__m256i*>(pending + 32 * k);
      _mm256_storeu_si256(counts, _mm256_sub_epi8(_mm256_loadu_si256(counts),
                                                  _mm256_xor_si256(u, ones)));
      const uint32_t changed = ~static_cast<uint32_t>(_mm256_movemask_epi8(u));
      // At step 1 the pattern is the same in every block.
      in_row += static_cast<uint32_t>(__builtin_popcount(changed & pattern[Sampled ? phase : 0]));
      if (Sampled) phase = phase + 1 == period ? 0 : phase + 1;
    }
    for (int64_t s = first_alone; s < t->columns; ++s) {
      const bool changed =
          sample_changed(a + s * spacing, b + s * spacing, Channels, threshold);
      t->column[s] += changed;
      in_row += changed;
    }
    t->row[g] = in_row;
    if (++rows_pending == 255 || g + 1 == t->rows) {
      for (int64_t s = 0; s < first_alone; ++s) t->column[s] += pending[s * spacing];
      std::memset(pending, 0, static_cast<std::size_t>(blocks) * 32);
      rows_pending = 0;
    }
  }
}

#define TAVROLA_MOTION_POW2(n)                                                              \
  template void motion_rows_pow2<n, false>(const uint8_t*, const uint8_t*, int32_t, int32_t, \
                                           int32_t, int32_t, int32_t, GridTallies*, uint8_t*); \
  template void motion_rows_pow2<n, true>(const uint8_t*, const uint8_t*, int32_t, int32_t,  \
                                          int32_t, int32_t, int32_t, GridTallies*, uint8_t*);
TAVROLA_MOTION_POW2(2)
TAVROLA_MOTION_POW2(4)
TAVROLA_MOTION_POW2(8)
TAVROLA_MOTION_POW2(16)
TAVROLA_MOTION_POW2(32)
#undef TAVROLA_MOTION_POW2

namespace {

// Bytes Shift to Shift + 31 of the 64 bytes low:high, `middle` being
// bytes 16 to 47 (Shift below 16).
template <int Shift>
TAVROLA_TARGET_MOTION inline __m256i bytes_from(__m256i low, __m256i middle) {
  return _mm256_alignr_epi8(middle, low, Shift);
}

// AND of the bytes from each of the first 1 + sizeof...(D) offsets.
template <int... D>
TAVROLA_TARGET_MOTION inline __m256i runs_from(__m256i low, [[maybe_unused]] __m256i middle,
                                               std::integer_sequence<int, D...>) {
  __m256i w = low;
  ((w = _mm256_and_si256(w, bytes_from<D + 1>(low, middle))), ...);
  return w;
}

// Unchanged-byte masks of the 32 bytes at `at`; past `room` bytes (the end
// of the frames) the bytes count as unchanged.
TAVROLA_TARGET_MOTION inline __m256i unchanged_at(const uint8_t* a, const uint8_t* b,
                                                  std::size_t room, __m256i limit) {
  if (room >= 32) return unchanged_bytes(load(a), load(b), limit);
  alignas(32) uint8_t x[32] = {}, y[32] = {};
  std::memcpy(x, a, room);
  std::memcpy(y, b, room);
  return unchanged_bytes(load(x), load(y), limit);
}

}  // namespace

template <int Channels>
TAVROLA_TARGET_MOTION void motion_rows_runs(const uint8_t* frame_a, const uint8_t* frame_b,
                                            int32_t width, int32_t height, int32_t /*channels*/,
                                            int32_t threshold, int32_t step, GridTallies* t,
                                            uint8_t* pending) {
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold));
  const int64_t spacing = static_cast<int64_t>(step) * Channels;  // at most 32
  const std::size_t row_bytes = static_cast<std::size_t>(width) * Channels;
  const std::size_t frame_bytes = row_bytes * static_cast<std::size_t>(height);
  const int64_t blocks = ((t->columns - 1) * spacing) / 32 + 1;  // of sample starts
  const int64_t last_start = (t->columns - 1) * spacing - (blocks - 1) * 32;  // 0..31
  const uint32_t last_starts = last_start == 31 ? ~0u : (2u << last_start) - 1;
  const std::size_t skip = static_cast<std::size_t>(step - 1) * row_bytes;
  constexpr std::size_t kAheadBytes = 1024;
  uint32_t pattern[32];
  const int32_t period = grid_pattern(spacing, pattern);
  const __m256i ones = _mm256_set1_epi8(-1);
  std::memset(pending, 0, static_cast<std::size_t>(blocks) * 32);
  int rows_pending = 0;
  for (int64_t g = 0; g < t->rows; ++g) {
    const std::size_t row_start = static_cast<std::size_t>(g * step) * row_bytes;
    const uint8_t* a = frame_a + row_start;
    const uint8_t* b = frame_b + row_start;
    uint32_t in_row = 0;
    int32_t phase = 0;
    __m256i here = unchanged_at(a, b, frame_bytes - row_start, limit);
    for (int64_t k = 0; k < blocks; ++k) {
      const std::size_t next = static_cast<std::size_t>(k + 1) * 32;
      const std::size_t ahead =
          ahead_in_grid(row_start + next, kAheadBytes, row_start + row_bytes, skip, frame_bytes - 1);
      _mm_prefetch(reinterpret_cast<const char*>(frame_a + ahead), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(frame_b + ahead), _MM_HINT_T0);
      const std::size_t room = frame_bytes - row_start > next ? frame_bytes - row_start - next : 0;
      const __m256i there = unchanged_at(a + next, b + next, room, limit);
      const __m256i u = runs_from(here, _mm256_permute2x128_si256(here, there, 0x21),
                                  std::make_integer_sequence<int, Channels - 1>());
      __m256i* counts = reinterpret_cast<__m256i*>(pending + 32 * k);
      _mm256_storeu_si256(counts, _mm256_sub_epi8(_mm256_loadu_si256(counts),
                                                  _mm256_xor_si256(u, ones)));
      const uint32_t changed = ~static_cast<uint32_t>(_mm256_movemask_epi8(u));
      // The last block's bytes past the last sample start may be the next
      // row's pixels.
      const uint32_t starts = pattern[phase] & (k + 1 == blocks ? last_starts : ~0u);
      in_row += static_cast<uint32_t>(__builtin_popcount(changed & starts));
      phase = phase + 1 == period ? 0 : phase + 1;
      here = there;
    }
    t->row[g] = in_row;
    if (++rows_pending == 255 || g + 1 == t->rows) {
      for (int64_t s = 0; s < t->columns; ++s) t->column[s] += pending[s * spacing];
      std::memset(pending, 0, static_cast<std::size_t>(blocks) * 32);
      rows_pending = 0;
    }
  }
}

#define TAVROLA_MOTION_RUNS(n)                                                                   \
  template void motion_rows_runs<n>(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, \
                                    int32_t, int32_t, GridTallies*, uint8_t*);
TAVROLA_MOTION_RUNS(5)
TAVROLA_MOTION_RUNS(6)
TAVROLA_MOTION_RUNS(7)
TAVROLA_MOTION_RUNS(9)
TAVROLA_MOTION_RUNS(10)
TAVROLA_MOTION_RUNS(11)
TAVROLA_MOTION_RUNS(12)
TAVROLA_MOTION_RUNS(13)
TAVROLA_MOTION_RUNS(14)
TAVROLA_MOTION_RUNS(15)
#undef TAVROLA_MOTION_RUNS

// Pixels of any size up to 31 bytes, samples at most 32 bytes apart: a
// grid row's unchanged-byte masks go to a row buffer, which is ANDed with
// itself shifted by 1, 2, 4, ... bytes, in place and in increasing order (a
// byte read at a shift still holds the narrower window), until each byte
// says whether the `channels` bytes from it on are all unchanged: at the
// first byte of a grid pixel, the sample's answer. Counts as the pow2
// kernel does, one pending byte per row byte.
TAVROLA_TARGET_MOTION void motion_rows_windows(const uint8_t* frame_a, const uint8_t* frame_b,
                                               int32_t width, int32_t height,
                                               int32_t channels, int32_t threshold, int32_t step,
                                               GridTallies* t, uint8_t* pending) {
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold));
  const int64_t spacing = static_cast<int64_t>(step) * channels;  // at most 32
  const std::size_t row_bytes = static_cast<std::size_t>(width) * channels;
  const int64_t used = (t->columns - 1) * spacing + channels;  // to the last sample's end
  const int64_t blocks = ((t->columns - 1) * spacing) / 32 + 1;  // of sample starts
  const std::size_t frame_bytes = row_bytes * static_cast<std::size_t>(height);
  const std::size_t skip = static_cast<std::size_t>(step - 1) * row_bytes;
  constexpr std::size_t kAheadBytes = 1024;
  // The buffer past the pending counts: unchanged masks up to `used`, then
  // 0xFF (unchanged) up to `end`, far enough past the blocks that the
  // windows of their bytes read only bytes that every pass has reached.
  const int64_t end = blocks * 32 + 128, passes_end = end - 64;
  uint8_t* window = pending + motion_window_offset(row_bytes);
  uint32_t pattern[32];
  const int32_t period = grid_pattern(spacing, pattern);
  int32_t widest = 1;
  while (widest * 2 <= channels) widest *= 2;
  const int64_t last_shift = channels - widest;
  const __m256i ones = _mm256_set1_epi8(-1);
  std::memset(pending, 0, static_cast<std::size_t>(blocks) * 32);
  int rows_pending = 0;
  for (int64_t g = 0; g < t->rows; ++g) {
    const std::size_t row_start = static_cast<std::size_t>(g * step) * row_bytes;
    const uint8_t* a = frame_a + row_start;
    const uint8_t* b = frame_b + row_start;
    int64_t i = 0;
    for (; i + 32 <= used; i += 32) {
      const std::size_t ahead = ahead_in_grid(row_start + i, kAheadBytes, row_start + row_bytes,
                                              skip, frame_bytes - 1);
      _mm_prefetch(reinterpret_cast<const char*>(frame_a + ahead), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(frame_b + ahead), _MM_HINT_T0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(window + i),
                          unchanged_bytes(load(a + i), load(b + i), limit));
    }
    for (; i < used; ++i)
      window[i] = std::abs(static_cast<int32_t>(b[i]) - a[i]) > threshold ? 0 : 0xFF;
    std::memset(window + used, 0xFF, static_cast<std::size_t>(end - used));
    for (int64_t shift = 1; shift < widest; shift *= 2) {
      for (int64_t k = 0; k < passes_end; k += 32) {
        __m256i* w = reinterpret_cast<__m256i*>(window + k);
        _mm256_storeu_si256(w, _mm256_and_si256(_mm256_loadu_si256(w), load(window + k + shift)));
      }
    }
    uint32_t in_row = 0;
    int32_t phase = 0;
    for (int64_t k = 0; k < blocks; ++k) {
      const __m256i u = _mm256_and_si256(load(window + 32 * k), load(window + 32 * k + last_shift));
      __m256i* counts = reinterpret_cast<__m256i*>(pending + 32 * k);
      _mm256_storeu_si256(counts, _mm256_sub_epi8(_mm256_loadu_si256(counts),
                                                  _mm256_xor_si256(u, ones)));
      const uint32_t changed = ~static_cast<uint32_t>(_mm256_movemask_epi8(u));
      in_row += static_cast<uint32_t>(__builtin_popcount(changed & pattern[phase]));
      phase = phase + 1 == period ? 0 : phase + 1;
    }
    t->row[g] = in_row;
    if (++rows_pending == 255 || g + 1 == t->rows) {
      for (int64_t s = 0; s < t->columns; ++s) t->column[s] += pending[s * spacing];
      std::memset(pending, 0, static_cast<std::size_t>(blocks) * 32);
      rows_pending = 0;
    }
  }
}

namespace {

// Whether the sample of `channels` bytes at a and b changed; `room` bytes
// of the frames from there on may be read.
TAVROLA_TARGET_MOTION inline bool sample_changed_wide(const uint8_t* a, const uint8_t* b,
                                                      int32_t channels, int32_t threshold,
                                                      __m256i limit, std::size_t room) {
  if (channels <= 16 && room >= 16) {
    const __m128i u = unchanged_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)),
                                      _mm256_castsi256_si128(limit));
    return (~static_cast<uint32_t>(_mm_movemask_epi8(u)) & ((1u << channels) - 1)) != 0;
  }
  int32_t c = 0;
  for (; c < channels && room >= static_cast<std::size_t>(c) + 32; c += 32) {
    const uint32_t changed =
        ~static_cast<uint32_t>(_mm256_movemask_epi8(unchanged_bytes(load(a + c), load(b + c), limit)));
    const uint32_t valid = channels - c >= 32 ? ~0u : (1u << (channels - c)) - 1;
    if (changed & valid) return true;
  }
  return c < channels && sample_changed(a + c, b + c, channels - c, threshold);
}

}  // namespace

TAVROLA_TARGET_MOTION void motion_rows_each(const uint8_t* frame_a, const uint8_t* frame_b,
                                            int32_t width, int32_t height, int32_t channels,
                                            int32_t threshold, int32_t step, GridTallies* t,
                                            uint8_t*) {
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold));
  const std::size_t spacing = static_cast<std::size_t>(step) * channels;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * channels;
  const std::size_t frame_bytes = row_bytes * static_cast<std::size_t>(height);
  for (int64_t g = 0; g < t->rows; ++g) {
    const std::size_t row_start = static_cast<std::size_t>(g * step) * row_bytes;
    uint32_t in_row = 0;
    for (int64_t k = 0; k < t->columns; ++k) {
      const std::size_t at = row_start + static_cast<std::size_t>(k) * spacing;
      const bool changed = sample_changed_wide(frame_a + at, frame_b + at, channels, threshold,
                                               limit, frame_bytes - at);
      t->column[k] += changed;
      in_row += changed;
    }
    t->row[g] = in_row;
  }
}

}  // namespace tavrola::frame::avx2
#endif
