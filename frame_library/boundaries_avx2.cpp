// Component boundaries, AVX2 kernel. A row goes in blocks of 64 pixels:
// two bit masks per block tell which pixels are labelled and where the
// label changes; a block of background costs only those masks. Each
// labelled run of a block then updates its label's entries once, and its
// ages fold as one minimum, found in a way chosen by what the block looks
// like (runs of up to 8 pixels, up to 32, longer). Blocks of many runs go
// the ways of boundaries_avx2_dense.h (a label per pixel, few labels
// gathered into figures of their own, labels counting up); images
// narrower than 16 pixels go the scan of boundaries_avx2_narrow.h, and of
// 16 to 31 with few labels that of boundaries_avx2_short_rows.h, both in
// blocks across rows; rows of 16 to 255 pixels of many labels of few
// pixels each, changing pixel by pixel, go pixel by pixel with selects
// (scan_scattered, boundaries_avx2_narrow.h); small images of few labels
// that change pixel by pixel go the plain loop (small_and_dense); the
// helpers the ways share are in boundaries_avx2_common.h. Every way gives
// the bits of the plain rule. The start values and the plain fold of ages
// are in boundaries.cpp and frame_internal.h.
#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "boundaries_avx2_common.h"
#include "boundaries_avx2_dense.h"
#include "boundaries_avx2_narrow.h"
#include "boundaries_avx2_short_rows.h"

