// Crossing block of both directions: one call, compared with the plain loop.
#include "tavrola_features.cpp"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TAVROLA_FUZZ_ANNOUNCE(compute_crossings_CPU);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int32_t side = fuzz::pick_side(in, 2, 64);
  const int32_t horizontal_lines = in.ConsumeIntegralInRange<int32_t>(0, 30);
  const int32_t vertical_lines = in.ConsumeIntegralInRange<int32_t>(0, 30);
  const int32_t offset = in.ConsumeIntegralInRange<int32_t>(0, 5);
  const double fill = fuzz::pick_double(in, -1, 1);
  const size_t pixels = static_cast<size_t>(side) * side;
  fuzz::Exact<uint8_t> image(pixels);
  fuzz::fill_pixels(in, image.data(), pixels);

  const size_t slots = static_cast<size_t>(offset) + 3 * static_cast<size_t>(horizontal_lines +
                                                                               vertical_lines);
  fuzz::Exact<double> got(slots), want(slots);
  for (size_t i = 0; i < slots; ++i) got[i] = want[i] = fill;
  compute_crossings_CPU(image.data(), side, got.data(), offset, horizontal_lines, vertical_lines);
  for (int32_t i = 0; i < offset; ++i)
    if (!fuzz::same_value(got[i], fill)) fuzz::fail("slot before the block was written", i);
  if (!TAVROLA_HAVE_PLAIN(compute_crossings_CPU)) return 0;
  TAVROLA_CALL_PLAIN(compute_crossings_CPU, image.data(), side, want.data(), offset,
                     horizontal_lines, vertical_lines);
  fuzz::expect_same(got, want, "crossing block");
  return 0;
}
