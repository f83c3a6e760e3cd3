// Crossing features, the steps the plain rule and the fast path share, and
// the fast path itself: written once, compiled into
// portable::compute_crossings_CPU_direction (crossings.cpp) and
// popcnt::compute_crossings_CPU_direction (crossings_popcnt.cpp).
//
// The fast path turns each scan line into an ink mask and finds its runs
// with bit operations: the run count is one popcount per word, and only the
// first and the last run are located. Rows are masked where they lie;
// columns are gathered along the rows a group at a time (column_masks);
// short lines are left to the plain walk (crossings_plain_is_cheaper). In
// the feature vector, lines of 64 pixels or less come from row masks made
// once for all three blocks, columns included (feature_vector_fast_path.h).
#ifndef TAVROLA_FEATURES_CROSSINGS_FAST_PATH_H
#define TAVROLA_FEATURES_CROSSINGS_FAST_PATH_H

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "component_rows.h"
#include "features_internal.h"
#include "pixel_masks.h"

namespace tavrola::features {
namespace {

// Midpoint of the run [first, last] mapped from [0, size - 1] onto [-1, 1].
inline double run_centre(int32_t first, int32_t last, int32_t size) {
  const int32_t middle = (first + last) / 2;
  return static_cast<double>(middle) / (size - 1) * 2.0 - 1.0;
}

// Number of runs on a scan line, capped at 10, mapped onto [-3, 3].
constexpr double run_count_code(int32_t runs) {
  const int32_t capped = runs > 10 ? 10 : runs;
  return capped / 10.0 * 6.0 - 3.0;
}

// The same codes worked out once, by the compiler, from the expression
// above: the fast path looks them up instead of dividing.
constexpr double kRunCountCodes[11] = {run_count_code(0), run_count_code(1), run_count_code(2),
                                       run_count_code(3), run_count_code(4), run_count_code(5),
                                       run_count_code(6), run_count_code(7), run_count_code(8),
                                       run_count_code(9), run_count_code(10)};

inline double run_count_code_of(int32_t runs) { return kRunCountCodes[runs > 10 ? 10 : runs]; }

constexpr double kNoFirstRun = 1.1;
constexpr double kNoLastRun = -1.1;

// Runs of a line's ink mask: how many, and the inclusive bounds of the first
// and the last.
struct LineRuns {
  int32_t runs;
  int32_t first_begin, first_end, last_begin, last_end;
};

// First clear bit at or after `from`, or `count` when the ink reaches the end.
TAVROLA_ALWAYS_INLINE int32_t next_clear(const uint64_t* words, int32_t count, int32_t from) {
  const int32_t n_words = (count + 63) / 64;
  int32_t w = from >> 6;
  uint64_t m = ~words[w] & (~uint64_t{0} << (from & 63));
  while (m == 0) {
    if (++w == n_words) return count;
    m = ~words[w];
  }
  return std::min(64 * w + lowest_bit(m), count);
}

// Last clear bit at or before `from`, or -1 when the ink reaches the start.
TAVROLA_ALWAYS_INLINE int32_t previous_clear(const uint64_t* words, int32_t from) {
  int32_t w = from >> 6;
  uint64_t m = ~words[w] & (~uint64_t{0} >> (63 - (from & 63)));
  while (m == 0) {
    if (w == 0) return -1;
    m = ~words[--w];
  }
  return 64 * w + highest_bit(m);
}

TAVROLA_ALWAYS_INLINE LineRuns line_runs(const uint64_t* words, int32_t count) {
  const int32_t n_words = (count + 63) / 64;
  LineRuns r{0, 0, 0, 0, 0};
  uint64_t carry = 0;
  int32_t first_word = -1, last_word = -1;
  for (int32_t w = 0; w < n_words; ++w) {
    const uint64_t bits = words[w];
    r.runs += popcount(bits & ~((bits << 1) | carry));  // first pixels of runs
    carry = bits >> 63;
    if (bits != 0) {
      if (first_word < 0) first_word = w;
      last_word = w;
    }
  }
  if (r.runs == 0) return r;
  r.first_begin = 64 * first_word + lowest_bit(words[first_word]);
  r.first_end = next_clear(words, count, r.first_begin) - 1;
  r.last_end = 64 * last_word + highest_bit(words[last_word]);
  r.last_begin = previous_clear(words, r.last_end) + 1;
  return r;
}

// The runs of a line of at most 64 pixels, all in one word.
TAVROLA_ALWAYS_INLINE LineRuns word_runs(uint64_t bits) {
  LineRuns r{popcount(bits & ~(bits << 1)), 0, 0, 0, 0};
  if (bits == 0) return r;
  r.first_begin = lowest_bit(bits);
  const uint64_t after_first = ~(bits >> r.first_begin);  // 0 only for a line all ink
  r.first_end = after_first == 0 ? 63 : r.first_begin + lowest_bit(after_first) - 1;
  r.last_end = highest_bit(bits);
  const uint64_t before_last = ~(bits << (63 - r.last_end));
  r.last_begin = before_last == 0 ? 0 : r.last_end + 1 - (63 - highest_bit(before_last));
  return r;
}

// The three values of scan line i (from 0 here) from its runs.
TAVROLA_ALWAYS_INLINE void store_line(const LineRuns& r, int32_t size, double* codes,
                                      double* firsts, double* lasts, int64_t i) {
  codes[i] = run_count_code_of(r.runs);
  if (r.runs == 0) {
    firsts[i] = kNoFirstRun;
    lasts[i] = kNoLastRun;
  } else {
    // Centres rise along the line, so the first run holds the smallest;
    // the comparison still decides, as a NaN centre (size 1) never wins.
    const double first = run_centre(r.first_begin, r.first_end, size);
    firsts[i] = first < kNoFirstRun ? first : kNoFirstRun;
    lasts[i] = r.runs == 1 ? first : run_centre(r.last_begin, r.last_end, size);
  }
}

// Scan lines 1 to `lines` of one direction: line_mask(position, words)
// writes the ink mask of the row or column at `position`. With
// kMasksFirst, for lines of one word whose masks take long to read, the
// lines go eight at a time, their masks first and then their values, so
// that the reads of one line overlap the arithmetic of another.
template <bool kMasksFirst, typename LineMask>
TAVROLA_ALWAYS_INLINE void crossings_from_lines(LineMask line_mask, int32_t size, double* features,
                                                int32_t offset, int32_t lines) {
  const double spacing = size / (lines + 1.0);
  double* codes = features + offset;
  double* firsts = codes + lines;
  double* lasts = firsts + lines;
  const auto position = [spacing](int64_t i) TAVROLA_INLINE_LAMBDA {
    return static_cast<int32_t>(static_cast<double>(i) * spacing);
  };
  if (kMasksFirst && size <= kSmallSide) {
    constexpr int32_t kGroup = 8;
    for (int32_t start = 0; start < lines; start += kGroup) {
      const int32_t group = std::min(kGroup, lines - start);
      uint64_t masks[kGroup];
      for (int32_t k = 0; k < group; ++k) line_mask(position(int64_t{start} + k + 1), masks + k);
      for (int32_t k = 0; k < group; ++k)
        store_line(word_runs(masks[k]), size, codes, firsts, lasts, int64_t{start} + k);
    }
    return;
  }
  uint64_t bits[kMaxLineWords];
  for (int64_t i = 1; i <= lines; ++i) {
    line_mask(position(i), bits);
    store_line(size <= kSmallSide ? word_runs(bits[0]) : line_runs(bits, size), size, codes, firsts,
               lasts, i - 1);
  }
}

// One direction's lines of an image of side 1 to kSmallSide, from its ink
// rows (small_rows): a row is its word, a column the bits gathered from all.
TAVROLA_ALWAYS_INLINE void crossings_from_small_rows(const uint64_t* ink, int32_t size,
                                                     double* features, int32_t offset,
                                                     int32_t lines, int32_t horizontal) {
  if (horizontal)
    crossings_from_lines<false>([ink](int32_t position, uint64_t* words)
                                    TAVROLA_INLINE_LAMBDA { words[0] = ink[position]; },
                                size, features, offset, lines);
  else
    crossings_from_lines<false>(
        [ink, size](int32_t position, uint64_t* words)
            TAVROLA_INLINE_LAMBDA { words[0] = small_column(ink, size, position); },
        size, features, offset, lines);
}

// Columns are gathered a group at a time: up to kColumnGroup distinct
// columns, whose masks (kColumnWords words in all) stay on the stack.
constexpr int32_t kColumnGroup = 64;
constexpr int32_t kColumnWords = 2048;
// Sides up to which column_masks takes a lone column down the whole image:
// the column's cache lines, one a row, then stay in the first-level cache
// (a side of 256 would put them all in 16 of its 64 sets).
constexpr int32_t kLoneColumnSide = 255;

// Ink masks of the columns at positions[0 .. count) by a walk down each,
// for narrow images and processors without the transposition below: the
// image is read in blocks of 64 rows, each column of the group through the
// block before the next, so the block stays in the first-level cache for
// the group, and each pixel costs a load and a few register operations
// without the plain walk's branch per pixel.
TAVROLA_ALWAYS_INLINE void walked_column_masks(const uint8_t* image, int32_t size,
                                               const int32_t* positions, int32_t count,
                                               int32_t words, uint64_t* masks) {
  for (int32_t w = 0; w < words; ++w) {
    const int32_t rows = std::min(64, size - 64 * w);
    const uint8_t* block = image + int64_t{64} * w * size;
    for (int32_t k = 0; k < count; ++k) {
      const uint8_t* pixel = block + positions[k];
      uint64_t bits = 0;
      for (int32_t y = 0; y < rows; ++y, pixel += size) bits |= uint64_t{is_ink(*pixel)} << y;
      masks[int64_t{k} * words + w] = bits;
    }
  }
}

#if TAVROLA_FEATURES_X86
// The 16 x 16 pixels from p (rows `stride` apart; `rows` of them, 1 to 16,
// the missing ones read as background) transposed: t[j] holds column j,
// its pixel of row r in byte r. Four rounds of unpacks, no pixel read twice.
TAVROLA_ALWAYS_INLINE void transpose16(const uint8_t* p, int64_t stride, int32_t rows,
                                       __m128i (&t)[16]) {
  __m128i r[16], a[16], b[16];
  for (int k = 0; k < 16; ++k)
    r[k] = k < rows ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k * stride))
                    : _mm_setzero_si128();
  // a[k], a[k + 8]: columns 0-7 and 8-15 of rows 2k and 2k + 1, by pairs.
  for (int k = 0; k < 8; ++k) {
    a[k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
    a[k + 8] = _mm_unpackhi_epi8(r[2 * k], r[2 * k + 1]);
  }
  // b[h + m], b[h + 4 + m]: four columns of rows 4m to 4m + 3, by fours.
  for (int h = 0; h < 16; h += 8)
    for (int m = 0; m < 4; ++m) {
      b[h + m] = _mm_unpacklo_epi16(a[h + 2 * m], a[h + 2 * m + 1]);
      b[h + 4 + m] = _mm_unpackhi_epi16(a[h + 2 * m], a[h + 2 * m + 1]);
    }
  // Columns g to g + 3: rows 0-7 and 8-15 by eights, then whole.
  for (int g = 0; g < 16; g += 4) {
    const __m128i c0 = _mm_unpacklo_epi32(b[g], b[g + 1]), c1 = _mm_unpackhi_epi32(b[g], b[g + 1]);
    const __m128i c2 = _mm_unpacklo_epi32(b[g + 2], b[g + 3]);
    const __m128i c3 = _mm_unpackhi_epi32(b[g + 2], b[g + 3]);
    t[g] = _mm_unpacklo_epi64(c0, c2);
    t[g + 1] = _mm_unpackhi_epi64(c0, c2);
    t[g + 2] = _mm_unpacklo_epi64(c1, c3);
    t[g + 3] = _mm_unpackhi_epi64(c1, c3);
  }
}

// Byte 0 (kLast false) or byte 15 (kLast true) of the 16 rows from p
// (rows `stride` apart, `rows` of them, the missing ones background), as
// one vector: the one path through the unpacks of transpose16 that leads
// to that byte, 15 unpacks for 16 loads.
template <bool kLast>
TAVROLA_ALWAYS_INLINE __m128i gather16(const uint8_t* p, int64_t stride, int32_t rows) {
  const auto unpack8 = [](__m128i x, __m128i y) TAVROLA_INLINE_LAMBDA {
    return kLast ? _mm_unpackhi_epi8(x, y) : _mm_unpacklo_epi8(x, y);
  };
  const auto unpack16 = [](__m128i x, __m128i y) TAVROLA_INLINE_LAMBDA {
    return kLast ? _mm_unpackhi_epi16(x, y) : _mm_unpacklo_epi16(x, y);
  };
  const auto unpack32 = [](__m128i x, __m128i y) TAVROLA_INLINE_LAMBDA {
    return kLast ? _mm_unpackhi_epi32(x, y) : _mm_unpacklo_epi32(x, y);
  };
  __m128i r[16], a[8], b[4];
  // Row by row down from p, one addition a row, so that the sixteen row
  // offsets are not kept in registers.
  for (int k = 0; k < 16; ++k, p += stride)
    r[k] = k < rows ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)) : _mm_setzero_si128();
  for (int k = 0; k < 8; ++k) a[k] = unpack8(r[2 * k], r[2 * k + 1]);
  for (int m = 0; m < 4; ++m) b[m] = unpack16(a[2 * m], a[2 * m + 1]);
  const __m128i c0 = unpack32(b[0], b[1]), c1 = unpack32(b[2], b[3]);
  return kLast ? _mm_unpackhi_epi64(c0, c1) : _mm_unpacklo_epi64(c0, c1);
}

