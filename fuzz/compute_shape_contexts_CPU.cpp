// Shape contexts: one call with fuzzed bins and points, points far outside the
// image and bin counts out of range included, compared with the plain loop.
#include "features_internal.h"
#include "fuzz_support.h"
#include "tavrola_features.h"

namespace features = tavrola::features;

namespace {

// Any int32: the image's edges, points far outside (where x +- radius
// passes INT32_MAX or INT32_MIN), or a point near the image.
int32_t pick_coordinate(FuzzedDataProvider& in, int32_t extent) {
  const int32_t near_end = extent <= std::numeric_limits<int32_t>::max() - 6 ? extent + 6 : extent;
  return fuzz::pick_int32(in, -6, near_end, {extent, -46340, 46340, int64_t{extent} + 46340});
}

// From INT32_MIN (a negative radius counts nothing) up to the caller's
// limit of 46340, around the sizes where per-radius tables or wider masks
// take over.
int32_t pick_radius(FuzzedDataProvider& in) {
  const int32_t usual = in.ConsumeBool() ? 12 : 70;
  return fuzz::pick_int32(in, 0, usual, {31, 32, 63, 64, 32768},
                          std::numeric_limits<int32_t>::min(), 46340);
}

// Start values of a histogram cell: the routine adds onto them, so whole
// numbers, fractions, values near 2^24 (where adding 1.0f starts to round)
// and not-a-numbers all take part.
float pick_start(fuzz::Stream& gen) {
  const uint32_t r = gen.next();
  switch (r % 8) {
    case 0:
      return static_cast<float>((r >> 3) % 7);
    case 1:
      return static_cast<float>((r >> 3) % 100) / 7.0f;
    case 2:
      return 16777216.0f - static_cast<float>((r >> 3) % 12);
    case 3:
      return -static_cast<float>((r >> 3) % 5);
    case 4:
      return std::numeric_limits<float>::quiet_NaN();
    case 5:
      return std::numeric_limits<float>::infinity();
    default:
      return 0.0f;
  }
}

// Bin counts: any int32, below 1 (refused), 150 and 151 (the logarithmic
// limit), 64 (the most sectors with edges), 65 (the cell memo's sectors),
// 400 (linear rings finer than the pixels, blocks larger than the local
// counts), or a few.
int32_t pick_bins(FuzzedDataProvider& in, int32_t usual) {
  return fuzz::pick_int32(in, 1, usual, {150, 64, 65, 400});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TAVROLA_FUZZ_ANNOUNCE_BUILD(compute_shape_contexts_CPU, shape_contexts);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  int32_t width = in.ConsumeIntegralInRange<int32_t>(0, 40);
  int32_t height = in.ConsumeIntegralInRange<int32_t>(0, 40);
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) {
    // An image of no pixels, one side at any size: every window misses it.
    const int32_t any = fuzz::pick_int32(in, 0, 4096, {}, 0);
    if (in.ConsumeBool())
      width = any, height = 0;
    else
      width = 0, height = any;
  }
  // Modes 0 (log), 1 (linear), anything else (one ring), over the int32 range.
  const int32_t distance_mode = fuzz::pick_int32(in, 0, 1, {0, 1});
  const int32_t distance_bins = pick_bins(in, 6);
  const int32_t angle_bins = pick_bins(in, 16);
  // point_count from INT32_MIN up (0 and below read and write nothing). The
  // histograms hold point_count*N*M floats: with more cells than fit a
  // small block there are no points.
  constexpr int64_t kMostFloats = int64_t{1} << 18;
  const bool refused =
      distance_bins < 1 || angle_bins < 1 || (distance_mode == 0 && distance_bins > 150);
  const int64_t point_cells = refused ? 1 : int64_t{distance_bins} * angle_bins;
  const int32_t most_points =
      static_cast<int32_t>(std::min<int64_t>(12, kMostFloats / point_cells));
  const int32_t point_count =
      fuzz::pick_int32(in, -1, 12, {}, std::numeric_limits<int32_t>::min(), most_points);
  const bool zeroed = in.ConsumeBool();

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
  // A point with a negative radius counts nothing and leaves its block as it
  // was.
  const size_t block = cells / std::max<size_t>(points_given, 1);
  for (size_t i = 0; i < points_given && !refused; ++i)
    if (points[i].radius < 0)
      for (size_t c = i * block; c < (i + 1) * block; ++c)
        if (!fuzz::same_value(got[c], before[c])) fuzz::fail("negative radius: block written", c);
  return 0;
}
