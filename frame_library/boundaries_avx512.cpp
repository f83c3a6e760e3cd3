// Component boundaries, AVX-512 kernel (AVX512F, AVX512BW; POPCNT, BMI1
// and BMI2 for the bit masks of runs). A row goes in blocks of 64 pixels,
// four registers of 16 labels: a block of background zeros costs four
// loads and one test of the four together; otherwise a compare per
// register gives a 16-bit piece of the block's labelled mask, and one
// against the same registers moved by a lane a piece of its change mask,
// the pieces joined in the mask registers. Each labelled run then updates
// its label's entries once and folds its ages as one minimum: the ages of
// the whole block sit in four registers, and a run's minimum is either a
// masked minimum over them (blocks of few runs, long ones: most of a
// picture of blobs) or read from a segmented minimum of the block taken in
// one go (blocks of many short runs, such as strokes of text). Blocks of a
// label per pixel, of few labels coming back within the block, and of
// labels counting up take the other ways of the AVX2 kernel, written for
// 64-bit masks. Every way gives the bits of the plain rule
// (boundaries.cpp), with the same rule for ages as the AVX2 kernel: where
// every age of a run is positive or +0, the run folds like its smallest
// age; a NaN folds like +inf except into an unset minimum; a negative or
// -0 age makes its run fold one age at a time in scan order.
// No dispatch takes this kernel: on full frames it measured 0.77 to 0.81
// of the AVX2 kernel's time on blobs but 0.91 to 0.95 on text, and 1.07 on
// a label per pixel and 1.4 on labels 1..16 at random (which the AVX2
// kernel gathers into the row's figures), short of the 1.25x on every
// realistic kind an AVX-512 kernel must reach. On text the runs are
// short (4 pixels on average, 4 to a labelled block), so the scalar
// updates of the labels' entries, the same in both kernels, set the pace;
// on full frames the wait for memory weighs on both alike. It is built,
// tested and benchmarked.
#include "avx512_build.h"
#include "frame_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// GCC 12's AVX-512 intrinsics start their unused result registers from a
// self-initialised variable (_mm512_undefined_epi32), which its own
// uninitialised-use warning then reports at every call.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define TAVROLA_TARGET_HERE TAVROLA_TARGET_AVX512(TAVROLA_BOUNDARIES_AVX512_SUBSETS)

