// Moment statistics: one block at a fuzzed offset, compared with the plain loop.
#include "features_internal.h"
#include "fuzz_support.h"
#include "tavrola_features.h"

namespace features = tavrola::features;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::fprintf(stderr,
               "fuzz: compute_stats_CPU: compared with plain:: and portable::, the export "
               "runs the %s build\n",
               features::variant_name(features::chosen_variant(features::Operation::statistics)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int32_t side = fuzz::pick_side(in, 1, 48);
  const int32_t offset = in.ConsumeIntegralInRange<int32_t>(0, 6);
  const double fill = fuzz::pick_double(in, -1, 1);
  const size_t pixels = static_cast<size_t>(side) * side;
  fuzz::Exact<uint8_t> image(pixels);
  fuzz::fill_pixels(in, image.data(), pixels);

  const size_t slots = static_cast<size_t>(offset) + 5;
  fuzz::Exact<double> got(slots), want(slots), port(slots);
  for (size_t i = 0; i < slots; ++i) got[i] = want[i] = port[i] = fill;
  compute_stats_CPU(image.data(), side, got.data(), offset);
  for (int32_t i = 0; i < offset; ++i)
    if (!fuzz::same_value(got[i], fill)) fuzz::fail("slot before the block was written", i);
  features::plain::compute_stats_CPU(image.data(), side, want.data(), offset);
  fuzz::expect_same(got, want, "statistics block");
  // The portable build, which the export skips on a processor with POPCNT.
  features::portable::compute_stats_CPU(image.data(), side, port.data(), offset);
  fuzz::expect_same(port, want, "portable: statistics block");
  return 0;
}
