// Motion detector, AVX2 row kernels for 1 and 3 channels: 32 pixels per
// vector, counted per pixel column in bytes, for grids of 1 channel up to
// step 32 and of 3 channels up to step 8; the samples' bytes alone for 3
// channels at steps 4, 8 and 16; frames narrower than a vector many rows
// at a time. Other channel counts and sparse grids are in
// motion_avx2_channels.cpp; motion_rows_for below picks among all of them.
// Each kernel carries the target attribute of exactly what
// motion_uses_avx2 checks (a kernel with pext and pdep ran slower than
// these on every grid once they ask for the grid rows' bytes ahead); the
// plain rule and the shared frame are in motion.cpp.
#include "frame_internal.h"
#include "motion_avx2_bytes.h"
#include "motion_rows.h"

#ifdef TAVROLA_X86
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tavrola::frame::avx2 {
namespace {

// 16 bytes from `low` in the low half, 16 from `high` in the high half.
TAVROLA_TARGET_MOTION inline __m256i load_halves(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// Unchanged-pixel mask of 32 three-channel pixels (96 bytes), one byte per
// pixel in pixel order. Each 128-bit lane handles 16 pixels (48 bytes held in
// three registers), so every shuffle stays inside its lane: the byte masks
// of the three 32-byte loads, in 16-byte pieces A B | C D | E F, are
// regrouped as A D | B E | C F.
TAVROLA_TARGET_MOTION inline __m256i unchanged_rgb_pixels(const uint8_t* a, const uint8_t* b,
                                                          __m256i limit) {
  const __m256i u0 = unchanged_bytes(load(a), load(b), limit);
  const __m256i u1 = unchanged_bytes(load(a + 32), load(b + 32), limit);
  const __m256i u2 = unchanged_bytes(load(a + 64), load(b + 64), limit);
  const __m256i n0 = _mm256_blend_epi32(u0, u1, 0xF0);
  const __m256i n1 = _mm256_permute2x128_si256(u0, u2, 0x21);
  const __m256i n2 = _mm256_blend_epi32(u1, u2, 0xF0);
  // Byte 3k of the 48 becomes the AND of bytes 3k, 3k+1, 3k+2.
  const __m256i t0 = _mm256_and_si256(
      n0, _mm256_and_si256(_mm256_alignr_epi8(n1, n0, 1), _mm256_alignr_epi8(n1, n0, 2)));
  const __m256i t1 = _mm256_and_si256(
      n1, _mm256_and_si256(_mm256_alignr_epi8(n2, n1, 1), _mm256_alignr_epi8(n2, n1, 2)));
  const __m256i t2 =
      _mm256_and_si256(n2, _mm256_and_si256(_mm256_srli_si256(n2, 1), _mm256_srli_si256(n2, 2)));
  const int8_t z = -128;
  const __m256i pick0 = _mm256_setr_epi8(0, 3, 6, 9, 12, 15, z, z, z, z, z, z, z, z, z, z,  //
                                         0, 3, 6, 9, 12, 15, z, z, z, z, z, z, z, z, z, z);
  const __m256i pick1 = _mm256_setr_epi8(z, z, z, z, z, z, 2, 5, 8, 11, 14, z, z, z, z, z,  //
                                         z, z, z, z, z, z, 2, 5, 8, 11, 14, z, z, z, z, z);
  const __m256i pick2 = _mm256_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, 1, 4, 7, 10, 13,  //
                                         z, z, z, z, z, z, z, z, z, z, z, 1, 4, 7, 10, 13);
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_shuffle_epi8(t0, pick0), _mm256_shuffle_epi8(t1, pick1)),
      _mm256_shuffle_epi8(t2, pick2));
}

template <int Channels>
TAVROLA_TARGET_MOTION inline __m256i unchanged_pixels(const uint8_t* a, const uint8_t* b,
                                                      __m256i limit) {
  if (Channels == 1) {
    return unchanged_bytes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), limit);
  }
  return unchanged_rgb_pixels(a, b, limit);
}

