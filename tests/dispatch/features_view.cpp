// The feature library's processor check, from its source: its dispatch tests
// the POPCNT bit on every call, in TAVROLA_DISPATCH_POPCNT.
#include "dispatch_view.h"
#include "tavrola_features.cpp"

FeaturesView features_view() {
#if TAVROLA_X86
  return {__builtin_cpu_supports("popcnt") != 0};
#else
  return {false};
#endif
}
