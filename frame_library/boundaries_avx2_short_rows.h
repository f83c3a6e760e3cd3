// The AVX2 boundaries kernel's scan of images of 16 to 31 pixels a row
// with few labels (a count of at most kRowLabels; included only by
// boundaries_avx2.cpp). Such rows are shorter than a block, and a row by
// row scan paid a block's masks for every row; here, as in the scan of
// narrower images, the pixels go as one sequence in blocks of 64 across
// rows. A block's runs are cut where rows start (a mask per column the
// block starts at), and each pixel's row and column are looked up in a
// table for that column. A block of many runs (16 or more) and nearly all
// labelled gathers into figures of the image's own, as in the narrow scan
// but with the columns seen in a 64-bit mask of their own; other blocks go
// run by run, each run updating its label's entries once.
#ifndef TAVROLA_FRAME_BOUNDARIES_AVX2_SHORT_ROWS_H
#define TAVROLA_FRAME_BOUNDARIES_AVX2_SHORT_ROWS_H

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

constexpr int32_t kShortRowsFlushBlocks = 1 << 26;  // counts of at most 16 a block and copy

// Where each pixel of a block lies: pixel k of a block that starts at
// column c of its first row lies in column `column[c + k]` of row
// `row[c + k]` counted from that one (c + k < 64 + 31); bit k of
// `row_starts[c]` is set where that pixel begins a row.
struct ShortRowPlaces {
  int32_t column[64 + 32], row[64 + 32];
  uint64_t column_bit[64 + 32];  // 1 << column
  uint64_t row_starts[32];
  TAVROLA_TARGET_BOUNDARIES void set(int32_t width) {
    for (int32_t t = 0, x = 0, y = 0; t < 64 + 32; ++t) {
      column[t] = x;
      row[t] = y;
      column_bit[t] = 1ull << x;
      if (++x == width) x = 0, ++y;
    }
    for (int32_t c = 0; c < width; ++c) {
      row_starts[c] = 0;
      for (int32_t k = (width - c) % width; k < 64; k += width) row_starts[c] |= 1ull << k;
    }
  }
};

