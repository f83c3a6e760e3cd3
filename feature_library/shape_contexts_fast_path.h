// Shape contexts, the fast path: written once, compiled into
// portable::compute_shape_contexts_CPU (shape_contexts.cpp) and
// popcnt::compute_shape_contexts_CPU (shape_contexts_popcnt.cpp).
//
// Where a counted pixel lands depends only on its offset from the point, the
// radius and the binning, so each radius gets a table, built once per call
// from the same binning steps. Along each row of the disc the cell changes
// only at ring and sector edges, so the table stores each row as runs of
// pixels that share a cell; a point then counts the pixels of value 0 in
// each run from a bit mask of the row, without a branch per pixel.
#ifndef TAVROLA_FEATURES_SHAPE_CONTEXTS_FAST_PATH_H
#define TAVROLA_FEATURES_SHAPE_CONTEXTS_FAST_PATH_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "features_internal.h"
#include "pixel_masks.h"
#include "shape_context_binning.h"

namespace tavrola::features {
namespace {

constexpr int32_t kTableSlots = 8;  // radii kept at once
#if defined(__SIZEOF_INT128__)
using RowMask = unsigned __int128;
constexpr int32_t kMaxTableRadius = 63;  // a disc row then fits the mask
#else
using RowMask = uint64_t;
constexpr int32_t kMaxTableRadius = 31;
#endif
constexpr int32_t kRowEntries = kTableSlots * (4 * kMaxTableRadius + 3);
constexpr int32_t kRunCapacity = 3072;  // 24 KiB of stack
constexpr int64_t kLocalCells = 1024;   // blocks counted in local integers

// Largest w with w * w <= n, for n >= 0.
inline int64_t integer_sqrt(int64_t n) {
  int64_t w = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
  while (w * w > n) --w;
  while ((w + 1) * (w + 1) <= n) ++w;
  return w;
}

// Pixels of one disc row that share a cell: mask bits start .. start+length-1.
struct ContextRun {
  int32_t cell;
  int16_t start;
  int16_t length;
};

// One radius. Row dv (-R..R) of the disc spans column offsets -reach..reach
// with reach = half_width[dv + R]; bit k of the row's mask is column offset
// k - reach. The row's runs are run[first_run[dv + R]] up to (not including)
// run[first_run[dv + R + 1]].
struct RadiusTable {
  int32_t radius;
  bool usable;  // false: the runs did not fit, count directly
  const int32_t* half_width;
  const int32_t* first_run;
  const ContextRun* run;
};

class RadiusTables {
 public:
  explicit RadiusTables(const ContextBinning& binning) : binning_(binning) {}

  // The table of `radius`, or null when it is too large for the storage.
  const RadiusTable* get(int32_t radius) {
    for (int32_t k = 0; k < count_; ++k)
      if (tables_[k].radius == radius) return tables_[k].usable ? &tables_[k] : nullptr;
    if (radius > kMaxTableRadius) return nullptr;
    if (count_ == kTableSlots) clear();
    RadiusTable t{radius, false, nullptr, nullptr, nullptr};
    if (!build(radius, t)) {
      clear();  // start over with this radius alone
      build(radius, t);
    }
    tables_[count_++] = t;
    return t.usable ? &tables_[count_ - 1] : nullptr;
  }

 private:
  void clear() { rows_used_ = runs_used_ = count_ = 0; }

  // Lays the table out after the tables kept; false when it does not fit.
  bool build(int32_t radius, RadiusTable& t) {
    const int64_t r = radius, side = 2 * r + 1;
    if (rows_used_ + 2 * side + 1 > kRowEntries) return false;
    int32_t* half_width = rows_ + rows_used_;
    int32_t* first_run = half_width + side;
    ContextRun* run = runs_ + runs_used_;
    int32_t runs = 0;
    for (int64_t dv = -r; dv <= r; ++dv) {
      const int64_t reach = integer_sqrt(r * r - dv * dv);
      half_width[dv + r] = static_cast<int32_t>(reach);
      first_run[dv + r] = runs;
      // The ring depends on the squared distance only: once per |du|.
      int32_t ring[kMaxTableRadius + 1];
      for (int64_t du = 0; du <= reach; ++du)
        ring[du] = distance_bin(du * du + dv * dv, r, binning_);
      for (int64_t du = -reach; du <= reach; ++du) {
        const int32_t cell =
            ring[du < 0 ? -du : du] * binning_.angle_bins + angle_bin(du, dv, binning_);
        if (runs > first_run[dv + r] && run[runs - 1].cell == cell) {
          ++run[runs - 1].length;
          continue;
        }
        if (runs_used_ + runs == kRunCapacity) return false;
        run[runs++] = ContextRun{cell, static_cast<int16_t>(du + reach), 1};
      }
    }
    first_run[side] = runs;
    rows_used_ += 2 * side + 1;
    runs_used_ += runs;
    t = RadiusTable{radius, true, half_width, first_run, run};
    return true;
  }

