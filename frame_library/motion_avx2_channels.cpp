// Motion detector, AVX2 row kernels for every channel count and for sparse
// grids: pixels of 2, 4, 8, 16 or 32 bytes joined by one wider compare;
// other channel counts by fields of a 64-bit word of byte bits; samples far
// apart one by one. The kernels of motion_avx2.cpp handle 1 and 3 channels
// on dense grids; motion_choosing there picks among all of them.
#include "motion_rows.h"

#ifdef TAVROLA_X86
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavrola::frame::avx2 {
namespace {

// 0xFF in every byte whose two frames differ by at most `limit` (0..254).
TAVROLA_TARGET_MOTION inline __m256i unchanged_bytes(__m256i a, __m256i b, __m256i limit) {
  const __m256i difference = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
  return _mm256_cmpeq_epi8(_mm256_subs_epu8(difference, limit), _mm256_setzero_si256());
}

TAVROLA_TARGET_MOTION inline __m128i unchanged_bytes(__m128i a, __m128i b, __m128i limit) {
  const __m128i difference = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
  return _mm_cmpeq_epi8(_mm_subs_epu8(difference, limit), _mm_setzero_si128());
}

TAVROLA_TARGET_MOTION inline __m256i load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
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

template <int Channels>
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
      in_row += static_cast<uint32_t>(__builtin_popcount(changed & pattern[phase]));
      phase = phase + 1 == period ? 0 : phase + 1;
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

template void motion_rows_pow2<2>(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, GridTallies*, uint8_t*);
template void motion_rows_pow2<4>(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, GridTallies*, uint8_t*);
template void motion_rows_pow2<8>(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, GridTallies*, uint8_t*);
template void motion_rows_pow2<16>(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t,
                                   int32_t, int32_t, GridTallies*, uint8_t*);
template void motion_rows_pow2<32>(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t,
                                   int32_t, int32_t, GridTallies*, uint8_t*);

// A grid row's bytes become a bit per byte (set where the byte changed),
// 32 at a time, in a stack buffer covering a run of samples. A 64-bit word
// then holds n = 64 / spacing samples as fields of `spacing` bits, the
// sample's bytes in the low `channels` bits of its field; one carry per
// field sets the field's top bit where any of its sample bits is set.
TAVROLA_TARGET_MOTION void motion_rows_fields(const uint8_t* frame_a, const uint8_t* frame_b,
                                              int32_t width, int32_t /*height*/,
                                              int32_t channels, int32_t threshold, int32_t step,
                                              GridTallies* t, uint8_t*) {
  const int64_t spacing = static_cast<int64_t>(step) * channels;  // at most 64
  const int64_t row_bytes = static_cast<int64_t>(width) * channels;
  const int64_t fields = 64 / spacing, word_bytes = fields * spacing;
  uint64_t sample_bits = 0, low_bits = 0, top_bits = 0;
  const uint64_t field_samples = channels == 64 ? ~0ull : (1ull << channels) - 1;
  const uint64_t field_low = (1ull << (spacing - 1)) - 1;
  for (int64_t f = 0; f < fields; ++f) {
    sample_bits |= field_samples << (f * spacing);
    low_bits |= field_low << (f * spacing);
    top_bits |= 1ull << (f * spacing + spacing - 1);
  }
  constexpr int64_t kChunkBytes = 4096;
  uint64_t bits[kChunkBytes / 64 + 2];
  const int64_t samples_per_chunk = kChunkBytes / word_bytes * fields;
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold));
  for (int64_t g = 0; g < t->rows; ++g) {
    const int64_t offset = g * step * row_bytes;
    uint32_t in_row = 0;
    for (int64_t first = 0; first < t->columns; first += samples_per_chunk) {
      const int64_t samples = std::min(samples_per_chunk, t->columns - first);
      const uint8_t* a = frame_a + offset + first * spacing;
      const uint8_t* b = frame_b + offset + first * spacing;
      const int64_t bytes = (samples - 1) * spacing + channels;  // to the last sample's end
      std::memset(bits, 0, static_cast<std::size_t>(bytes / 64 + 2) * 8);
      int64_t i = 0;
      for (; i + 32 <= bytes; i += 32) {
        const uint64_t changed =
            ~static_cast<uint32_t>(_mm256_movemask_epi8(unchanged_bytes(load(a + i), load(b + i), limit)));
        bits[i >> 6] |= (changed & 0xFFFFFFFFull) << (i & 63);
      }
      for (; i < bytes; ++i) {
        const bool changed = std::abs(static_cast<int32_t>(b[i]) - a[i]) > threshold;
        bits[i >> 6] |= static_cast<uint64_t>(changed) << (i & 63);
      }
      for (int64_t s = 0; s < samples; s += fields) {
        const int64_t at = s * spacing;
        const int shift = static_cast<int>(at & 63);
        uint64_t word = bits[at >> 6] >> shift;
        if (shift != 0) word |= bits[(at >> 6) + 1] << (64 - shift);
        const uint64_t m = word & sample_bits;
        const uint64_t any = (((m & low_bits) + low_bits) | m) & top_bits;
        in_row += static_cast<uint32_t>(__builtin_popcountll(any));
        uint32_t* column = t->column + first + s;
        const int64_t here = std::min(fields, samples - s);
        for (int64_t f = 0; f < here; ++f)
          column[f] += static_cast<uint32_t>(any >> (f * spacing + spacing - 1)) & 1u;
      }
    }
    t->row[g] = in_row;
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
