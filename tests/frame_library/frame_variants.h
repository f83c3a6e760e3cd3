// Every implementation of the frame routines that this machine can run,
// reached by compiling the library source into the test.
#ifndef TAVROLA_TESTS_FRAME_VARIANTS_H
#define TAVROLA_TESTS_FRAME_VARIANTS_H

#include <string>
#include <vector>

#include "tavrola_lib.cpp"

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
  variants.push_back({"plain", plain::speaker_detection_handle_frame,
                      plain::regionCumulativeDistribution, plain::adapthisteq,
                      plain::combine_results, plain::CC_AgeBoundaries});
  variants.push_back({"exported", ::speaker_detection_handle_frame, ::regionCumulativeDistribution,
                      ::adapthisteq, ::combine_results, ::CC_AgeBoundaries});
  variants.push_back({"fast_portable", fast::portable::speaker_detection_handle_frame,
                      fast::portable::regionCumulativeDistribution, fast::portable::adapthisteq,
                      fast::portable::combine_results, fast::portable::CC_AgeBoundaries});
#ifdef TAVROLA_X86
  if (fast::cpu_has_avx2()) {
    variants.push_back({"fast_avx2", fast::avx2::speaker_detection_handle_frame,
                        fast::avx2::regionCumulativeDistribution, fast::avx2::adapthisteq,
                        fast::avx2::combine_results, fast::avx2::CC_AgeBoundaries});
    if (fast::avx2::cpu_has_fast_pext()) {  // the grid path used where pext is slow
      variants.push_back({"fast_avx2_without_pext",
                          fast::avx2::speaker_detection_handle_frame_without_pext,
                          fast::avx2::regionCumulativeDistribution, fast::avx2::adapthisteq,
                          fast::avx2::combine_results, fast::avx2::CC_AgeBoundaries});
    }
  }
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
