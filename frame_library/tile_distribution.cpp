// Tile distribution (regionCumulativeDistribution): the cumulative
// distribution of the pixel values of one tile, optionally clipped and
// lifted. This file holds the plain rule, the portable fast path, the
// histogram and clipping steps both fast paths share and the dispatching
// entry; the AVX2 passes over the 256 entries are in
// tile_distribution_avx2.cpp.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame_internal.h"

// The word tests below read a word's first pixel in its lowest byte.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the histogram's word tests assume it");

namespace tavrola::frame {
namespace {

void cumulative_distribution(const int32_t* counts, double* distribution) {
  int32_t total = 0;
  for (int v = 0; v < 256; ++v) {
    total += counts[v];
    distribution[v] = static_cast<double>(total);
  }
  const double pixels = static_cast<double>(total);
  for (int v = 0; v < 256; ++v) distribution[v] = distribution[v] / pixels;
}

// Caps the share of every value but 0 at clip_limit, then lifts the whole
// mapping by half of what was cut plus half the share of value 0.
void clip_and_shift(double clip_limit, double* distribution) {
  double excess = 0.0;
  for (int i = 0; i < 255; ++i) {
    double d = ((distribution[i + 1] - distribution[i]) - excess) - clip_limit;
    if (d < 0.0) d = 0.0;
    excess = d + excess;
    distribution[i + 1] = distribution[i + 1] - excess;
  }
  const double shift = (1.0 - (distribution[255] - distribution[0])) / 2.0;
  for (int v = 0; v < 256; ++v) distribution[v] = distribution[v] + shift;
}

}  // namespace

namespace plain {
void regionCumulativeDistribution(const uint8_t* image, int32_t width, int32_t /*height*/,
                                  int32_t first_column, int32_t last_column, int32_t first_row,
                                  int32_t last_row, double clip_limit, double* distribution) {
  int32_t counts[256] = {};
  for (int32_t y = first_row; y <= last_row; ++y) {
    int32_t index = first_column + width * y;
    for (int32_t x = first_column; x <= last_column; ++x) {
      ++counts[image[index]];
      ++index;
    }
  }
  cumulative_distribution(counts, distribution);
  if (!(clip_limit > 0.0)) return;
  clip_and_shift(clip_limit, distribution);
}
}  // namespace plain

// The fast paths: the histogram spreads its increments over several tables,
// so that runs of equal pixels do not form one chain of dependent
// increments; a small tile takes fewer tables, since clearing and folding
// eight tables would cost more than its pixels. The passes over the 256
// entries give the plain bits with less work: the running total is integer,
// no division is made where its result is known exactly (0 / N is +0 below
// the first value present, N / N is 1 from the last one on), and the
// clipping runs its chain of dependent steps only where a value's count
// could reach the limit (tile_clip_steps).
namespace {
constexpr int64_t kAhead = 4;  // rows

// The tables lie 272 counts apart, not 256: at 1 KiB apart the counts of
// one value in tables j and j + 4 would be 4 KiB apart, where the processor
// takes a load of the one for a load of what was just stored to the other
// (it compares the addresses' low 12 bits first) and waits for that store,
// so equal pixels four apart (faded and smooth frames) would wait on each
// other. At 1088 bytes no two of eight tables meet at a multiple of 4 KiB.
constexpr int kTableStride = 256 + 16;
using CountTable = uint32_t[kTableStride];

// Counts the eight pixels at q, pixel j in table j % kTables. Written out:
// the loop must not depend on the optimiser unrolling it. A byte load per
// pixel rather than shifts of a word: a load and an increment in memory per
// pixel, one instruction fewer, the same stores.
template <int kTables>
inline void count_eight(const uint8_t* q, CountTable* tables) {
  ++tables[0 % kTables][q[0]];
  ++tables[1 % kTables][q[1]];
  ++tables[2 % kTables][q[2]];
  ++tables[3 % kTables][q[3]];
  ++tables[4 % kTables][q[4]];
  ++tables[5 % kTables][q[5]];
  ++tables[6 % kTables][q[6]];
  ++tables[7 % kTables][q[7]];
}

// Asks for the `length` bytes of a row kAhead rows down, every cache line.
inline void prefetch_row(const uint8_t* ahead, int64_t length) {
  for (int64_t c = 0; c < length; c += 64) __builtin_prefetch(ahead + c);
  __builtin_prefetch(ahead + length - 1);
}

// Flat and two-level frames and checkerboards: rows of a tile holding two
// values a and b nearly everywhere, whose increments in the tables would
// form one chain of dependent increments per table (all tables on one or
// two counts). Eight pixels at a time, in registers: with x = the word
// xor a in every byte, a byte of x is 0 for a and d = a xor b for b, so
// the word holds only a and b exactly when x equals its bit p (the lowest
// bit of d) spread by d, and that bit, one per byte, counts the b's. Other
// words go to `table` byte by byte; from a row where more than half of the
// words did, the rest of the tile is left to the tables. Returns the first
// row not counted, first_row itself where the first row holds a third
// value. The bytes of other words alternate between `table` and `other`:
// in faded and smooth tiles, whose rows hold two values and now and then a
// third, neighbours are mostly equal, and in one table they would form one
// chain of dependent increments.
int64_t two_value_rows(const uint8_t* image, int32_t width, int32_t first_column, int64_t length,
                       int64_t first_row, int64_t last_row, uint32_t* table, uint32_t* other) {
  const uint8_t* row = image + first_column + static_cast<int64_t>(width) * first_row;
  const int a = row[0];
  // b is the first value of the row that is not a, found a word at a time
  // (a row of one value is read once, not pixel by pixel); whether the row
  // holds no third is then asked a word at a time too (a test per pixel
  // would miss its branch at every change between a and b in a faded or
  // smooth row). The row holds at least eight pixels.
  constexpr uint64_t kOnes = 0x0101010101010101u;
  const uint64_t spread_a = kOnes * static_cast<uint64_t>(a);
  int64_t first_other = length;
  for (int64_t k = 0; k < length; k += 8) {
    const int64_t at = std::min<int64_t>(k, length - 8);  // the last word ends at the row's end
    uint64_t w;
    std::memcpy(&w, row + at, 8);
    if (const uint64_t x = w ^ spread_a; x != 0) {
      first_other = at + __builtin_ctzll(x) / 8;  // the lowest byte is the first pixel
      break;
    }
  }
  const int b = first_other < length ? row[first_other] : a ^ 1;  // any other, for a alone
  const uint64_t d = static_cast<uint64_t>(a ^ b);
  const int bit = __builtin_ctz(static_cast<unsigned>(d));
  const int64_t words = length / 8;
  // A word holds only a and b exactly when its xor with a is its bit
  // `bit` spread by d.
  auto two_only = [&](uint64_t w) {
    const uint64_t x = w ^ spread_a;
    return x == ((x >> bit) & kOnes) * d;
  };
  {
    // Stops at the first word of a third value, so that a textured row (a
    // picture's tile of a single row) is not read whole before its count.
    uint64_t w;
    std::memcpy(&w, row + length - 8, 8);
    if (!two_only(w)) return first_row;
    for (int64_t k = 0; k < 8 * words; k += 8) {
      std::memcpy(&w, row + k, 8);
      if (!two_only(w)) return first_row;
    }
  }
  uint64_t seen_b = 0, counted = 0;
  int64_t y = first_row;
  while (y <= last_row) {
    const uint8_t* p = image + first_column + static_cast<int64_t>(width) * y;
    if (y + kAhead <= last_row) prefetch_row(p + kAhead * static_cast<int64_t>(width), length);
    int64_t others = 0;
    for (int64_t k = 0; k < 8 * words; k += 8) {
      uint64_t w;
      std::memcpy(&w, p + k, 8);
      const uint64_t x = w ^ spread_a;
      const uint64_t is_b = (x >> bit) & kOnes;
      if (x == is_b * d) {
        seen_b += (is_b * kOnes) >> 56;
        counted += 8;
        continue;
      }
      ++others;
      for (int j = 0; j < 8; j += 2) ++table[p[k + j]], ++other[p[k + j + 1]];
    }
    if (const int64_t tail = length - 8 * words; tail > 0) {
      // The row's last eight bytes, of which only the last `tail` are new.
      uint64_t w;
      std::memcpy(&w, p + length - 8, 8);
      const uint64_t keep = ~uint64_t{0} << (8 * (8 - tail));
      const uint64_t x = (w ^ spread_a) & keep;
      const uint64_t is_b = (x >> bit) & kOnes;
      if (x == is_b * d) {
        seen_b += (is_b * kOnes) >> 56;
        counted += static_cast<uint64_t>(tail);
      } else {
        for (int64_t k = 8 * words; k < length; ++k) ++(k & 1 ? other : table)[p[k]];
      }
    }
    ++y;
    if (2 * others > words) break;
  }
  table[a] += static_cast<uint32_t>(counted - seen_b);
  table[b] += static_cast<uint32_t>(seen_b);
  return y;
}

// Words of eight pixels holding only the values b and b + 1 (a run of one
// value is such a word too): with x = the word less b in every byte, every
// byte of x is 0 or 1, and no byte of the word is below b (the first such
// byte would leave 256 - (b - v), at least 2 for b up to 254, in x).
constexpr uint64_t kOnes = 0x0101010101010101u;
inline bool two_levels(uint64_t x) { return (x & ~kOnes) == 0; }

// The b, at most 254, for which a word holding its first pixel's value v and
// v + 1, or v - 1 and v, is such a word; where neither, any b it is not.
inline uint64_t level_of(uint64_t w) {
  const uint64_t v = w & 255;
  const uint64_t b = v == 255 ? 254 : v;
  return two_levels(w - kOnes * b) || v == 0 ? b : v - 1;
}

// The b by which a row's words are counted (below): with kPairs, the
// level_of the word, else its first pixel's value (a word of one value).
template <bool kPairs>
inline uint64_t word_level(uint64_t w) {
  if constexpr (kPairs) return level_of(w);
  return w & 255;
}

// Whether the word less b in every byte, x, counts as a run of b: with
// kPairs, holding b and b + 1 only; else b alone.
template <bool kPairs>
inline bool counted_whole(uint64_t x) {
  if constexpr (kPairs) return two_levels(x);
  return x == 0;
}

// Whether most of the whole words of a row of `length` (at least 8)
// pixels hold one value (or, with kPairs, two neighbouring values; three
// in four of them then): rows of long runs (gradients, fades, banded and
// posterised frames) and of faded pictures, whose pixels in the tables
// would form chains of dependent increments on one or two counts per table.
template <bool kPairs>
bool mostly_runs(const uint8_t* p, int64_t length) {
  // Asked as: fewer than a quarter (a half) of the words are not such,
  // which a picture's row answers within its first words.
  const int64_t words = length / 8, share = kPairs ? 4 : 2;
  int64_t misses = 0;
  for (int64_t k = 0; k < 8 * words; k += 8) {
    uint64_t w;
    std::memcpy(&w, p + k, 8);
    misses += !counted_whole<kPairs>(w - kOnes * word_level<kPairs>(w));
    if (share * misses >= words) return false;
  }
  return true;
}

// Rows from first_row on of `length` (at least 8) pixels, counted a word
// of eight at a time where the word holds only the value b of the words
// before it, or of its own first pixel (with kPairs, b and b + 1): the
// pixels of such words add up in registers, and go to the first table
// when a word takes another b (and at the end). Other words go byte by
// byte into the tables in turn. From a row where more than half of the
// words were neither, the rest of the tile is left to the tables; returns
// the first row not counted. Pairs are counted in tiles of eight tables
// (faded pictures, where neighbours differ by one level as often as not);
// in smaller tiles their tests cost more than the chains they save.
template <int kTables, bool kPairs>
int64_t run_rows(const uint8_t* image, int32_t width, int32_t first_column, int64_t length,
                 int64_t first_row, int64_t last_row, CountTable* tables) {
  const int64_t words = length / 8;
  const uint64_t first = image[first_column + static_cast<int64_t>(width) * first_row];
  uint64_t level = kPairs && first == 255 ? 254 : first;
  uint64_t run = 0, upper = 0;  // pixels counted whole since `level` was taken; of level + 1
  auto flush = [&] {
    tables[0][level] += static_cast<uint32_t>(run - upper);
    if constexpr (kPairs) tables[0][level + 1] += static_cast<uint32_t>(upper);
  };
  int64_t y = first_row;
  while (y <= last_row) {
    const uint8_t* p = image + first_column + static_cast<int64_t>(width) * y;
    if (y + kAhead <= last_row) prefetch_row(p + kAhead * static_cast<int64_t>(width), length);
    int64_t others = 0;
    for (int64_t k = 0; k < 8 * words; k += 8) {
      uint64_t w;
      std::memcpy(&w, p + k, 8);
      if (const uint64_t x = w - kOnes * level; counted_whole<kPairs>(x)) {
        run += 8;
        if constexpr (kPairs) upper += (x * kOnes) >> 56;  // x's bytes are 0 or 1
        continue;
      }
      const uint64_t own = word_level<kPairs>(w);
      if (const uint64_t x = w - kOnes * own; counted_whole<kPairs>(x)) {
        flush();
        level = own, run = 8, upper = kPairs ? (x * kOnes) >> 56 : 0;
        continue;
      }
      ++others;
      const uint8_t* q = p + k;
      count_eight<kTables>(q, tables);
    }
    for (int64_t k = 8 * words; k < length; ++k) ++tables[(k & 1) % kTables][p[k]];
    ++y;
    if (2 * others > words) break;
  }
  flush();
  return y;
}

template <int kTables>
void tile_counts_in(const uint8_t* image, int32_t width, int32_t first_column, int32_t last_column,
                    int32_t first_row, int32_t last_row, int32_t* counts) {
  CountTable tables[kTables];
  // The counts in use, up to the last table's 256th, cleared in pieces of at
  // most 8 KiB, which the compiler clears in line (a larger one goes to the
  // library's memset).
  constexpr std::size_t kUsed = ((kTables - 1) * kTableStride + 256) * sizeof(uint32_t);
  constexpr std::size_t kPiece = std::min<std::size_t>(kUsed, 8192);
  char* const bytes = reinterpret_cast<char*>(tables);
  std::memset(bytes, 0, kPiece);
  if constexpr (kUsed > kPiece) std::memset(bytes + kPiece, 0, kUsed - kPiece);
  const int64_t length = static_cast<int64_t>(last_column) - first_column + 1;
  if (length < 8) {
    // A narrow tile, a column of a few pixels: the rows take the tables in
    // turn (neighbouring rows tend to hold the same values, which in one
    // table would be one chain of dependent increments), and nothing is
    // asked for ahead (measured slower: a row's few pixels are one line,
    // and the hardware keeps up).
    for (int64_t y = first_row; y <= last_row && length > 0; ++y) {
      const uint8_t* p = image + first_column + static_cast<int64_t>(width) * y;
      uint32_t* table = tables[(y - first_row) % kTables];
      for (int64_t k = 0; k < length; ++k) ++table[p[k]];
    }
  }
  int64_t from_row = length >= 8 ? two_value_rows(image, width, first_column, length, first_row,
                                                  last_row, tables[0], tables[1 % kTables])
                                 : first_row;
  constexpr bool kPairs = kTables == 8;
  if (length >= 8 && from_row <= last_row &&
      mostly_runs<kPairs>(image + first_column + static_cast<int64_t>(width) * from_row, length))
    from_row =
        run_rows<kTables, kPairs>(image, width, first_column, length, from_row, last_row, tables);
  for (int64_t y = from_row; y <= last_row && length >= 8; ++y) {
    const uint8_t* p = image + first_column + static_cast<int64_t>(width) * y;
    // The rows of a tile lie `width` apart, a stride the hardware does not
    // follow across pages: ask for a row of the tile a few rows ahead.
    if (y + kAhead <= last_row) prefetch_row(p + kAhead * static_cast<int64_t>(width), length);
    int64_t k = 0;
    for (; k + 8 <= length; k += 8) {
      const uint8_t* q = p + k;
      count_eight<kTables>(q, tables);
    }
    // The row's last few pixels take the tables in turn as well: in one
    // table the equal neighbours of faded and smooth tiles would be one
    // chain of dependent increments, a large share of a narrow tile's time.
    for (; k < length; ++k) ++tables[k % kTables][p[k]];
  }
  for (int v = 0; v < 256; ++v) {
    uint32_t sum = 0;
    for (int t = 0; t < kTables; ++t) sum += tables[t][v];
    counts[v] = static_cast<int32_t>(sum);
  }
}

// Tiles below this many pixels, and tall columns of fewer than eight, are
// counted in four tables, not eight: clearing and folding eight would cost
// more than their pixels, and two leave the equal neighbours of faded and
// smooth tiles (values k and k + 2 in one table) in chains of dependent
// increments. Tiles of under an eighth of it, where even four tables cost
// more to clear and fold than their pixels, take two.
constexpr int64_t kFewPixels = 2048;

// A tile one pixel wide: each pixel lies on a line (and every second one
// on a page) of its own, whose reads set the pace whatever the counts do,
// equal neighbours' chains of dependent increments included (a column of
// one value took as long as one of a picture). So one table, the counts
// themselves: clearing and folding more cost a tenth of the column's time.
void column_counts(const uint8_t* image, int32_t width, int32_t column, int32_t first_row,
                   int32_t last_row, int32_t* counts) {
  std::memset(counts, 0, 256 * sizeof(int32_t));
  const uint8_t* p = image + column;
  for (int64_t y = first_row; y <= last_row; ++y) ++counts[p[static_cast<int64_t>(width) * y]];
}

void tile_counts(const uint8_t* image, int32_t width, int32_t first_column, int32_t last_column,
                 int32_t first_row, int32_t last_row, int32_t* counts) {
  if (first_column == last_column)
    return column_counts(image, width, first_column, first_row, last_row, counts);
  const int64_t pixels = (static_cast<int64_t>(last_column) - first_column + 1) *
                         (static_cast<int64_t>(last_row) - first_row + 1);
  const int64_t length = static_cast<int64_t>(last_column) - first_column + 1;
  if (pixels < kFewPixels / 8)
    tile_counts_in<2>(image, width, first_column, last_column, first_row, last_row, counts);
  else if (length < 8 || pixels < kFewPixels)
    tile_counts_in<4>(image, width, first_column, last_column, first_row, last_row, counts);
  else
    tile_counts_in<8>(image, width, first_column, last_column, first_row, last_row, counts);
}

}  // namespace

void tile_distribution_using(TilePasses passes, const uint8_t* image, int32_t width,
                             int32_t first_column, int32_t last_column, int32_t first_row,
                             int32_t last_row, double clip_limit, double* distribution) {
  int32_t counts[256];
  tile_counts(image, width, first_column, last_column, first_row, last_row, counts);
  passes(counts, clip_limit, distribution);
}

// A step whose value v = i + 1 has fewer pixels than `limit` cannot cut:
// there d comes out below 0, so the excess keeps its bits (d + X is +0 + X)
// and the step only subtracts X, which needs no part of the chain. Why:
// with C the unclipped entries (correctly rounded k / N, in [0, 1]), e[i]
// = C[i] - X rounded, and X in [0, 1], the computed d is count[v] / N -
// clip_limit plus at most 2^-53 (C[v] - C[i] against the exact share) and
// 2^-52 for each of the three roundings before the last (e[i] and the next
// two differences, all below 2 in size), so less than 2^-49 away; the last
// rounding keeps the sign. `limit` is the smallest count not below
// (clip_limit - 2^-47) * N as computed, and a count below it has a share
// below clip_limit - 2^-48 for any clip_limit up to 8 (the product and the
// difference each round by at most 2^-53 of clip_limit); above 8 no share
// comes near. An empty tile (N = 0) or a limit of 2^-47 or less gives a
// limit of 0: every step runs the plain way.
//
// So with a positive limit the steps before the first value present change
// nothing (X is still +0, and e - (+0) is e), and those after the last value
// present all turn an entry of exactly 1 into 1 - X with the final X.
void tile_clip_steps(const int32_t* counts, int32_t pixels, int first, int last,
                     double clip_limit, double* distribution) {
  const double bound = (clip_limit - 0x1p-47) * static_cast<double>(pixels);
  int32_t limit = 0;
  if (bound >= 2147483647.0)
    limit = INT32_MAX;
  else if (bound > 0.0)
    limit = static_cast<int32_t>(std::ceil(bound));
  double* e = distribution;
  int from = 0, to = 255;
  if (limit > 0) from = first > 0 ? first - 1 : 0, to = last;
  double excess = 0.0;
  double previous = e[from];  // entry i as clipped, kept out of memory
  for (int i = from; i < to; ++i) {
    const double next = e[i + 1];
    if (counts[i + 1] >= limit) {
      double d = ((next - previous) - excess) - clip_limit;
      if (d < 0.0) d = 0.0;
      excess = d + excess;
    }
    previous = next - excess;
    e[i + 1] = previous;
  }
  if (to < 255) {
    const double top = 1.0 - excess;
    for (int v = to + 1; v < 256; ++v) e[v] = top;
  }
}

namespace {
bool eight_zero(const int32_t* counts) {
  int32_t any = 0;
  for (int k = 0; k < 8; ++k) any |= counts[k];
  return any == 0;
}
}  // namespace

// The first and last value present; 256 and 0 in an empty tile. Blocks of
// eight counts at a time from either end, then value by value within the
// block: a test per value would miss its branch at every value present.
void tile_value_range(const int32_t* counts, int* first, int* last) {
  int f = 0;
  while (f < 256 && eight_zero(counts + f)) f += 8;
  if (f == 256) {
    *first = 256;
    *last = 0;
    return;
  }
  while (counts[f] == 0) ++f;
  int l = 248;
  while (eight_zero(counts + l)) l -= 8;
  l += 7;
  while (counts[l] == 0) --l;
  *first = f;
  *last = l;
}

namespace portable {
namespace {
void tile_passes(const int32_t* counts, double clip_limit, double* distribution) {
  int first, last;
  tile_value_range(counts, &first, &last);
  int32_t total = 0;
  if (first == 256) {  // empty: 0 / 0 everywhere
    first = 0, last = 256;
  } else {
    for (int v = first; v <= last; ++v) total += counts[v];
  }
  const double pixels = static_cast<double>(total);
  for (int v = 0; v < first; ++v) distribution[v] = 0.0;
  int32_t running = 0;
  for (int v = first; v < last; ++v) {
    running += counts[v];
    distribution[v] = static_cast<double>(running) / pixels;
  }
  for (int v = last; v < 256; ++v) distribution[v] = 1.0;
  if (!(clip_limit > 0.0)) return;
  tile_clip_steps(counts, total, first, last, clip_limit, distribution);
  const double shift = (1.0 - (distribution[255] - distribution[0])) / 2.0;
  for (int v = 0; v < 256; ++v) distribution[v] = distribution[v] + shift;
}
}  // namespace

void regionCumulativeDistribution(const uint8_t* image, int32_t width, int32_t /*height*/,
                                  int32_t first_column, int32_t last_column, int32_t first_row,
                                  int32_t last_row, double clip_limit, double* distribution) {
  tile_distribution_using(tile_passes, image, width, first_column, last_column, first_row, last_row,
                          clip_limit, distribution);
}
}  // namespace portable

void regionCumulativeDistribution(const uint8_t* image, int32_t width, int32_t height,
                                  int32_t first_column, int32_t last_column, int32_t first_row,
                                  int32_t last_row, double clip_limit, double* distribution) {
#ifdef TAVROLA_X86
  if (tile_distribution_uses_avx2())
    return avx2::regionCumulativeDistribution(image, width, height, first_column, last_column,
                                              first_row, last_row, clip_limit, distribution);
#endif
  portable::regionCumulativeDistribution(image, width, height, first_column, last_column, first_row,
                                         last_row, clip_limit, distribution);
}

}  // namespace tavrola::frame