  const ContextBinning& binning_;
  int32_t rows_[kRowEntries];
  ContextRun runs_[kRunCapacity];
  int64_t rows_used_ = 0;
  int64_t runs_used_ = 0;
  int32_t count_ = 0;
  RadiusTable tables_[kTableSlots];
};

// `value` after `ones` float additions of 1.0f. When value is a whole number
// and every partial sum stays within 2^24, none of them rounds and a single
// addition gives the same result.
inline float add_ones(float value, uint32_t ones) {
  if (ones == 0) return value;
  if (value == std::trunc(value) && std::fabs(value) <= 16777216.0f - static_cast<float>(ones))
    return value + static_cast<float>(ones);
  for (uint32_t k = 0; k < ones; ++k) value = value + 1.0f;
  return value;
}

// Applies each cell's counted additions of 1.0f and the division by the
// number of counted pixels. Cells that start at +-0 (a zeroed block) end at
// n / counted exactly, or keep their zero when n is 0: those go four at a
// time.
TAVROLA_ALWAYS_INLINE void finish_block(float* block, const uint32_t* counts, int64_t cells,
                                        int32_t counted) {
  const float divisor = static_cast<float>(counted);
  int64_t c = 0;
#if TAVROLA_FEATURES_X86
  const __m128 divisors = _mm_set1_ps(divisor);
  for (; c + 4 <= cells; c += 4) {
    const __m128 start = _mm_loadu_ps(block + c);
    if (_mm_movemask_ps(_mm_cmpeq_ps(start, _mm_setzero_ps())) != 0xF) {
      for (int64_t k = c; k < c + 4; ++k) block[k] = add_ones(block[k], counts[k]) / divisor;
      continue;
    }
    const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + c));
    const __m128 none = _mm_castsi128_ps(_mm_cmpeq_epi32(n, _mm_setzero_si128()));
    const __m128 sum = _mm_or_ps(_mm_and_ps(none, start), _mm_andnot_ps(none, _mm_cvtepi32_ps(n)));
    _mm_storeu_ps(block + c, _mm_div_ps(sum, divisors));
  }
#endif
  for (; c < cells; ++c) block[c] = add_ones(block[c], counts[c]) / divisor;
}

// Zero mask of `count` pixels (at most 127) from p: bit j for p[j] == 0.
// [first, end) is the whole image; the loads stay inside it.
TAVROLA_ALWAYS_INLINE RowMask zero_mask(const uint8_t* p, int64_t count, const uint8_t* first,
                                        const uint8_t* end) {
  RowMask m = 0;
  int64_t j = 0;
#if TAVROLA_FEATURES_X86
  for (; j + 16 <= count; j += 16) m |= RowMask{pick16<Pick::zero>(p + j)} << j;
  if (j < count) {
    const int64_t rest = count - j;
    uint32_t tail;
    if (end - (p + j) >= 16)  // a load from the tail start, masked
      tail = pick16<Pick::zero>(p + j) & ((1u << rest) - 1);
    else if (p + count - first >= 16)  // a load that ends at the last pixel
      tail = pick16<Pick::zero>(p + count - 16) >> (16 - rest);
    else
      tail = static_cast<uint32_t>(pick_word<Pick::zero>(p + j, static_cast<int32_t>(rest)));
    m |= RowMask{tail} << j;
  }
#else
  (void)first;
  (void)end;
  for (; j < count; ++j) m |= RowMask{p[j] == 0} << j;
#endif
  return m;
}

TAVROLA_ALWAYS_INLINE int32_t popcount_mask(RowMask m) {
  int32_t n = popcount(static_cast<uint64_t>(m));
  if constexpr (sizeof(RowMask) > sizeof(uint64_t)) n += popcount(static_cast<uint64_t>(m >> 64));
  return n;
}

// Zero pixels of a run: the run's bits of the row mask, counted. Discs up to
// radius 31 fit a 64-bit mask, which keeps the shifts single instructions.
template <typename Mask>
TAVROLA_ALWAYS_INLINE int32_t zeros_in_run(Mask zeros, ContextRun run) {
  const Mask in_run = (zeros >> run.start) & ((Mask{1} << run.length) - 1);
  if (sizeof(Mask) == sizeof(uint64_t)) return popcount(static_cast<uint64_t>(in_run));
  return popcount_mask(in_run);
}

