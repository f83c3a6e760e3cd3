// Component boundaries, AVX2 kernel. A row goes in blocks of 64 pixels:
// two bit masks per block tell which pixels are labelled and where the
// label changes; a block of background costs only those masks. Each
// labelled run of a block then updates its label's entries once, and its
// ages fold as one minimum, found in a way chosen by what the block looks
// like (a label per pixel, runs of up to 8 pixels, longer runs); blocks of
// few labels changing pixel by pixel gather into figures of the row's own,
// and blocks of labels counting up go eight labels at a time. Every way
// gives the bits of the plain rule. The start values and the plain fold of
// ages are in boundaries.cpp and frame_internal.h. The file is long (about
// 700 lines) because every way is inlined into the one row scan and shares
// its block masks and helpers, which a header would expose to the other
// instruction sets' files.
#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavrola::frame::avx2 {
namespace {

// min(a, b) and max(a, b) as a compare and a conditional move, written
// out: the compiler turns std::min followed by a store into a branch
// around the store, which mispredicts on shapes, and arithmetic forms add
// three steps to the chain from one update of a label's entry to the next
// (which, with few labels close together, sets the pace).
TAVROLA_TARGET_BOUNDARIES inline int32_t smaller(int32_t a, int32_t b) {
  int32_t r = a;
  __asm__("cmpl %2, %1\n\tcmovg %2, %0" : "+r"(r) : "r"(a), "r"(b) : "cc");
  return r;
}

TAVROLA_TARGET_BOUNDARIES inline int32_t larger(int32_t a, int32_t b) {
  int32_t r = a;
  __asm__("cmpl %2, %1\n\tcmovl %2, %0" : "+r"(r) : "r"(a), "r"(b) : "cc");
  return r;
}

// fold_age of lane 0 of `age` as a select, not a branch (the other lanes
// do not matter).
TAVROLA_TARGET_BOUNDARIES inline float fold_age_select(float minimum, __m128 age) {
  const __m128 m = _mm_set_ss(minimum);
  const __m128 replace =
      _mm_or_ps(_mm_cmp_ss(m, _mm_setzero_ps(), _CMP_LT_OQ), _mm_cmp_ss(m, age, _CMP_GT_OQ));
  return _mm_cvtss_f32(_mm_blendv_ps(m, age, replace));
}

// Folding a run's ages. Positive or +0 floats, +inf included, are exactly
// those whose bits are at most those of +inf as unsigned integers, and
// among them the integer order of the bits is the numeric order; equal
// values have equal bits. The fold of a minimum m over such ages is
// therefore the fold of m with their smallest (see boundaries.cpp). Lanes
// outside the run become +inf, which folds like nothing.
constexpr uint32_t kInfinityBits = 0x7F800000u;

// One byte per lane of four 8-lane masks, in lane order (packing
// interleaves the 128-bit halves; the permutation restores the order).
TAVROLA_TARGET_BOUNDARIES inline uint32_t mask_bits32(__m256i m0, __m256i m1, __m256i m2,
                                                      __m256i m3) {
  const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(m0, m1), _mm256_packs_epi32(m2, m3));
  return static_cast<uint32_t>(_mm256_movemask_epi8(
      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7))));
}

// Whether every lane of v is a positive or +0 float (or +inf).
TAVROLA_TARGET_BOUNDARIES inline __m256i foldable(__m256i v) {
  return _mm256_cmpeq_epi32(_mm256_min_epu32(v, _mm256_set1_epi32(kInfinityBits)), v);
}

// Ages [k, k + 8) of a run of n, lanes at n and beyond replaced by +inf.
// n is compared with the lane numbers k .. k + 7, constants once unrolled,
// so that one broadcast of n serves every k.
TAVROLA_TARGET_BOUNDARIES inline __m256i masked_ages(const float* a, int32_t k, int32_t n) {
  const __m256i inside = _mm256_cmpgt_epi32(
      _mm256_set1_epi32(n),
      _mm256_add_epi32(_mm256_set1_epi32(k), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
  return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(_mm256_set1_epi32(kInfinityBits)),
                                              _mm256_loadu_ps(a + k), _mm256_castsi256_ps(inside)));
}

