// Tile distribution: one tile of a fuzzed image, compared with the plain loop.
#include "frame_internal.h"
#define TAVROLA_FUZZ_VARIANTS tavrola::frame
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TAVROLA_FUZZ_ANNOUNCE(regionCumulativeDistribution);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int32_t width = in.ConsumeIntegralInRange<int32_t>(1, 64);
  const int32_t rows = in.ConsumeIntegralInRange<int32_t>(1, 64);
  // Either end may lie before the other: an empty tile is a defined call.
  const int32_t first_column = in.ConsumeIntegralInRange<int32_t>(0, width - 1);
  const int32_t last_column = in.ConsumeIntegralInRange<int32_t>(0, width - 1);
  const int32_t first_row = in.ConsumeIntegralInRange<int32_t>(0, rows - 1);
  const int32_t last_row = in.ConsumeIntegralInRange<int32_t>(0, rows - 1);
  // The height is documented as not read, so any value must do.
  const int32_t height = in.ConsumeBool() ? rows : fuzz::wild_int(in);
  const double clip_limit = fuzz::pick_double(in, 0.0, 1.2);
  const double fill = fuzz::pick_double(in, -1, 1);

  const size_t pixels = static_cast<size_t>(width) * rows;
  fuzz::Exact<uint8_t> image(pixels);
  fuzz::fill_pixels(in, image.data(), pixels);

  fuzz::Exact<double> got(256), want(256);
  for (size_t v = 0; v < 256; ++v) got[v] = want[v] = fill;
  regionCumulativeDistribution(image.data(), width, height, first_column, last_column,
                               first_row, last_row, clip_limit, got.data());
  if (!TAVROLA_HAVE_PLAIN(regionCumulativeDistribution)) return 0;
  TAVROLA_CALL_PLAIN(regionCumulativeDistribution, image.data(), width, height, first_column,
                     last_column, first_row, last_row, clip_limit, want.data());
  fuzz::expect_same(got, want, "distribution");
  if (TAVROLA_HAVE_PORTABLE(regionCumulativeDistribution)) {
    fuzz::Exact<double> port(256);
    for (size_t v = 0; v < 256; ++v) port[v] = fill;
    TAVROLA_CALL_PORTABLE(regionCumulativeDistribution, image.data(), width, height, first_column,
                          last_column, first_row, last_row, clip_limit, port.data());
    fuzz::expect_same(port, want, "portable: distribution");
  }
  return 0;
}