// Grid rows of 1 or 3 channels, 32 pixels per vector: every pixel of a
// grid row is tested, each pixel column counts its changed pixels in a byte
// (moved to the column tally before it can wrap, for the grid columns
// only), and a row's count takes the grid pixels of each block by a mask.
// With step 1 every pixel is a sample; with samples at most 32 bytes apart
// every cache line of a grid row holds some, so reading all of them costs
// little more than reading the samples, and the pattern of grid pixels in a block of 32
// repeats every step / gcd(step, 32) blocks.
template <int Channels, bool Sampled>
TAVROLA_TARGET_MOTION void motion_rows_dense(const uint8_t* frame_a, const uint8_t* frame_b,
                                             int32_t width, int32_t height, int32_t /*channels*/,
                                             int32_t threshold, int32_t step, GridTallies* t,
                                             uint8_t* pending) {
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold));
  const int64_t vector_end = width - width % 32;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * Channels;
  const int64_t stride = Sampled ? step : 1;
  const std::size_t frame_bytes = static_cast<std::size_t>(width) * height * Channels;
  const std::size_t skip = static_cast<std::size_t>(stride - 1) * row_bytes;
  // The bytes 1 KiB on are asked for now (never past the frames' ends), so
  // that more of them are on their way from memory while a block is tested.
  constexpr std::size_t kAheadBytes = 1024;
  int32_t period = 1;
  uint32_t pattern[32] = {~0u};
  if (Sampled && vector_end > 0) {
    period = grid_pattern(step, pattern);
  }
  std::memset(pending, 0, static_cast<std::size_t>(width));
  int rows_pending = 0;
  for (int64_t g = 0; g < t->rows; ++g) {
    const std::size_t row_start = static_cast<std::size_t>(g * stride) * row_bytes;
    const uint8_t* a = frame_a + row_start;
    const uint8_t* b = frame_b + row_start;
    uint32_t in_row = 0;
    int32_t phase = 0;
    int64_t x = 0;
    for (; x < vector_end; x += 32) {
      const std::size_t ahead = ahead_in_grid(row_start + x * Channels, kAheadBytes,
                                              row_start + row_bytes, skip, frame_bytes - 1);
      _mm_prefetch(reinterpret_cast<const char*>(frame_a + ahead), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(frame_b + ahead), _MM_HINT_T0);
      if (Channels == 3) {
        const std::size_t more = std::min(ahead + 64, frame_bytes - 1);
        _mm_prefetch(reinterpret_cast<const char*>(frame_a + more), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(frame_b + more), _MM_HINT_T0);
      }
      const __m256i unchanged =
          unchanged_pixels<Channels>(a + x * Channels, b + x * Channels, limit);
      __m256i* counts = reinterpret_cast<__m256i*>(pending + x);
      _mm256_storeu_si256(counts,
                          _mm256_sub_epi8(_mm256_loadu_si256(counts),
                                          _mm256_cmpeq_epi8(unchanged, _mm256_setzero_si256())));
      const uint32_t changed = ~static_cast<uint32_t>(_mm256_movemask_epi8(unchanged));
      in_row +=
          static_cast<uint32_t>(__builtin_popcount(Sampled ? changed & pattern[phase] : changed));
      if (Sampled) phase = phase + 1 == period ? 0 : phase + 1;
    }
    for (x = (x + stride - 1) / stride * stride; x < width; x += stride) {
      const bool changed = sample_changed(a + x * Channels, b + x * Channels, Channels, threshold);
      pending[x] += changed;
      in_row += changed;
    }
    t->row[g] = in_row;
    if (++rows_pending == 255 || g + 1 == t->rows) {
      for (int64_t k = 0; k < t->columns; ++k) t->column[k] += pending[k * stride];
      std::memset(pending, 0, static_cast<std::size_t>(width));
      rows_pending = 0;
    }
  }
}