// Folds into `minimum` the smallest of the lanes of `low`, all positive or
// +0 floats.
TAVROLA_TARGET_BOUNDARIES inline float fold_smallest(float minimum, __m256i low) {
  __m128i m = _mm_min_epu32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
  m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0x4E));
  m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0xB1));
  return fold_age_select(minimum, _mm_castsi128_ps(m));
}

// NaN lanes as +inf. An age that is not a number never replaces a minimum
// that is set, and +inf never does either; only an unset minimum takes
// the first age whatever it is, which the callers settle themselves.
TAVROLA_TARGET_BOUNDARIES inline __m256i nan_as_infinity(__m256i v) {
  const __m256i infinity = _mm256_set1_epi32(kInfinityBits);
  const __m256i nan =
      _mm256_cmpgt_epi32(_mm256_and_si256(v, _mm256_set1_epi32(0x7FFFFFFF)), infinity);
  return _mm256_blendv_epi8(v, infinity, nan);
}

// The fold of `minimum` with ages whose smallest, NaN taken as +inf, is
// the smallest lane of `low`, `first` the first of them in scan order: as
// fold_smallest, except that an unset minimum takes a first age that is
// not a number (and keeps it: nothing replaces a NaN).
TAVROLA_TARGET_BOUNDARIES inline float fold_smallest_or_nan(float minimum, __m256i low,
                                                            float first) {
  if (minimum < 0.0f && first != first) return first;
  return fold_smallest(minimum, low);
}

// Folds the n >= 1 ages at a, some of which are not positive or +0: where
// the others are all NaN, the NaNs fold as above; a negative or -0 age
// goes in scan order. a[0 .. 8 * ceil(n / 8)) may be read.
TAVROLA_TARGET_BOUNDARIES inline float fold_run_with_nans(const float* a, int32_t n,
                                                          float minimum) {
  __m256i low = nan_as_infinity(masked_ages(a, 0, n)), high = low;
  for (int32_t k = 8; k < n; k += 8) {
    const __m256i v = nan_as_infinity(masked_ages(a, k, n));
    low = _mm256_min_epu32(low, v);
    high = _mm256_max_epu32(high, v);
  }
  if (!_mm256_testc_si256(foldable(high), _mm256_set1_epi32(-1)))
    return run_ages_scalar(a, n, minimum);  // a negative or -0 age: in scan order
  return fold_smallest_or_nan(minimum, low, a[0]);
}

// Folds the n ages at a into `minimum`, given the lane-wise minimum `low`
// and maximum `high` of their bits.
TAVROLA_TARGET_BOUNDARIES inline float fold_lanes(__m256i low, __m256i high, const float* a,
                                                  int32_t n, float minimum) {
  if (!_mm256_testc_si256(foldable(high), _mm256_set1_epi32(-1)))
    return fold_run_with_nans(a, n, minimum);
  return fold_smallest(minimum, low);
}

// Folds the n >= 1 ages at a into `minimum`, 8 at a time, in `Vectors`
// vectors (n at most 8 * Vectors), so the run's length costs no branch, or
// with Vectors 0 in as many as n needs. a[0 .. 8 * vectors) may be read.
template <int Vectors>
TAVROLA_TARGET_BOUNDARIES inline float fold_run(const float* a, int32_t n, float minimum) {
  const int32_t vectors = Vectors > 0 ? Vectors : (n + 7) / 8;
  __m256i low = masked_ages(a, 0, n), high = low;
  for (int32_t k = 1; k < vectors; ++k) {
    const __m256i v = masked_ages(a, 8 * k, n);
    low = _mm256_min_epu32(low, v);
    high = _mm256_max_epu32(high, v);
  }
  return fold_lanes(low, high, a, n, minimum);
}

// The two masks of a block: bit k of `labelled` is set where pixel k holds
// a label from 1 to the count, bit k of `change` where pixel k's label
// differs from pixel k - 1's (bit 0, the block's first pixel, is always
// set: runs are cut at block starts, which changes nothing, since extents
// and counts combine and the ages fold on in scan order).
struct BlockMasks {
  uint64_t labelled, change;
};

