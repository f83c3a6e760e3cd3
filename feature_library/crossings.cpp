// Crossing features of a component: along evenly spaced rows or columns,
// the number of ink runs and the centres of the first and the last run
// (compute_crossings_CPU_direction, and compute_crossings_CPU for both
// directions). The plain rule, the portable build of the fast path, and the
// dispatch; the fast path is in crossings_fast_path.h, its POPCNT kernel in
// crossings_popcnt.cpp.
#include "crossings_fast_path.h"
#include "features_internal.h"

namespace tavrola::features {

namespace {

// The horizontal block, then the vertical one right after it, each by the
// one-direction routine given.
template <typename Direction>
void both_directions(Direction direction, const uint8_t* image, int32_t size, double* features,
                     int32_t offset, int32_t horizontal_lines, int32_t vertical_lines) {
  if (horizontal_lines > 0) direction(image, size, features, offset, horizontal_lines, 1);
  if (vertical_lines > 0)
    direction(image, size, features + 3 * int64_t{horizontal_lines}, offset, vertical_lines, 0);
}

}  // namespace

namespace {

// The rule as the plain loop states it.
TAVROLA_ALWAYS_INLINE void compute_crossings_CPU_direction_by_rule(const uint8_t* image,
                                                                   int32_t size, double* features,
                                                                   int32_t offset, int32_t lines,
                                                                   int32_t horizontal) {
  if (lines <= 0) return;
  const double spacing = size / (lines + 1.0);
  double* codes = features + offset;
  double* firsts = codes + lines;
  double* lasts = firsts + lines;
  for (int64_t i = 1; i <= lines; ++i) {
    const int32_t position = static_cast<int32_t>(static_cast<double>(i) * spacing);
    // Pixel j of the line: along row `position`, or down column `position`.
    const uint8_t* start =
        horizontal ? image + static_cast<int64_t>(size) * position : image + position;
    const int64_t stride = horizontal ? 1 : size;
    int32_t runs = 0;
    double first = kNoFirstRun, last = kNoLastRun;
    int32_t j = 0;
    while (j < size) {
      if (!is_ink(start[j * stride])) {
        ++j;
        continue;
      }
      const int32_t run_first = j;
      while (j < size && is_ink(start[j * stride])) ++j;
      const double centre = run_centre(run_first, j - 1, size);
      ++runs;
      if (centre < first) first = centre;
      last = centre;
    }
    codes[i - 1] = run_count_code(runs);
    firsts[i - 1] = first;
    lasts[i - 1] = last;
  }
}

}  // namespace

namespace plain {

void compute_crossings_CPU_direction(const uint8_t* image, int32_t size, double* features,
                                     int32_t offset, int32_t lines, int32_t horizontal) {
  compute_crossings_CPU_direction_by_rule(image, size, features, offset, lines, horizontal);
}

void compute_crossings_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset,
                           int32_t horizontal_lines, int32_t vertical_lines) {
  both_directions(compute_crossings_CPU_direction, image, size, features, offset, horizontal_lines,
                  vertical_lines);
}

}  // namespace plain

namespace portable {

void compute_crossings_CPU_direction(const uint8_t* image, int32_t size, double* features,
                                     int32_t offset, int32_t lines, int32_t horizontal) {
  crossings_fast_path(image, size, features, offset, lines, horizontal);
}

void compute_crossings_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset,
                           int32_t horizontal_lines, int32_t vertical_lines) {
  both_directions(compute_crossings_CPU_direction, image, size, features, offset, horizontal_lines,
                  vertical_lines);
}

}  // namespace portable

namespace dispatch {

namespace {

// The fast path of this processor, out of line, so that the short walks
// below reach the plain loop without the set-up of the calls here.
__attribute__((noinline)) void fast_direction(const uint8_t* image, int32_t size,
                                              double* features, int32_t offset, int32_t lines,
                                              int32_t horizontal) {
#if TAVROLA_FEATURES_X86
  if (chosen_variant(Operation::crossings) == Variant::popcnt)
    return popcnt::compute_crossings_CPU_direction(image, size, features, offset, lines,
                                                   horizontal);
#endif
  portable::compute_crossings_CPU_direction(image, size, features, offset, lines, horizontal);
}

}  // namespace

void compute_crossings_CPU_direction(const uint8_t* image, int32_t size, double* features,
                                     int32_t offset, int32_t lines, int32_t horizontal) {
  // Checked before the processor is, so that short walks pay nothing more:
  // a jump to the plain loop, which measured cheaper than the same loop
  // inlined here beside the set-up of the fast paths' calls (images of side
  // 2 to 8 took 1.07 times the plain loop's time that way).
  if (crossings_plain_is_cheaper(size, lines, horizontal))
    return plain::compute_crossings_CPU_direction(image, size, features, offset, lines, horizontal);
  fast_direction(image, size, features, offset, lines, horizontal);
}

void compute_crossings_CPU(const uint8_t* image, int32_t size, double* features, int32_t offset,
                           int32_t horizontal_lines, int32_t vertical_lines) {
  both_directions(compute_crossings_CPU_direction, image, size, features, offset, horizontal_lines,
                  vertical_lines);
}

}  // namespace dispatch

}  // namespace tavrola::features
