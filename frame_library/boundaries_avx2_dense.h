// The AVX2 boundaries kernel's ways for blocks of many runs (included only
// by boundaries_avx2.cpp, whose row scan calls them): pixel by pixel, label
// by label, few labels gathered into figures of the row's own (or, in rows
// of at most 128 pixels, of the image's own), and labels counting up eight
// at a time.
#ifndef TAVROLA_FRAME_BOUNDARIES_AVX2_DENSE_H
#define TAVROLA_FRAME_BOUNDARIES_AVX2_DENSE_H

#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "boundaries_avx2_common.h"

namespace tavrola::frame::avx2 {
namespace {

// The labelled pixels `bits` of a block at column x of row y, one at a
// time. Where nearly every pixel starts a run, a label's pixels lie apart,
// and its first and last columns, like its minimum age, change only a few
// times (as the logarithm of its pixel count, for labels spread at random):
// their branches predict well and spare the stores, which, with many
// labels, go to lines the caches have to fetch. The last row changes with
// nearly every pixel of such labels and is stored without a test.
TAVROLA_TARGET_BOUNDARIES inline void update_pixel(const int32_t* p, const float* a, int32_t k,
                                                   int32_t x, int32_t y, const Entries& e) {
  const int32_t l = p[k] - 1, c = x + k;
  if (e.min_row[l] > y) e.min_row[l] = y;
  e.max_row[l] = y;  // rows only grow during the scan
  if (e.min_col[l] > c) e.min_col[l] = c;
  if (e.max_col[l] < c) e.max_col[l] = c;
  ++e.pixel_count[l];
  const float m = e.min_age[l];
  if (m < 0.0f || m > a[k]) e.min_age[l] = a[k];
}

TAVROLA_TARGET_BOUNDARIES inline void handle_pixels(uint64_t bits, const int32_t* p, const float* a,
                                                    int32_t x, int32_t y, const Entries& e) {
  if (bits == ~0ull) {  // every pixel: a plain count, no search for bits
    for (int32_t k = 0; k < 64; ++k) update_pixel(p, a, k, x, y, e);
    return;
  }
  for (; bits != 0; bits &= bits - 1) update_pixel(p, a, __builtin_ctzll(bits), x, y, e);
}

// Whether the block's first labelled pixel's label comes back after its
// first run (runs of labels all distinct go faster run by run) and holds
// at least `share` of the first 16 pixels; `here` holds the block's labels.
TAVROLA_TARGET_BOUNDARIES inline bool labels_repeat(const __m256i* here, const int32_t* p,
                                                    uint64_t labelled, int share) {
  const __m256i first = _mm256_set1_epi32(p[__builtin_ctzll(labelled)]);
  const uint32_t mine16 =
      static_cast<uint32_t>(
          _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(here[0], first)))) |
      static_cast<uint32_t>(
          _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(here[1], first))))
          << 8;
  if (__builtin_popcount(mine16) < share) return false;
  const uint32_t from_first = mine16 >> __builtin_ctz(mine16);
  return (from_first & (from_first + 1)) != 0;
}

