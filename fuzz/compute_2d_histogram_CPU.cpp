// Occupancy grid: one block, grids finer than the image included, at an
// offset anywhere an int32 reaches, compared with the plain loop.
#include "features_internal.h"
#include "fuzz_support.h"
#include "tavrola_features.h"

namespace features = tavrola::features;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TAVROLA_FUZZ_ANNOUNCE_BUILD(compute_2d_histogram_CPU, grid);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int32_t side = fuzz::pick_side(in, 1, 48);
  // Any count up to INT32_MIN (0 and below write nothing); above 0 the
  // vector holds grid_size^2 cells, so the count stays within a few hundred.
  // Around the side the bands go from a pixel each to empty ones.
  const int32_t grid_size =
      fuzz::pick_int32(in, -3, 60, {side, 64, 65}, std::numeric_limits<int32_t>::min(), 300);
  const double grid_scale = fuzz::pick_double(in, -4, 4);
  const int32_t offset = fuzz::pick_int32(in, 0, 5);
  const double fill = fuzz::pick_double(in, -1, 1);
  const size_t pixels = static_cast<size_t>(side) * side;
  fuzz::Exact<uint8_t> image(pixels);
  fuzz::fill_pixels(in, image.data(), pixels);

  const size_t cells = grid_size > 0 ? static_cast<size_t>(grid_size) * grid_size : 0;
  fuzz::FeatureSlots got(offset, cells, fill), want(offset, cells, fill), port(offset, cells, fill);
  compute_2d_histogram_CPU(image.data(), side, got.features(), offset, grid_size, grid_scale);
  got.expect_guards("slot next to the block was written");
  features::plain::compute_2d_histogram_CPU(image.data(), side, want.features(), offset, grid_size,
                                            grid_scale);
  fuzz::expect_same(got.slots, want.slots, "grid block");
  // The portable build, which the export skips on a processor with POPCNT.
  features::portable::compute_2d_histogram_CPU(image.data(), side, port.features(), offset,
                                               grid_size, grid_scale);
  fuzz::expect_same(port.slots, want.slots, "portable: grid block");
  return 0;
}
