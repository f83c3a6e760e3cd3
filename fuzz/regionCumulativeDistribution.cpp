// Tile distribution: one tile of a fuzzed image, compared with the plain loop.
#include "frame_internal.h"
#include "fuzz_support.h"

namespace frame = tavrola::frame;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TAVROLA_FUZZ_ANNOUNCE(regionCumulativeDistribution);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int32_t width = in.ConsumeIntegralInRange<int32_t>(1, 64);
  const int32_t rows = in.ConsumeIntegralInRange<int32_t>(1, 64);
  // Each end anywhere inside the image, its edges (0, the last column or
  // row) and their inner neighbours included; either end may lie before the
  // other: an empty tile is a defined call. Ends outside the image are
  // beyond what the caller may pass, empty tile or not.
  const int32_t first_column = fuzz::pick_int32(in, 0, width - 1, {}, 0, width - 1);
  const int32_t last_column = fuzz::pick_int32(in, 0, width - 1, {}, 0, width - 1);
  const int32_t first_row = fuzz::pick_int32(in, 0, rows - 1, {}, 0, rows - 1);
  const int32_t last_row = fuzz::pick_int32(in, 0, rows - 1, {}, 0, rows - 1);
  // The height is documented as not read, so any value must do.
  const int32_t height = in.ConsumeBool() ? rows : fuzz::pick_int32(in, -4, 128, {rows});
  // Every double: NaN, the infinities, denormals, negatives, huge values, and
  // limits around the shares one pixel of a tile has.
  const double clip_limit = fuzz::pick_double(in, 0.0, 1.2, {1.0 / 256, 1.0 / 4096, 0.5, 1.0});
  const double fill = fuzz::pick_double(in, -1, 1);

  const size_t pixels = static_cast<size_t>(width) * rows;
  fuzz::Exact<uint8_t> image(pixels);
  fuzz::fill_pixels(in, image.data(), pixels);

  fuzz::Exact<double> got(256), want(256);
  for (size_t v = 0; v < 256; ++v) got[v] = want[v] = fill;
  regionCumulativeDistribution(image.data(), width, height, first_column, last_column, first_row,
                               last_row, clip_limit, got.data());
  frame::plain::regionCumulativeDistribution(image.data(), width, height, first_column, last_column,
                                             first_row, last_row, clip_limit, want.data());
  fuzz::expect_same(got, want, "distribution");
  // The portable fallback, which the export skips where it can use AVX2.
  fuzz::Exact<double> port(256);
  for (size_t v = 0; v < 256; ++v) port[v] = fill;
  frame::portable::regionCumulativeDistribution(image.data(), width, height, first_column,
                                                last_column, first_row, last_row, clip_limit,
                                                port.data());
  fuzz::expect_same(port, want, "portable: distribution");
  // An empty tile makes every entry not-a-number, clipped or not.
  if (last_column < first_column || last_row < first_row)
    for (size_t v = 0; v < 256; ++v)
      if (!std::isnan(got[v]))
        fuzz::fail("empty tile: entry is a number", static_cast<long long>(v));
  return 0;
}
