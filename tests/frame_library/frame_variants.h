// Every implementation of the frame routines that this machine can run:
// the variants of frame_internal.h (from the library's internal static
// library) and the exports (linked in beside it).
#ifndef TAVROLA_TESTS_FRAME_VARIANTS_H
#define TAVROLA_TESTS_FRAME_VARIANTS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "frame_internal.h"

namespace frame = tavrola::frame;
using tavrola::frame::Heap;

struct FrameVariant {
  std::string name;
  int32_t (*motion)(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                    double*, double*, double*);
  void (*distribution)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, double,
                       double*);
  int32_t (*equalise)(const uint8_t*, int32_t, int32_t, double, int32_t, int32_t, uint8_t*);
  int32_t (*combine)(const uint8_t*, const uint8_t*, int32_t, int32_t, uint8_t, uint8_t*);
  int32_t (*boundaries)(const int32_t*, const float*, int32_t, int32_t, int32_t, int32_t*, int32_t*,
                        int32_t*, int32_t*, int32_t*, float*);
};

inline std::vector<FrameVariant> frame_variants() {
  std::vector<FrameVariant> variants;
  variants.push_back({"plain", frame::plain::speaker_detection_handle_frame,
                      frame::plain::regionCumulativeDistribution, frame::plain::adapthisteq,
                      frame::plain::combine_results, frame::plain::CC_AgeBoundaries});
  variants.push_back({"exported", ::speaker_detection_handle_frame, ::regionCumulativeDistribution,
                      ::adapthisteq, ::combine_results, ::CC_AgeBoundaries});
  variants.push_back({"fast_portable", frame::portable::speaker_detection_handle_frame,
                      frame::portable::regionCumulativeDistribution, frame::portable::adapthisteq,
                      frame::portable::combine_results, frame::portable::CC_AgeBoundaries});
#ifdef TAVROLA_X86
  // The SSE2 merge and boundaries, which run on every x86-64 processor
  // (the other routines take their portable paths in this entry).
  variants.push_back({"sse2_combine_boundaries", frame::portable::speaker_detection_handle_frame,
                      frame::portable::regionCumulativeDistribution, frame::portable::adapthisteq,
                      frame::sse2::combine_results, frame::sse2::CC_AgeBoundaries});
#endif
#ifdef TAVROLA_X86
  // The SSE2 equalisation, which x86-64 processors without AVX2 take.
  if (frame::equalisation_uses_sse2()) {
    variants.push_back({"sse2_equalise", frame::portable::speaker_detection_handle_frame,
                        frame::portable::regionCumulativeDistribution, frame::sse2::adapthisteq,
                        frame::portable::combine_results, frame::portable::CC_AgeBoundaries});
  }
#endif
#ifdef __aarch64__
  variants.push_back({"neon_equalise", frame::portable::speaker_detection_handle_frame,
                      frame::portable::regionCumulativeDistribution, frame::neon::adapthisteq,
                      frame::portable::combine_results, frame::portable::CC_AgeBoundaries});
#endif
#ifdef __aarch64__
  variants.push_back({"neon_combine_boundaries", frame::portable::speaker_detection_handle_frame,
                      frame::portable::regionCumulativeDistribution, frame::portable::adapthisteq,
                      frame::neon::combine_results, frame::neon::CC_AgeBoundaries});
#endif
#ifdef TAVROLA_X86
  // The AVX2 kernels of all five routines, where every one of them can run.
  if (frame::motion_uses_avx2() && frame::tile_distribution_uses_avx2() &&
      frame::equalisation_uses_avx2() && frame::binarisation_uses_avx2() &&
      frame::boundaries_uses_avx2()) {
    variants.push_back({"fast_avx2", frame::avx2::speaker_detection_handle_frame,
                        frame::avx2::regionCumulativeDistribution, frame::avx2::adapthisteq,
                        frame::avx2::combine_results, frame::avx2::CC_AgeBoundaries});
  }
#endif
#ifdef TAVROLA_X86
  // The AVX-512 boundaries (built and kept correct, though no dispatch
  // takes them), natively where the processor and the OS allow it.
  if (frame::boundaries_uses_avx512()) {
    variants.push_back({"avx512_boundaries", frame::portable::speaker_detection_handle_frame,
                        frame::portable::regionCumulativeDistribution, frame::portable::adapthisteq,
                        frame::portable::combine_results, frame::avx512::CC_AgeBoundaries});
  }
#endif
#ifdef TAVROLA_HAVE_AVX512_SIMDE
  // The same AVX-512 boundaries built against SIMDe, on any machine.
  variants.push_back({"avx512_simde_boundaries", frame::portable::speaker_detection_handle_frame,
                      frame::portable::regionCumulativeDistribution, frame::portable::adapthisteq,
                      frame::portable::combine_results, frame::avx512_simde::CC_AgeBoundaries});
#endif
  return variants;
}

inline void PrintTo(const FrameVariant& variant, std::ostream* os) { *os << variant.name; }

inline std::string variant_name(const testing::TestParamInfo<FrameVariant>& info) {
  return info.param.name;
}

// A heap that never has memory, for the paths a failed allocation takes.
inline void* refuse_allocation(std::size_t) { return nullptr; }
inline void release_nothing(void*) {}
constexpr Heap refusing_heap{refuse_allocation, release_nothing};

#endif
