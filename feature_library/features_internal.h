// Internal interface of the feature library: every build of every operation,
// for the exports, the tests, the benchmarks and the fuzz targets.
//
// Each operation has up to four entries, one namespace each:
//   plain::     the rule written as the plain loop; the reference every other
//               build must match bit for bit;
//   portable::  the fast path built for any processor of the architecture;
//   popcnt::    (x86-64 only) the same fast path built with POPCNT; call it
//               only where popcnt_variant_runs() says the processor has it;
//   avx512::    (x86-64 only, the feature vector only) a kernel of its own
//               with AVX-512, for avx512_variant_runs() processors; built
//               again against SIMDe as avx512_simde:: for the tests;
//   dispatch::  what the exports run: asks cpu.cpp which build this
//               processor takes, then calls it.
// The contracts are the exports' own, in tavrola_features.h.
//
// Where things live: one file per operation holds its plain rule, its
// portable entry and its dispatch (statistics.cpp, crossings.cpp, grid.cpp,
// feature_vector.cpp, shape_contexts.cpp, text_dump.cpp); the fast path
// itself is written once in <operation>_fast_path.h and compiled into the
// portable entry there and into the kernel of <operation>_popcnt.cpp
// (component_rows.h holds the row masks of the first four);
// cpu.cpp reads the processor's features; exports.cpp holds the C exports.
#ifndef TAVROLA_FEATURES_INTERNAL_H
#define TAVROLA_FEATURES_INTERNAL_H

#include <cstdint>

#include "tavrola_features.h"

#if defined(__x86_64__)
#define TAVROLA_FEATURES_X86 1
#else
#define TAVROLA_FEATURES_X86 0
#endif

