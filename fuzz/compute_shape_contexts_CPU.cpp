// Shape contexts: one call with fuzzed bins and points, points far outside the
// image and bin counts out of range included, compared with the plain loop.
#include "features_internal.h"
#include "fuzz_support.h"
#include "tavrola_features.h"

namespace features = tavrola::features;

namespace {

int32_t pick_coordinate(FuzzedDataProvider& in, int32_t extent) {
  static const int32_t far[] = {-40000, -46340, 46340, std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max(),
                                std::numeric_limits<int32_t>::max() - 46340};
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: return far[in.ConsumeIntegralInRange<size_t>(0, 5)];
    case 1: return in.ConsumeIntegral<int32_t>();
    case 2: return far[in.ConsumeIntegralInRange<size_t>(0, 2)] + extent;
    default: return in.ConsumeIntegralInRange<int32_t>(-6, extent + 6);
  }
}

int32_t pick_radius(FuzzedDataProvider& in) {
  static const int32_t large[] = {46340, 46339, 40000, 32768, 32767};
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: return large[in.ConsumeIntegralInRange<size_t>(0, 4)];
    case 1: return in.ConsumeIntegralInRange<int32_t>(0, 46340);
    case 2: return -in.ConsumeIntegralInRange<int32_t>(1, 3);
    // Around the sizes where per-radius tables or wider masks take over.
    case 3: return in.ConsumeIntegralInRange<int32_t>(28, 70);
    default: return in.ConsumeIntegralInRange<int32_t>(0, 12);
  }
}

// Start values of a histogram cell: the routine adds onto them, so whole
// numbers, fractions, values near 2^24 (where adding 1.0f starts to round)
// and not-a-numbers all take part.
float pick_start(fuzz::Stream& gen) {
  const uint32_t r = gen.next();
  switch (r % 8) {
    case 0: return static_cast<float>((r >> 3) % 7);
    case 1: return static_cast<float>((r >> 3) % 100) / 7.0f;
    case 2: return 16777216.0f - static_cast<float>((r >> 3) % 12);
    case 3: return -static_cast<float>((r >> 3) % 5);
    case 4: return std::numeric_limits<float>::quiet_NaN();
    case 5: return std::numeric_limits<float>::infinity();
    default: return 0.0f;
  }
}

// Bin counts: mostly valid, sometimes 0, negative or (for the logarithmic
// rings) above 150, which the routine refuses without touching anything.
int32_t pick_bins(FuzzedDataProvider& in, int32_t usual, int32_t most) {
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: return -in.ConsumeIntegralInRange<int32_t>(0, 2);
    case 1: return in.ConsumeIntegralInRange<int32_t>(1, most);
    case 2: return std::numeric_limits<int32_t>::min();
    default: return in.ConsumeIntegralInRange<int32_t>(1, usual);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::fprintf(
      stderr,
      "fuzz: compute_shape_contexts_CPU: compared with plain:: and portable::, the export "
      "runs the %s build\n",
      features::variant_name(features::chosen_variant(features::Operation::shape_contexts)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int32_t width = in.ConsumeIntegralInRange<int32_t>(0, 40);
  const int32_t height = in.ConsumeIntegralInRange<int32_t>(0, 40);
  const int32_t distance_mode = in.ConsumeIntegralInRange<int>(0, 3) == 3
                                    ? in.ConsumeIntegral<int32_t>()
                                    : in.ConsumeIntegralInRange<int32_t>(0, 1);
  const int32_t distance_bins = pick_bins(in, 6, 200);
  const int32_t angle_bins = pick_bins(in, 16, 64);
  const int32_t point_count = in.ConsumeIntegralInRange<int32_t>(-1, 12);
  const bool zeroed = in.ConsumeBool();

  const bool refused =
      distance_bins < 1 || angle_bins < 1 || (distance_mode == 0 && distance_bins > 150);
  const size_t points_given = point_count > 0 ? static_cast<size_t>(point_count) : 0;
  const size_t cells =
      refused ? 0
              : points_given * static_cast<size_t>(distance_bins) * static_cast<size_t>(angle_bins);

  // A refused call must read nothing: its image is then a block of no bytes.
  const size_t pixels = refused && in.ConsumeBool() ? 0 : static_cast<size_t>(width) * height;
  fuzz::Exact<uint8_t> image(pixels);
  fuzz::fill_pixels(in, image.data(), pixels);

  fuzz::Exact<shape_context_point> points(points_given);
  for (size_t i = 0; i < points_given; ++i)
    points[i] = {pick_coordinate(in, width), pick_coordinate(in, height), pick_radius(in)};

  fuzz::Exact<float> got(cells), want(cells);
  fuzz::Stream gen{in.ConsumeIntegral<uint64_t>() | 1};
  for (size_t i = 0; i < cells; ++i) {
    got[i] = want[i] = zeroed ? 0.0f : pick_start(gen);
  }
  const fuzz::Exact<float> before = got.clone();
  fuzz::Exact<float> port = got.clone();
  compute_shape_contexts_CPU(image.data(), width, height, distance_bins, angle_bins, distance_mode,
                             points.data(), point_count, got.data());
  features::plain::compute_shape_contexts_CPU(image.data(), width, height, distance_bins,
                                              angle_bins, distance_mode, points.data(), point_count,
                                              want.data());
  fuzz::expect_same(got, want, "histograms");
  // The portable build, which the export skips on a processor with POPCNT.
  features::portable::compute_shape_contexts_CPU(image.data(), width, height, distance_bins,
                                                 angle_bins, distance_mode, points.data(),
                                                 point_count, port.data());
  fuzz::expect_same(port, want, "portable: histograms");
  if (refused) fuzz::expect_same(got, before, "refused call wrote the histograms");
  return 0;
}