// A block of 64 labelled pixels at column x of row y whose labels change
// often but are few: label by label. Each label's pixels in the block, found as a
// mask of lanes equal to it, update its entries once (first and last
// column, count) and fold their ages as one minimum where all are positive
// or +0, else one by one in scan order; labels are independent, so their
// order does not matter. Updating every pixel's label in turn would make
// each update wait on the previous one of the same label through memory.
// Returns false, having changed nothing, where the block's first labelled
// pixel's label holds fewer than 3 of the first 16 pixels (many labels) or
// only one run of them; after 8 labels the rest go pixel by pixel. Ages
// that are not numbers fold as +inf (see fold_smallest_or_nan).
// Inlined by force: both copies of the row scan call it, and as a call it
// cost checkerboards a tenth more.
TAVROLA_TARGET_BOUNDARIES __attribute__((always_inline)) inline bool handle_labels(
    uint64_t labelled, const int32_t* p, const float* a, int32_t x, int32_t y, const Entries& e) {
  __m256i here[8], age[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k)
    here[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8 * k));
  if (!labels_repeat(here, p, labelled, 3)) return false;
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k)
    age[k] = nan_as_infinity(_mm256_castps_si256(_mm256_loadu_ps(a + 8 * k)));
  const __m256i infinity = _mm256_set1_epi32(kInfinityBits);
  uint64_t left = labelled;
  for (int round = 0; round < 8 && left != 0; ++round) {
    const int32_t label = p[__builtin_ctzll(left)];
    const __m256i v = _mm256_set1_epi32(label);
    __m256i eq[8], low = infinity, high = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      eq[k] = _mm256_cmpeq_epi32(here[k], v);
      const __m256i in = _mm256_blendv_epi8(infinity, age[k], eq[k]);
      low = _mm256_min_epu32(low, in);
      high = _mm256_max_epu32(high, in);
    }
    const uint64_t mine = labelled & (mask_bits32(eq[0], eq[1], eq[2], eq[3]) |
                          static_cast<uint64_t>(mask_bits32(eq[4], eq[5], eq[6], eq[7])) << 32);
    left &= ~mine;
    const int32_t l = label - 1;
    const int32_t k0 = __builtin_ctzll(mine), k1 = 63 - __builtin_clzll(mine);
    if (e.min_row[l] > y) e.min_row[l] = y;
    e.max_row[l] = y;
    e.min_col[l] = smaller(e.min_col[l], x + k0);
    e.max_col[l] = larger(e.max_col[l], x + k1);
    e.pixel_count[l] += __builtin_popcountll(mine);
    if (_mm256_testc_si256(foldable(high), _mm256_set1_epi32(-1))) {
      e.min_age[l] = fold_smallest_or_nan(e.min_age[l], low, a[k0]);
    } else {
      float minimum = e.min_age[l];  // a negative, -0 or NaN age: in scan order
      for (uint64_t b = mine; b != 0; b &= b - 1) minimum = fold_age(minimum, a[__builtin_ctzll(b)]);
      e.min_age[l] = minimum;
    }
  }
  handle_pixels(left, p, a, x, y, e);
  return true;
}

// Few labels (a count of at most 64) changing nearly pixel by pixel: each
// pixel's label indexes small arrays of the row's own, updated without a
// branch: its count and smallest age (as bits) in one 64-bit entry, one
// load and one store a pixel, and its last column by a store; the first
// column is looked up once per label and row, in the block where the
// label first turns up. The row's end folds them into the six arrays once
// per label. The plain rule reads and writes six entries a pixel; this
// way measured 0.7x its time on labels 1..16 at random. A block goes this
// way only where all its ages are positive or +0 (see fold_smallest),
// whose folds combine in any order; the labels' pending figures are
// folded in before any other way handles a block of the same row, so that
// ages in scan order still meet them in order.

struct RowLabels {
  // Per label: the smallest age's bits above, the count below (which the
  // row cannot carry over into them), so that one load, compare and store
  // serve both; the first column where the row has it; the last one.
  uint64_t age_count[kCopies][kRowLabels];
  int32_t first[kRowLabels], last[kRowLabels];
  uint64_t seen;      // bit l: label l + 1 occurs in the row
  bool ages_pending;  // whether some age half holds an age
  TAVROLA_TARGET_BOUNDARIES void clear() {
    for (auto& copy : age_count)
      for (uint64_t& entry : copy) entry = static_cast<uint64_t>(kNoAge) << 32;
    seen = 0;
    ages_pending = false;
  }
  // Folds the row's smallest ages into min_age and empties the age halves
  // (before a block whose ages go in scan order).
  TAVROLA_TARGET_BOUNDARIES void fold_ages(const Entries& e) {
    for (uint64_t b = seen; b != 0; b &= b - 1) {
      const int32_t l = __builtin_ctzll(b);
      uint32_t bits = kNoAge;
      for (auto& copy : age_count) {
        bits = std::min(bits, static_cast<uint32_t>(copy[l] >> 32));
        copy[l] |= static_cast<uint64_t>(kNoAge) << 32;
      }
      if (bits == kNoAge) continue;
      float a;
      std::memcpy(&a, &bits, 4);
      e.min_age[l] = fold_age(e.min_age[l], a);
    }
    ages_pending = false;
  }
  // Folds the row's figures into the six arrays, row y, and clears them.
  TAVROLA_TARGET_BOUNDARIES void flush(int32_t y, const Entries& e) {
    for (uint64_t b = seen; b != 0; b &= b - 1) {
      const int32_t l = __builtin_ctzll(b);
      if (e.min_row[l] > y) e.min_row[l] = y;
      e.max_row[l] = y;
      e.min_col[l] = smaller(e.min_col[l], first[l]);
      e.max_col[l] = larger(e.max_col[l], last[l]);
      uint32_t count = 0, bits = kNoAge;
      for (auto& copy : age_count) {
        count += static_cast<uint32_t>(copy[l]);
        bits = std::min(bits, static_cast<uint32_t>(copy[l] >> 32));
        copy[l] = static_cast<uint64_t>(kNoAge) << 32;
      }
      e.pixel_count[l] += static_cast<int32_t>(count);
      if (bits == kNoAge) continue;  // its ages went in scan order
      float a;
      std::memcpy(&a, &bits, 4);
      e.min_age[l] = fold_age(e.min_age[l], a);
    }
    seen = 0;
    ages_pending = false;
  }
};

