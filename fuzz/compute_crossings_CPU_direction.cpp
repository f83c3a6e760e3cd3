// Crossing features of one direction: one call, compared with the plain loop.
#include "features_internal.h"
#include "fuzz_support.h"
#include "tavrola_features.h"

namespace features = tavrola::features;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::fprintf(
      stderr,
      "fuzz: compute_crossings_CPU_direction: compared with plain:: and portable::, the export "
      "runs the %s build\n",
      features::variant_name(features::chosen_variant(features::Operation::crossings)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Side 1 is outside the documented range for scan lines but has a stated
  // outcome (not-a-number centres), so it is exercised too.
  const int32_t side = fuzz::pick_side(in, 1, 64);
  const int32_t lines = in.ConsumeIntegralInRange<int32_t>(-3, 40);
  const int32_t horizontal =
      in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, 1) : in.ConsumeIntegral<int32_t>();
  const int32_t offset = in.ConsumeIntegralInRange<int32_t>(0, 5);
  const double fill = fuzz::pick_double(in, -1, 1);
  const size_t pixels = static_cast<size_t>(side) * side;
  fuzz::Exact<uint8_t> image(pixels);
  fuzz::fill_pixels(in, image.data(), pixels);

  const size_t slots = static_cast<size_t>(offset) + 3 * static_cast<size_t>(std::max(lines, 0));
  fuzz::Exact<double> got(slots), want(slots), port(slots);
  for (size_t i = 0; i < slots; ++i) got[i] = want[i] = port[i] = fill;
  compute_crossings_CPU_direction(image.data(), side, got.data(), offset, lines, horizontal);
  for (int32_t i = 0; i < offset; ++i)
    if (!fuzz::same_value(got[i], fill)) fuzz::fail("slot before the block was written", i);
  features::plain::compute_crossings_CPU_direction(image.data(), side, want.data(), offset, lines,
                                                   horizontal);
  fuzz::expect_same(got, want, "crossing values");
  // The portable build, which the export skips on a processor with POPCNT.
  features::portable::compute_crossings_CPU_direction(image.data(), side, port.data(), offset,
                                                      lines, horizontal);
  fuzz::expect_same(port, want, "portable: crossing values");
  return 0;
}
