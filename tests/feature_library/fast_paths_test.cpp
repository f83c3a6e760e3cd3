// The fast paths against the reference loops, bit for bit, on random inputs,
// every build of each (features_internal.h) and the dispatch the exports use.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "features_internal.h"

namespace {

namespace plain = tavrola::features::plain;
namespace portable = tavrola::features::portable;
namespace dispatch = tavrola::features::dispatch;

using Rng = std::mt19937;

int32_t uniform(Rng& rng, int32_t lo, int32_t hi) {
  return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
}

// Pixels from the values the routines treat differently (0, the 128/129 ink
// edge, 255, anything), in one of several textures: scattered noise, sparse
// dots, or blobs with long runs that cross 64-pixel words.
std::vector<uint8_t> random_image(Rng& rng, int32_t width, int32_t height) {
  static const uint8_t kValues[] = {0, 0, 128, 129, 255, 255, 1, 200};
  std::vector<uint8_t> image(size_t(width) * size_t(height));
  const int texture = uniform(rng, 0, 3);
  const int density = uniform(rng, 1, 15);
  uint8_t run_value = 0;
  for (size_t k = 0; k < image.size(); ++k) {
    switch (texture) {
      case 0:
        image[k] = kValues[uniform(rng, 0, 7)];
        break;
      case 1:
        image[k] = uniform(rng, 0, 15) < density ? 0 : kValues[uniform(rng, 2, 7)];
        break;
      case 2:
        if (uniform(rng, 0, 20) == 0) run_value = kValues[uniform(rng, 0, 7)];
        image[k] = run_value;
        break;
      default:
        image[k] = uint8_t(uniform(rng, 0, 255));
        break;
    }
  }
  return image;
}

template <typename T>
testing::AssertionResult same_bits(const std::vector<T>& expected, const std::vector<T>& actual) {
  if (expected.size() != actual.size()) return testing::AssertionFailure() << "sizes differ";
  for (size_t k = 0; k < expected.size(); ++k)
    if (std::memcmp(&expected[k], &actual[k], sizeof(T)) != 0)
      return testing::AssertionFailure()
             << "slot " << k << ": reference " << expected[k] << ", fast " << actual[k];
  return testing::AssertionSuccess();
}

constexpr double kGuard = -9.25e300;

// Every build of a fast path: the portable one, and on x86 the one with
// POPCNT when this processor has it. The shipped dispatch picks one of them.
template <typename Fn>
struct Build {
  const char* name;
  Fn fn;
};

template <typename Fn>
std::vector<Build<Fn>> builds(Fn portable_build, [[maybe_unused]] Fn popcnt_build) {
  std::vector<Build<Fn>> all = {{"portable", portable_build}};
#if TAVROLA_FEATURES_X86
  if (tavrola::features::popcnt_variant_runs()) all.push_back({"popcnt", popcnt_build});
#endif
  return all;
}

#if TAVROLA_FEATURES_X86
namespace popcnt = tavrola::features::popcnt;
#else
namespace popcnt = tavrola::features::portable;
#endif

const auto kStats = builds(portable::compute_stats_CPU, popcnt::compute_stats_CPU);
const auto kDirections =
    builds(portable::compute_crossings_CPU_direction, popcnt::compute_crossings_CPU_direction);
const auto kGrids = builds(portable::compute_2d_histogram_CPU, popcnt::compute_2d_histogram_CPU);
// The feature vector has an AVX-512 kernel too: natively where this
// processor runs it, and everywhere in its SIMDe build.
std::vector<Build<decltype(&portable::get_cc_features)>> vector_builds() {
  auto all = builds(portable::get_cc_features, popcnt::get_cc_features);
#if TAVROLA_FEATURES_X86
  if (tavrola::features::avx512_variant_runs())
    all.push_back({"avx512", tavrola::features::avx512::get_cc_features});
#endif
#if TAVROLA_HAVE_AVX512_SIMDE
  all.push_back({"avx512_simde", tavrola::features::avx512_simde::get_cc_features});
#endif
  return all;
}
const auto kVectors = vector_builds();
const auto kContexts =
    builds(portable::compute_shape_contexts_CPU, popcnt::compute_shape_contexts_CPU);

// Says which build the exports run here, so that a run under an emulated
// processor shows which path it covered.
TEST(FastPaths, DispatchNamesTheBuildItRuns) {
  using tavrola::features::Operation;
  const struct {
    const char* name;
    Operation operation;
  } operations[] = {{"statistics", Operation::statistics},
                    {"crossings", Operation::crossings},
                    {"grid", Operation::grid},
                    {"feature vector", Operation::feature_vector},
                    {"shape contexts", Operation::shape_contexts}};
  for (const auto& o : operations) {
    const auto variant = tavrola::features::chosen_variant(o.operation);
    std::printf("dispatch: %s runs the %s build\n", o.name,
                tavrola::features::variant_name(variant));
    EXPECT_NE(variant, tavrola::features::Variant::plain) << o.name << " has a fast path";
  }
}

#if TAVROLA_FEATURES_X86
// The AVX-512 kernels are chosen only where the system saves the ZMM
// registers (XCR0 bits 1, 2, 5, 6 and 7); the dispatch leaves that check to
// the compiler runtime's reading of the processor, and this holds it to it.
TEST(FastPaths, Avx512OnlyWhereTheSystemSavesZmmState) {
  if (!tavrola::features::avx512_variant_runs()) GTEST_SKIP() << "no AVX-512 kernels here";
  unsigned low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  constexpr unsigned kZmmState = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);
  EXPECT_EQ(low & kZmmState, kZmmState);
}
#endif