namespace tavrola::frame::TAVROLA_AVX512_NS {
namespace {

constexpr uint32_t kInfinityBits = 0x7F800000u;

// min and max as a compare and a conditional move (see the AVX2 kernel:
// the compiler's branch around a store mispredicts on shapes).
TAVROLA_TARGET_HERE inline int32_t smaller(int32_t a, int32_t b) {
#if defined(__x86_64__) && !defined(TAVROLA_SIMDE)
  int32_t r = a;
  __asm__("cmpl %2, %1\n\tcmovg %2, %0" : "+r"(r) : "r"(a), "r"(b) : "cc");
  return r;
#else
  return a > b ? b : a;
#endif
}

TAVROLA_TARGET_HERE inline int32_t larger(int32_t a, int32_t b) {
#if defined(__x86_64__) && !defined(TAVROLA_SIMDE)
  int32_t r = a;
  __asm__("cmpl %2, %1\n\tcmovl %2, %0" : "+r"(r) : "r"(a), "r"(b) : "cc");
  return r;
#else
  return a < b ? b : a;
#endif
}

inline float float_of(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// The 16-bit piece of a block mask for register i.
inline __mmask16 piece(uint64_t mask, int i) { return static_cast<__mmask16>(mask >> (16 * i)); }

// Four 16-bit masks as one 64-bit mask: on the processor by the mask
// registers' own unpacks (three steps; through general registers the
// compiler took ten).
TAVROLA_TARGET_HERE inline uint64_t joined(__mmask16 m0, __mmask16 m1, __mmask16 m2,
                                           __mmask16 m3) {
#ifdef TAVROLA_SIMDE
  return static_cast<uint64_t>(m0) | static_cast<uint64_t>(m1) << 16 |
         static_cast<uint64_t>(m2) << 32 | static_cast<uint64_t>(m3) << 48;
#else
  const __mmask32 low = _mm512_kunpackw(m1, m0), high = _mm512_kunpackw(m3, m2);
  return _cvtmask64_u64(_mm512_kunpackd(high, low));
#endif
}

// The fold of a set or unset minimum with ages, all positive or +0 (or
// +inf), whose smallest is `smallest`: as a select, not a branch (whether
// a run brings a new minimum is hard to predict: a branch on it
// mispredicted about once in six runs on blobs).
TAVROLA_TARGET_HERE inline float fold_positive(float minimum, float smallest) {
  const __m128 m = _mm_set_ss(minimum), s = _mm_set_ss(smallest);
  const __m128 replace = _mm_or_ps(_mm_cmplt_ss(m, _mm_setzero_ps()), _mm_cmpgt_ss(m, s));
  return _mm_cvtss_f32(_mm_blendv_ps(m, s, replace));
}

// The smallest of the 16 lanes of v as unsigned integers.
TAVROLA_TARGET_HERE inline uint32_t smallest_lane(__m512i v) {
  const __m256i h = _mm256_min_epu32(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
  __m128i q = _mm_min_epu32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
  q = _mm_min_epu32(q, _mm_shuffle_epi32(q, 0x4E));
  q = _mm_min_epu32(q, _mm_shuffle_epi32(q, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(q));
}

// The lane-wise smallest bits of the ages a[] under the 64-bit mask
// `lanes` (+inf in lanes it selects in none of the four registers).
TAVROLA_TARGET_HERE inline __m512i smallest_lanes_under(const __m512i (&a)[4], uint64_t lanes) {
  __m512i t = _mm512_mask_mov_epi32(_mm512_set1_epi32(static_cast<int32_t>(kInfinityBits)),
                                    piece(lanes, 0), a[0]);
  t = _mm512_mask_min_epu32(t, piece(lanes, 1), t, a[1]);
  t = _mm512_mask_min_epu32(t, piece(lanes, 2), t, a[2]);
  return _mm512_mask_min_epu32(t, piece(lanes, 3), t, a[3]);
}

// The smallest bits of the ages a[] under the 64-bit mask `lanes` (+inf
// where it selects none).
TAVROLA_TARGET_HERE inline uint32_t smallest_under(const __m512i (&a)[4], uint64_t lanes) {
  return smallest_lane(smallest_lanes_under(a, lanes));
}

// A block of 64 pixels: its labels, the bits of its ages, and its masks.
// Bit k of `labelled` is set where pixel k holds a label from 1 to the
// count; bit k of `change` where pixel k's label differs from pixel k - 1's
// (bit 0 always: runs are cut at block starts, which changes nothing, since
// extents and counts combine and the ages fold on in scan order).
struct Block {
  __m512i labels[4];
  __m512i ages[4];
  __mmask16 labelled[4];  // the labelled mask's pieces, per register
};

// Labelled lanes as one signed compare: label - 1 < count as unsigned,
// both sides moved by 2^31 (exact for counts from 1 to INT32_MAX).
TAVROLA_TARGET_HERE inline __mmask16 labelled_lanes(__m512i labels, __m512i biased_count) {
  return _mm512_cmpgt_epi32_mask(biased_count,
                                 _mm512_add_epi32(labels, _mm512_set1_epi32(INT32_MAX)));
}

// The labels of block `p` (n <= 64 of them; lanes past n read as 0, which
// is background) and its labelled mask. Loads past n are masked off, so
// nothing outside the image is read.
TAVROLA_TARGET_HERE inline uint64_t load_labels(const int32_t* p, int32_t n, __m512i biased_count,
                                                Block& b) {
  if (n == 64) {
    for (int i = 0; i < 4; ++i) b.labels[i] = _mm512_loadu_si512(p + 16 * i);
    // Background of zeros, the usual kind, told by one test of the four
    // registers together.
    const __m512i any = _mm512_or_si512(_mm512_or_si512(b.labels[0], b.labels[1]),
                                        _mm512_or_si512(b.labels[2], b.labels[3]));
    if (_mm512_test_epi32_mask(any, any) == 0) return 0;
  } else {
    const uint64_t inside = n >= 64 ? ~0ull : (1ull << n) - 1;
    for (int i = 0; i < 4; ++i) b.labels[i] = _mm512_maskz_loadu_epi32(piece(inside, i), p + 16 * i);
  }
  for (int i = 0; i < 4; ++i) b.labelled[i] = labelled_lanes(b.labels[i], biased_count);
  return joined(b.labelled[0], b.labelled[1], b.labelled[2], b.labelled[3]);
}

// Lanes where a and b differ (SIMDe 0.7.4 has no compare for "not equal").
TAVROLA_TARGET_HERE inline __mmask16 lanes_differ(__m512i a, __m512i b) {
#ifdef TAVROLA_SIMDE
  return static_cast<__mmask16>(~_mm512_cmpeq_epi32_mask(a, b));
#else
  return _mm512_cmpneq_epi32_mask(a, b);
#endif
}

// The labels one lane back: lane 0 from the last lane of `before`.
TAVROLA_TARGET_HERE inline __m512i one_lane_back(__m512i here, __m512i before) {
#ifdef TAVROLA_SIMDE
  const __m512i back = _mm512_add_epi32(
      _mm512_set1_epi32(15),
      _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  return _mm512_permutex2var_epi32(before, back, here);
#else
  return _mm512_alignr_epi32(here, before, 15);
#endif
}

// The change mask, from the block's own registers (bit 0 is set anyway,
// so lane 0 compares with any lane): loads one pixel back would each
// cross a cache line.
TAVROLA_TARGET_HERE inline uint64_t change_mask(const Block& b) {
  __mmask16 differs[4];
  differs[0] = lanes_differ(b.labels[0], one_lane_back(b.labels[0], b.labels[0]));
  for (int i = 1; i < 4; ++i)
    differs[i] = lanes_differ(b.labels[i], one_lane_back(b.labels[i], b.labels[i - 1]));
  return joined(differs[0], differs[1], differs[2], differs[3]) | 1u;
}

TAVROLA_TARGET_HERE inline void load_ages(const float* a, int32_t n, Block& b) {
  if (n == 64) {
    for (int i = 0; i < 4; ++i) b.ages[i] = _mm512_loadu_si512(a + 16 * i);
  } else {
    const uint64_t inside = (1ull << n) - 1;
    for (int i = 0; i < 4; ++i) b.ages[i] = _mm512_maskz_loadu_epi32(piece(inside, i), a + 16 * i);
  }
}

// Whether every labelled lane's age is a positive or +0 float (or +inf):
// one masked maximum of the bits over the block, then one compare.
TAVROLA_TARGET_HERE inline bool labelled_ages_foldable(const Block& b) {
  __m512i top = _mm512_maskz_mov_epi32(b.labelled[0], b.ages[0]);
  for (int i = 1; i < 4; ++i) top = _mm512_mask_max_epu32(top, b.labelled[i], top, b.ages[i]);
  const __m512i infinity = _mm512_set1_epi32(static_cast<int32_t>(kInfinityBits));
  return _mm512_cmple_epu32_mask(top, infinity) == 0xFFFF;
}

// Lanes whose age is not a positive or +0 float (nor +inf): negative, -0
// or not a number.
TAVROLA_TARGET_HERE inline uint64_t unfoldable_lanes(const Block& b) {
  const __m512i infinity = _mm512_set1_epi32(static_cast<int32_t>(kInfinityBits));
  __mmask16 m[4];
  for (int i = 0; i < 4; ++i) {
    const __m512i v = b.ages[i];
    m[i] = static_cast<__mmask16>(~_mm512_cmpeq_epi32_mask(_mm512_min_epu32(v, infinity), v));
  }
  return joined(m[0], m[1], m[2], m[3]);
}

// Lanes whose age is not a number; those lanes of b.ages become +inf.
TAVROLA_TARGET_HERE inline uint64_t nans_as_infinity(Block& b) {
  const __m512i infinity = _mm512_set1_epi32(static_cast<int32_t>(kInfinityBits));
  __mmask16 m[4];
  for (int i = 0; i < 4; ++i) {
    m[i] = _mm512_cmpgt_epi32_mask(
        _mm512_and_si512(b.ages[i], _mm512_set1_epi32(0x7FFFFFFF)), infinity);
    b.ages[i] = _mm512_mask_mov_epi32(b.ages[i], m[i], infinity);
  }
  return joined(m[0], m[1], m[2], m[3]);
}

// The six arrays; extend() takes in a run [x0, x1] of row y.
struct Entries {
  int32_t *min_row, *max_row, *min_col, *max_col, *pixel_count;
  float* min_age;
  // A label's first pixels in scan order lie in its first row, so its
  // first row is set where its count was still 0 (every way counts the
  // pixels it takes in), which spares a load.
  TAVROLA_TARGET_HERE void extend(int32_t l, int32_t y, int32_t x0, int32_t x1, int32_t n) const {
    const int32_t seen = pixel_count[l];
    pixel_count[l] = seen + n;
    if (seen == 0) min_row[l] = y;
    max_row[l] = y;  // rows only grow during the scan
    min_col[l] = smaller(min_col[l], x0);
    max_col[l] = larger(max_col[l], x1);
  }
};

// Where a run's ages, or a label's in the block, are not all positive or
// +0: NaNs count as +inf in `smallest`, so only a NaN first age meets an
// unset minimum as itself; a negative or -0 age sends the lanes `mine`
// through the rule one by one in scan order.
TAVROLA_TARGET_HERE inline float fold_unfoldable(float minimum, uint32_t smallest, uint64_t mine,
                                                 uint64_t negative, uint64_t nan, const float* a) {
  if ((mine & negative) != 0) {
    for (uint64_t bits = mine; bits != 0; bits &= bits - 1)
      minimum = fold_age(minimum, a[__builtin_ctzll(bits)]);
    return minimum;
  }
  const int32_t k0 = __builtin_ctzll(mine);
  if (minimum < 0.0f && ((nan >> k0) & 1)) return a[k0];
  return fold_positive(minimum, float_of(smallest));
}

// A run of a block: its first and last pixel and the mask of its pixels.
struct Run {
  int32_t k0, k1;
  uint64_t mine;
};

// The next run of `firsts` and `lasts` (bit k marks a run's first, or
// last, pixel), taken off them.
inline Run take_run(uint64_t& firsts, uint64_t& lasts) {
  const uint64_t first = firsts & (0 - firsts), last = lasts & (0 - lasts);
  const Run r{__builtin_ctzll(firsts), __builtin_ctzll(lasts), (last - first) | last};
  firsts ^= first;
  lasts ^= last;
  return r;
}

// A run's updates of its label's entries, given its smallest age's bits.
// With Foldable false, some ages of the block are not positive or +0
// (`negative`, `nan` mark them; NaN lanes hold +inf).
template <bool Foldable>
TAVROLA_TARGET_HERE inline void update_run(const Run& r, uint32_t smallest, const int32_t* p,
                                           const float* a, int32_t x, int32_t y,
                                           const Entries& e, uint64_t negative, uint64_t nan) {
  const int32_t l = p[r.k0] - 1;
  e.extend(l, y, x + r.k0, x + r.k1, r.k1 - r.k0 + 1);
  if (Foldable)
    e.min_age[l] = fold_positive(e.min_age[l], float_of(smallest));
  else
    e.min_age[l] = fold_unfoldable(e.min_age[l], smallest, r.mine, negative, nan, a);
}

// The runs of a block, each one's smallest age as a masked minimum over
// the block's ages, reduced run by run.
template <bool Foldable>
TAVROLA_TARGET_HERE inline void runs_by_masks(uint64_t firsts, uint64_t lasts, const Block& b,
                                              const int32_t* p, const float* a, int32_t x,
                                              int32_t y, const Entries& e, uint64_t negative,
                                              uint64_t nan) {
  do {
    const Run r = take_run(firsts, lasts);
    update_run<Foldable>(r, smallest_under(b.ages, r.mine), p, a, x, y, e, negative, nan);
  } while (firsts != 0);
}

// The smallest age of every run up to each of its pixels, as bits, into
// out[0 .. 64): a segmented minimum over the block's ages, doubling the
// reach each step, the segments cut where `inner` (pixels that continue a
// run) is clear; steps stop once no run reaches further. Every age is
// positive or +0, so the bits' unsigned order is the ages' order.
TAVROLA_TARGET_HERE inline void run_minima(const Block& b, uint64_t inner, uint32_t* out) {
  __m512i v[4] = {b.ages[0], b.ages[1], b.ages[2], b.ages[3]};
  const __m512i infinity = _mm512_set1_epi32(static_cast<int32_t>(kInfinityBits));
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  uint64_t reach = inner;  // bit k: pixel k - d lies in pixel k's run
  for (int d = 1; d <= 8 && reach != 0; d *= 2) {
    const __m512i back = _mm512_add_epi32(lanes, _mm512_set1_epi32(16 - d));
    for (int i = 3; i >= 0; --i) {  // downwards: each step reads the lanes before it
      const __m512i before =
          _mm512_permutex2var_epi32(i > 0 ? v[i - 1] : infinity, back, v[i]);
      v[i] = _mm512_mask_min_epu32(v[i], piece(reach, i), v[i], before);
    }
    reach &= reach << d;
  }
  if (reach != 0) {  // d = 16: the register before
    for (int i = 3; i >= 1; --i) v[i] = _mm512_mask_min_epu32(v[i], piece(reach, i), v[i], v[i - 1]);
    reach &= reach << 16;
    for (int i = 3; i >= 2; --i) v[i] = _mm512_mask_min_epu32(v[i], piece(reach, i), v[i], v[i - 2]);
  }
  for (int i = 0; i < 4; ++i) _mm512_storeu_si512(out + 16 * i, v[i]);
}

// The runs of a block whose ages are all positive or +0, their smallest
// ages read at their last pixels from run_minima.
TAVROLA_TARGET_HERE inline void runs_by_minima(uint64_t firsts, uint64_t lasts, const Block& b,
                                               uint64_t inner, const int32_t* p, int32_t x,
                                               int32_t y, const Entries& e) {
  alignas(64) uint32_t minima[64];
  run_minima(b, inner, minima);
  do {
    const int32_t k0 = __builtin_ctzll(firsts), k1 = __builtin_ctzll(lasts);
    firsts &= firsts - 1;
    lasts &= lasts - 1;
    const int32_t l = p[k0] - 1;
    e.extend(l, y, x + k0, x + k1, k1 - k0 + 1);
    e.min_age[l] = fold_positive(e.min_age[l], float_of(minima[k1]));
  } while (firsts != 0);
}

// The labelled pixels `bits` of a block, one at a time (nearly a label per
// pixel: see the AVX2 kernel's handle_pixels for why the branches pay).
TAVROLA_TARGET_HERE inline void update_pixel(const int32_t* p, const float* a, int32_t k,
                                             int32_t x, int32_t y, const Entries& e) {
  const int32_t l = p[k] - 1, c = x + k;
  if (e.min_row[l] > y) e.min_row[l] = y;
  e.max_row[l] = y;
  if (e.min_col[l] > c) e.min_col[l] = c;
  if (e.max_col[l] < c) e.max_col[l] = c;
  ++e.pixel_count[l];
  const float m = e.min_age[l];
  if (m < 0.0f || m > a[k]) e.min_age[l] = a[k];
}

// Called, not inlined: in the row scan's loop, short of registers, it
// reloaded the six arrays' addresses at every pixel (1.3x the AVX2
// kernel's time on a label per pixel).
TAVROLA_TARGET_HERE __attribute__((noinline)) void handle_pixels(uint64_t bits, const int32_t* p,
                                                                 const float* a, int32_t x,
                                                                 int32_t y, const Entries e) {
  if (bits == ~0ull) {
    for (int32_t k = 0; k < 64; ++k) update_pixel(p, a, k, x, y, e);
    return;
  }
  for (; bits != 0; bits &= bits - 1) update_pixel(p, a, __builtin_ctzll(bits), x, y, e);
}

// The lanes of a block that hold `label`.
TAVROLA_TARGET_HERE inline uint64_t lanes_of(const Block& b, int32_t label) {
  const __m512i v = _mm512_set1_epi32(label);
  return joined(_mm512_cmpeq_epi32_mask(b.labels[0], v), _mm512_cmpeq_epi32_mask(b.labels[1], v),
                _mm512_cmpeq_epi32_mask(b.labels[2], v), _mm512_cmpeq_epi32_mask(b.labels[3], v));
}

// A full block of labelled pixels whose labels change often but are few,
// label by label: each label's lanes update its entries once and fold
// their ages as one minimum (labels are independent, so their order does
// not matter). Taken where the block's first label holds at least 3 of the
// first 16 pixels and comes back after its first run; after 8 labels the
// rest go pixel by pixel. Returns false, having changed nothing, otherwise.
TAVROLA_TARGET_HERE inline bool handle_labels(uint64_t labelled, Block& b, const int32_t* p,
                                              const float* a, int32_t x, int32_t y,
                                              const Entries& e) {
  const uint32_t mine16 =
      _mm512_cmpeq_epi32_mask(b.labels[0], _mm512_set1_epi32(p[__builtin_ctzll(labelled)]));
  if (__builtin_popcount(mine16) < 3) return false;
  const uint32_t from_first = mine16 >> __builtin_ctz(mine16);
  if ((from_first & (from_first + 1)) == 0) return false;
  const uint64_t unfoldable = unfoldable_lanes(b);
  uint64_t nan = 0;
  if (unfoldable != 0) nan = nans_as_infinity(b);
  const uint64_t negative = unfoldable & ~nan;
  uint64_t left = labelled;
  for (int round = 0; round < 8 && left != 0; ++round) {
    const int32_t label = p[__builtin_ctzll(left)];
    const uint64_t mine = labelled & lanes_of(b, label);
    left &= ~mine;
    const int32_t l = label - 1;
    const int32_t k0 = __builtin_ctzll(mine), k1 = 63 - __builtin_clzll(mine);
    e.extend(l, y, x + k0, x + k1, __builtin_popcountll(mine));
    const uint32_t smallest = smallest_under(b.ages, mine);
    if ((mine & unfoldable) == 0)
      e.min_age[l] = fold_positive(e.min_age[l], float_of(smallest));
    else
      e.min_age[l] = fold_unfoldable(e.min_age[l], smallest, mine, negative, nan, a);
  }
  handle_pixels(left, p, a, x, y, e);
  return true;
}

// A full block of labels counting up by one from pixel to pixel (a label
// per column, say): each label has one pixel in it and their entries lie
// side by side, so sixteen of them at a time take one step of the rule in
// vectors. Returns false, having changed nothing, where they do not count
// up so.
TAVROLA_TARGET_HERE inline bool handle_counting_labels(const Block& b, const int32_t* p,
                                                       const float* a, int32_t x, int32_t y,
                                                       const Entries& e) {
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i start = _mm512_add_epi32(_mm512_set1_epi32(p[0]), lanes);
  __mmask16 all = 0xFFFF;
  for (int i = 0; i < 4; ++i)
    all &= _mm512_cmpeq_epi32_mask(b.labels[i],
                                   _mm512_add_epi32(start, _mm512_set1_epi32(16 * i)));
  if (all != 0xFFFF) return false;
  const std::size_t l = static_cast<std::size_t>(p[0] - 1);
  const __m512i row = _mm512_set1_epi32(y), one = _mm512_set1_epi32(1);
  const __m512i columns = _mm512_add_epi32(_mm512_set1_epi32(x), lanes);
  const __m512 zero = _mm512_setzero_ps();
  for (int i = 0; i < 4; ++i) {
    const std::size_t j = l + 16 * i;
    const __m512i column = _mm512_add_epi32(columns, _mm512_set1_epi32(16 * i));
    _mm512_storeu_si512(e.min_row + j, _mm512_min_epi32(_mm512_loadu_si512(e.min_row + j), row));
    _mm512_storeu_si512(e.max_row + j, row);
    _mm512_storeu_si512(e.min_col + j,
                        _mm512_min_epi32(_mm512_loadu_si512(e.min_col + j), column));
    _mm512_storeu_si512(e.max_col + j,
                        _mm512_max_epi32(_mm512_loadu_si512(e.max_col + j), column));
    _mm512_storeu_si512(e.pixel_count + j,
                        _mm512_add_epi32(_mm512_loadu_si512(e.pixel_count + j), one));
    const __m512 m = _mm512_loadu_ps(e.min_age + j), age = _mm512_loadu_ps(a + 16 * i);
    const __mmask16 replace = static_cast<__mmask16>(_mm512_cmp_ps_mask(m, zero, _CMP_LT_OQ) |
                                                     _mm512_cmp_ps_mask(m, age, _CMP_GT_OQ));
    _mm512_storeu_ps(e.min_age + j, _mm512_mask_mov_ps(m, replace, age));
  }
  return true;
}


// Blocks with at least this many runs take their minima in one go.
constexpr int kRunsForMinima = 5;

TAVROLA_TARGET_HERE void scan_rows(const int32_t* labels, const float* ages, int32_t width,
                                   int32_t height, int32_t label_count, const Entries& e) {
  const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const __m512i biased_count =
      _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(label_count) ^ 0x80000000u));
  Block b;
  for (int32_t y = 0; y < height; ++y) {
    const std::size_t offset = static_cast<std::size_t>(width) * static_cast<std::size_t>(y);
    for (int32_t base = 0; base < width; base += 64) {
      const std::size_t at = offset + static_cast<std::size_t>(base);
      const int32_t* p = labels + at;
      const float* a = ages + at;
      const int32_t size = width - base < 64 ? width - base : 64;
      const uint64_t labelled = load_labels(p, size, biased_count, b);
      if (labelled == 0) continue;
      // Asks for the ages of the block below, as the AVX2 kernel does
      // (labelled blocks mostly lie above one another); only addresses
      // inside the image are named. Asking for the labels ahead too, as
      // the AVX2 kernel does, measured slower here.
      if (at + width + 64 <= total)
        for (int k = 0; k < 4; ++k) __builtin_prefetch(a + width + 16 * k);
      const uint64_t change = change_mask(b);
      const uint64_t firsts = change & labelled;
      const uint64_t lasts = labelled & ((change >> 1) | (1ull << 63));
      const int runs = __builtin_popcountll(firsts);
      if (runs >= 16 && size == 64) {
        if (firsts == ~0ull && p[63] - p[0] == 63 && handle_counting_labels(b, p, a, base, y, e))
          continue;
        load_ages(a, 64, b);
        if (handle_labels(labelled, b, p, a, base, y, e)) continue;
        if (4 * runs >= 3 * __builtin_popcountll(labelled)) {
          handle_pixels(labelled, p, a, base, y, e);
          continue;
        }
      }
      load_ages(a, size, b);
      const uint64_t unfoldable =
          labelled_ages_foldable(b) ? 0 : unfoldable_lanes(b) & labelled;
      if (unfoldable != 0) {
        const uint64_t nan = nans_as_infinity(b);
        runs_by_masks<false>(firsts, lasts, b, p, a, base, y, e, unfoldable & ~nan, nan);
      } else if (runs >= kRunsForMinima) {
        runs_by_minima(firsts, lasts, b, labelled & ~change, p, base, y, e);
      } else {
        runs_by_masks<true>(firsts, lasts, b, p, a, base, y, e, 0, 0);
      }
    }
  }
}

}  // namespace

TAVROLA_TARGET_HERE int32_t CC_AgeBoundaries(const int32_t* labels, const float* ages,
                                             int32_t width, int32_t height, int32_t label_count,
                                             int32_t* min_row, int32_t* max_row, int32_t* min_col,
                                             int32_t* max_col, int32_t* pixel_count,
                                             float* min_age) {
  if (boundaries_go_by_pixels(width, height))
    return plain::CC_AgeBoundaries(labels, ages, width, height, label_count, min_row, max_row,
                                   min_col, max_col, pixel_count, min_age);
#ifndef TAVROLA_SIMDE
  // Rows shorter than a block go the AVX2 kernel's ways: its scans across
  // rows (narrow, short rows) and its blocks that read on into the next
  // row, where each block here would hold one row (1 x 1080: 10x, 7 x
  // 1080: 3.8x the AVX2 kernel's time). The processor has AVX2 wherever
  // this kernel runs (boundaries_uses_avx512). The SIMDe build keeps its
  // own scan there, so that the tests check it on every width.
  if (width < 64)
    return avx2::CC_AgeBoundaries(labels, ages, width, height, label_count, min_row, max_row,
                                  min_col, max_col, pixel_count, min_age);
#endif
  fill_start_values(width, height, label_count, min_row, max_row, min_col, max_col, pixel_count,
                    min_age);
  // With label_count below 1 every label is background and nothing is
  // written (as in the plain rule); the labelled test relies on it.
  if (width <= 0 || height <= 0 || label_count < 1) return 0;
  const Entries e{min_row, max_row, min_col, max_col, pixel_count, min_age};
  scan_rows(labels, ages, width, height, label_count, e);
  return 0;
}

}  // namespace tavrola::frame::TAVROLA_AVX512_NS
