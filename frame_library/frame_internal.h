// Internal interface of the frame library (tavrola_lib), shared by its
// sources, its tests, benchmarks and fuzz targets; nothing here is exported.
//
// Every routine comes in these variants, all in namespace tavrola::frame:
//   plain::     the plain loop that states the rule (the reference);
//   portable::  the fast path in portable C++, same bits as the rule;
//   avx2::      the AVX2 kernels (x86 only), same bits again;
//   tavrola::frame::<name>  the dispatching entry, which runs the variant
//               cpu.cpp chooses for this machine; the exports in exports.cpp
//               only forward to it.
// Where each lives: motion.cpp (speaker_detection_handle_frame),
// tile_distribution.cpp (regionCumulativeDistribution), equalisation.cpp
// (adapthisteq), binarisation.cpp (combine_results), boundaries.cpp
// (CC_AgeBoundaries), each with its plain rule and portable path, and its
// AVX2 kernels in the matching *_avx2.cpp; cpu.cpp reads the CPU. The
// contracts of the routines are those of tavrola_lib.h.
//
// Besides the variants, this header holds the few types and helpers that an
// operation's portable file and its AVX2 file share. The inline helpers here
// carry no target attribute, so any copy of them is plain x86-64 code; the
// AVX2 files keep their own helpers in anonymous namespaces.
#ifndef TAVROLA_FRAME_INTERNAL_H
#define TAVROLA_FRAME_INTERNAL_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "scratch.h"
#include "tavrola_lib.h"

#if defined(__x86_64__) || defined(__i386__)
#define TAVROLA_X86 1
#endif

