// Moment statistics: one block at a fuzzed offset (any int32: the block may
// sit at the end of a long vector or before the pointer), compared with the
// plain loop.
#include "tavrola_features.cpp"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TAVROLA_FUZZ_ANNOUNCE(compute_stats_CPU);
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

  fuzz::FeatureSlots got(offset, 5, fill), want(offset, 5, fill);
  compute_stats_CPU(image.data(), side, got.features(), offset);
  got.expect_guards("slot next to the block was written");
  if (!TAVROLA_HAVE_PLAIN(compute_stats_CPU)) return 0;
  TAVROLA_CALL_PLAIN(compute_stats_CPU, image.data(), side, want.features(), offset);
  fuzz::expect_same(got.slots, want.slots, "statistics block");
  return 0;
}