// Frames narrower than a vector, step 1: the rows lie back to back, so the
// pixels' changed flags are formed for many rows at once, 32 pixels per
// vector across the ends of rows; each row then takes its own flags by a
// mask, and the columns' counts gather in the bytes of one register.
template <int Channels>
TAVROLA_TARGET_MOTION void motion_rows_narrow(const uint8_t* frame_a, const uint8_t* frame_b,
                                              int32_t width, int32_t height, int32_t /*channels*/,
                                              int32_t threshold, int32_t /*step*/,
                                              GridTallies* t, uint8_t*) {
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold));
  constexpr int64_t kChunkPixels = 4096;
  alignas(32) uint8_t flags[kChunkPixels + 32];  // 0xFF where the pixel changed
  alignas(32) uint8_t keep_bytes[32];
  for (int32_t j = 0; j < 32; ++j) keep_bytes[j] = j < width ? 0xFF : 0;
  const __m256i keep = _mm256_load_si256(reinterpret_cast<const __m256i*>(keep_bytes));
  const int64_t rows_per_chunk = kChunkPixels / width;
  __m256i columns = _mm256_setzero_si256();
  alignas(32) uint8_t spill[32];
  auto move_columns = [&]() TAVROLA_TARGET_MOTION {
    _mm256_store_si256(reinterpret_cast<__m256i*>(spill), columns);
    for (int32_t x = 0; x < width; ++x) t->column[x] += spill[x];
    columns = _mm256_setzero_si256();
  };
  int rows_pending = 0;
  for (int64_t y0 = 0; y0 < height; y0 += rows_per_chunk) {
    const int64_t rows = std::min<int64_t>(rows_per_chunk, height - y0), n = rows * width;
    const uint8_t* a = frame_a + y0 * width * Channels;
    const uint8_t* b = frame_b + y0 * width * Channels;
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
      const __m256i unchanged = unchanged_pixels<Channels>(a + i * Channels, b + i * Channels, limit);
      _mm256_store_si256(reinterpret_cast<__m256i*>(flags + i),
                         _mm256_cmpeq_epi8(unchanged, _mm256_setzero_si256()));
    }
    for (; i < n; ++i)
      flags[i] = sample_changed(a + i * Channels, b + i * Channels, Channels, threshold) ? 0xFF : 0;
    std::memset(flags + n, 0, 32);
    for (int64_t r = 0; r < rows; ++r) {
      const __m256i f = _mm256_and_si256(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(flags + r * width)), keep);
      columns = _mm256_sub_epi8(columns, f);
      t->row[y0 + r] = static_cast<uint32_t>(__builtin_popcount(_mm256_movemask_epi8(f)));
      if (++rows_pending == 255) {
        move_columns();
        rows_pending = 0;
      }
    }
  }
  move_columns();
}

// The end of grid row g for the kernels that count in one byte per grid
// column: the samples from `first` on one by one (`pixel_stride` bytes
// apart), the row's count `in_row`, and every 255 rows and at the last the
// pending counts moved to the column tally.
template <int Channels>
TAVROLA_TARGET_MOTION inline void finish_grid_row(const uint8_t* a, const uint8_t* b, int64_t first,
                                                  int64_t pixel_stride, int32_t threshold,
                                                  uint32_t in_row, int64_t g, GridTallies* t,
                                                  uint8_t* pending, int* rows_pending) {
  for (int64_t s = first; s < t->columns; ++s) {
    const bool changed =
        sample_changed(a + s * pixel_stride, b + s * pixel_stride, Channels, threshold);
    pending[s] += changed;
    in_row += changed;
  }
  t->row[g] = in_row;
  if (++*rows_pending == 255 || g + 1 == t->rows) {
    for (int64_t k = 0; k < t->columns; ++k) t->column[k] += pending[k];
    std::memset(pending, 0, static_cast<std::size_t>(t->columns));
    *rows_pending = 0;
  }
}

// Byte k of spread_bits[b] is bit k of b.
struct SpreadBits {
  uint64_t bytes[256];
  constexpr SpreadBits() : bytes() {
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k)
        if (b & (1 << k)) bytes[b] |= 1ull << (8 * k);
  }
};
constexpr SpreadBits spread_bits;