namespace tavrola::features {

// Ink is a pixel above 128; 0 to 128 are background.
constexpr bool is_ink(uint8_t value) { return value > 128; }

// ---------------------------------------------------------------------------
// Which build runs (cpu.cpp). Nothing is cached: each call reads the
// processor's feature bits again, which costs a few loads.

enum class Variant { plain, portable, popcnt, avx512 };
enum class Operation { statistics, crossings, grid, feature_vector, shape_contexts };

// The build the dispatch of `operation` runs on this processor.
Variant chosen_variant(Operation operation);
// True when this processor can run the popcnt:: builds.
bool popcnt_variant_runs();
// True when this processor, and the system's saved register state, can run
// the avx512:: kernels.
bool avx512_variant_runs();
// "plain", "portable", "popcnt" or "avx512".
const char *variant_name(Variant variant);

// ---------------------------------------------------------------------------
// The operations, in the order of the header. Their parameter lists are
// written once here and shared by the four namespaces below.

#define TAVROLA_FEATURES_STATS_ARGS \
  const uint8_t *image, int32_t size, double *features, int32_t offset
#define TAVROLA_FEATURES_DIRECTION_ARGS                                                \
  const uint8_t *image, int32_t size, double *features, int32_t offset, int32_t lines, \
      int32_t horizontal
#define TAVROLA_FEATURES_CROSSINGS_ARGS                                                           \
  const uint8_t *image, int32_t size, double *features, int32_t offset, int32_t horizontal_lines, \
      int32_t vertical_lines
#define TAVROLA_FEATURES_GRID_ARGS                                                         \
  const uint8_t *image, int32_t size, double *features, int32_t offset, int32_t grid_size, \
      double grid_scale
#define TAVROLA_FEATURES_VECTOR_ARGS                                                          \
  const uint8_t *image, int32_t size, int32_t skip_first_slot, int32_t use_stats,             \
      int32_t horizontal_lines, int32_t vertical_lines, int32_t grid_size, double grid_scale, \
      double *features
#define TAVROLA_FEATURES_CONTEXTS_ARGS                                                            \
  const uint8_t *image, int32_t width, int32_t height, int32_t distance_bins, int32_t angle_bins, \
      int32_t distance_mode, const shape_context_point *points, int32_t point_count,              \
      float *histograms

namespace plain {
void print_normalized_cc(const uint8_t *image, int32_t size, const char *background_format,
                         const char *ink_format);
void compute_stats_CPU(TAVROLA_FEATURES_STATS_ARGS);
void compute_crossings_CPU_direction(TAVROLA_FEATURES_DIRECTION_ARGS);
void compute_crossings_CPU(TAVROLA_FEATURES_CROSSINGS_ARGS);
void compute_2d_histogram_CPU(TAVROLA_FEATURES_GRID_ARGS);
void get_cc_features(TAVROLA_FEATURES_VECTOR_ARGS);
void compute_shape_contexts_CPU(TAVROLA_FEATURES_CONTEXTS_ARGS);
}  // namespace plain

namespace portable {
void print_normalized_cc(const uint8_t *image, int32_t size, const char *background_format,
                         const char *ink_format);
void compute_stats_CPU(TAVROLA_FEATURES_STATS_ARGS);
void compute_crossings_CPU_direction(TAVROLA_FEATURES_DIRECTION_ARGS);
void compute_crossings_CPU(TAVROLA_FEATURES_CROSSINGS_ARGS);
void compute_2d_histogram_CPU(TAVROLA_FEATURES_GRID_ARGS);
void get_cc_features(TAVROLA_FEATURES_VECTOR_ARGS);
void compute_shape_contexts_CPU(TAVROLA_FEATURES_CONTEXTS_ARGS);
// The fast path of compute_shape_contexts_CPU from point `first` on, the
// points before it counted already: the dispatching entry counts the small
// discs at the start of a call itself (they take the same code in every
// build) and asks which build runs only when a point needs the rest.
void contexts_from_point(TAVROLA_FEATURES_CONTEXTS_ARGS, int32_t first);
}  // namespace portable

#if TAVROLA_FEATURES_X86
// The kernels that use POPCNT (and SSE2, which every x86-64 processor has).
namespace popcnt {
void compute_stats_CPU(TAVROLA_FEATURES_STATS_ARGS);
void compute_crossings_CPU_direction(TAVROLA_FEATURES_DIRECTION_ARGS);
void compute_2d_histogram_CPU(TAVROLA_FEATURES_GRID_ARGS);
void get_cc_features(TAVROLA_FEATURES_VECTOR_ARGS);
void compute_shape_contexts_CPU(TAVROLA_FEATURES_CONTEXTS_ARGS);
void contexts_from_point(TAVROLA_FEATURES_CONTEXTS_ARGS, int32_t first);
}  // namespace popcnt

// The kernels that use AVX-512 (F, BW, DQ, VPOPCNTDQ), POPCNT and BMI1
// (feature_vector_avx512.cpp); call them only where avx512_variant_runs().
namespace avx512 {
void get_cc_features(TAVROLA_FEATURES_VECTOR_ARGS);
}  // namespace avx512
#endif

// The same AVX-512 kernels built against SIMDe, for the tests and fuzz
// targets on any processor (common/avx512_build.h).
namespace avx512_simde {
void get_cc_features(TAVROLA_FEATURES_VECTOR_ARGS);
}  // namespace avx512_simde

namespace dispatch {
void compute_stats_CPU(TAVROLA_FEATURES_STATS_ARGS);
void compute_crossings_CPU_direction(TAVROLA_FEATURES_DIRECTION_ARGS);
void compute_crossings_CPU(TAVROLA_FEATURES_CROSSINGS_ARGS);
void compute_2d_histogram_CPU(TAVROLA_FEATURES_GRID_ARGS);
void get_cc_features(TAVROLA_FEATURES_VECTOR_ARGS);
void compute_shape_contexts_CPU(TAVROLA_FEATURES_CONTEXTS_ARGS);
}  // namespace dispatch

#undef TAVROLA_FEATURES_STATS_ARGS
#undef TAVROLA_FEATURES_DIRECTION_ARGS
#undef TAVROLA_FEATURES_CROSSINGS_ARGS
#undef TAVROLA_FEATURES_GRID_ARGS
#undef TAVROLA_FEATURES_VECTOR_ARGS
#undef TAVROLA_FEATURES_CONTEXTS_ARGS

}  // namespace tavrola::features

#endif  // TAVROLA_FEATURES_INTERNAL_H
