// Prints what the processor reports, what each library's dispatch makes of
// it, and so which kernels every exported routine runs here. Run under each
// emulated CPU model, it shows that the model selects the path it is meant
// to reach.
//
//   dispatch_report [frame=PATH] [features=PATH] [frame-avx512=LIST]
//
// Each argument states the path a library must take (frame: portable, avx2
// or avx2+pext; features: baseline, popcnt, or popcnt+avx512 where the
// feature vector takes its AVX-512 kernel; frame-avx512: none or motion,
// the routines that take an AVX-512 kernel); the program exits 1 when the
// dispatch took another.
#include <cstdio>
#include <string>

#include "dispatch_view.h"

namespace {

const char* yes_no(bool b) { return b ? "yes" : "no"; }

void print_processor() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  const char* vendor = __builtin_cpu_is("intel") ? "Intel"
                       : __builtin_cpu_is("amd") ? "AMD"
                                                 : "other";
  const char* zen = __builtin_cpu_is("znver1")   ? "znver1"
                    : __builtin_cpu_is("znver2") ? "znver2"
                                                 : "no";
  std::printf("processor: %s; avx2 %s, bmi2 %s, popcnt %s; Zen 1 or 2 (slow pext): %s\n", vendor,
              yes_no(__builtin_cpu_supports("avx2")), yes_no(__builtin_cpu_supports("bmi2")),
              yes_no(__builtin_cpu_supports("popcnt")), zen);
  // As the compiler runtime reports them: only where the operating system
  // also saves the ZMM state.
  std::printf("processor: avx512f %s, avx512bw %s, avx512dq %s, avx512vbmi %s, "
              "avx512vpopcntdq %s\n",
              yes_no(__builtin_cpu_supports("avx512f")), yes_no(__builtin_cpu_supports("avx512bw")),
              yes_no(__builtin_cpu_supports("avx512dq")),
              yes_no(__builtin_cpu_supports("avx512vbmi")),
              yes_no(__builtin_cpu_supports("avx512vpopcntdq")));
#else
  std::printf("processor: not x86, only the portable kernels exist\n");
#endif
}

struct Route {
  const char* routine;
  const char* kernel;
};

void print_routes(const Route* routes, size_t n) {
  for (size_t i = 0; i < n; ++i) std::printf("  %-32s %s\n", routes[i].routine, routes[i].kernel);
}

// adapthisteq: AVX2 where the processor has it, else SSE2 on x86-64; NEON
// on aarch64.
const char* equalisation_kernel(bool avx2) {
#if defined(__x86_64__) || defined(__i386__)
  return avx2 ? "avx2" : "sse2";
#elif defined(__aarch64__)
  return "neon";
#else
  return avx2 ? "avx2" : "portable";
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const FrameView frame = frame_view();
  const FeaturesView features = features_view();

  // One word for the frame library: portable, avx2, avx2+pext, or
  // avx2-popcnt where the processor has AVX2 but not POPCNT, so only the
  // kernels that need no POPCNT are taken.
  const std::string frame_path = !frame.tile_distribution_avx2 ? "portable"
                                 : !frame.motion_avx2           ? "avx2-popcnt"
                                 : frame.motion_pext            ? "avx2+pext"
                                                                : "avx2";
  const std::string features_path = !features.popcnt_kernels ? "baseline"
                                    : features.vector_avx512  ? "popcnt+avx512"
                                                              : "popcnt";

  print_processor();

  std::printf("frame library: %s\n", frame_path.c_str());
  const auto kernel = [](bool avx2) { return avx2 ? "avx2" : "portable"; };
  // Routines whose kernels below AVX2 need nothing beyond the architecture
  // (SSE2 on x86-64, NEON on aarch64); calls of a few pixels take those
  // before any feature is read.
  const auto vector_kernel = [](bool avx2) {
#if defined(__x86_64__)
    return avx2 ? "avx2" : "sse2";
#elif defined(__aarch64__)
    (void)avx2;
    return "neon";
#else
    return avx2 ? "avx2" : "portable";
#endif
  };
  const char* motion_kernel = frame.motion_avx512
                                  ? "avx512 (3 channels at step 1), avx2 otherwise"
                                  : vector_kernel(frame.motion_avx2);
  const Route frame_routes[] = {{"speaker_detection_handle_frame", motion_kernel},
                                {"regionCumulativeDistribution", kernel(frame.tile_distribution_avx2)},
                                {"adapthisteq", equalisation_kernel(frame.equalisation_avx2)},
                                {"combine_results", vector_kernel(frame.binarisation_avx2)},
                                {"CC_AgeBoundaries", vector_kernel(frame.boundaries_avx2)}};
  print_routes(frame_routes, sizeof frame_routes / sizeof *frame_routes);
  // Kernels that are built and tested but taken by no dispatch, as they
  // measured too little ahead of the AVX2 ones; whether they could run here.
  std::printf("  not dispatched: CC_AgeBoundaries avx512 (runs here: %s)\n",
              yes_no(frame.boundaries_avx512));

  std::printf("feature library: POPCNT kernels %s, AVX-512 feature vector %s\n",
              yes_no(features.popcnt_kernels), yes_no(features.vector_avx512));
  const char* counted = features.popcnt_kernels ? "popcnt" : "baseline";
  const Route feature_routes[] = {
      {"print_normalized_cc", "one path"},          {"compute_stats_CPU", counted},
      {"compute_crossings_CPU_direction", counted}, {"compute_crossings_CPU", counted},
      {"compute_2d_histogram_CPU", counted},        {"get_cc_features", features.vector_avx512 ? "avx512" : counted},
      {"compute_shape_contexts_CPU", counted}};
  print_routes(feature_routes, sizeof feature_routes / sizeof *feature_routes);

  // The AVX-512 kernels the frame library takes: none or motion.
  const std::string avx512_path = frame.motion_avx512 ? "motion" : "none";
  std::printf("paths: frame=%s features=%s frame-avx512=%s\n", frame_path.c_str(),
              features_path.c_str(), avx512_path.c_str());

  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string want = argv[i];
    const std::string got = want.rfind("frame=", 0) == 0      ? "frame=" + frame_path
                            : want.rfind("features=", 0) == 0 ? "features=" + features_path
                            : want.rfind("frame-avx512=", 0) == 0 ? "frame-avx512=" + avx512_path
                                                                  : "";
    if (got.empty()) {
      std::fprintf(stderr, "dispatch_report: unknown argument %s\n", argv[i]);
      return 2;
    }
    if (got != want) {
      std::printf("EXPECTED %s, the dispatch took %s\n", want.c_str(), got.c_str());
      status = 1;
    }
  }
  return status;
}