// Component-image sizes: small ones, word edges, and every power of two
// the exact-sum shortcut takes.
int32_t random_size(Rng& rng) {
  static const int32_t kEdges[] = {1, 2, 4, 8, 16, 32, 63, 64, 65, 127, 128, 129, 256, 512, 513};
  return uniform(rng, 0, 2) == 0 ? kEdges[uniform(rng, 0, 14)] : uniform(rng, 1, 80);
}

TEST(FastPaths, StatisticsMatchTheReference) {
  Rng rng(11);
  for (int trial = 0; trial < 400; ++trial) {
    const int32_t size = random_size(rng);
    const auto image = random_image(rng, size, size);
    std::vector<double> expected(7, kGuard);
    plain::compute_stats_CPU(image.data(), size, expected.data(), 1);
    for (const auto& variant : kStats) {
      std::vector<double> actual(7, kGuard);
      variant.fn(image.data(), size, actual.data(), 1);
      ASSERT_TRUE(same_bits(expected, actual))
          << variant.name << ", size " << size << ", trial " << trial;
    }
  }
}

TEST(FastPaths, CrossingsMatchTheReference) {
  Rng rng(12);
  for (int trial = 0; trial < 400; ++trial) {
    const int32_t size = random_size(rng);
    const auto image = random_image(rng, size, size);
    const int32_t h = uniform(rng, 0, 2) == 0 ? 0 : uniform(rng, 1, size + 3);
    const int32_t v = uniform(rng, 0, 2) == 0 ? 0 : uniform(rng, 1, size + 3);
    std::vector<double> expected(size_t(3 * (h + v)) + 2, kGuard);
    plain::compute_crossings_CPU(image.data(), size, expected.data(), 1, h, v);
    for (const auto& variant : kDirections) {
      std::vector<double> actual(expected.size(), kGuard);
      variant.fn(image.data(), size, actual.data(), 1, h, 1);
      variant.fn(image.data(), size, actual.data(), 1 + 3 * h, v, 0);
      ASSERT_TRUE(same_bits(expected, actual))
          << variant.name << ", size " << size << ", lines " << h << "/" << v;
    }
    std::vector<double> shipped(expected.size(), kGuard);
    dispatch::compute_crossings_CPU(image.data(), size, shipped.data(), 1, h, v);
    ASSERT_TRUE(same_bits(expected, shipped));
  }
}