// Per label (index = label, 0 for background, whose figures are dropped)
// and copy: the smallest age's bits above the count, and the columns seen;
// per label the first and last row seen.
struct ShortRowLabels {
  uint64_t entry[kCopies][kRowLabels + 1];
  uint64_t columns[kCopies][kRowLabels + 1];
  int32_t first_row[kRowLabels + 1], last_row[kRowLabels + 1];
  int32_t blocks;  // gathered since the last flush
  TAVROLA_TARGET_BOUNDARIES void clear(uint32_t label_count) {
    for (int32_t j = 0; j < kCopies; ++j)
      for (uint32_t i = 0; i <= label_count; ++i) {
        entry[j][i] = static_cast<uint64_t>(kNoAge) << 32;
        columns[j][i] = 0;
      }
    for (uint32_t i = 1; i <= label_count; ++i) first_row[i] = INT32_MAX;
    first_row[0] = INT32_MIN;  // background: never a first row
    blocks = 0;
  }
  TAVROLA_TARGET_BOUNDARIES uint32_t take_smallest_age(uint32_t i) {
    uint32_t bits = kNoAge;
    for (auto& copy : entry) {
      bits = std::min(bits, static_cast<uint32_t>(copy[i] >> 32));
      copy[i] |= static_cast<uint64_t>(kNoAge) << 32;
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
  TAVROLA_TARGET_BOUNDARIES void fold_ages(uint32_t label_count, const Entries& e) {
    for (uint32_t i = 1; i <= label_count; ++i) fold_bits(e.min_age[i - 1], take_smallest_age(i));
  }
  // Folds every figure into the six arrays and empties them.
  TAVROLA_TARGET_BOUNDARIES void flush(uint32_t label_count, const Entries& e) {
    for (uint32_t i = 1; i <= label_count; ++i) {
      uint32_t count = 0;
      uint64_t seen = 0;
      for (int32_t j = 0; j < kCopies; ++j) {
        count += static_cast<uint32_t>(entry[j][i]);
        entry[j][i] &= ~static_cast<uint64_t>(0xFFFFFFFFu);
        seen |= columns[j][i];
        columns[j][i] = 0;
      }
      if (count == 0) continue;
      const int32_t l = static_cast<int32_t>(i) - 1;
      e.min_row[l] = smaller(e.min_row[l], first_row[i]);
      e.max_row[l] = larger(e.max_row[l], last_row[i]);
      e.min_col[l] = smaller(e.min_col[l], __builtin_ctzll(seen));
      e.max_col[l] = larger(e.max_col[l], 63 - __builtin_clzll(seen));
      e.pixel_count[l] += static_cast<int32_t>(count);
      fold_bits(e.min_age[l], take_smallest_age(i));
    }
    for (int32_t j = 0; j < kCopies; ++j) entry[j][0] = 0;  // background
    blocks = 0;
  }
};

// The 64 pixels at p, from column c of row y on, into the figures.
template <bool Foldable>
TAVROLA_TARGET_BOUNDARIES __attribute__((noinline)) void gather_short_rows_block(
    const int32_t* p, const float* a, uint32_t c, int32_t y, const ShortRowPlaces& places,
    uint32_t label_count, ShortRowLabels& r, const Entries& e) {
  const uint64_t* column_bit = places.column_bit + c;
  const int32_t* row = places.row + c;
  float background_age = 0.0f;  // where background pixels' ages go, unread
  for (int32_t k = 0; k < 64; k += kCopies) {
#pragma GCC unroll 4
    for (int32_t j = 0; j < kCopies; ++j) {
      const uint32_t label = static_cast<uint32_t>(p[k + j]);
      const uint32_t i = label - 1u < label_count ? label : 0u;
      r.columns[j][i] |= column_bit[k + j];
      if (Foldable) {
        uint32_t b;
        std::memcpy(&b, a + k + j, 4);
        r.entry[j][i] = count_and_fold(r.entry[j][i], b);
      } else {
        ++r.entry[j][i];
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

// The runs of a block from column c of row y0 on, cut where rows start:
// bit k of `firsts` and `lasts` marks a run's first and last pixel. Their
// ages fold in vectors where at least 96 pixels of the image are left from
// the block's start (a fold reads up to 7 ages past its run), else one by
// one.
TAVROLA_TARGET_BOUNDARIES inline void short_rows_runs(uint64_t firsts, uint64_t lasts,
                                                      const int32_t* p, const float* a,
                                                      uint32_t c, int32_t y0, bool in_vectors,
                                                      const ShortRowPlaces& places,
                                                      const Entries& e) {
  do {
    const int32_t k0 = __builtin_ctzll(firsts), k1 = __builtin_ctzll(lasts);
    firsts &= firsts - 1;
    lasts &= lasts - 1;
    const int32_t l = p[k0] - 1, x0 = places.column[c + k0], n = k1 - k0 + 1;
    e.extend(l, y0 + places.row[c + k0], x0, x0 + n - 1);
    e.min_age[l] = in_vectors ? fold_run<0>(a + k0, n, e.min_age[l])
                              : run_ages_scalar(a + k0, n, e.min_age[l]);
  } while (firsts != 0);
}

TAVROLA_TARGET_BOUNDARIES void scan_short_rows(const int32_t* labels, const float* ages,
                                               int32_t width, std::size_t total,
                                               int32_t label_count, const Entries& e) {
  // No vector argument, for the reason given at scan_rows.
  const __m256i biased_count = biased_label_count(label_count);
  const uint32_t count = static_cast<uint32_t>(label_count);
  ShortRowPlaces places;
  places.set(width);
  ShortRowLabels figures;  // set at their first use
  bool ready = false, gathered = false, ages_pending = false;
  for (std::size_t at = 0; at < total; at += 64) {
    const std::size_t first_row = at / static_cast<uint32_t>(width);
    const int32_t y0 = static_cast<int32_t>(first_row);
    const uint32_t c0 = static_cast<uint32_t>(at - first_row * width);
    const int32_t* p = labels + at;
    const float* a = ages + at;
    const int32_t n = static_cast<int32_t>(std::min<std::size_t>(total - at, 64));
    BlockMasks m = at > 0 && n == 64 ? full_block(p, biased_count) : short_block(p, n, label_count);
    if (n < 64) m.labelled &= (1ull << n) - 1;
    if (m.labelled == 0) continue;
    const uint64_t change = m.change | places.row_starts[c0];
    const uint64_t firsts = change & m.labelled;
    if (n == 64 && __builtin_popcountll(firsts) >= 16 && __builtin_popcountll(m.labelled) >= 48) {
      if (!ready) figures.clear(count);
      ready = true;
      if (ages_foldable(a)) {
        gather_short_rows_block<true>(p, a, c0, y0, places, count, figures, e);
        ages_pending = true;
      } else {
        if (ages_pending) figures.fold_ages(count, e);
        ages_pending = false;
        gather_short_rows_block<false>(p, a, c0, y0, places, count, figures, e);
      }
      gathered = true;
      if (figures.blocks == kShortRowsFlushBlocks) {
        figures.flush(count, e);
        gathered = ages_pending = false;
      }
      continue;
    }
    if (ages_pending) figures.fold_ages(count, e);  // the runs' ages go in scan order
    ages_pending = false;
    const uint64_t lasts = m.labelled & ((change >> 1) | (1ull << (n - 1)));
    short_rows_runs(firsts, lasts, p, a, c0, y0, total - at >= 64 + 32, places, e);
  }
  if (gathered) figures.flush(count, e);
}

}  // namespace
}  // namespace tavrola::frame::avx2

#endif  // TAVROLA_X86
#endif  // TAVROLA_FRAME_BOUNDARIES_AVX2_SHORT_ROWS_H