// Three channels, steps 4, 8 and 16 (those that divide the 16 pixels of a
// 128-bit lane): only the samples' bytes are compared. Each lane's 16
// pixels (48 bytes) give their S = 16 / step samples' bytes by byte
// shuffles, channel c of sample i at byte 4i + c, for both frames; the
// bytes that no sample uses are 0 in both and so unchanged, and a sample is
// unchanged when its 32 bits are. Per-column counts gather in one byte per
// grid column.
template <int Step>
TAVROLA_TARGET_MOTION void motion_rows_rgb_spaced(const uint8_t* frame_a, const uint8_t* frame_b,
                                                  int32_t width, int32_t height,
                                                  int32_t /*channels*/, int32_t threshold,
                                                  int32_t /*step*/, GridTallies* t,
                                                  uint8_t* pending) {
  constexpr int32_t step = Step, per_lane = 16 / Step;
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold));
  // The samples' bytes of a lane lie in its bytes 0..15 and 24..39: those
  // two pieces of both lanes (bytes 0, 48 and 24, 72 of the block) fill two
  // registers, from which two byte shuffles take them.
  alignas(32) int8_t picks[2][32];
  for (auto& pick : picks)
    for (int8_t& k : pick) k = -128;  // a zero byte
  for (int32_t i = 0; i < per_lane; ++i) {
    for (int32_t c = 0; c < 3; ++c) {
      const int32_t from = 3 * i * step + c, piece = from < 16 ? 0 : 1;
      picks[piece][4 * i + c] = picks[piece][16 + 4 * i + c] =
          static_cast<int8_t>(from - 24 * piece);
    }
  }
  const __m256i pick0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(picks[0]));
  const __m256i pick1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(picks[1]));
  auto samples = [&](const uint8_t* p) TAVROLA_TARGET_MOTION {
    return _mm256_or_si256(_mm256_shuffle_epi8(load_halves(p, p + 48), pick0),
                           _mm256_shuffle_epi8(load_halves(p + 24, p + 72), pick1));
  };
  constexpr uint32_t lane_samples = (1u << per_lane) - 1;
  const std::size_t frame_bytes = static_cast<std::size_t>(width) * height * 3;
  constexpr std::size_t kAheadBytes = 256;
  const int64_t blocks = width / 32;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
  const std::size_t skip = static_cast<std::size_t>(step - 1) * row_bytes;
  std::memset(pending, 0, static_cast<std::size_t>(t->columns) + 16);
  int rows_pending = 0;
  for (int64_t g = 0; g < t->rows; ++g) {
    const std::size_t row_start = static_cast<std::size_t>(g * step) * row_bytes;
    const uint8_t* a = frame_a + row_start;
    const uint8_t* b = frame_b + row_start;
    uint32_t in_row = 0;
    for (int64_t k = 0; k < blocks; ++k) {
      // The bytes a few blocks on are asked for now (never past the frames'
      // ends), so that a grid row's start does not wait on memory.
      const std::size_t ahead = ahead_in_grid(row_start + 96 * k, kAheadBytes,
                                              row_start + row_bytes, skip, frame_bytes - 1);
      _mm_prefetch(reinterpret_cast<const char*>(frame_a + ahead), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(frame_b + ahead), _MM_HINT_T0);
      const __m256i u = unchanged_bytes(samples(a + 96 * k), samples(b + 96 * k), limit);
      const uint32_t changed = ~static_cast<uint32_t>(
          _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(u, _mm256_set1_epi32(-1)))));
      const uint32_t bits = (changed & lane_samples) | ((changed >> 4) & lane_samples) << per_lane;
      in_row += static_cast<uint32_t>(__builtin_popcount(bits));
      uint8_t* counts = pending + k * 2 * per_lane;
      uint64_t c;
      std::memcpy(&c, counts, 8);
      c += spread_bits.bytes[bits];
      std::memcpy(counts, &c, 8);
    }
    finish_grid_row<3>(a, b, blocks * 2 * per_lane, 3 * step, threshold, in_row, g, t, pending,
                       &rows_pending);
  }
}