// Scan lines of wide images, columns above all: the columns are masked a
// group at a time (more distinct columns than a group holds, several mask
// words each), from transposed tiles where three or more share 16 pixels,
// on their own where they are sparse, next to the row's end included, and
// sides whose last block of 16 rows has one to three (read pixel by pixel);
// on sides up to 255 a sparse column goes down the whole image at once
// (80: a part word after the full blocks, 100: a gathered tail of 4 rows,
// 255 and 256 either side of that limit).
TEST(FastPaths, ManyLinesOfWideImagesMatchTheReference) {
  Rng rng(18);
  for (const int32_t size : {16, 17, 30, 31, 47, 66, 80, 100, 128, 200, 255, 256, 515, 1024, 1111}) {
    const auto image = random_image(rng, size, size);
    for (const int32_t lines : {1, 2, 3, 5, 20, size / 3, size - 1, size + 5}) {
      std::vector<double> expected(3 * size_t(lines) + 2, kGuard);
      for (const int32_t horizontal : {0, 1}) {
        plain::compute_crossings_CPU_direction(image.data(), size, expected.data(), 1, lines,
                                               horizontal);
        for (const auto& variant : kDirections) {
          std::vector<double> actual(expected.size(), kGuard);
          variant.fn(image.data(), size, actual.data(), 1, lines, horizontal);
          ASSERT_TRUE(same_bits(expected, actual)) << variant.name << ", size " << size << ", "
                                                   << lines << " lines, horizontal " << horizontal;
        }
      }
    }
  }
}

TEST(FastPaths, GridMatchesTheReference) {
  Rng rng(13);
  const double scales[] = {1.0, 0.0, -2.5, 1e-300, 3.7};
  for (int trial = 0; trial < 400; ++trial) {
    const int32_t size = random_size(rng);
    const auto image = random_image(rng, size, size);
    const int32_t grid = uniform(rng, -1, std::min(size + 3, 40));
    const double scale = scales[uniform(rng, 0, 4)];
    std::vector<double> expected(size_t(std::max(grid, 0) * std::max(grid, 0)) + 2, kGuard);
    plain::compute_2d_histogram_CPU(image.data(), size, expected.data(), 1, grid, scale);
    for (const auto& variant : kGrids) {
      std::vector<double> actual(expected.size(), kGuard);
      variant.fn(image.data(), size, actual.data(), 1, grid, scale);
      ASSERT_TRUE(same_bits(expected, actual))
          << variant.name << ", size " << size << ", grid " << grid;
    }
  }
}

// Grids of images wider than one mask word, counted column by column:
// bands taller than a byte counter holds (255 rows), bands of one pixel,
// more bands than pixels, sides with and without a whole last 16 or 64.
TEST(FastPaths, GridsOfWideImagesMatchTheReference) {
  Rng rng(19);
  for (const int32_t size : {65, 80, 100, 127, 300, 513, 1024}) {
    const auto image = random_image(rng, size, size);
    for (const int32_t grid : {1, 2, 3, 17, 64, size, size + 7}) {
      std::vector<double> expected(size_t(grid) * size_t(grid) + 2, kGuard);
      plain::compute_2d_histogram_CPU(image.data(), size, expected.data(), 1, grid, 0.75);
      for (const auto& variant : kGrids) {
        std::vector<double> actual(expected.size(), kGuard);
        variant.fn(image.data(), size, actual.data(), 1, grid, 0.75);
        ASSERT_TRUE(same_bits(expected, actual))
            << variant.name << ", size " << size << ", grid " << grid;
      }
    }
  }
}

// A random image, or now and then one of a single value: empty, all ink,
// or all just below or at the ink edge.
std::vector<uint8_t> random_component(Rng& rng, int32_t size) {
  static const uint8_t kFills[] = {0, 255, 128, 129};
  if (uniform(rng, 0, 7) == 0)
    return std::vector<uint8_t>(size_t(size) * size_t(size), kFills[uniform(rng, 0, 3)]);
  return random_image(rng, size, size);
}

// The whole vector from every build against the plain blocks, with random
// switches and counts, on an image of the given side.
void expect_vectors_match(Rng& rng, int32_t size, const char* where) {
  const auto image = random_component(rng, size);
  const int32_t skip = uniform(rng, -1, 1), stats = uniform(rng, -1, 2);
  const int32_t h = uniform(rng, 0, 6), v = uniform(rng, 0, 6), g = uniform(rng, -1, 8);
  const size_t length =
      size_t((skip ? 1 : 0) + (stats ? 5 : 0) + 3 * (h + v) + std::max(g, 0) * std::max(g, 0));
  std::vector<double> expected(length + 3, kGuard);
  plain::get_cc_features(image.data(), size, skip, stats, h, v, g, 1.5, expected.data());
  auto all = kVectors;
  all.push_back({"dispatch", dispatch::get_cc_features});
  for (const auto& variant : all) {
    std::vector<double> actual(length + 3, kGuard);
    variant.fn(image.data(), size, skip, stats, h, v, g, 1.5, actual.data());
    ASSERT_TRUE(same_bits(expected, actual))
        << variant.name << ", " << where << ", size " << size << ", blocks " << skip << stats << " "
        << h << "/" << v << " grid " << g;
  }
}