// The first pixel of the 64 labels at p that holds `label`, which one does.
TAVROLA_TARGET_BOUNDARIES inline int32_t first_of(const int32_t* p, int32_t label) {
  const __m256i v = _mm256_set1_epi32(label);
  __m256i eq[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k)
    eq[k] = _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8 * k)), v);
  const uint64_t mine = mask_bits32(eq[0], eq[1], eq[2], eq[3]) |
                        static_cast<uint64_t>(mask_bits32(eq[4], eq[5], eq[6], eq[7])) << 32;
  return __builtin_ctzll(mine);
}

// A block of 64 labelled pixels at column x, labels at most kRowLabels,
// into the row's figures. With Foldable (ages all positive or +0) the ages
// go into the age halves; otherwise each folds into min_age in scan order,
// as a select (the caller has emptied the age halves first). Called, not
// inlined, like handle_counting_labels: in the row scan's loop they cost
// the other ways.
template <bool Foldable>
TAVROLA_TARGET_BOUNDARIES __attribute__((noinline)) void gather_row_labels(const int32_t* p,
                                                                           const float* a,
                                                                           int32_t x,
                                                                           RowLabels& r,
                                                                           const Entries& e) {
  uint64_t seen[kCopies] = {};
  for (int32_t k = 0; k < 64; k += kCopies) {
    uint32_t b[kCopies];
    std::memcpy(b, a + k, sizeof b);
#pragma GCC unroll 4
    for (int32_t j = 0; j < kCopies; ++j) {
      const int32_t l = p[k + j] - 1;
      seen[j] |= 1ull << l;
      r.last[l] = x + k + j;
      if (Foldable) {
        r.age_count[j][l] = count_and_fold(r.age_count[j][l], b[j]);
      } else {
        ++r.age_count[j][l];
        e.min_age[l] = fold_age_select(e.min_age[l], _mm_set_ss(a[k + j]));
      }
    }
  }
  if (Foldable) r.ages_pending = true;
  for (int32_t j = 1; j < kCopies; ++j) seen[0] |= seen[j];
  for (uint64_t fresh = seen[0] & ~r.seen; fresh != 0; fresh &= fresh - 1) {
    const int32_t l = __builtin_ctzll(fresh);
    r.first[l] = x + first_of(p, l + 1);
  }
  r.seen |= seen[0];
}

// Whether a block of 64 labelled pixels at p is, by its first 16, of two
// or three labels: its first label holds 7 of them and comes back.
TAVROLA_TARGET_BOUNDARIES inline bool two_or_so_labels(const int32_t* p) {
  const __m256i here[2] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8))};
  return labels_repeat(here, p, 1, 7);
}

// Few labels (a count of at most kRowLabels) in rows of at most
// kCompactWidth pixels, changing nearly pixel by pixel: as the row's own
// figures, but kept over the whole image, so that rows this short do not
// each pay for folding them into the six arrays. Per label: count and
// smallest age's bits in one entry as there; the columns seen, a bit per
// column of each of the row's (at most two) blocks; the first and last row
// seen, set once per block. Pixel k updates copy k % kCopies. The figures
// go into the six arrays at the end (or before a count could reach bit
// 32); their smallest ages go into min_age before any block whose ages go
// in scan order.
constexpr int32_t kCompactWidth = 128;
constexpr int32_t kCompactFlushBlocks = 1 << 26;  // counts of at most 16 a block and copy