// The kernel that joins a pixel's bytes in registers, for the channel
// counts that have one.
template <bool Sampled>
TAVROLA_TARGET_MOTION MotionRows rows_joining_channels(int32_t channels) {
  switch (channels) {
    case 2: return motion_rows_pow2<2, Sampled>;
    case 4: return motion_rows_pow2<4, Sampled>;
    case 8: return motion_rows_pow2<8, Sampled>;
    case 16: return motion_rows_pow2<16, Sampled>;
    case 32: return motion_rows_pow2<32, Sampled>;
    case 5: return motion_rows_runs<5>;
    case 6: return motion_rows_runs<6>;
    case 7: return motion_rows_runs<7>;
    case 9: return motion_rows_runs<9>;
    case 10: return motion_rows_runs<10>;
    case 11: return motion_rows_runs<11>;
    case 12: return motion_rows_runs<12>;
    case 13: return motion_rows_runs<13>;
    case 14: return motion_rows_runs<14>;
    case 15: return motion_rows_runs<15>;
    default: return nullptr;
  }
}

// The row kernel for a grid of `channels` bytes per pixel and `step`
// (`width` picks the kernel for narrow frames). Every kernel gives
// the same results on the grids it takes; they differ in what they read and
// how many operations a sample costs. `spacing` is the distance of two
// samples of a grid row in bytes: up to 32 every byte of a grid row is
// compared, beyond that each sample on its own.
TAVROLA_TARGET_MOTION MotionRows motion_rows_for(int32_t width, int32_t channels, int32_t step,
                                                 MotionPending* pending) {
  const int64_t spacing = static_cast<int64_t>(step) * channels;
  *pending = MotionPending::none;
  if (step == 1 && width > 1 && width < 32 && channels == 1) return motion_rows_narrow<1>;
  if (step == 1 && width > 1 && width < 32 && channels == 3) return motion_rows_narrow<3>;
  // Rows of few samples: no per-row set-up of the vector kernels.
  if (width < 32 && step > 1) return motion_rows_by_sample;
  *pending = MotionPending::per_pixel;
  if (channels == 1 && step == 1) return motion_rows_dense<1, false>;
  if (channels == 3 && step == 1) return motion_rows_dense<3, false>;
  if (channels == 3 && step == 4) return motion_rows_rgb_spaced<4>;
  if (channels == 3 && step == 8) return motion_rows_rgb_spaced<8>;
  if (channels == 3 && step == 16) return motion_rows_rgb_spaced<16>;
  if (channels == 1 && step <= 32) return motion_rows_dense<1, true>;
  if (channels == 3 && step <= 8) return motion_rows_dense<3, true>;
  *pending = MotionPending::per_byte;
  if (spacing <= 32) {
    const MotionRows rows = step == 1 ? rows_joining_channels<false>(channels)
                                      : rows_joining_channels<true>(channels);
    if (rows) return rows;
  }
  *pending = MotionPending::per_byte_and_window;
  if (spacing <= 32 && channels != 3) return motion_rows_windows;
  *pending = MotionPending::none;
  return motion_rows_each;
}

}  // namespace

TAVROLA_TARGET_MOTION int32_t speaker_detection_handle_frame_using(
    const Heap& heap, const uint8_t* frame_a, const uint8_t* frame_b, int32_t width, int32_t height,
    int32_t channels, int32_t threshold, int32_t step, double* box, double* centre,
    double* spread) {
  MotionPending pending = MotionPending::none;
  const MotionRows rows =
      channels > 0 && step > 0 ? motion_rows_for(width, channels, step, &pending) : nullptr;
  return motion_using(heap, rows, pending, frame_a, frame_b, width, height, channels, threshold,
                      step, box, centre, spread);
}

TAVROLA_TARGET_MOTION int32_t speaker_detection_handle_frame(
    const uint8_t* frame_a, const uint8_t* frame_b, int32_t width, int32_t height, int32_t channels,
    int32_t threshold, int32_t step, double* box, double* centre, double* spread) {
  return speaker_detection_handle_frame_using(system_heap, frame_a, frame_b, width, height,
                                              channels, threshold, step, box, centre, spread);
}

}  // namespace tavrola::frame::avx2
#endif