// Counts the zero pixels of a point's disc by runs, calling add(cell, n) for
// every run with the number n of them; returns how many there were in all.
template <typename Mask, typename Add>
TAVROLA_ALWAYS_INLINE int32_t scan_disc_by_runs(const uint8_t* image, int32_t width, int32_t height,
                                                const shape_context_point& p, const Window& w,
                                                const RadiusTable& t, Add add) {
  const int64_t r = t.radius;
  const uint8_t* image_end = image + int64_t{width} * height;
  int32_t counted = 0;
  for (int64_t v = w.first_row; v <= w.last_row; ++v) {
    const int64_t row = v - p.y + r;
    const int64_t reach = t.half_width[row];
    const int64_t u_begin = std::max(w.first_column, p.x - reach);
    const int64_t u_end = std::min(w.last_column, p.x + reach);
    if (u_begin > u_end) continue;
    const Mask zeros = static_cast<Mask>(
        zero_mask(image + v * width + u_begin, u_end - u_begin + 1, image, image_end)
        << (u_begin - (p.x - reach)));
    if (zeros == 0) continue;
    for (int32_t k = t.first_run[row]; k < t.first_run[row + 1]; ++k) {
      const int32_t n = zeros_in_run(zeros, t.run[k]);
      add(t.run[k].cell, n);
      counted += n;
    }
  }
  return counted;
}

template <typename Add>
TAVROLA_ALWAYS_INLINE int32_t scan_disc_by_runs(const uint8_t* image, int32_t width, int32_t height,
                                                const shape_context_point& p, const Window& w,
                                                const RadiusTable& t, Add add) {
  if (t.radius <= 31) return scan_disc_by_runs<uint64_t>(image, width, height, p, w, t, add);
  return scan_disc_by_runs<RowMask>(image, width, height, p, w, t, add);
}

// Without a table (radii too large for it): the binning steps per pixel.
inline int32_t scan_disc_directly(const uint8_t* image, int32_t width, const shape_context_point& p,
                                  const Window& w, const ContextBinning& binning, float* block) {
  const int64_t r = p.radius;
  int32_t counted = 0;
  for (int64_t v = w.first_row; v <= w.last_row; ++v) {
    const int64_t dv = v - p.y;
    const int64_t reach = integer_sqrt(r * r - dv * dv);
    const int64_t u_begin = std::max(w.first_column, p.x - reach);
    const int64_t u_end = std::min(w.last_column, p.x + reach);
    const uint8_t* pixels = image + v * width;
    for (int64_t u = u_begin; u <= u_end; ++u) {
      if (pixels[u] != 0) continue;
      const int64_t du = u - p.x;
      block[context_cell(du, dv, du * du + dv * dv, r, binning)] += 1.0f;
      ++counted;
    }
  }
  return counted;
}

TAVROLA_ALWAYS_INLINE void shape_contexts_fast_path(const uint8_t* image, int32_t width,
                                                    int32_t height, int32_t distance_bins,
                                                    int32_t angle_bins, int32_t distance_mode,
                                                    const shape_context_point* points,
                                                    int32_t point_count, float* histograms) {
  if (!binning_is_usable(distance_bins, angle_bins, distance_mode)) return;
  const ContextBinning binning = make_binning(distance_bins, angle_bins, distance_mode);
  const int64_t cells = int64_t{distance_bins} * angle_bins;
  RadiusTables tables(binning);
  for (int32_t i = 0; i < point_count; ++i) {
    const shape_context_point p = points[i];
    const Window w = clipped_window(p, width, height);
    if (w.empty()) continue;  // also every negative radius
    float* block = histograms + i * cells;
    const RadiusTable* table = tables.get(p.radius);
    if (table == nullptr) {
      const int32_t counted = scan_disc_directly(image, width, p, w, binning, block);
      if (counted > 0) divide_block(block, cells, counted);
    } else if (cells <= kLocalCells) {
      // Count in integers, then apply each cell's additions and division.
      uint32_t counts[kLocalCells];
      std::memset(counts, 0, sizeof(uint32_t) * static_cast<size_t>(cells));
      const int32_t counted = scan_disc_by_runs(
          image, width, height, p, w, *table, [&](int32_t cell, int32_t n) { counts[cell] += n; });
      if (counted > 0) finish_block(block, counts, cells, counted);
    } else {
      const int32_t counted =
          scan_disc_by_runs(image, width, height, p, w, *table, [&](int32_t cell, int32_t n) {
            block[cell] = add_ones(block[cell], static_cast<uint32_t>(n));
          });
      if (counted > 0) divide_block(block, cells, counted);
    }
  }
}

}  // namespace
}  // namespace tavrola::features

#endif  // TAVROLA_FEATURES_SHAPE_CONTEXTS_FAST_PATH_H