namespace tavrola::frame {

// ---------------------------------------------------------------------------
// CPU features (cpu.cpp), read in one place. Each AVX2 kernel runs only where every
// feature its code uses is present, and its target attribute lists exactly
// the features its predicate checks.
struct CpuFeatures {
  bool avx2 = false;
  bool popcnt = false;
  bool bmi = false;
  bool bmi2 = false;
  bool slow_pext = false;  // pext and pdep microcoded (AMD Zen 1 and 2)
  bool sse2 = false;
  // The AVX-512 subsets as the compiler runtime reports them (it checks
  // XCR0 too; the AVX-512 predicates check it again themselves).
  bool avx512f = false;
  bool avx512bw = false;
  bool avx512vbmi = false;
};
CpuFeatures cpu_features();

bool motion_uses_avx2();             // avx2, popcnt
bool motion_uses_pext();             // also bmi2, where pext is fast
bool motion_uses_sse2();             // sse2: the kernels where AVX2 is missing
bool tile_distribution_uses_avx2();  // avx2
bool equalisation_uses_avx2();       // avx2
bool equalisation_uses_sse2();       // sse2: the row kernel where AVX2 is missing
bool binarisation_uses_avx2();       // avx2
bool boundaries_uses_avx2();         // avx2, popcnt
// The AVX-512 kernels: each predicate checks the subsets its kernels use,
// that the operating system saves the ZMM state (XCR0), and what the AVX2
// kernels they hand other grids or sizes to need.
bool motion_uses_avx512();        // avx2, popcnt, avx512f, avx512bw, avx512vbmi
bool binarisation_uses_avx512();  // avx2, avx512f, avx512bw
bool boundaries_uses_avx512();    // avx2, popcnt, avx512f, avx512bw, bmi, bmi2

// The target attribute of each kernel group: what its predicate checks.
#define TAVROLA_TARGET_MOTION __attribute__((target("avx2,popcnt")))
#define TAVROLA_TARGET_MOTION_SSE2 __attribute__((target("sse2")))
#define TAVROLA_TARGET_TILE_DISTRIBUTION __attribute__((target("avx2")))
#define TAVROLA_TARGET_EQUALISATION __attribute__((target("avx2")))
#define TAVROLA_TARGET_EQUALISATION_SSE2 __attribute__((target("sse2")))
#define TAVROLA_TARGET_BINARISATION __attribute__((target("avx2")))
#define TAVROLA_TARGET_BOUNDARIES __attribute__((target("avx2,popcnt")))
// The AVX-512 subsets of each group's kernels (*_avx512.cpp name them in
// TAVROLA_TARGET_AVX512, common/avx512_build.h); the declarations below
// carry the same attribute, so the two name one function.
#define TAVROLA_MOTION_AVX512_SUBSETS "avx512f,avx512bw,avx512vbmi,popcnt"
#define TAVROLA_BINARISATION_AVX512_SUBSETS "avx512f,avx512bw"
#define TAVROLA_BOUNDARIES_AVX512_SUBSETS "avx512f,avx512bw,popcnt,bmi,bmi2"

// ---------------------------------------------------------------------------
// Motion detector (motion.cpp; its kernels in motion_avx2.cpp,
// motion_avx2_channels.cpp, motion_sse2.cpp, motion_neon.cpp).

using MotionFn = int32_t(const uint8_t* frame_a, const uint8_t* frame_b, int32_t width,
                         int32_t height, int32_t channels, int32_t threshold, int32_t step,
                         double* box, double* centre, double* spread);
using MotionUsingFn = int32_t(const Heap& heap, const uint8_t* frame_a, const uint8_t* frame_b,
                              int32_t width, int32_t height, int32_t channels, int32_t threshold,
                              int32_t step, double* box, double* centre, double* spread);

// Tallies of changed samples per grid column and grid row.
struct GridTallies {
  uint32_t* column;  // one entry per grid column
  uint32_t* row;     // one entry per grid row
  int64_t columns, rows;
};

// Tallies the grid rows of one call: a fast path's row kernel.
using MotionRows = void (*)(const uint8_t* frame_a, const uint8_t* frame_b, int32_t width,
                            int32_t height, int32_t channels, int32_t threshold, int32_t step,
                            GridTallies* tallies, uint8_t* pending);

// The byte counts a row kernel gathers before it moves them to the column
// tally (`pending`): none, one per pixel column (and at least 16 past the
// last grid column), one per byte of a row, or that and a row buffer after
// it (motion_window_offset in motion_rows.h).
enum class MotionPending { none, per_pixel, per_byte, per_byte_and_window };

// Shared frame of every fast motion path: refusals, the cases known without
// reading, scratch, then the row kernel `rows` and the summary. A frame one
// pixel wide is tallied as the one-row frame of the same bytes.
int32_t motion_using(const Heap& heap, MotionRows rows, MotionPending pending,
                     const uint8_t* frame_a, const uint8_t* frame_b, int32_t width, int32_t height,
                     int32_t channels, int32_t threshold, int32_t step, double* box, double* centre,
                     double* spread);

inline bool sample_changed(const uint8_t* a, const uint8_t* b, int32_t channels,
                           int32_t threshold) {
  for (int32_t c = 0; c < channels; ++c) {
    if (std::abs(static_cast<int32_t>(b[c]) - a[c]) > threshold) return true;
  }
  return false;
}

// Tallies one grid row sample by sample.
void tally_row_by_sample(const uint8_t* a, const uint8_t* b, int32_t channels, int32_t threshold,
                         int64_t stride, GridTallies* t, int64_t grid_row);

// ---------------------------------------------------------------------------
// Tile distribution (tile_distribution.cpp, tile_distribution_avx2.cpp).

using DistributionFn = void(const uint8_t* image, int32_t width, int32_t height,
                            int32_t first_column, int32_t last_column, int32_t first_row,
                            int32_t last_row, double clip_limit, double* distribution);

// The passes over the 256 entries that follow a tile's histogram.
using TilePasses = void (*)(const int32_t* counts, double clip_limit, double* distribution);

// Histogram of the tile, then `passes`.
void tile_distribution_using(TilePasses passes, const uint8_t* image, int32_t width,
                             int32_t first_column, int32_t last_column, int32_t first_row,
                             int32_t last_row, double clip_limit, double* distribution);

// The clipping steps of a tile of `pixels` pixels with these counts, on the
// unclipped entries, `first` and `last` its first and last value present;
// the chain of dependent steps runs only where a count could reach the
// limit (plain code, called by both fast paths).
void tile_clip_steps(const int32_t* counts, int32_t pixels, int first, int last,
                     double clip_limit, double* distribution);

// The first and last value with a nonzero count; 256 and 0 where none is.
void tile_value_range(const int32_t* counts, int* first, int* last);

// ---------------------------------------------------------------------------
// Adaptive equalisation (equalisation.cpp, equalisation_avx2.cpp).

using EqualiseFn = int32_t(const uint8_t* image, int32_t width, int32_t height, double clip_limit,
                           int32_t tiles_x, int32_t tiles_y, uint8_t* output);
using EqualiseUsingFn = int32_t(const Heap& heap, const uint8_t* image, int32_t width,
                                int32_t height, double clip_limit, int32_t tiles_x, int32_t tiles_y,
                                uint8_t* output);

// One axis of the tile grid: tile k covers [start(k), end[k]], the first
// `remainder` tiles one pixel wider than the others; centre[k] is the
// midpoint, the larger of the two middle pixels when the tile is even.
void cut_axis(int32_t length, int32_t tiles, int32_t* end, int32_t* centre);

// h rounded half away from zero (h is never negative); 255.5 and above
// saturate at 255 rather than wrapping around the byte.
inline uint8_t equalised_byte(double h) {
  if (h >= 255.5) return 255;
  return static_cast<uint8_t>(static_cast<int32_t>(std::round(h)));
}

// The byte equalised_byte gives, without a call into the maths library (a
// call in a vector loop costs spills and a vzeroupper): below 2^31 in size,
// the truncation t is exact and so is h - t, and halves go away from zero.
inline uint8_t rounded_byte(double h) {
  if (h >= 255.5) return 255;
  const int32_t t = static_cast<int32_t>(h);
  const double rest = h - static_cast<double>(t);
  return static_cast<uint8_t>(t + (rest >= 0.5 ? 1 : 0) - (rest <= -0.5 ? 1 : 0));
}

// The mixing rule with the four entries of one pixel: (i0, j0), (i0, j1),
// (i1, j0), (i1, j1).
inline uint8_t mix(double m00, double m01, double m10, double m11, double wx, double omx,
                   double wy, double omy) {
  const double a = (m00 * omx) * omy;
  const double b = (m01 * omx) * wy;
  const double c = (m10 * wx) * omy;
  const double d = (m11 * wx) * wy;
  return rounded_byte((((a + b) + c) + d) * 255.0);
}

// One region of the walk (the pixels between two column centres and two
// row centres, or a border strip of them) as a row kernel sees it: the
// four tile mappings it mixes, the column weights from the region's first
// column on, and for the vector kernel a table of the mix's coefficients
// in float, four per pixel value v from index 4v: 255 times m00, m10 -
// m00, m01 - m00 and (m11 - m10) - (m01 - m00), so that h = (c0 + c2 wy) +
// (c1 + c3 wy) wx; filled only for the values the region holds.
struct EqualisationRegion {
  const double* m00;
  const double* m01;
  const double* m10;
  const double* m11;
  const double* wx;
  const double* omx;
  const float* wx32;  // readable 8 columns past the region's last
  const float* coefficients;
  // Room for the same four coefficients in double (255 m00, 255 (m10 -
  // m00), ..., each difference formed in double), from index 4v, which the
  // kernels that take a second pass in double fill when they first need
  // it; null for the others.
  double* wide;
  // Whether some value of the region has all four entries on one rounding
  // point, so that its pixels go by the rule whatever the pass.
  bool on_point;
};

// Equalises `rows` rows of n pixels of a region, `stride` apart; in and
// out point at the first pixel of the first row, wy and omy hold the rows'
// weights.
using RegionKernel = void (*)(const uint8_t* in, uint8_t* out, int32_t n, int32_t rows,
                              std::size_t stride, const double* wy, const double* omy,
                              const EqualisationRegion& region);

inline void region_rows_exact(const uint8_t* in, uint8_t* out, int32_t n, int32_t rows,
                              std::size_t stride, const double* wy, const double* omy,
                              const EqualisationRegion& r) {
  for (int32_t y = 0; y < rows; ++y, in += stride, out += stride) {
    for (int32_t x = 0; x < n; ++x) {
      const uint8_t v = in[x];
      out[x] = mix(r.m00[v], r.m01[v], r.m10[v], r.m11[v], r.wx[x], r.omx[x], wy[y], omy[y]);
    }
  }
}

// One band of the walk (the rows between two row centres, or a border band)
// across the whole width, for grids whose regions are too narrow to pay for
// a region's set-up: the mappings of the band's two tile rows, tile column
// i at 256 i, and per column the offsets 256 i0 and 256 i1 of its two tile
// columns (equal where it has no neighbour) with its weights.
struct EqualisationBand {
  const double* upper;  // tile row j0
  const double* lower;  // tile row j1
  const int32_t* left;  // 256 i0
  const int32_t* right; // 256 i1
  const double* wx;
  const double* omx;
};

// Equalises `rows` rows of `width` pixels, `stride` apart, by the mixing
// rule with per-column tiles; reads every byte of a row before it writes it.
using BandKernel = void (*)(const uint8_t* in, uint8_t* out, int32_t width, int32_t rows,
                            std::size_t stride, const double* wy, const double* omy,
                            const EqualisationBand& band);

inline void band_rows_exact(const uint8_t* in, uint8_t* out, int32_t width, int32_t rows,
                            std::size_t stride, const double* wy, const double* omy,
                            const EqualisationBand& b) {
  for (int32_t y = 0; y < rows; ++y, in += stride, out += stride) {
    for (int32_t x = 0; x < width; ++x) {
      const int32_t v = in[x];
      const int32_t l = b.left[x] + v, r = b.right[x] + v;
      out[x] = mix(b.upper[l], b.lower[l], b.upper[r], b.lower[r], b.wx[x], b.omx[x], wy[y],
                   omy[y]);
    }
  }
}

// Fills the coefficient table of a region for values lo to hi and, for
// those whose byte its weights cannot change, `bytes`; returns whether all
// of them were such (equalisation.cpp).
// `on_point` is set where a value's four entries all sit on one rounding
// point (and left alone otherwise).
using CoefficientFill = bool (*)(const EqualisationRegion& r, int lo, int hi, float* table,
                                 uint8_t* bytes, bool* on_point);
bool fill_coefficients(const EqualisationRegion& r, int lo, int hi, float* table, uint8_t* bytes,
                       bool* on_point);
// The margin by which a value's range is widened before its byte is taken
// as sure (see fill_coefficients).
inline constexpr double kSureMargin = 0x1p-30;

// The kernels of one fast path.
struct EqualisationKernels {
  RegionKernel region;
  BandKernel band;
  CoefficientFill fill;  // the coefficient tables `region` reads; null where it reads none
  bool wide;             // whether it reads them in double too
};

// Tiles, then band by band: across the whole width with the band kernel
// where the regions are narrow, region by region with the region kernel
// otherwise.
int32_t equalise_using(const Heap& heap, const EqualisationKernels& kernels, const uint8_t* image,
                       int32_t width, int32_t height, double clip_limit, int32_t tiles_x,
                       int32_t tiles_y, uint8_t* output);

// The SSE2 equalisation (equalisation_sse2.cpp), on every x86-64 processor
// without AVX2.
#ifdef TAVROLA_X86
namespace sse2 {
TAVROLA_TARGET_EQUALISATION_SSE2 EqualiseUsingFn adapthisteq_using;
TAVROLA_TARGET_EQUALISATION_SSE2 EqualiseFn adapthisteq;
// The coefficient tables four values at a time (equalisation_coefficients_sse2.cpp).
TAVROLA_TARGET_EQUALISATION_SSE2 bool fill_coefficients(const EqualisationRegion& r, int lo, int hi,
                                                        float* table, uint8_t* bytes,
                                                        bool* on_point);
}  // namespace sse2
#endif
// The NEON equalisation (equalisation_neon.cpp), on every aarch64 processor.
#ifdef __aarch64__
namespace neon {
EqualiseUsingFn adapthisteq_using;
EqualiseFn adapthisteq;
// The coefficient tables two values at a time (equalisation_coefficients_neon.cpp).
bool fill_coefficients(const EqualisationRegion& r, int lo, int hi, float* table, uint8_t* bytes,
                       bool* on_point);
}  // namespace neon
#endif

// ---------------------------------------------------------------------------
// Binarisation merge (binarisation.cpp, binarisation_avx2.cpp).

using CombineFn = int32_t(const uint8_t* first_image, const uint8_t* second_image, int32_t width,
                          int32_t height, uint8_t threshold, uint8_t* result);

// The merge of n < 32 pixels in at most two overlapping vector pieces, each
// read before any is written (binarisation_sse2.cpp on x86-64, where SSE2
// is always present; binarisation_neon.cpp on aarch64).
#ifdef TAVROLA_X86
namespace sse2 {
void combine_short(const uint8_t* first, const uint8_t* second, std::size_t n, uint8_t threshold,
                   uint8_t* result);
CombineFn combine_results;  // SSE2, on every x86-64 processor
}  // namespace sse2
#endif
#ifdef __aarch64__
namespace neon {
void combine_short(const uint8_t* first, const uint8_t* second, std::size_t n, uint8_t threshold,
                   uint8_t* result);
CombineFn combine_results;
}  // namespace neon
#endif

// ---------------------------------------------------------------------------
// Component boundaries (boundaries.cpp, boundaries_avx2.cpp).

using BoundariesFn = int32_t(const int32_t* labels, const float* ages, int32_t width,
                             int32_t height, int32_t label_count, int32_t* min_row,
                             int32_t* max_row, int32_t* min_col, int32_t* max_col,
                             int32_t* pixel_count, float* min_age);

inline float fold_age(float minimum, float age) {
  return (minimum < 0.0f || minimum > age) ? age : minimum;
}

inline float run_ages_scalar(const float* ages, int32_t n, float minimum) {
  for (int32_t k = 0; k < n; ++k) minimum = fold_age(minimum, ages[k]);
  return minimum;
}

// The start values as the fast paths write them (six fills).
void fill_start_values(int32_t width, int32_t height, int32_t label_count, int32_t* min_row,
                       int32_t* max_row, int32_t* min_col, int32_t* max_col, int32_t* pixel_count,
                       float* min_age);

// Tiny images go by the plain loop, before the processor's features are
// read.
inline bool boundaries_go_by_pixels(int32_t width, int32_t height) {
  return static_cast<int64_t>(width) * height < 256;
}

// The run-by-run kernels (boundaries_runs.h): SSE2 on every x86-64
// processor, NEON on aarch64.
#ifdef TAVROLA_X86
namespace sse2 {
BoundariesFn CC_AgeBoundaries;
}  // namespace sse2
#endif
#ifdef __aarch64__
namespace neon {
BoundariesFn CC_AgeBoundaries;
}  // namespace neon
#endif

// The AVX-512 kernel (boundaries_avx512.cpp), built natively on x86-64
// and against SIMDe into tavrola_lib_simde (namespace avx512_simde) for the
// tests on any machine. It gives the plain rule's bits on every image but
// is not dispatched: on text, and on labels 1..16 at random, it measured
// below the 1.25x of the AVX2 kernel that an AVX-512 kernel must reach
// (the bench's "AVX-512 kernel vs AVX2 kernel" rows). Callable natively
// only where boundaries_uses_avx512() holds.
#ifdef TAVROLA_X86
namespace avx512 {
__attribute__((target(TAVROLA_BOUNDARIES_AVX512_SUBSETS))) BoundariesFn CC_AgeBoundaries;
}  // namespace avx512
#endif
namespace avx512_simde {
BoundariesFn CC_AgeBoundaries;
}  // namespace avx512_simde

// Every entry of the six arrays at its start value.
void reset_boundaries(int32_t width, int32_t height, int32_t label_count, int32_t* min_row,
                      int32_t* max_row, int32_t* min_col, int32_t* max_col, int32_t* pixel_count,
                      float* min_age);

// ---------------------------------------------------------------------------
// The variants.

namespace plain {
MotionUsingFn speaker_detection_handle_frame_using;
MotionFn speaker_detection_handle_frame;
DistributionFn regionCumulativeDistribution;
EqualiseUsingFn adapthisteq_using;
EqualiseFn adapthisteq;
CombineFn combine_results;
BoundariesFn CC_AgeBoundaries;
}  // namespace plain

namespace portable {
MotionUsingFn speaker_detection_handle_frame_using;
MotionFn speaker_detection_handle_frame;
DistributionFn regionCumulativeDistribution;
EqualiseUsingFn adapthisteq_using;
EqualiseFn adapthisteq;
CombineFn combine_results;
BoundariesFn CC_AgeBoundaries;
}  // namespace portable

#ifdef TAVROLA_X86
// Callable only where the predicate of the routine's group holds.
namespace avx2 {
TAVROLA_TARGET_MOTION MotionUsingFn speaker_detection_handle_frame_using;
TAVROLA_TARGET_MOTION MotionFn speaker_detection_handle_frame;
TAVROLA_TARGET_TILE_DISTRIBUTION DistributionFn regionCumulativeDistribution;
TAVROLA_TARGET_EQUALISATION EqualiseUsingFn adapthisteq_using;
TAVROLA_TARGET_EQUALISATION EqualiseFn adapthisteq;
// The coefficient tables four values at a time (equalisation_coefficients_avx2.cpp).
TAVROLA_TARGET_EQUALISATION bool fill_coefficients(const EqualisationRegion& r, int lo, int hi,
                                                   float* table, uint8_t* bytes, bool* on_point);
TAVROLA_TARGET_BINARISATION CombineFn combine_results;
TAVROLA_TARGET_BOUNDARIES BoundariesFn CC_AgeBoundaries;
}  // namespace avx2
// Motion kernels for x86-64 without AVX2 (motion_sse2.cpp).
namespace sse2 {
TAVROLA_TARGET_MOTION_SSE2 MotionUsingFn speaker_detection_handle_frame_using;
TAVROLA_TARGET_MOTION_SSE2 MotionFn speaker_detection_handle_frame;
}  // namespace sse2
#endif

#ifdef TAVROLA_X86
// The AVX-512 kernels (motion_avx512.cpp, binarisation_avx512.cpp), callable
// only where the predicate of their group holds.
namespace avx512 {
__attribute__((target(TAVROLA_MOTION_AVX512_SUBSETS))) MotionUsingFn
    speaker_detection_handle_frame_using;
__attribute__((target(TAVROLA_MOTION_AVX512_SUBSETS))) MotionFn speaker_detection_handle_frame;
__attribute__((target(TAVROLA_BINARISATION_AVX512_SUBSETS))) CombineFn combine_results;
}  // namespace avx512
#endif
// The same kernels built against SIMDe (the tests' tavrola_lib_simde), which
// run on any machine.
namespace avx512_simde {
MotionUsingFn speaker_detection_handle_frame_using;
MotionFn speaker_detection_handle_frame;
CombineFn combine_results;
}  // namespace avx512_simde

#ifdef __aarch64__
// Motion kernels for aarch64 (motion_neon.cpp); NEON is in every aarch64
// processor, so these need no check.
namespace neon {
MotionUsingFn speaker_detection_handle_frame_using;
MotionFn speaker_detection_handle_frame;
}  // namespace neon
#endif

// The dispatching entries, which the exports call.
MotionUsingFn speaker_detection_handle_frame_using;
MotionFn speaker_detection_handle_frame;
DistributionFn regionCumulativeDistribution;
EqualiseUsingFn adapthisteq_using;
EqualiseFn adapthisteq;
CombineFn combine_results;
BoundariesFn CC_AgeBoundaries;

}  // namespace tavrola::frame

#endif  // TAVROLA_FRAME_INTERNAL_H
