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

Variant chosen_variant(Operation operation) {
  switch (operation) {
    case Operation::statistics:      // POPCNT, SSE2
    case Operation::crossings:       // POPCNT, SSE2
    case Operation::grid:            // POPCNT, SSE2
    case Operation::feature_vector:  // POPCNT, SSE2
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
  }
  return "unknown";
}

}  // namespace tavrola::features
