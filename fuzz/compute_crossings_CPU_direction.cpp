// Crossing features of one direction: one call at an offset anywhere an
// int32 reaches, compared with the plain loop.
#include "features_internal.h"
#include "fuzz_support.h"
#include "tavrola_features.h"

namespace features = tavrola::features;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TAVROLA_FUZZ_ANNOUNCE_BUILD(compute_crossings_CPU_direction, crossings);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Side 1 is outside the documented range for scan lines but has a stated
  // outcome (not-a-number centres), so it is exercised too.
  const int32_t side = fuzz::pick_side(in, 1, 64);
  // Any count up to INT32_MIN (0 and below write nothing); above 0 the
  // vector holds 3*lines values, so it stays within a few thousand, lines
  // sharing rows past the side.
  const int32_t lines =
      fuzz::pick_int32(in, -3, 40, {side, 2 * side}, std::numeric_limits<int32_t>::min(), 3000);
  const int32_t horizontal = fuzz::pick_switch(in);
  const int32_t offset = fuzz::pick_int32(in, 0, 5);
  const double fill = fuzz::pick_double(in, -1, 1);
  const size_t pixels = static_cast<size_t>(side) * side;
  fuzz::Exact<uint8_t> image(pixels);
  fuzz::fill_pixels(in, image.data(), pixels);

  const size_t values = 3 * static_cast<size_t>(std::max(lines, 0));
  fuzz::FeatureSlots got(offset, values, fill), want(offset, values, fill),
      port(offset, values, fill);
  compute_crossings_CPU_direction(image.data(), side, got.features(), offset, lines, horizontal);
  got.expect_guards("slot next to the block was written");
  features::plain::compute_crossings_CPU_direction(image.data(), side, want.features(), offset,
                                                   lines, horizontal);
  fuzz::expect_same(got.slots, want.slots, "crossing values");
  // The portable build, which the export skips on a processor with POPCNT.
  features::portable::compute_crossings_CPU_direction(image.data(), side, port.features(), offset,
                                                      lines, horizontal);
  fuzz::expect_same(port.slots, want.slots, "portable: crossing values");
  return 0;
}