// Labelled lanes of 8 labels as one signed compare: label - 1 < count as
// unsigned, with both sides moved by 2^31. Labels of 0 and below wrap to
// 2^31 - 1 or more, which no count reaches; exact for counts from 1 to
// INT32_MAX (the kernel returns before reading with a count below 1).
TAVROLA_TARGET_BOUNDARIES inline __m256i labelled_lanes(__m256i labels, __m256i biased_count) {
  return _mm256_cmpgt_epi32(biased_count, _mm256_add_epi32(labels, _mm256_set1_epi32(INT32_MAX)));
}

// A full block of 64 labels at p, where p[-1] may be read. Inlined by force:
// as a call it kept its vectors on the stack and cost a tenth of the scan.
TAVROLA_TARGET_BOUNDARIES __attribute__((always_inline)) inline BlockMasks full_block(
    const int32_t* p, __m256i biased_count) {
  __m256i here[8], labelled[8], same[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    here[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8 * k));
    labelled[k] = labelled_lanes(here[k], biased_count);
  }
  const __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(labelled[0], labelled[1]),
                                                      _mm256_or_si256(labelled[2], labelled[3])),
                                      _mm256_or_si256(_mm256_or_si256(labelled[4], labelled[5]),
                                                      _mm256_or_si256(labelled[6], labelled[7])));
  if (_mm256_testz_si256(any, any)) return {0, 0};
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    same[k] = _mm256_cmpeq_epi32(
        here[k], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8 * k - 1)));
  }
  const uint64_t l =
      mask_bits32(labelled[0], labelled[1], labelled[2], labelled[3]) |
      static_cast<uint64_t>(mask_bits32(labelled[4], labelled[5], labelled[6], labelled[7])) << 32;
  const uint64_t s = mask_bits32(same[0], same[1], same[2], same[3]) |
                     static_cast<uint64_t>(mask_bits32(same[4], same[5], same[6], same[7])) << 32;
  return {l, ~s | 1u};
}

// A block of n <= 64 labels at p, pixel by pixel (row ends and the image's
// first block).
inline BlockMasks short_block(const int32_t* p, int32_t n, int32_t label_count) {
  BlockMasks m{0, 1};
  for (int32_t k = 0; k < n; ++k) {
    const bool labelled = static_cast<uint32_t>(p[k]) - 1u < static_cast<uint32_t>(label_count);
    m.labelled |= static_cast<uint64_t>(labelled) << k;
    if (k > 0) m.change |= static_cast<uint64_t>(p[k] != p[k - 1]) << k;
  }
  return m;
}

// The six arrays; extend() takes in a run [x0, x1] of row y. Which of the
// extents change depends on the shapes and is hard to predict, so they are
// stored without a branch; the first row changes once per label and is
// stored only then.
struct Entries {
  int32_t *min_row, *max_row, *min_col, *max_col, *pixel_count;
  float* min_age;
  TAVROLA_TARGET_BOUNDARIES void extend(int32_t l, int32_t y, int32_t x0, int32_t x1) const {
    if (min_row[l] > y) min_row[l] = y;
    max_row[l] = y;  // rows only grow during the scan
    min_col[l] = smaller(min_col[l], x0);
    max_col[l] = larger(max_col[l], x1);
    pixel_count[l] += x1 - x0 + 1;
  }
};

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
// `row` points at the block's first label, `x` is its column.
template <int Vectors>
TAVROLA_TARGET_BOUNDARIES inline void handle_runs(uint64_t firsts, uint64_t lasts,
                                                  const int32_t* row, int32_t x, int32_t y,
                                                  const Entries& e, FoldAges<Vectors> fold) {
  do {
    const int32_t k0 = __builtin_ctzll(firsts), k1 = __builtin_ctzll(lasts);
    firsts &= firsts - 1;
    lasts &= lasts - 1;
    const int32_t l = row[k0] - 1;
    e.extend(l, y, x + k0, x + k1);
    e.min_age[l] = fold(k0, k1, e.min_age[l]);
  } while (firsts != 0);
}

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
constexpr int32_t kRowLabels = 64;
constexpr uint32_t kNoAge = 0xFFFFFFFFu;  // above the bits of every foldable age
// Pixels k, k + 1, ... update copy k % kCopies of a label's figures, so
// that a label coming back within a few pixels does not wait on its own
// last update through memory.
constexpr int32_t kCopies = 4;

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