struct CompactLabels {
  uint64_t age_count[kCopies][kRowLabels];
  uint64_t columns[kCopies][kCompactWidth / 64][kRowLabels];
  int32_t first_row[kRowLabels], last_row[kRowLabels];
  uint64_t seen;      // bit l: label l + 1 has figures
  bool ages_pending;  // whether some age half holds an age
  int32_t blocks;     // gathered since the last flush
  TAVROLA_TARGET_BOUNDARIES void clear(int32_t label_count) {
    for (int32_t l = 0; l < label_count; ++l) {
      for (int32_t j = 0; j < kCopies; ++j) {
        age_count[j][l] = static_cast<uint64_t>(kNoAge) << 32;
        for (auto& block : columns[j]) block[l] = 0;
      }
      first_row[l] = INT32_MAX;
    }
    seen = 0;
    ages_pending = false;
    blocks = 0;
  }
  TAVROLA_TARGET_BOUNDARIES uint32_t take_smallest_age(int32_t l) {
    uint32_t bits = kNoAge;
    for (auto& copy : age_count) {
      bits = std::min(bits, static_cast<uint32_t>(copy[l] >> 32));
      copy[l] |= static_cast<uint64_t>(kNoAge) << 32;
    }
    return bits;
  }
  TAVROLA_TARGET_BOUNDARIES static void fold_bits(float& minimum, uint32_t bits) {
    if (bits == kNoAge) return;
    float a;
    std::memcpy(&a, &bits, 4);
    minimum = fold_age(minimum, a);
  }
  // Folds the smallest ages into min_age and empties the age halves.
  TAVROLA_TARGET_BOUNDARIES void fold_ages(const Entries& e) {
    for (uint64_t b = seen; b != 0; b &= b - 1) {
      const int32_t l = __builtin_ctzll(b);
      fold_bits(e.min_age[l], take_smallest_age(l));
    }
    ages_pending = false;
  }
  // Folds every figure into the six arrays and empties them.
  TAVROLA_TARGET_BOUNDARIES void flush(const Entries& e) {
    for (uint64_t b = seen; b != 0; b &= b - 1) {
      const int32_t l = __builtin_ctzll(b);
      uint32_t count = 0;
      uint64_t left = 0, right = 0;  // the columns of the first and second block
      for (int32_t j = 0; j < kCopies; ++j) {
        count += static_cast<uint32_t>(age_count[j][l]);
        age_count[j][l] &= ~static_cast<uint64_t>(0xFFFFFFFFu);
        left |= columns[j][0][l];
        right |= columns[j][1][l];
        columns[j][0][l] = columns[j][1][l] = 0;
      }
      e.min_row[l] = smaller(e.min_row[l], first_row[l]);
      e.max_row[l] = larger(e.max_row[l], last_row[l]);
      e.min_col[l] = smaller(e.min_col[l],
                             left != 0 ? __builtin_ctzll(left) : 64 + __builtin_ctzll(right));
      e.max_col[l] = larger(e.max_col[l], right != 0 ? 127 - __builtin_clzll(right)
                                                     : 63 - __builtin_clzll(left));
      e.pixel_count[l] += static_cast<int32_t>(count);
      fold_bits(e.min_age[l], take_smallest_age(l));
    }
    seen = 0;
    ages_pending = false;
    blocks = 0;
  }
};

// One pixel, k of block `block` of row y, into copy j of the compact
// figures.
template <bool Foldable>
TAVROLA_TARGET_BOUNDARIES inline void gather_compact_pixel(const int32_t* p, const float* a,
                                                           int32_t k, int32_t j, int32_t block,
                                                           uint64_t& seen, CompactLabels& r,
                                                           const Entries& e) {
  const int32_t l = p[k] - 1;
  seen |= 1ull << l;
  r.columns[j][block][l] |= 1ull << k;
  if (Foldable) {
    uint32_t b;
    std::memcpy(&b, a + k, 4);
    r.age_count[j][l] = count_and_fold(r.age_count[j][l], b);
  } else {
    ++r.age_count[j][l];
    e.min_age[l] = fold_age_select(e.min_age[l], _mm_set_ss(a[k]));
  }
}

