// Feature vector: one call with fuzzed switches and counts into a vector of
// exactly the documented length, compared with the plain loop.
#include "features_internal.h"
#include "fuzz_support.h"
#include "tavrola_features.h"

namespace features = tavrola::features;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TAVROLA_FUZZ_ANNOUNCE_BUILD(get_cc_features, feature_vector);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Switches over the whole int32 range; the line counts from 0 up (the
  // header's limit: a negative count would move the blocks after it), the
  // grid size from INT32_MIN up (0 and below: no grid). Above 0 the vector
  // holds what they ask for, so they stay within a few hundred.
  const int32_t skip_first_slot = fuzz::pick_switch(in);
  const int32_t use_stats = fuzz::pick_switch(in);
  const int32_t horizontal_lines = fuzz::pick_int32(in, 0, 20, {64}, 0, 500);
  const int32_t vertical_lines = fuzz::pick_int32(in, 0, 20, {64}, 0, 500);
  const int32_t grid_size =
      fuzz::pick_int32(in, -3, 40, {64}, std::numeric_limits<int32_t>::min(), 200);
  const double grid_scale = fuzz::pick_double(in, -4, 4);
  const bool lines = horizontal_lines > 0 || vertical_lines > 0;
  const int32_t side = fuzz::pick_side(in, lines ? 2 : 1, 48);
  const double fill = fuzz::pick_double(in, -1, 1);
  const size_t pixels = static_cast<size_t>(side) * side;
  fuzz::Exact<uint8_t> image(pixels);
  fuzz::fill_pixels(in, image.data(), pixels);

  const size_t length = (skip_first_slot ? 1 : 0) + (use_stats ? 5 : 0) +
                        3 * static_cast<size_t>(horizontal_lines + vertical_lines) +
                        (grid_size > 0 ? static_cast<size_t>(grid_size) * grid_size : 0);
  fuzz::Exact<double> got(length), want(length), port(length);
  for (size_t i = 0; i < length; ++i) got[i] = want[i] = port[i] = fill;
  get_cc_features(image.data(), side, skip_first_slot, use_stats, horizontal_lines, vertical_lines,
                  grid_size, grid_scale, got.data());
  if (skip_first_slot && !fuzz::same_value(got[0], fill)) fuzz::fail("slot 0 was written");
  features::plain::get_cc_features(image.data(), side, skip_first_slot, use_stats, horizontal_lines,
                                   vertical_lines, grid_size, grid_scale, want.data());
  fuzz::expect_same(got, want, "feature vector");
  // The portable build, which the export skips on a processor with POPCNT.
  features::portable::get_cc_features(image.data(), side, skip_first_slot, use_stats,
                                      horizontal_lines, vertical_lines, grid_size, grid_scale,
                                      port.data());
  fuzz::expect_same(port, want, "portable: feature vector");
  // The AVX-512 kernel, in its SIMDe build on any processor and natively
  // where this one runs it (the export takes it there).
#if TAVROLA_HAVE_AVX512_SIMDE
  fuzz::Exact<double> simde(length);
  for (size_t i = 0; i < length; ++i) simde[i] = fill;
  features::avx512_simde::get_cc_features(image.data(), side, skip_first_slot, use_stats,
                                          horizontal_lines, vertical_lines, grid_size, grid_scale,
                                          simde.data());
  fuzz::expect_same(simde, want, "avx512_simde: feature vector");
#endif
#if TAVROLA_FEATURES_X86
  if (features::avx512_variant_runs()) {
    fuzz::Exact<double> native(length);
    for (size_t i = 0; i < length; ++i) native[i] = fill;
    features::avx512::get_cc_features(image.data(), side, skip_first_slot, use_stats,
                                      horizontal_lines, vertical_lines, grid_size, grid_scale,
                                      native.data());
    fuzz::expect_same(native, want, "avx512: feature vector");
  }
#endif
  return 0;
}
