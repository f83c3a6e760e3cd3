// The AVX2 boundaries kernel's scan of images narrower than 16 pixels, and
// that of many labels of few pixels each in rows of up to 255 (included
// only by boundaries_avx2.cpp).
#ifndef TAVROLA_FRAME_BOUNDARIES_AVX2_NARROW_H
#define TAVROLA_FRAME_BOUNDARIES_AVX2_NARROW_H

#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "boundaries_avx2_common.h"

namespace tavrola::frame::avx2 {
namespace {

// Images narrower than 16 pixels: rows too short for blocks of their own,
// so the pixels go as one sequence in blocks of 64 across rows. A block of
// background costs its labelled mask. A block finds the row and column of
// its first pixel by one division; a pixel k of it lies c0 + k < 80 pixels
// on from that row's start, and (c0 + k) / width is exactly
// ((c0 + k) * ceil(2^16 / width)) >> 16 for such small numerators (the
// error of the rounded reciprocal stays below 80 / 2^16, less than the gap
// 1 / width leaves below the next whole number). Each labelled pixel then
// updates its label's entries with the plain loop's branches (in rows this
// short, extents settle within a few rows).
TAVROLA_TARGET_BOUNDARIES inline void update_narrow_pixel(int32_t l, int32_t x, int32_t y, float age,
                                                          const Entries& e) {
  const int32_t seen = e.pixel_count[l];
  e.pixel_count[l] = seen + 1;
  if (seen == 0) e.min_row[l] = y;  // the label's first pixel lies in its first row
  e.max_row[l] = y;                 // rows only grow during the scan
  if (e.min_col[l] > x) e.min_col[l] = x;
  if (e.max_col[l] < x) e.max_col[l] = x;
  const float m = e.min_age[l];
  if (m < 0.0f || m > age) e.min_age[l] = age;
}

// Few labels (a count of at most kRowLabels) in narrow images, where
// nearly every pixel of a block is labelled: each pixel updates figures of
// the image's own, indexed by its label (0 for background, whose figures
// are dropped), without a branch that mispredicts: one 64-bit entry a
// pixel holds the smallest age's bits above and, below, the columns seen
// (bits 16 to 30, one per column of a row narrower than 16) and the count
// (bits 0 to 15); the rows are a store of the last one and a test of the
// first one, which holds once per label. Pixel k of a block updates copy
// k % kCopies of the entry, so that a label coming back within a few
// pixels does not wait on its own last update through memory. As with the
// row's figures, blocks whose ages are all positive or +0 fold them into
// the age halves; others fold theirs into min_age in scan order, once the
// age halves are folded in. The figures go into the six arrays before any
// other way handles a block, before a count could reach bit 16, and at
// the end.
constexpr int32_t kNarrowFlushBlocks = 2048;  // counts of at most 16 a block and copy

struct NarrowLabels {
  uint64_t entry[kCopies][kRowLabels + 1];
  int32_t first_row[kRowLabels + 1], last_row[kRowLabels + 1];
  int32_t blocks;  // gathered since the last flush
  TAVROLA_TARGET_BOUNDARIES void clear(uint32_t label_count) {
    for (auto& copy : entry)
      for (uint32_t i = 0; i <= label_count; ++i) copy[i] = static_cast<uint64_t>(kNoAge) << 32;
    for (uint32_t i = 1; i <= label_count; ++i) first_row[i] = INT32_MAX;
    first_row[0] = INT32_MIN;  // background: never a first row
    blocks = 0;
  }
  // Folds the smallest ages into min_age and empties the age halves.
  TAVROLA_TARGET_BOUNDARIES void fold_ages(uint32_t label_count, const Entries& e) {
    for (uint32_t i = 1; i <= label_count; ++i) {
      uint32_t bits = kNoAge;
      for (auto& copy : entry) {
        bits = std::min(bits, static_cast<uint32_t>(copy[i] >> 32));
        copy[i] |= static_cast<uint64_t>(kNoAge) << 32;
      }
      if (bits == kNoAge) continue;
      float a;
      std::memcpy(&a, &bits, 4);
      e.min_age[i - 1] = fold_age(e.min_age[i - 1], a);
    }
  }
  // Folds every figure into the six arrays and empties them.
  TAVROLA_TARGET_BOUNDARIES void flush(uint32_t label_count, const Entries& e) {
    for (uint32_t i = 1; i <= label_count; ++i) {
      uint32_t count = 0, columns = 0, bits = kNoAge;
      for (auto& copy : entry) {
        count += static_cast<uint32_t>(copy[i]) & 0xFFFFu;
        columns |= static_cast<uint32_t>(copy[i]) >> 16;
        bits = std::min(bits, static_cast<uint32_t>(copy[i] >> 32));
        copy[i] = static_cast<uint64_t>(kNoAge) << 32;
      }
      if (count == 0) continue;
      const int32_t l = static_cast<int32_t>(i) - 1;
      e.min_row[l] = smaller(e.min_row[l], first_row[i]);
      e.max_row[l] = larger(e.max_row[l], last_row[i]);
      e.min_col[l] = smaller(e.min_col[l], __builtin_ctz(columns));
      e.max_col[l] = larger(e.max_col[l], 31 - __builtin_clz(columns));
      e.pixel_count[l] += static_cast<int32_t>(count);
      if (bits == kNoAge) continue;  // its ages went in scan order
      float a;
      std::memcpy(&a, &bits, 4);
      e.min_age[l] = fold_age(e.min_age[l], a);
    }
    entry[0][0] = entry[1][0] = entry[2][0] = entry[3][0] = 0;  // background
    blocks = 0;
  }
};

// Where each pixel of a block lies: pixel k of a block that starts at
// column c of its first row lies in column `column[c + k]` of row
// `row[c + k]` counted from that one (c + k < 64 + 15). Looked up, not
// counted along: counting makes a chain of steps from pixel to pixel,
// which set the pace.
struct NarrowPlaces {
  uint32_t column_bit[64 + 16];  // 1 << (16 + column)
  int32_t row[64 + 16];
  TAVROLA_TARGET_BOUNDARIES void set(int32_t width) {
    for (int32_t t = 0, x = 0, y = 0; t < 64 + 16; ++t) {
      column_bit[t] = 1u << (16 + x);
      row[t] = y;
      if (++x == width) x = 0, ++y;
    }
  }
};

// The 64 pixels at p, from column c of row y on, into the narrow figures.
template <bool Foldable>
TAVROLA_TARGET_BOUNDARIES __attribute__((noinline)) void gather_narrow_block(
    const int32_t* p, const float* a, uint32_t c, int32_t y, const NarrowPlaces& places,
    uint32_t label_count, NarrowLabels& r, const Entries& e) {
  const uint32_t* column_bit = places.column_bit + c;
  const int32_t* row = places.row + c;
  float background_age = 0.0f;  // where background pixels' ages go, unread
  for (int32_t k = 0; k < 64; k += kCopies) {
#pragma GCC unroll 4
    for (int32_t j = 0; j < kCopies; ++j) {
      const uint32_t label = static_cast<uint32_t>(p[k + j]);
      const uint32_t i = label - 1u < label_count ? label : 0u;
      const uint64_t entry = r.entry[j][i] | column_bit[k + j];
      if (Foldable) {
        uint32_t b;
        std::memcpy(&b, a + k + j, 4);
        r.entry[j][i] = count_and_fold(entry, b);
      } else {
        r.entry[j][i] = entry + 1;
        float* m = i != 0 ? e.min_age + (i - 1) : &background_age;
        *m = fold_age_select(*m, _mm_set_ss(a[k + j]));
      }
      const int32_t at_row = y + row[k + j];
      r.last_row[i] = at_row;
      if (r.first_row[i] > at_row) r.first_row[i] = at_row;
    }
  }
  ++r.blocks;
}

TAVROLA_TARGET_BOUNDARIES void scan_narrow(const int32_t* labels, const float* ages, int32_t width,
                                           std::size_t total, int32_t label_count,
                                           const Entries& e) {
  const __m256i biased_count = biased_label_count(label_count);
  const uint32_t reciprocal = (65536u + static_cast<uint32_t>(width) - 1) / width;
  const uint32_t count = static_cast<uint32_t>(label_count);
  const bool few_labels = label_count <= kRowLabels;
  NarrowLabels narrow;
  NarrowPlaces places;
  bool ready = false;     // whether the narrow figures and places are set (at the first use)
  bool gathered = false;  // whether the narrow figures hold anything
  bool ages_pending = false;  // whether their age halves hold an age
  for (std::size_t at = 0; at < total; at += 64) {
    const std::size_t first_row = at / static_cast<uint32_t>(width);
    const int32_t y0 = static_cast<int32_t>(first_row);
    const uint32_t c0 = static_cast<uint32_t>(at - first_row * width);
    const int32_t* p = labels + at;
    uint64_t bits;
    if (total - at >= 64) {
      __m256i l[8];
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k)
        l[k] = labelled_lanes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8 * k)),
                              biased_count);
      bits = mask_bits32(l[0], l[1], l[2], l[3]) |
             static_cast<uint64_t>(mask_bits32(l[4], l[5], l[6], l[7])) << 32;
      if (few_labels && __builtin_popcountll(bits) >= 48) {
        if (!ready) {
          narrow.clear(count);
          places.set(width);
          ready = true;
        }
        const float* a = ages + at;
        if (ages_foldable(a)) {
          gather_narrow_block<true>(p, a, c0, y0, places, count, narrow, e);
          ages_pending = true;
        } else {
          if (ages_pending) narrow.fold_ages(count, e);
          ages_pending = false;
          gather_narrow_block<false>(p, a, c0, y0, places, count, narrow, e);
        }
        gathered = true;
        if (narrow.blocks == kNarrowFlushBlocks) {
          narrow.flush(count, e);
          gathered = ages_pending = false;
        }
        continue;
      }
    } else {
      bits = short_block(p, static_cast<int32_t>(total - at), label_count).labelled;
    }
    if (bits == 0) continue;
    if (gathered) {
      narrow.flush(count, e);
      gathered = ages_pending = false;
    }
    if (bits == ~0ull) {
      // Labelled throughout: the pixels in order, the column and row
      // counted along without a branch (row ends fall at places that
      // shift from block to block, which a branch would mispredict).
      int32_t x = static_cast<int32_t>(c0), y = y0;
      for (int32_t k = 0; k < 64; ++k) {
        update_narrow_pixel(p[k] - 1, x, y, ages[at + k], e);
        const int32_t next = x + 1, wraps = -static_cast<int32_t>(next == width);
        x = next & ~wraps;
        y -= wraps;
      }
      continue;
    }
    for (; bits != 0; bits &= bits - 1) {
      const int32_t k = __builtin_ctzll(bits), l = p[k] - 1;
      const uint32_t along = c0 + static_cast<uint32_t>(k), rows = (along * reciprocal) >> 16;
      const int32_t y = y0 + static_cast<int32_t>(rows);
      const int32_t x = static_cast<int32_t>(along - rows * static_cast<uint32_t>(width));
      update_narrow_pixel(l, x, y, ages[at + k], e);
    }
  }
  if (gathered) narrow.flush(count, e);
}