// Whether the 64 ages at a are all positive or +0 (or +inf).
TAVROLA_TARGET_BOUNDARIES inline bool ages_foldable(const float* a) {
  __m256i high = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k)
    high = _mm256_max_epu32(high, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 8 * k)));
  return _mm256_testc_si256(foldable(high), _mm256_set1_epi32(-1));
}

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

// A label's entry (smallest age's bits above, count below) after one more
// pixel of age bits b: the count goes up, and the age half becomes b where
// b is smaller (the count halves being equal, the compare is the ages').
TAVROLA_TARGET_BOUNDARIES inline uint64_t count_and_fold(uint64_t entry, uint32_t b) {
  const uint64_t counted = entry + 1;
  uint64_t with_age = (static_cast<uint64_t>(b) << 32) | static_cast<uint32_t>(counted);
  __asm__("cmpq %1, %0\n\tcmova %1, %0" : "+r"(with_age) : "r"(counted) : "cc");
  return with_age;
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

TAVROLA_TARGET_BOUNDARIES void scan_narrow(const int32_t* labels, const float* ages, int32_t width,
                                           std::size_t total, int32_t label_count,
                                           const Entries& e) {
  const __m256i biased_count =
      _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(label_count) ^ 0x80000000u));
  const uint32_t reciprocal = (65536u + static_cast<uint32_t>(width) - 1) / width;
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
    } else {
      bits = short_block(p, static_cast<int32_t>(total - at), label_count).labelled;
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
}

// The rows of an image at least 16 pixels wide, block by block; with
// FewLabels (a count of at most kRowLabels) dense blocks go into the row's
// figures, otherwise a block of labels counting up goes in vectors. Two
// copies, so that neither way weighs on the other's loop. No vector
// argument: GCC leaves out the vzeroupper on the return of a function that
// takes one and of its caller, and the upper halves of the registers left
// in use make every SSE instruction run after it, in this library or the
// host, several times slower.
template <bool FewLabels>
TAVROLA_TARGET_BOUNDARIES void scan_rows(const int32_t* labels, const float* ages, int32_t width,
                                         int32_t height, int32_t label_count, std::size_t total,
                                         const Entries e) {
  const __m256i biased_count =
      _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(label_count) ^ 0x80000000u));
  RowLabels row_labels;
  if (FewLabels) row_labels.clear();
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
      if (FewLabels) {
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
      } else if (runs >= 16 && 4 * runs >= 3 * __builtin_popcountll(m.labelled)) {
        // Nearly a label per pixel: pixel by pixel.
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
    if (FewLabels && row_labels.seen != 0) row_labels.flush(y, e);
  }
}

}  // namespace

TAVROLA_TARGET_BOUNDARIES int32_t CC_AgeBoundaries(const int32_t* labels, const float* ages,
                                                   int32_t width, int32_t height,
                                                   int32_t label_count, int32_t* min_row,
                                                   int32_t* max_row, int32_t* min_col,
                                                   int32_t* max_col, int32_t* pixel_count,
                                                   float* min_age) {
  if (boundaries_go_by_pixels(width, height))
    return plain::CC_AgeBoundaries(labels, ages, width, height, label_count, min_row, max_row,
                                   min_col, max_col, pixel_count, min_age);
  fill_start_values(width, height, label_count, min_row, max_row, min_col, max_col, pixel_count,
                    min_age);
  // With label_count below 1 every label is background and nothing is
  // written (as in the plain rule). The labelled test relies on it.
  if (width <= 0 || height <= 0 || label_count < 1) return 0;
  const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const Entries e{min_row, max_row, min_col, max_col, pixel_count, min_age};
  if (width < 16) {
    scan_narrow(labels, ages, width, total, label_count, e);
    return 0;
  }
  if (label_count <= kRowLabels)
    scan_rows<true>(labels, ages, width, height, label_count, total, e);
  else
    scan_rows<false>(labels, ages, width, height, label_count, total, e);
  return 0;
}
}  // namespace tavrola::frame::avx2
#endif
