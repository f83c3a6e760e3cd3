// Crossing features built with POPCNT: the fast path of
// crossings_fast_path.h for processors that have the instruction
// (cpu.cpp decides).
// Tells the fast path it is built for a processor with POPCNT, where the
// sums it takes from popcounts cost less than those from the pixels.
#define TAVROLA_FEATURES_POPCNT_BUILD 1
#include "crossings_fast_path.h"

#if TAVROLA_FEATURES_X86
namespace tavrola::features::popcnt {

__attribute__((target("popcnt"))) void compute_crossings_CPU_direction(
    const uint8_t* image, int32_t size, double* features, int32_t offset, int32_t lines,
    int32_t horizontal) {
  crossings_fast_path(image, size, features, offset, lines, horizontal);
}

}  // namespace tavrola::features::popcnt
#endif