// Sides 64 and less mask every row once for all three blocks; the sizes
// cover each such side, odd ones included, and a few wider ones.
TEST(FastPaths, FeatureVectorsMatchTheReference) {
  Rng rng(14);
  for (int trial = 0; trial < 400; ++trial) {
    const int32_t size = uniform(rng, 0, 3) == 0 ? 32 * uniform(rng, 1, 2) : uniform(rng, 2, 70);
    expect_vectors_match(rng, size, "trial");
  }
}

// Wide images, where every row takes several mask words: sides with and
// without a whole last word, the edges of the statistics' coordinate tables
// (1024 with deviations, 4096 without), and beyond them, where coordinates
// are computed per pixel, for a power of two and for other sides.
TEST(FastPaths, WideImagesMatchTheReference) {
  Rng rng(17);
  for (const int32_t size : {65, 127, 200, 513, 1024, 1025, 1111, 2048, 4096, 4097}) {
    const auto image = random_component(rng, size);
    std::vector<double> expected(7, kGuard);
    plain::compute_stats_CPU(image.data(), size, expected.data(), 1);
    for (const auto& variant : kStats) {
      std::vector<double> actual(7, kGuard);
      variant.fn(image.data(), size, actual.data(), 1);
      ASSERT_TRUE(same_bits(expected, actual)) << variant.name << ", size " << size;
    }
    expect_vectors_match(rng, size, "wide");
  }
}

// Histogram start values: zeros mostly, and values for which adding counts
// one at a time rounds differently from adding them at once.
float random_start(Rng& rng) {
  static const float kStarts[] = {
      0.0f,  -0.0f, 1.0f,     0.3f,      -2.0f, 16777216.0f, -16777215.0f, 16777000.0f,
      1e30f, NAN,   INFINITY, -INFINITY, 0.5f,  123456.75f,  8388608.5f,   1e-40f};
  return uniform(rng, 0, 2) == 0 ? kStarts[uniform(rng, 0, 15)] : 0.0f;
}

struct ContextCase {
  int32_t width, height, bins, sectors, mode;
  std::vector<shape_context_point> points;
};

ContextCase random_context_case(Rng& rng) {
  static const int32_t kModes[] = {0, 1, 2, -1};
  static const int32_t kLargeRadii[] = {44, 45, 60, 100, 46340};
  ContextCase c;
  c.width = uniform(rng, 1, 70);
  c.height = uniform(rng, 1, 70);
  c.mode = kModes[uniform(rng, 0, 3)];
  c.bins = uniform(rng, 1, 8);
  c.sectors = uniform(rng, 1, 16);
  if (uniform(rng, 0, 9) == 0) {  // blocks too large for local counting
    c.bins = uniform(rng, 30, 60);
    c.sectors = uniform(rng, 30, 40);
  }
  const int32_t count = uniform(rng, 0, 24);
  for (int32_t k = 0; k < count; ++k) {
    shape_context_point p;
    p.x = uniform(rng, -45, c.width + 45);
    p.y = uniform(rng, -45, c.height + 45);
    p.radius = uniform(rng, 0, 9) == 0 ? kLargeRadii[uniform(rng, 0, 4)] : uniform(rng, -2, 40);
    if (uniform(rng, 0, 19) == 0) p.x = uniform(rng, 0, 1) ? INT_MAX : INT_MIN;
    c.points.push_back(p);
  }
  return c;
}