// Ink masks of the columns at positions[0 .. count) (ascending), for sides
// of 16 or more. Each block of 16 rows is read along the rows: where three
// or more of the group's columns lie in one aligned tile of 16 (or in the
// last 16 of the row), the tile is transposed and each of them takes its 16
// bits from one compare; a column alone or with one other takes its pixels
// through one path of the unpacks, its loads starting at it (or ending at
// it, near the row's end). No load passes the row's end, and a column costs
// well under an instruction per pixel, against the plain walk's load,
// compare and branch.
TAVROLA_ALWAYS_INLINE void column_masks(const uint8_t* image, int32_t size,
                                        const int32_t* positions, int32_t count, int32_t words,
                                        uint64_t* masks) {
  if (size < 16) return walked_column_masks(image, size, positions, count, words, masks);
  // Per column: its tile, and whether it is gathered alone, from its own
  // loads (starting at it, or ending at it), or from its tile's transposition.
  enum Way : int8_t { kTile, kFirst, kLast, kDone };
  int32_t tile[kColumnGroup];
  int8_t way[kColumnGroup];
  int32_t lone = 0;  // columns gathered on their own
  for (int32_t k = 0; k < count; ++k) tile[k] = std::min(positions[k] & ~15, size - 16);
  for (int32_t k = 0; k < count;) {
    int32_t end = k;
    while (end < count && tile[end] == tile[k]) ++end;
    for (int32_t j = k; j < end; ++j) {
      const int32_t p = positions[j];
      way[j] = end - k >= 3 ? kTile : p + 16 <= size ? kFirst : p >= 15 ? kLast : kTile;
      lone += way[j] != kTile;
    }
    k = end;
  }
  // Lone columns gone down whole (below) write every word of their masks.
  if (size > kLoneColumnSide || lone < count)
    for (int64_t k = 0; k < int64_t{count} * words; ++k) masks[k] = 0;
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80)), zero = _mm_setzero_si128();
  const auto ink_bits = [flip, zero](__m128i pixels) TAVROLA_INLINE_LAMBDA {
    return uint64_t{static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpgt_epi8(_mm_xor_si128(pixels, flip), zero)))};
  };
  // Fewer rows than this in the last block are read pixel by pixel.
  constexpr int32_t kFewRows = 4;
  // On sides up to kLoneColumnSide, a column gathered on its own goes down
  // the image in one go, from loads starting at it (or ending at it): its
  // bits stay in a register until a word is full, and the full blocks load
  // their 16 rows without a test each, where the blocks taken across all
  // columns would add the bits of each to its mask in memory. (On larger
  // sides the cache lines and pages of a whole column cost more than that.)
  if (size <= kLoneColumnSide && lone > 0) {
    const int32_t full_rows = size & ~15, last_rows = size - full_rows;
    const auto lone_column = [&](auto last, int32_t position,
                                 uint64_t* mask) TAVROLA_INLINE_LAMBDA {
      constexpr bool kLast = decltype(last)::value;
      const uint8_t* p = image + (kLast ? position - 15 : position);
      uint64_t bits = 0;
      int32_t y = 0;
      for (; y < full_rows; y += 16, p += 16 * int64_t{size}) {
        bits |= ink_bits(gather16<kLast>(p, size, 16)) << (y & 63);
        if ((y & 63) == 48) {
          mask[y >> 6] = bits;
          bits = 0;
        }
      }
      if (last_rows >= kFewRows) {
        bits |= ink_bits(gather16<kLast>(p, size, last_rows)) << (y & 63);
      } else {
        const uint8_t* pixel = image + int64_t{full_rows} * size + position;
        for (int32_t r = 0; r < last_rows; ++r, pixel += size)
          bits |= uint64_t{is_ink(*pixel)} << ((y + r) & 63);
      }
      if ((y & 63) != 0 || last_rows > 0) mask[y >> 6] = bits;
    };
    for (int32_t k = 0; k < count; ++k) {
      uint64_t* mask = masks + int64_t{k} * words;
      if (way[k] == kFirst)
        lone_column(std::false_type{}, positions[k], mask);
      else if (way[k] == kLast)
        lone_column(std::true_type{}, positions[k], mask);
      if (way[k] != kTile) way[k] = kDone;
    }
    if (lone == count) return;
  }
  __m128i t[16];
  for (int32_t y = 0; y < size; y += 16) {
    const int32_t rows = std::min(16, size - y);
    const uint8_t* block = image + int64_t{y} * size;
    uint64_t* word = masks + (y >> 6);
    const int32_t shift = y & 63;
    if (rows < kFewRows) {
      // The last rows of a side just past a multiple of 16: read one by
      // one, where a gather would still unpack 16 rows for them.
      for (int32_t k = 0; k < count; ++k) {
        if (way[k] == kDone) continue;
        const uint8_t* pixel = block + positions[k];
        uint64_t bits = 0;
        for (int32_t r = 0; r < rows; ++r, pixel += size) bits |= uint64_t{is_ink(*pixel)} << r;
        word[int64_t{k} * words] |= bits << shift;
      }
      continue;
    }
    for (int32_t k = 0; k < count;) {
      if (way[k] == kFirst) {
        word[int64_t{k} * words] |= ink_bits(gather16<false>(block + positions[k], size, rows))
                                    << shift;
        ++k;
      } else if (way[k] == kLast) {
        word[int64_t{k} * words] |= ink_bits(gather16<true>(block + positions[k] - 15, size, rows))
                                    << shift;
        ++k;
      } else if (way[k] == kDone) {
        ++k;
      } else {
        const int32_t start = tile[k];
        transpose16(block + start, size, rows, t);
        for (; k < count && tile[k] == start && way[k] == kTile; ++k)
          word[int64_t{k} * words] |= ink_bits(t[positions[k] - start]) << shift;
      }
    }
  }
}
#else
TAVROLA_ALWAYS_INLINE void column_masks(const uint8_t* image, int32_t size,
                                        const int32_t* positions, int32_t count, int32_t words,
                                        uint64_t* masks) {
  walked_column_masks(image, size, positions, count, words, masks);
}
#endif

