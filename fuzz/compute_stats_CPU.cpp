// Moment statistics: one block at a fuzzed offset (any int32: the block may
// sit at the end of a long vector or before the pointer), compared with the
// plain loop.
#include "features_internal.h"
#include "fuzz_support.h"
#include "tavrola_features.h"

namespace features = tavrola::features;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TAVROLA_FUZZ_ANNOUNCE_BUILD(compute_stats_CPU, statistics);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int32_t side = fuzz::pick_side(in, 1, 48);
  const int32_t offset = fuzz::pick_int32(in, 0, 6);
  const double fill = fuzz::pick_double(in, -1, 1);
  const size_t pixels = static_cast<size_t>(side) * side;
  fuzz::Exact<uint8_t> image(pixels);
  fuzz::fill_pixels(in, image.data(), pixels);

  fuzz::FeatureSlots got(offset, 5, fill), want(offset, 5, fill), port(offset, 5, fill);
  compute_stats_CPU(image.data(), side, got.features(), offset);
  got.expect_guards("slot next to the block was written");
  features::plain::compute_stats_CPU(image.data(), side, want.features(), offset);
  fuzz::expect_same(got.slots, want.slots, "statistics block");
  // The portable build, which the export skips on a processor with POPCNT.
  features::portable::compute_stats_CPU(image.data(), side, port.features(), offset);
  fuzz::expect_same(port.slots, want.slots, "portable: statistics block");
  return 0;
}