// Many labels of few pixels each (fewer than kScatteredPixels a label on
// average) in images 16 to 255 pixels wide, changing label nearly pixel by
// pixel (judged by the block that starts the middle row): there a label's
// extent and smallest age move at a good share of its pixels (a label of
// 16 pixels at random places moves its first or last column at about a
// fifth of them), and the tests of the plain rule, and of the row scan's
// pixel by pixel way, miss their branches every few pixels. Each labelled
// pixel updates its label's six entries with selects instead, in scan
// order. A label per pixel at random, 2000 labels: 31 to 127 columns of
// 1080 rows took 1.03 to 1.13 times the plain loop's time by the row
// scan, 0.47 to 0.88 this way. Narrower images keep their scan (this way
// measured no faster than the plain loop there: a label's columns settle
// within a few pixels), and labels of runs or blobs keep the row scan.
constexpr std::size_t kScatteredPixels = 128;

TAVROLA_TARGET_BOUNDARIES inline bool scattered_labels(const int32_t* labels, int32_t width,
                                                       int32_t height, int32_t label_count) {
  const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (label_count <= kRowLabels || width < 16 || width > 255 ||
      total >= kScatteredPixels * static_cast<std::size_t>(label_count))
    return false;
  const std::size_t at = static_cast<std::size_t>(width) * static_cast<std::size_t>(height / 2);
  const int32_t size = std::min(width, 64);
  const BlockMasks m = at > 0 && total - at >= 64
                           ? full_block(labels + at, biased_label_count(label_count))
                           : short_block(labels + at, size, label_count);
  const uint64_t row = ~0ull >> (64 - size);
  return (m.labelled & row) == row && 2 * __builtin_popcountll(m.change & row) > size;
}

TAVROLA_TARGET_BOUNDARIES void scan_scattered(const int32_t* labels, const float* ages,
                                              int32_t width, int32_t height, int32_t label_count,
                                              const Entries& e) {
  const uint32_t count = static_cast<uint32_t>(label_count);
  std::size_t i = 0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x, ++i) {
      const uint32_t l = static_cast<uint32_t>(labels[i]) - 1u;
      if (l >= count) continue;  // background, or past the labels counted
      e.min_row[l] = smaller(e.min_row[l], y);
      e.max_row[l] = y;  // rows only grow during the scan
      e.min_col[l] = smaller(e.min_col[l], x);
      e.max_col[l] = larger(e.max_col[l], x);
      ++e.pixel_count[l];
      e.min_age[l] = fold_age_select(e.min_age[l], _mm_load_ss(ages + i));
    }
  }
}

}  // namespace
}  // namespace tavrola::frame::avx2

#endif  // TAVROLA_X86
#endif  // TAVROLA_FRAME_BOUNDARIES_AVX2_NARROW_H