// Vertical scan lines 1 to `lines`: the distinct columns they lie on are
// masked a group at a time (column_masks), then each line's values come
// from its column's mask as a row's do.
TAVROLA_ALWAYS_INLINE void crossings_from_columns(const uint8_t* image, int32_t size,
                                                  double* features, int32_t offset, int32_t lines) {
  const double spacing = size / (lines + 1.0);
  double* codes = features + offset;
  double* firsts = codes + lines;
  double* lasts = firsts + lines;
  const auto position = [spacing](int64_t i) TAVROLA_INLINE_LAMBDA {
    return static_cast<int32_t>(static_cast<double>(i) * spacing);
  };
  const int32_t words = (size + 63) / 64;
  const int32_t group = std::max(1, std::min(kColumnGroup, kColumnWords / words));
  uint64_t masks[kColumnWords];
  int32_t positions[kColumnGroup];
  for (int64_t i = 1; i <= lines;) {
    // The next group of distinct columns; positions never fall as i rises.
    int32_t count = 0;
    int64_t end = i;
    for (; end <= lines; ++end) {
      const int32_t p = position(end);
      if (count > 0 && p == positions[count - 1]) continue;
      if (count == group) break;
      positions[count++] = p;
    }
    column_masks(image, size, positions, count, words, masks);
    int32_t k = 0;
    for (; i < end; ++i) {
      const int32_t p = position(i);
      while (positions[k] != p) ++k;
      const uint64_t* column = masks + int64_t{k} * words;
      store_line(words == 1 ? word_runs(column[0]) : line_runs(column, size), size, codes, firsts,
                 lasts, i - 1);
    }
  }
}