TEST(FastPaths, ShapeContextsMatchTheReference) {
  Rng rng(15);
  for (int trial = 0; trial < 500; ++trial) {
    const ContextCase c = random_context_case(rng);
    const auto image = random_image(rng, c.width, c.height);
    const size_t cells = size_t(c.bins) * size_t(c.sectors);
    std::vector<float> expected(c.points.size() * cells + 2);
    for (float& v : expected) v = random_start(rng);
    const std::vector<float> start = expected;
    plain::compute_shape_contexts_CPU(image.data(), c.width, c.height, c.bins, c.sectors, c.mode,
                                      c.points.data(), int32_t(c.points.size()),
                                      expected.data() + 1);
    for (const auto& variant : kContexts) {
      std::vector<float> actual = start;
      variant.fn(image.data(), c.width, c.height, c.bins, c.sectors, c.mode, c.points.data(),
                 int32_t(c.points.size()), actual.data() + 1);
      ASSERT_TRUE(same_bits(expected, actual))
          << variant.name << ", trial " << trial << ": " << c.width << "x" << c.height << ", "
          << c.bins << "x" << c.sectors << " mode " << c.mode << ", " << c.points.size()
          << " points";
    }
  }
}

// Many radii in one call, more than the stored tables can hold at once, and
// points that return to radii seen before.
TEST(FastPaths, ShapeContextsWithManyRadiiInOneCall) {
  Rng rng(16);
  const int32_t width = 90, height = 90;
  const auto image = random_image(rng, width, height);
  std::vector<shape_context_point> points;
  for (int32_t k = 0; k < 120; ++k)
    points.push_back({uniform(rng, 0, width - 1), uniform(rng, 0, height - 1),
                      k % 3 == 0 ? 44 - k % 5 : uniform(rng, 0, 30)});
  for (int32_t mode : {0, 1, 5}) {
    std::vector<float> expected(points.size() * 5 * 12, 0.0f);
    plain::compute_shape_contexts_CPU(image.data(), width, height, 5, 12, mode, points.data(),
                                      int32_t(points.size()), expected.data());
    for (const auto& variant : kContexts) {
      std::vector<float> actual(expected.size(), 0.0f);
      variant.fn(image.data(), width, height, 5, 12, mode, points.data(), int32_t(points.size()),
                 actual.data());
      ASSERT_TRUE(same_bits(expected, actual)) << variant.name << ", mode " << mode;
    }
  }
}

// The regimes of the shape-context fast path, each on random inputs: tables
// of radii whose rows span several words, tables of radii up to 31 (one
// word a row), of which the first few keep each pixel's run, radii beyond the tables counted
// row by row, one point per call (no table pays), more radii in one call
// than the tables hold, settings past the edge and ring storage (counted
// pixel by pixel), radii so large that rows are counted in stretches, one
// point per call into blocks larger than the local counts (divided where
// not zero, sectors from the rows' edges or pixel by pixel), rings finer
// than the pixels (sectors from the edges, rings pixel by pixel), small
// discs cut by the image's edge one point per call, discs of shared radii
// mostly outside small images (their rings from the thresholds), the cell memo of a
// shared radius: more than 64 sectors, linear rings past the tables, thin
// and tiny images (some without any zero), calls that begin with thin
// windows and go on to discs a table serves, and small windows wholly inside
// their discs (every pixel of a row taken) or with corners just outside.
struct ContextRegime {
  const char* name;
  int trials;
  int32_t width, height;           // image sides drawn from 1 .. these
  int32_t min_radius, max_radius;  // radii drawn from this range ...
  int32_t radii;                   // ... this many per call (0: each point its own)
  int32_t max_points;
  int32_t outside;  // points lie up to this far outside the image
  int32_t min_sectors, max_sectors, min_bins, max_bins;
  bool one_point_per_call;
};