// A block of n <= 64 labelled pixels, block `block` of row y, into the
// compact figures (with Foldable, its ages are all positive or +0).
template <bool Foldable>
TAVROLA_TARGET_BOUNDARIES __attribute__((noinline)) void gather_compact_block(
    const int32_t* p, const float* a, int32_t n, int32_t block, int32_t y, CompactLabels& r,
    const Entries& e) {
  uint64_t seen = 0;
  if (n == 64) {
#pragma GCC unroll 64
    for (int32_t k = 0; k < 64; ++k)
      gather_compact_pixel<Foldable>(p, a, k, k % kCopies, block, seen, r, e);
  } else {
    int32_t k = 0;
    for (; k + kCopies <= n; k += kCopies) {
#pragma GCC unroll 4
      for (int32_t j = 0; j < kCopies; ++j)
        gather_compact_pixel<Foldable>(p, a, k + j, j, block, seen, r, e);
    }
    for (; k < n; ++k) gather_compact_pixel<Foldable>(p, a, k, k % kCopies, block, seen, r, e);
  }
  for (uint64_t b = seen; b != 0; b &= b - 1) {
    const int32_t l = __builtin_ctzll(b);
    r.last_row[l] = y;
    if (r.first_row[l] > y) r.first_row[l] = y;
  }
  r.seen |= seen;
  if (Foldable) r.ages_pending = true;
  ++r.blocks;
}

// A block of 64 labels that count up by one from pixel to pixel (a label
// per column, say): each label has one pixel in it, at a known place, and
// their entries lie side by side, so eight of them at a time take one step
// of the plain rule each, in vectors. Returns false, having changed
// nothing, where the labels do not count up so (the caller has seen the
// last one 63 above the first).
TAVROLA_TARGET_BOUNDARIES __attribute__((noinline)) bool handle_counting_labels(
    const int32_t* p, const float* a, int32_t x, int32_t y, const Entries& e) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i start = _mm256_add_epi32(_mm256_set1_epi32(p[0]), lanes);
  __m256i all = _mm256_set1_epi32(-1);
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const __m256i want = _mm256_add_epi32(start, _mm256_set1_epi32(8 * k));
    all = _mm256_and_si256(all, _mm256_cmpeq_epi32(
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8 * k)),
                                    want));
  }
  if (!_mm256_testc_si256(all, _mm256_set1_epi32(-1))) return false;
  const std::size_t l = static_cast<std::size_t>(p[0] - 1);
  const __m256i row = _mm256_set1_epi32(y), one = _mm256_set1_epi32(1);
  const __m256i columns = _mm256_add_epi32(_mm256_set1_epi32(x), lanes);
  const __m256 zero = _mm256_setzero_ps();
  auto at = [](int32_t* q) { return reinterpret_cast<__m256i*>(q); };
  for (int k = 0; k < 8; ++k) {
    const std::size_t i = l + 8 * k;
    const __m256i column = _mm256_add_epi32(columns, _mm256_set1_epi32(8 * k));
    _mm256_storeu_si256(at(e.min_row + i),
                        _mm256_min_epi32(_mm256_loadu_si256(at(e.min_row + i)), row));
    _mm256_storeu_si256(at(e.max_row + i), row);  // rows only grow during the scan
    _mm256_storeu_si256(at(e.min_col + i),
                        _mm256_min_epi32(_mm256_loadu_si256(at(e.min_col + i)), column));
    _mm256_storeu_si256(at(e.max_col + i),
                        _mm256_max_epi32(_mm256_loadu_si256(at(e.max_col + i)), column));
    _mm256_storeu_si256(at(e.pixel_count + i),
                        _mm256_add_epi32(_mm256_loadu_si256(at(e.pixel_count + i)), one));
    const __m256 m = _mm256_loadu_ps(e.min_age + i), age = _mm256_loadu_ps(a + 8 * k);
    const __m256 replace =
        _mm256_or_ps(_mm256_cmp_ps(m, zero, _CMP_LT_OQ), _mm256_cmp_ps(m, age, _CMP_GT_OQ));
    _mm256_storeu_ps(e.min_age + i, _mm256_blendv_ps(m, age, replace));
  }
  return true;
}

}  // namespace
}  // namespace tavrola::frame::avx2

#endif  // TAVROLA_X86
#endif  // TAVROLA_FRAME_BOUNDARIES_AVX2_DENSE_H