// Where the plain walk costs less than the masks: few short lines, where
// the masks' setup outweighs the walk (measured on empty, full, noisy and
// blob images: for rows the masks win from about 28 pixels on one line, 20
// on two, 16 on three, and 12 on any more; for columns from about 100
// pixels of lines in all, on sides of 16 or more). One or two
// columns of a large image cost a cache line per pixel, which is all the
// plain walk's time there too, and it reads no more than that. A single
// column of any side goes the plain walk as well: on images whose runs are
// long and regular its branches predict and it took 0.8 times the gather's
// time (sides 100 and 128), which won only on noise.
inline bool crossings_plain_is_cheaper(int32_t size, int32_t lines, int32_t horizontal) {
  if (!horizontal)
    return size < 16 || int64_t{size} * lines < 100 || lines == 1 || (size >= 256 && lines <= 2);
  return size < 12 || int64_t{size} * (int64_t{lines} + 2) < 84;
}

TAVROLA_ALWAYS_INLINE void crossings_fast_path(const uint8_t* image, int32_t size, double* features,
                                               int32_t offset, int32_t lines, int32_t horizontal) {
  if (lines <= 0) return;
  if (size <= 0 || size > kMaxLine || crossings_plain_is_cheaper(size, lines, horizontal)) {
    plain::compute_crossings_CPU_direction(image, size, features, offset, lines, horizontal);
    return;
  }
  if (!horizontal) return crossings_from_columns(image, size, features, offset, lines);
  crossings_from_lines<true>(
      [image, size](int32_t position, uint64_t* words) TAVROLA_INLINE_LAMBDA {
        row_bits<Pick::ink>(image + int64_t{size} * position, size, words);
      },
      size, features, offset, lines);
}

}  // namespace
}  // namespace tavrola::features

#endif  // TAVROLA_FEATURES_CROSSINGS_FAST_PATH_H