const ContextRegime kContextRegimes[] = {
    {"tables of radii 32 to 159", 16, 160, 160, 32, 159, 2, 30, 20, 1, 16, 1, 8, false},
    {"tables of radii 1 to 31, more than keep each pixel's run", 40, 140, 140, 1, 31, 6, 80, 0,
     1, 16, 1, 8, false},
    {"radii beyond the tables", 12, 300, 300, 160, 500, 2, 5, 40, 1, 16, 1, 8, false},
    {"one point per call", 200, 90, 90, 0, 60, 0, 6, 30, 1, 24, 1, 8, true},
    {"more radii than the tables hold", 30, 120, 120, 1, 70, 24, 150, 10, 12, 12, 5, 5, false},
    {"many sectors and rings", 60, 60, 60, 1, 40, 3, 30, 10, 40, 300, 20, 400, false},
    {"huge radii and long rows", 24, 9000, 3, 4000, 46340, 2, 4, 46340, 1, 80, 1, 8, false},
    {"one point per call into large blocks", 80, 70, 70, 1, 24, 0, 6, 10, 40, 64, 20, 32, true},
    {"rings finer than the pixels", 8, 200, 200, 30, 130, 2, 6, 20, 8, 64, 151, 400, false},
    {"small discs cut by the edge", 150, 40, 40, 0, 8, 0, 6, 9, 1, 16, 1, 8, true},
    {"discs of shared radii mostly outside small images", 80, 12, 12, 1, 70, 2, 60, 70, 1, 16, 1,
     8, false},
    {"memo: more than 64 sectors", 40, 90, 90, 1, 70, 3, 60, 20, 65, 400, 1, 8, false},
    {"memo: linear rings past the tables", 20, 100, 100, 8, 70, 2, 40, 20, 1, 16, 20, 400, false},
    {"memo: one or two columns", 60, 2, 200, 0, 70, 2, 40, 70, 1, 16, 1, 8, false},
    {"memo: one or two rows", 60, 200, 2, 0, 70, 2, 40, 70, 1, 16, 1, 8, false},
    {"memo: tiny images", 120, 5, 5, 0, 70, 3, 60, 70, 1, 16, 1, 8, false},
    {"memo, then tables", 40, 120, 120, 4, 40, 2, 60, 40, 1, 16, 1, 8, false},
    {"small windows inside their discs or just past the edge", 150, 9, 9, 3, 12, 0, 6, 6, 1, 16,
     1, 8, true},
    {"large discs around tiny images", 80, 9, 9, 4, 80, 2, 40, 4, 1, 16, 1, 8, false},
};

TEST(FastPaths, ShapeContextRegimesMatchTheReference) {
  static const int32_t kModes[] = {0, 1, 2, -1};
  Rng rng(17);
  for (const ContextRegime& regime : kContextRegimes)
    for (int trial = 0; trial < regime.trials; ++trial) {
      ContextCase c;
      c.width = uniform(rng, 1, regime.width);
      c.height = uniform(rng, 1, regime.height);
      c.mode = kModes[uniform(rng, 0, 3)];
      c.bins = uniform(rng, regime.min_bins, regime.max_bins);
      c.sectors = uniform(rng, regime.min_sectors, regime.max_sectors);
      std::vector<int32_t> radii;
      for (int32_t k = 0; k < regime.radii; ++k)
        radii.push_back(uniform(rng, regime.min_radius, regime.max_radius));
      const int32_t count = uniform(rng, 1, regime.max_points);
      for (int32_t k = 0; k < count; ++k)
        c.points.push_back({uniform(rng, -regime.outside, c.width - 1 + regime.outside),
                            uniform(rng, -regime.outside, c.height - 1 + regime.outside),
                            radii.empty() ? uniform(rng, regime.min_radius, regime.max_radius)
                                          : radii[size_t(uniform(rng, 0, regime.radii - 1))]});
      const auto image = random_image(rng, c.width, c.height);
      const size_t cells = size_t(c.bins) * size_t(c.sectors);
      std::vector<float> expected(c.points.size() * cells);
      for (float& v : expected) v = random_start(rng);
      const std::vector<float> start = expected;
      plain::compute_shape_contexts_CPU(image.data(), c.width, c.height, c.bins, c.sectors,
                                        c.mode, c.points.data(), int32_t(c.points.size()),
                                        expected.data());
      const int32_t step = regime.one_point_per_call ? 1 : int32_t(c.points.size());
      for (const auto& variant : kContexts) {
        std::vector<float> actual = start;
        for (size_t first = 0; first < c.points.size(); first += size_t(step))
          variant.fn(image.data(), c.width, c.height, c.bins, c.sectors, c.mode,
                     c.points.data() + first, step, actual.data() + first * cells);
        ASSERT_TRUE(same_bits(expected, actual))
            << regime.name << ", " << variant.name << ", trial " << trial << ": " << c.width
            << "x" << c.height << ", " << c.bins << "x" << c.sectors << " mode " << c.mode
            << ", " << c.points.size() << " points";
      }
    }
}

}  // namespace
