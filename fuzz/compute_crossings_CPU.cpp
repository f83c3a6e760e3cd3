// Crossing block of both directions: one call at an offset anywhere an
// int32 reaches, compared with the plain loop.
#include "features_internal.h"
#include "fuzz_support.h"
#include "tavrola_features.h"

namespace features = tavrola::features;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TAVROLA_FUZZ_ANNOUNCE_BUILD(compute_crossings_CPU, crossings);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int32_t side = fuzz::pick_side(in, 2, 64);
  // Counts from INT32_MIN up (a count of 0 or below writes nothing for its
  // direction); above 0 the vector holds three values per line, so they stay
  // within a few thousand.
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const int32_t horizontal_lines = fuzz::pick_int32(in, 0, 30, {side}, kMin, 2000);
  const int32_t vertical_lines = fuzz::pick_int32(in, 0, 30, {side}, kMin, 2000);
  const int32_t offset = fuzz::pick_int32(in, 0, 5);
  const double fill = fuzz::pick_double(in, -1, 1);
  const size_t pixels = static_cast<size_t>(side) * side;
  fuzz::Exact<uint8_t> image(pixels);
  fuzz::fill_pixels(in, image.data(), pixels);

  // The rows at offset, then the columns at offset + 3*horizontal_lines:
  // with no rows (a count of 0 or below) the columns start there, before
  // the offset for a negative count.
  const int64_t h = std::max(horizontal_lines, 0), v = std::max(vertical_lines, 0);
  const int64_t first = h > 0 || v == 0 ? offset : offset + 3 * int64_t{horizontal_lines};
  const size_t values = static_cast<size_t>(3 * (h + v));
  fuzz::FeatureSlots got(first, values, fill), want(first, values, fill), port(first, values, fill);
  compute_crossings_CPU(image.data(), side, got.features(), offset, horizontal_lines,
                        vertical_lines);
  got.expect_guards("slot next to the block was written");
  features::plain::compute_crossings_CPU(image.data(), side, want.features(), offset,
                                         horizontal_lines, vertical_lines);
  fuzz::expect_same(got.slots, want.slots, "crossing block");
  // The portable build, which the export skips on a processor with POPCNT.
  features::portable::compute_crossings_CPU(image.data(), side, port.features(), offset,
                                            horizontal_lines, vertical_lines);
  fuzz::expect_same(port.slots, want.slots, "portable: crossing block");
  return 0;
}
