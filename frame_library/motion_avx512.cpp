// Motion detector, AVX-512 row kernel for three-channel frames at step 1:
// 64 pixels (192 bytes of each frame) per block. The bytes' differences are
// tested 64 at a time; four byte permutations put each pixel's three bytes
// in a 32-bit lane of its own, so one lane test per 16 pixels gives the
// changed pixels as bits, without the shifts and shuffles that join a
// pixel's bytes in 256-bit lanes. A row's count is the population count of
// its masks, and each pixel column counts in a byte, moved to the column
// tally before it can wrap. The row's last pixels go by masked loads, which
// read nothing past them. Every other grid takes the kernels of the AVX2
// path (portable ones in the SIMDe build, which must run on any machine).
#include "avx512_build.h"
#include "frame_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavrola::frame::TAVROLA_AVX512_NS {
namespace {

#define TAVROLA_MOTION_KERNEL TAVROLA_TARGET_AVX512(TAVROLA_MOTION_AVX512_SUBSETS)

// Nonzero in every byte whose two frames differ by more than `limit`.
TAVROLA_MOTION_KERNEL inline __m512i changed_bytes(__m512i a, __m512i b, __m512i limit) {
  return _mm512_subs_epu8(_mm512_or_si512(_mm512_subs_epu8(a, b), _mm512_subs_epu8(b, a)),
                          limit);
}

// The byte picks that move pixel 16q + i of a block to bytes 4i .. 4i + 3
// of register q: its three bytes, then its first again (a copy, so that the
// lane is nonzero exactly when one of the three is). Pixels 16q .. 16q + 15
// start at byte 48q of the block, in register 48q / 64 of the changed
// bytes, and for q = 1, 2 run into the next register (a two-register pick).
struct PixelPicks {
  __m512i q[4];
};

TAVROLA_MOTION_KERNEL inline PixelPicks pixel_picks() {
  alignas(64) uint8_t bytes[4][64];
  for (int q = 0; q < 4; ++q)
    for (int i = 0; i < 16; ++i)
      for (int j = 0; j < 4; ++j)
        bytes[q][4 * i + j] = static_cast<uint8_t>((48 * q) % 64 + 3 * i + (j < 3 ? j : 0));
  PixelPicks p;
  for (int q = 0; q < 4; ++q) p.q[q] = _mm512_load_si512(bytes[q]);
  return p;
}

// Bit i set where pixel i of 64 changed, from the changed bytes u0 u1 u2 of
// their 192 bytes.
TAVROLA_MOTION_KERNEL inline uint64_t changed_pixels(__m512i u0, __m512i u1, __m512i u2,
                                                     const PixelPicks& p) {
  // (The zero-masking forms with every lane kept are the plain
  // permutations; GCC 12's plain forms warn of an undefined source.)
  const __mmask64 all = static_cast<__mmask64>(~uint64_t{0});
  const __m512i l0 = _mm512_maskz_permutexvar_epi8(all, p.q[0], u0);
  const __m512i l1 = _mm512_permutex2var_epi8(u0, p.q[1], u1);
  const __m512i l2 = _mm512_permutex2var_epi8(u1, p.q[2], u2);
  const __m512i l3 = _mm512_maskz_permutexvar_epi8(all, p.q[3], u2);
  const uint64_t m0 = static_cast<uint16_t>(_mm512_test_epi32_mask(l0, l0));
  const uint64_t m1 = static_cast<uint16_t>(_mm512_test_epi32_mask(l1, l1));
  const uint64_t m2 = static_cast<uint16_t>(_mm512_test_epi32_mask(l2, l2));
  const uint64_t m3 = static_cast<uint16_t>(_mm512_test_epi32_mask(l3, l3));
  return m0 | m1 << 16 | m2 << 32 | m3 << 48;
}

TAVROLA_MOTION_KERNEL inline __m512i load(const uint8_t* p) { return _mm512_loadu_si512(p); }

// The first n bytes of a register (n may lie outside 0..64).
TAVROLA_MOTION_KERNEL inline uint64_t first_bytes(int64_t n) {
  if (n <= 0) return 0;
  return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

TAVROLA_MOTION_KERNEL inline uint64_t changed_block(const uint8_t* a, const uint8_t* b,
                                                    __m512i limit, const PixelPicks& p) {
  return changed_pixels(changed_bytes(load(a), load(b), limit),
                        changed_bytes(load(a + 64), load(b + 64), limit),
                        changed_bytes(load(a + 128), load(b + 128), limit), p);
}

// The last n < 64 pixels of a row: only their 3n bytes are loaded, the
// lanes past them are 0 in both frames and so unchanged.
TAVROLA_MOTION_KERNEL inline uint64_t changed_tail(const uint8_t* a, const uint8_t* b, int64_t n,
                                                   __m512i limit, const PixelPicks& p) {
  __m512i u[3];
  for (int r = 0; r < 3; ++r) {
    const __mmask64 k = static_cast<__mmask64>(first_bytes(3 * n - 64 * r));
    u[r] = changed_bytes(_mm512_maskz_loadu_epi8(k, a + 64 * r), _mm512_maskz_loadu_epi8(k, b + 64 * r),
                         limit);
  }
  return changed_pixels(u[0], u[1], u[2], p);
}

// One byte per pixel column: +1 where the pixel changed, for the columns
// that `keep` selects. The add saturates, which changes nothing here (a
// count is moved out after at most 255 rows) and keeps SIMDe's lanes from
// a signed overflow.
TAVROLA_MOTION_KERNEL inline void count_columns(uint8_t* pending, uint64_t changed, uint64_t keep) {
  const __mmask64 k = static_cast<__mmask64>(keep);
  const __m512i counts = _mm512_maskz_loadu_epi8(k, pending);
  _mm512_mask_storeu_epi8(
      pending, k,
      _mm512_mask_adds_epu8(counts, static_cast<__mmask64>(changed), counts, _mm512_set1_epi8(1)));
}

// The bytes of each frame asked for ahead of the block in hand. The reads
// stream from the last level of cache or memory, and the kernel's work per
// block leaves fewer of them in flight than the hardware's own fetching
// keeps up with; asking 3 KiB ahead (about half a frame row at full HD)
// took a full-HD frame pair from about 1.4 to 1.2-1.3 times a plain read of
// both frames on an AMD EPYC Zen 5 (8 KiB ahead, or into L2 only, was
// slower). A request is made only for bytes inside the frame.
constexpr int64_t kPrefetchBytes = 3072;

// Asks for the 192 bytes of each frame that start `kPrefetchBytes` past the
// block at a, b, where they lie before `end` bytes past a.
TAVROLA_MOTION_KERNEL inline void fetch_ahead(const uint8_t* a, const uint8_t* b, int64_t end) {
  if (kPrefetchBytes + 192 > end) return;
  for (int r = 0; r < 3; ++r) {
    _mm_prefetch(reinterpret_cast<const char*>(a + kPrefetchBytes + 64 * r), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(b + kPrefetchBytes + 64 * r), _MM_HINT_T0);
  }
}

TAVROLA_MOTION_KERNEL void motion_rows_rgb(const uint8_t* frame_a, const uint8_t* frame_b,
                                           int32_t width, int32_t /*height*/, int32_t /*channels*/,
                                           int32_t threshold, int32_t /*step*/, GridTallies* t,
                                           uint8_t* pending) {
  const __m512i limit = _mm512_set1_epi8(static_cast<char>(threshold));
  const PixelPicks picks = pixel_picks();
  const int64_t blocks_end = width - width % 64, rest = width - blocks_end;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
  std::memset(pending, 0, static_cast<std::size_t>(width));
  int rows_pending = 0;
  for (int64_t g = 0; g < t->rows; ++g) {
    const uint8_t* a = frame_a + static_cast<std::size_t>(g) * row_bytes;
    const uint8_t* b = frame_b + static_cast<std::size_t>(g) * row_bytes;
    uint64_t in_row = 0;
    // The bytes from this row's start to the end of the frames.
    const int64_t to_end = (t->rows - g) * static_cast<int64_t>(row_bytes);
    for (int64_t x = 0; x < blocks_end; x += 64) {
      fetch_ahead(a + 3 * x, b + 3 * x, to_end - 3 * x);
      const uint64_t changed = changed_block(a + 3 * x, b + 3 * x, limit, picks);
      count_columns(pending + x, changed, ~uint64_t{0});
      in_row += static_cast<uint64_t>(__builtin_popcountll(changed));
    }
    if (rest > 0) {
      const uint64_t changed = changed_tail(a + 3 * blocks_end, b + 3 * blocks_end, rest, limit, picks);
      count_columns(pending + blocks_end, changed, first_bytes(rest));
      in_row += static_cast<uint64_t>(__builtin_popcountll(changed));
    }
    t->row[g] = static_cast<uint32_t>(in_row);
    if (++rows_pending == 255 || g + 1 == t->rows) {
      for (int64_t k = 0; k < t->columns; ++k) t->column[k] += pending[k];
      std::memset(pending, 0, static_cast<std::size_t>(width));
      rows_pending = 0;
    }
  }
}

}  // namespace

TAVROLA_MOTION_KERNEL int32_t speaker_detection_handle_frame_using(
    const Heap& heap, const uint8_t* frame_a, const uint8_t* frame_b, int32_t width, int32_t height,
    int32_t channels, int32_t threshold, int32_t step, double* box, double* centre,
    double* spread) {
  if (channels == 3 && step == 1 && width >= 64)
    return motion_using(heap, motion_rows_rgb, MotionPending::per_pixel, frame_a, frame_b, width,
                        height, channels, threshold, step, box, centre, spread);
#ifdef TAVROLA_SIMDE
  return portable::speaker_detection_handle_frame_using(heap, frame_a, frame_b, width, height,
                                                        channels, threshold, step, box, centre,
                                                        spread);
#else
  return avx2::speaker_detection_handle_frame_using(heap, frame_a, frame_b, width, height, channels,
                                                    threshold, step, box, centre, spread);
#endif
}

TAVROLA_MOTION_KERNEL int32_t speaker_detection_handle_frame(
    const uint8_t* frame_a, const uint8_t* frame_b, int32_t width, int32_t height, int32_t channels,
    int32_t threshold, int32_t step, double* box, double* centre, double* spread) {
  return speaker_detection_handle_frame_using(system_heap, frame_a, frame_b, width, height,
                                              channels, threshold, step, box, centre, spread);
}

#undef TAVROLA_MOTION_KERNEL

}  // namespace tavrola::frame::TAVROLA_AVX512_NS