namespace tavrola::frame::avx2 {
namespace {

// Folds the ages of pixels [k0, k1] of a block (from a) into a minimum: in
// `Vectors` vectors (runs of up to 8 * Vectors pixels), in as many as the
// run needs with Vectors 0, one by one with Vectors -1.
template <int Vectors>
struct FoldAges {
  const float* a;
  TAVROLA_TARGET_BOUNDARIES float operator()(int32_t k0, int32_t k1, float minimum) const {
    if (Vectors < 0) return run_ages_scalar(a + k0, k1 - k0 + 1, minimum);
    return fold_run<(Vectors > 0 ? Vectors : 0)>(a + k0, k1 - k0 + 1, minimum);
  }
};

// The labelled runs of one block of row y, in order: bit k of `firsts` and
// `lasts` marks the first and the last pixel of a run (as many of each);
// `row` points at the block's first label, `x` is its column. Inlined by
// force: the row scan holds four copies, and where the compiler made them
// calls, each block of runs paid some 40 instructions to enter one and set
// up its constants (a tenth of the scan on blobs).
template <int Vectors>
TAVROLA_TARGET_BOUNDARIES __attribute__((always_inline)) inline void handle_runs(
    uint64_t firsts, uint64_t lasts, const int32_t* row, int32_t x, int32_t y, const Entries& e,
    FoldAges<Vectors> fold) {
  do {
    const int32_t k0 = __builtin_ctzll(firsts), k1 = __builtin_ctzll(lasts);
    firsts &= firsts - 1;
    lasts &= lasts - 1;
    const int32_t l = row[k0] - 1;
    e.extend(l, y, x + k0, x + k1);
    e.min_age[l] = fold(k0, k1, e.min_age[l]);
  } while (firsts != 0);
}

// Asks for memory before it is needed, so that the scan does not wait for
// it: the labels 2048 pixels on, and, where a block holds labels, the ages
// of the block below it (labelled blocks lie above one another far more
// often than not; testing the labels ahead instead cost more than the wait
// it saved). Only addresses inside the two images are named.
constexpr std::size_t kLabelsAhead = 2048;
TAVROLA_TARGET_BOUNDARIES inline void read_labels_ahead(const int32_t* labels, std::size_t at,
                                                        std::size_t total) {
  if (at + kLabelsAhead + 64 > total) return;
  for (int k = 0; k < 4; ++k)
    _mm_prefetch(reinterpret_cast<const char*>(labels + at + kLabelsAhead + 16 * k), _MM_HINT_T0);
}

TAVROLA_TARGET_BOUNDARIES inline void read_ages_below(const float* ages, std::size_t at,
                                                      int32_t width, std::size_t total) {
  if (at + width + 64 > total) return;
  for (int k = 0; k < 4; ++k)
    _mm_prefetch(reinterpret_cast<const char*>(ages + at + width + 16 * k), _MM_HINT_T0);
}

// How the row scan takes blocks of many runs: with many labels, a block of
// labels counting up goes in vectors; with few (a count of at most
// kRowLabels), dense blocks go into the row's figures, or in rows of at
// most kCompactWidth pixels into the image's (compact).
enum class RowWay { many_labels, few_labels, compact };

// The rows of an image at least 16 pixels wide, block by block. A copy per
// way, so that no way weighs on another's loop. No vector argument: GCC
// leaves out the vzeroupper on the return of a function that takes one and
// of its caller, and the upper halves of the registers left in use make
// every SSE instruction run after it, in this library or the host, several
// times slower.
template <RowWay Way>
TAVROLA_TARGET_BOUNDARIES void scan_rows(const int32_t* labels, const float* ages, int32_t width,
                                         int32_t height, int32_t label_count, std::size_t total,
                                         const Entries e) {
  const __m256i biased_count = biased_label_count(label_count);
  constexpr bool FewLabels = Way != RowWay::many_labels, compact = Way == RowWay::compact;
  RowLabels row_labels;
  CompactLabels compact_labels;
  if (compact)
    compact_labels.clear(label_count);
  else if (FewLabels)
    row_labels.clear();
  for (int32_t y = 0; y < height; ++y) {
    const std::size_t offset = static_cast<std::size_t>(width) * y;
    for (int32_t base = 0; base < width; base += 64) {
      const std::size_t at = offset + base;
      const int32_t* p = labels + at;
      const float* a = ages + at;
      const int32_t size = std::min(width - base, 64);
      read_labels_ahead(labels, at, total);
      // A block shorter than 64 (a row's end, or a narrow row) reads on
      // into the next row where the image goes on, and keeps its own bits.
      BlockMasks m = at > 0 && total - at >= 64 ? full_block(p, biased_count)
                                                : short_block(p, size, label_count);
      if (size < 64) m.labelled &= (1ull << size) - 1;
      if (m.labelled == 0) continue;
      read_ages_below(ages, at, width, total);
      // A run's last pixel: labelled, and the next pixel starts a run or
      // lies past the block.
      const uint64_t firsts = m.change & m.labelled;
      const uint64_t lasts = m.labelled & ((m.change >> 1) | (1ull << (size - 1)));
      // Bit k of `reachN` is set where a run goes on for at least N more
      // pixels after pixel k: runs of 9 or more pixels have reach8 set,
      // runs of 33 or more reach32. (A way of its own for runs of up to 16
      // saved less than telling it apart cost.)
      const uint64_t inner = m.labelled & ~m.change;  // pixels that continue a run
      const uint64_t reach2 = inner & (inner >> 1), reach4 = reach2 & (reach2 >> 2),
                     reach8 = reach4 & (reach4 >> 4), reach16 = reach8 & (reach8 >> 8),
                     reach32 = reach16 & (reach16 >> 16);
      const int runs = __builtin_popcountll(firsts);
      // The first two ways read only the block's own pixels; the folds of
      // runs in vectors read up to 32 ages past a run, so the image's
      // last pixels fold their ages one by one.
      if (compact) {
        // Every pixel labelled, a run every second pixel or more (two
        // labels or so in a full block go faster label by label).
        if (2 * runs > size && m.labelled == (~0ull >> (64 - size)) &&
            (size < 64 || (runs >= 16 && !two_or_so_labels(p)))) {
          if (size == 64 ? ages_foldable(a) : first_ages_foldable(a, size)) {
            gather_compact_block<true>(p, a, size, base / 64, y, compact_labels, e);
          } else {
            if (compact_labels.ages_pending) compact_labels.fold_ages(e);
            gather_compact_block<false>(p, a, size, base / 64, y, compact_labels, e);
          }
          if (compact_labels.blocks == kCompactFlushBlocks) compact_labels.flush(e);
          continue;
        }
        if (compact_labels.ages_pending) compact_labels.fold_ages(e);
      } else if (FewLabels) {
        // Two labels or so go faster label by label (see handle_labels).
        if (size == 64 && runs >= 16 && m.labelled == ~0ull && !two_or_so_labels(p)) {
          if (ages_foldable(a)) {
            gather_row_labels<true>(p, a, base, row_labels, e);
          } else {
            if (row_labels.ages_pending) row_labels.fold_ages(e);
            gather_row_labels<false>(p, a, base, row_labels, e);
          }
          continue;
        }
        if (row_labels.seen != 0) row_labels.flush(y, e);
      }
      if (!FewLabels && size == 64 && (m.change & m.labelled) == ~0ull && p[63] - p[0] == 63 &&
          handle_counting_labels(p, a, base, y, e)) {
        // A label per column: eight labels at a time.
      } else if (size == 64 && runs >= 16 && handle_labels(m.labelled, p, a, base, y, e)) {
        // Many runs of few labels: label by label.
      } else if ((runs >= 16 || (size < 64 && 2 * runs > size)) &&
                 4 * runs >= 3 * __builtin_popcountll(m.labelled)) {
        // Nearly a label per pixel (in a short row, a run or more every
        // second pixel): pixel by pixel.
        handle_pixels(m.labelled, p, a, base, y, e);
      } else if (total - at < 64 + 32) {
        handle_runs(firsts, lasts, p, base, y, e, FoldAges<-1>{a});
      } else if (reach8 == 0) {
        handle_runs(firsts, lasts, p, base, y, e, FoldAges<1>{a});  // runs of up to 8
      } else if (reach32 == 0) {
        handle_runs(firsts, lasts, p, base, y, e, FoldAges<4>{a});
      } else {
        handle_runs(firsts, lasts, p, base, y, e, FoldAges<0>{a});
      }
    }
    if (FewLabels && !compact && row_labels.seen != 0) row_labels.flush(y, e);
  }
  if (compact) compact_labels.flush(e);
}

// The scan of an image at least 2 pixels in some direction, by the way its
// width and label count call for.
TAVROLA_TARGET_BOUNDARIES void scan_image(const int32_t* labels, const float* ages, int32_t width,
                                          int32_t height, int32_t label_count, const Entries& e) {
  const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (scattered_labels(labels, width, height, label_count))
    scan_scattered(labels, ages, width, height, label_count, e);
  else if (width < 16)
    scan_narrow(labels, ages, width, total, label_count, e);
  else if (width < 32 && label_count <= kRowLabels)
    scan_short_rows(labels, ages, width, total, label_count, e);
  else if (label_count > kRowLabels)
    scan_rows<RowWay::many_labels>(labels, ages, width, height, label_count, total, e);
  else if (width > kCompactWidth)
    scan_rows<RowWay::few_labels>(labels, ages, width, height, label_count, total, e);
  else
    scan_rows<RowWay::compact>(labels, ages, width, height, label_count, total, e);
}

// Whether an image of fewer than kFewPixels pixels, 32 to kCompactWidth
// wide with few labels, changes label nearly pixel by pixel, judged by the
// block that starts its middle row: the plain loop's branches, met again
// call after call on so small an image, come to predict its pattern, and
// it then took 0.75 to 0.85 times the compact figures' time (labels 1..16
// at random, 8 rows of 63 to 127 pixels) with their fixed costs, which
// these few pixels cannot pay back. Images of blobs, mostly background,
// keep the kernel (0.4 to 0.6 times the plain loop's time there).
constexpr std::size_t kFewPixels = 4096;
TAVROLA_TARGET_BOUNDARIES inline bool small_and_dense(const int32_t* labels, int32_t width,
                                                      int32_t height, int32_t label_count) {
  if (height < 1) return false;
  const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (total >= kFewPixels || width < 32 || width > kCompactWidth || label_count > kRowLabels ||
      label_count < 1)
    return false;
  const std::size_t at = static_cast<std::size_t>(width) * static_cast<std::size_t>(height / 2);
  const int32_t size = std::min(width, 64);
  BlockMasks m = at > 0 && total - at >= 64 ? full_block(labels + at, biased_label_count(label_count))
                                            : short_block(labels + at, size, label_count);
  const uint64_t row = ~0ull >> (64 - size);
  return (m.labelled & row) == row && 2 * __builtin_popcountll(m.change & row) > size;
}

}  // namespace

TAVROLA_TARGET_BOUNDARIES int32_t CC_AgeBoundaries(const int32_t* labels, const float* ages,
                                                   int32_t width, int32_t height,
                                                   int32_t label_count, int32_t* min_row,
                                                   int32_t* max_row, int32_t* min_col,
                                                   int32_t* max_col, int32_t* pixel_count,
                                                   float* min_age) {
  if (boundaries_go_by_pixels(width, height) || small_and_dense(labels, width, height, label_count))
    return plain::CC_AgeBoundaries(labels, ages, width, height, label_count, min_row, max_row,
                                   min_col, max_col, pixel_count, min_age);
  fill_start_values(width, height, label_count, min_row, max_row, min_col, max_col, pixel_count,
                    min_age);
  // With label_count below 1 every label is background and nothing is
  // written (as in the plain rule). The labelled test relies on it.
  if (width <= 0 || height <= 0 || label_count < 1) return 0;
  scan_image(labels, ages, width, height, label_count,
             Entries{min_row, max_row, min_col, max_col, pixel_count, min_age});
  // GCC leaves the vzeroupper out of some of the scans' returns. The upper
  // halves of the registers left in use would make every SSE instruction
  // run after this call, in this library or the host, several times slower.
  _mm256_zeroupper();
  return 0;
}
}  // namespace tavrola::frame::avx2
#endif
