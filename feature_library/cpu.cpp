// The processor's features, read in one place, and which build of each
// operation runs on it. Each kernel's target attribute lists exactly the
// features checked here for its operation; SSE2 is part of every x86-64
// processor and needs no check.
#include "features_internal.h"

namespace tavrola::features {

bool popcnt_variant_runs() {
#if TAVROLA_FEATURES_X86
  return __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

// The compiler runtime reports no AVX-512 subset unless the system saves
// the ZMM registers on a context switch: when it reads the processor at
// load time it takes them only where CPUID has OSXSAVE and XCR0 (xgetbv)
// has the SSE, AVX, opmask and both upper-ZMM state bits (1, 2, 5, 6, 7).
// So these checks include the system's state, read once per process
// rather than by an xgetbv per call (tens of cycles, a few percent of a
// 32 x 32 feature vector); the fast-path tests check XCR0 themselves.
bool avx512_variant_runs() {
#if TAVROLA_FEATURES_X86
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vpopcntdq") &&
         __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
#else
  return false;
#endif
}

Variant chosen_variant(Operation operation) {
  switch (operation) {
    case Operation::feature_vector:  // AVX-512 F BW DQ VPOPCNTDQ, POPCNT, BMI1; else POPCNT, SSE2
      if (avx512_variant_runs()) return Variant::avx512;
      return popcnt_variant_runs() ? Variant::popcnt : Variant::portable;
    case Operation::statistics:      // POPCNT, SSE2
    case Operation::crossings:       // POPCNT, SSE2
    case Operation::grid:            // POPCNT, SSE2
    case Operation::shape_contexts:  // POPCNT, SSE2
      return popcnt_variant_runs() ? Variant::popcnt : Variant::portable;
  }
  return Variant::portable;
}

const char* variant_name(Variant variant) {
  switch (variant) {
    case Variant::plain:
      return "plain";
    case Variant::portable:
      return "portable";
    case Variant::popcnt:
      return "popcnt";
    case Variant::avx512:
      return "avx512";
  }
  return "unknown";
}

}  // namespace tavrola::features
