// Speed of the feature library: each shipped fast path beside the reference
// loop it must match bit for bit, timed in the same run on the same inputs.
// The binary ends with a table of time ratios (fast / reference, medians of
// the repetitions).
//
// Inputs: batches of binarised, size-normalised component images (a few
// thick strokes of 255 on 0, as a segmented glyph looks after scaling) at
// 32x32 and 64x64; for the whole vector and the blocks also at sides that
// are no power of two, at a large side, and empty or full; for the shape
// contexts a 256x256 gray page with dark strokes (value 0) on white and
// anti-aliased edges, sampled at 100 points on the strokes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "features_internal.h"

namespace {

namespace plain = tavrola::features::plain;
namespace dispatch = tavrola::features::dispatch;

constexpr int kBatch = 64;
constexpr int kLargeBatch = 8;  // sides above 64: a few images keep an iteration short
constexpr int kRepetitions = 7;

// Draws a stroke of the given half-thickness from (x0, y0) to (x1, y1).
void draw_stroke(std::vector<uint8_t>& image, int32_t width, int32_t height, double x0, double y0,
                 double x1, double y1, double half_thickness, uint8_t value, uint8_t edge) {
  const double dx = x1 - x0, dy = y1 - y0, length_squared = dx * dx + dy * dy;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      double t = length_squared > 0 ? ((x - x0) * dx + (y - y0) * dy) / length_squared : 0.0;
      t = std::clamp(t, 0.0, 1.0);
      const double ex = x - (x0 + t * dx), ey = y - (y0 + t * dy);
      const double d = std::sqrt(ex * ex + ey * ey);
      uint8_t& pixel = image[size_t(x) + size_t(width) * size_t(y)];
      if (d <= half_thickness)
        pixel = value;
      else if (d <= half_thickness + 1.0 && pixel != value)
        pixel = edge;
    }
}

std::vector<uint8_t> component(std::mt19937& rng, int32_t size) {
  std::vector<uint8_t> image(size_t(size) * size_t(size), 0);
  std::uniform_real_distribution<double> pos(0.1 * size, 0.9 * size);
  const int strokes = std::uniform_int_distribution<int>(2, 4)(rng);
  for (int s = 0; s < strokes; ++s)
    draw_stroke(image, size, size, pos(rng), pos(rng), pos(rng), pos(rng), size / 14.0, 255, 0);
  return image;
}

// What the images of a batch hold: strokes, nothing, or ink everywhere.
enum class Fill { strokes, empty, full };

const std::vector<std::vector<uint8_t>>& components(int32_t size, Fill fill = Fill::strokes) {
  static std::map<std::pair<int32_t, Fill>, std::vector<std::vector<uint8_t>>> cache;
  auto& batch = cache[{size, fill}];
  if (batch.empty()) {
    std::mt19937 rng{static_cast<uint32_t>(size)};
    const int count = size > 64 ? kLargeBatch : kBatch;
    for (int k = 0; k < count; ++k)
      batch.push_back(fill == Fill::strokes ? component(rng, size)
                                            : std::vector<uint8_t>(size_t(size) * size_t(size),
                                                                   fill == Fill::full ? 255 : 0));
  }
  return batch;
}

struct Page {
  int32_t width = 256, height = 256;
  std::vector<uint8_t> image;
  std::vector<shape_context_point> points;
};

const Page& page() {
  static Page p;
  if (p.image.empty()) {
    std::mt19937 rng(7);
    p.image.assign(size_t(p.width) * size_t(p.height), 255);
    std::uniform_real_distribution<double> pos(8, 248);
    for (int s = 0; s < 40; ++s)
      draw_stroke(p.image, p.width, p.height, pos(rng), pos(rng), pos(rng), pos(rng), 1.5, 0, 140);
    std::vector<shape_context_point> on_strokes;
    for (int32_t y = 0; y < p.height; ++y)
      for (int32_t x = 0; x < p.width; ++x)
        if (p.image[size_t(x) + size_t(p.width) * size_t(y)] == 0) on_strokes.push_back({x, y, 0});
    std::shuffle(on_strokes.begin(), on_strokes.end(), rng);
    p.points.assign(on_strokes.begin(), on_strokes.begin() + 100);
  }
  return p;
}

using FeaturesFn = void (*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                            double, double*);

void features_bench(benchmark::State& state, FeaturesFn fn, int32_t size, Fill fill) {
  const auto& batch = components(size, fill);
  double features[1 + 5 + 18 + 16];
  for (auto _ : state)
    for (const auto& image : batch) {
      fn(image.data(), size, 1, 1, 3, 3, 4, 1.0, features);
      benchmark::DoNotOptimize(features);
    }
  state.SetItemsProcessed(state.iterations() * int64_t(batch.size()));
}

template <typename Block>
void block_bench(benchmark::State& state, int32_t size, Fill fill, Block block) {
  const auto& batch = components(size, fill);
  double features[32];
  for (auto _ : state)
    for (const auto& image : batch) {
      block(image.data(), size, features);
      benchmark::DoNotOptimize(features);
    }
  state.SetItemsProcessed(state.iterations() * int64_t(batch.size()));
}

using ContextsFn = void (*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                            const shape_context_point*, int32_t, float*);

// Binning of a shape-context row: rings, sectors and their mode.
struct Binning {
  int32_t bins = 5, sectors = 12, mode = 0;
};

// Where a row's points lie: on the page's strokes, within half a radius of
// an edge (part of the disc outside), or outside by 1 to R pixels (most of
// the window outside).
enum class Place { on_strokes, partly_outside, mostly_outside };

shape_context_point placed(shape_context_point p, size_t k, Place place, int32_t width,
                           int32_t height) {
  const int32_t r = p.radius;
  const int32_t side = int32_t(k % 4), step = int32_t(k * 7);
  if (place == Place::partly_outside) {
    const int32_t off = step % (r + 1) - r / 2;
    if (side == 0) p.x = off;
    if (side == 1) p.x = width - 1 - off;
    if (side == 2) p.y = off;
    if (side == 3) p.y = height - 1 - off;
  } else if (place == Place::mostly_outside) {
    const int32_t off = 1 + step % std::max(r, 1);
    if (side == 0) p.x = -off;
    if (side == 1) p.x = width - 1 + off;
    if (side == 2) p.y = -off;
    if (side == 3) p.y = height - 1 + off;
  }
  return p;
}

// The page's 100 points, each with the radius given by `radius(k)` for the
// k-th point; `per_call` points go to each call (all of them when 0).
template <typename Radius>
void contexts_bench(benchmark::State& state, ContextsFn fn, Radius radius, size_t per_call = 0,
                    Binning b = {}, Place place = Place::on_strokes) {
  const Page& p = page();
  std::vector<shape_context_point> points = p.points;
  for (size_t k = 0; k < points.size(); ++k) {
    points[k].radius = radius(k);
    points[k] = placed(points[k], k, place, p.width, p.height);
  }
  const size_t step = per_call == 0 ? points.size() : per_call;
  const size_t cells = size_t(b.bins) * size_t(b.sectors);
  std::vector<float> histograms(points.size() * cells);
  for (auto _ : state) {
    std::fill(histograms.begin(), histograms.end(), 0.0f);
    for (size_t first = 0; first < points.size(); first += step)
      fn(p.image.data(), p.width, p.height, b.bins, b.sectors, b.mode, points.data() + first,
         int32_t(std::min(step, points.size() - first)), histograms.data() + first * cells);
    benchmark::DoNotOptimize(histograms.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(points.size()));
}

// Shape contexts on a small, thin or sparse image of its own: 100 points
// spread over it (and `outside` pixels beyond each edge), all of radius r.
struct SmallImage {
  int32_t width, height;
  std::vector<uint8_t> image;
  std::vector<shape_context_point> points;
};

// Kinds of image: a third of the pixels 0 at random, none 0, strokes of 0
// (three, on a small page), or one pixel in a thousand 0.
enum class Sparse_fill { third_zeros, no_zeros, strokes, scattered };

SmallImage small_image(int32_t width, int32_t height, Sparse_fill fill, int32_t r,
                       int32_t outside) {
  SmallImage m{width, height, std::vector<uint8_t>(size_t(width) * size_t(height), 255), {}};
  std::mt19937 rng(uint32_t(width * 7 + height));
  if (fill == Sparse_fill::third_zeros)
    for (auto& p : m.image) p = rng() % 3 == 0 ? 0 : 255;
  if (fill == Sparse_fill::scattered)
    for (auto& p : m.image) p = rng() % 1000 == 0 ? 0 : 255;
  std::uniform_real_distribution<double> px(0, width), py(0, height);
  if (fill == Sparse_fill::strokes)
    for (int s = 0; s < 3; ++s)
      draw_stroke(m.image, width, height, px(rng), py(rng), px(rng), py(rng), 1.5, 0, 140);
  std::uniform_int_distribution<int32_t> x(-outside, width - 1 + outside),
      y(-outside, height - 1 + outside);
  for (int k = 0; k < 100; ++k) m.points.push_back({x(rng), y(rng), r});
  return m;
}

void small_image_bench(benchmark::State& state, ContextsFn fn, const SmallImage& m, Binning b) {
  const size_t cells = size_t(b.bins) * size_t(b.sectors);
  std::vector<float> histograms(m.points.size() * cells);
  for (auto _ : state) {
    std::fill(histograms.begin(), histograms.end(), 0.0f);
    fn(m.image.data(), m.width, m.height, b.bins, b.sectors, b.mode, m.points.data(),
       int32_t(m.points.size()), histograms.data());
    benchmark::DoNotOptimize(histograms.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(m.points.size()));
}

void register_pair(const std::string& name,
                   const std::function<void(benchmark::State&, bool fast)>& body) {
  benchmark::RegisterBenchmark((name + "/plain").c_str(), [body](benchmark::State& s) {
    body(s, false);
  })->Repetitions(kRepetitions);
  benchmark::RegisterBenchmark((name + "/fast").c_str(), [body](benchmark::State& s) {
    body(s, true);
  })->Repetitions(kRepetitions);
}

std::string side_name(int32_t size) { return std::to_string(size) + "x" + std::to_string(size); }

struct Input {
  int32_t size;
  Fill fill;
  const char* suffix;
};

void register_all() {
  // The whole vector with every block on: the usual sides, sides that are
  // no power of two, a large one, and the two extreme fills.
  const Input vectors[] = {{32, Fill::strokes, ""},     {64, Fill::strokes, ""},
                           {24, Fill::strokes, ""},     {31, Fill::strokes, ""},
                           {33, Fill::strokes, ""},     {48, Fill::strokes, ""},
                           {63, Fill::strokes, ""},     {513, Fill::strokes, ""},
                           {32, Fill::empty, "/empty"}, {32, Fill::full, "/full"}};
  for (const Input& v : vectors)
    register_pair("get_cc_features/" + side_name(v.size) + v.suffix, [v](benchmark::State& s,
                                                                         bool fast) {
      features_bench(s, fast ? dispatch::get_cc_features : plain::get_cc_features, v.size, v.fill);
    });
  // Each block on its own, where the plain loops are cheapest to beat.
  const Input blocks[] = {{32, Fill::strokes, ""},
                          {64, Fill::strokes, ""},
                          {31, Fill::strokes, ""},
                          {32, Fill::empty, "/empty"},
                          {32, Fill::full, "/full"}};
  for (const Input& v : blocks) {
    const std::string px = side_name(v.size) + v.suffix;
    register_pair("compute_stats_CPU/" + px, [v](benchmark::State& s, bool fast) {
      block_bench(s, v.size, v.fill, [fast](const uint8_t* image, int32_t n, double* f) {
        (fast ? dispatch::compute_stats_CPU : plain::compute_stats_CPU)(image, n, f, 0);
      });
    });
    register_pair("compute_crossings_CPU/" + px, [v](benchmark::State& s, bool fast) {
      block_bench(s, v.size, v.fill, [fast](const uint8_t* image, int32_t n, double* f) {
        (fast ? dispatch::compute_crossings_CPU : plain::compute_crossings_CPU)(image, n, f, 0, 3,
                                                                                3);
      });
    });
    register_pair("compute_2d_histogram_CPU/" + px, [v](benchmark::State& s, bool fast) {
      block_bench(s, v.size, v.fill, [fast](const uint8_t* image, int32_t n, double* f) {
        (fast ? dispatch::compute_2d_histogram_CPU : plain::compute_2d_histogram_CPU)(image, n, f,
                                                                                      0, 4, 1.0);
      });
    });
  }
  const auto contexts = [](bool fast) {
    return fast ? dispatch::compute_shape_contexts_CPU : plain::compute_shape_contexts_CPU;
  };
  for (int32_t radius : {16, 32, 64, 128})
    register_pair("compute_shape_contexts_CPU/r" + std::to_string(radius) + "/log5x12",
                  [radius, contexts](benchmark::State& s, bool fast) {
                    contexts_bench(s, contexts(fast), [radius](size_t) { return radius; });
                  });
  register_pair("compute_shape_contexts_CPU/r16/log5x12/one_point_per_call",
                [contexts](benchmark::State& s, bool fast) {
                  contexts_bench(s, contexts(fast), [](size_t) { return 16; }, 1);
                });
  // Inputs where the fast path gains least: more cells than local counts
  // hold, one point per call; rings finer than the pixels; small discs cut
  // by the image's edge.
  struct Sparse {
    const char* name;
    int32_t radius;
    size_t per_call;
    Binning binning;
    Place place;
  };
  const Sparse sparse[] = {
      {"r5/lin20x64/one_point_per_call", 5, 1, {20, 64, 1}, Place::on_strokes},
      {"r16/lin20x64/one_point_per_call", 16, 1, {20, 64, 1}, Place::on_strokes},
      {"r64/lin400x64", 64, 0, {400, 64, 1}, Place::on_strokes},
      {"r128/lin400x64", 128, 0, {400, 64, 1}, Place::on_strokes},
      {"r4/log5x12/one_point_per_call/partly_outside", 4, 1, {}, Place::partly_outside},
      {"r1/log5x12/one_point_per_call/mostly_outside", 1, 1, {}, Place::mostly_outside},
  };
  for (const Sparse& row : sparse)
    register_pair(std::string("compute_shape_contexts_CPU/") + row.name,
                  [row, contexts](benchmark::State& s, bool fast) {
                    contexts_bench(
                        s, contexts(fast), [&row](size_t) { return row.radius; }, row.per_call,
                        row.binning, row.place);
                  });
  // The worst input of each family that once ran far below the usual
  // speed: more than 64 sectors, linear rings past 48, discs mostly outside
  // a small image, few zeros at large radii, thin and tiny images.
  for (const auto& [name, radius, binning] :
       {std::tuple{"r16/log5x64", 16, Binning{5, 64, 0}},
        std::tuple{"r16/log5x65", 16, Binning{5, 65, 0}},
        std::tuple{"r64/log5x65", 64, Binning{5, 65, 0}},
        std::tuple{"r32/lin48x12", 32, Binning{48, 12, 1}},
        std::tuple{"r32/lin64x12", 32, Binning{64, 12, 1}},
        std::tuple{"r64/lin48x12", 64, Binning{48, 12, 1}}})
    register_pair(std::string("compute_shape_contexts_CPU/") + name,
                  [radius = radius, binning = binning, contexts](benchmark::State& s, bool fast) {
                    contexts_bench(
                        s, contexts(fast), [radius](size_t) { return radius; }, 0, binning);
                  });
  struct Small {
    const char* name;
    int32_t width, height;
    Sparse_fill fill;
    int32_t radius, outside;
  };
  static const Small kSmall[] = {
      {"r64/log5x12/8x8_image/mostly_outside", 8, 8, Sparse_fill::strokes, 64, 64},
      {"r64/log5x12/16x16_image/mostly_outside", 16, 16, Sparse_fill::strokes, 64, 64},
      {"r64/log5x12/few_zeros", 256, 256, Sparse_fill::scattered, 64, 0},
      {"r32/log5x12/few_zeros", 256, 256, Sparse_fill::scattered, 32, 0},
      {"r64/log5x12/1x256_image", 1, 256, Sparse_fill::third_zeros, 64, 0},
      {"r4/log5x12/1x4096_image", 1, 4096, Sparse_fill::third_zeros, 4, 0},
      {"r4/log5x12/256x1_image", 256, 1, Sparse_fill::third_zeros, 4, 0},
      {"r16/log5x12/3x3_image", 3, 3, Sparse_fill::third_zeros, 16, 16},
      {"r4/log5x12/2x2_image_no_zeros", 2, 2, Sparse_fill::no_zeros, 4, 4},
      {"r64/log5x12/5x5_image", 5, 5, Sparse_fill::third_zeros, 64, 0},
  };
  for (const Small& row : kSmall)
    register_pair(std::string("compute_shape_contexts_CPU/") + row.name,
                  [&row, contexts](benchmark::State& s, bool fast) {
                    static std::map<const Small*, SmallImage> images;
                    auto it = images.find(&row);
                    if (it == images.end())
                      it = images
                               .emplace(&row, small_image(row.width, row.height, row.fill,
                                                          row.radius, row.outside))
                               .first;
                    small_image_bench(s, contexts(fast), it->second, Binning{});
                  });
  register_pair("compute_shape_contexts_CPU/9_radii/log5x12",
                [contexts](benchmark::State& s, bool fast) {
                  static const int32_t kRadii[] = {8, 12, 16, 20, 24, 32, 40, 48, 64};
                  contexts_bench(s, contexts(fast), [](size_t k) { return kRadii[k % 9]; });
                });
}

// --- Inputs where a block once ran far from its usual speed -------------
// The worst input of each such family, with the ratio to the plain loop it
// must reach (cliff_targets): vertical scan lines, sparse and dense, beside
// the horizontal ones; sides that are no power of two, gray without ink
// above all; grids of sides just above one mask word, with many bands; one-
// character and "%%" texts of the dump; and tiny component images, where
// the shipped path may cost no more than the plain loop.

// Images of one value, for the rows that need them: gray 100 (nonzero, no ink).
const std::vector<std::vector<uint8_t>>& gray_components(int32_t size) {
  static std::map<int32_t, std::vector<std::vector<uint8_t>>> cache;
  auto& batch = cache[size];
  if (batch.empty())
    for (int k = 0; k < (size > 64 ? kLargeBatch : kBatch); ++k)
      batch.emplace_back(size_t(size) * size_t(size), uint8_t{100});
  return batch;
}

const std::map<std::string, const char*>& cliff_targets() {
  static const std::map<std::string, const char*> targets = {
      {"compute_crossings_CPU_direction/64x64/3_columns", "1.05"},
      {"compute_crossings_CPU_direction/65x65/3_columns/full", "1.0"},
      {"compute_crossings_CPU_direction/64x64/64_columns", "0.4"},
      {"compute_crossings_CPU_direction/1024x1024/3_columns", "0.9"},
      {"compute_crossings_CPU_direction/1024x1024/1024_columns", "0.2"},
      {"compute_crossings_CPU_direction/1024x1024/3_rows", "0.2"},
      {"compute_stats_CPU/255x255", "0.5"},
      {"compute_stats_CPU/255x255/gray", "0.7"},
      {"compute_stats_CPU/1040x1040/full", "0.95"},
      {"compute_2d_histogram_CPU/65x65/grid_4", "0.6"},
      {"compute_2d_histogram_CPU/100x100/grid_64", "0.8"},
      {"compute_2d_histogram_CPU/1024x1024/grid_4", "0.4"},
      {"print_normalized_cc/128x128/one_character", "0.1"},
      {"print_normalized_cc/128x128/percent_pairs", "0.1"},
      {"print_normalized_cc/1x1/one_character", "1.1"},
      {"get_cc_features/4x4", "1.1"},
      {"get_cc_features/32x32/portable_build", "0.35"},
      {"get_cc_features/8x8/avx512_over_popcnt", "<1"},
      {"get_cc_features/31x31/avx512_over_popcnt", "<1"},
      {"get_cc_features/32x32/avx512_over_popcnt", "0.8"},
      {"get_cc_features/64x64/avx512_over_popcnt", "0.8"},
      {"get_cc_features/8x8", "1.0"},
      {"compute_stats_CPU/2x2", "1.15"},
      {"compute_2d_histogram_CPU/8x8", "1.1"},
  };
  return targets;
}

// The dump's output goes to /dev/null while a row runs (glibc lets stdout be
// reassigned), so the rows time the routine and the stream, not a terminal.
using DumpFn = void (*)(const uint8_t*, int32_t, const char*, const char*);

void dump_bench(benchmark::State& state, DumpFn fn, int32_t size, const char* background,
                const char* ink) {
  static FILE* null_output = std::fopen("/dev/null", "w");
  const auto& batch = components(size);
  FILE* saved = stdout;
  stdout = null_output;
  for (auto _ : state)
    for (const auto& image : batch) fn(image.data(), size, background, ink);
  stdout = saved;
  state.SetItemsProcessed(state.iterations() * int64_t(batch.size()));
}

void register_cliff_rows() {
  namespace portable = tavrola::features::portable;
  struct Lines {
    int32_t size, lines, horizontal;
  };
  for (const Lines& l : {Lines{64, 3, 0}, Lines{64, 64, 0}, Lines{1024, 3, 0},
                         Lines{1024, 1024, 0}, Lines{1024, 3, 1}})
    register_pair("compute_crossings_CPU_direction/" + side_name(l.size) + "/" +
                      std::to_string(l.lines) + (l.horizontal ? "_rows" : "_columns"),
                  [l](benchmark::State& s, bool fast) {
                    block_bench(s, l.size, Fill::strokes,
                                [fast, l](const uint8_t* image, int32_t n, double*) {
                                  static std::vector<double> out(3 * 1024);
                                  (fast ? dispatch::compute_crossings_CPU_direction
                                        : plain::compute_crossings_CPU_direction)(
                                      image, n, out.data(), 0, l.lines, l.horizontal);
                                });
                  });
  // Columns of ink from end to end, where the plain walk meets one long run
  // per column and mispredicts nothing.
  register_pair("compute_crossings_CPU_direction/65x65/3_columns/full",
                [](benchmark::State& s, bool fast) {
                  block_bench(s, 65, Fill::full, [fast](const uint8_t* image, int32_t n, double* f) {
                    (fast ? dispatch::compute_crossings_CPU_direction
                          : plain::compute_crossings_CPU_direction)(image, n, f, 0, 3, 0);
                  });
                });
  const auto stats = [](bool fast) {
    return fast ? dispatch::compute_stats_CPU : plain::compute_stats_CPU;
  };
  register_pair("compute_stats_CPU/255x255", [stats](benchmark::State& s, bool fast) {
    block_bench(s, 255, Fill::strokes,
                [f = stats(fast)](const uint8_t* image, int32_t n, double* out) {
                  f(image, n, out, 0);
                });
  });
  register_pair("compute_stats_CPU/255x255/gray", [stats](benchmark::State& s, bool fast) {
    const auto& batch = gray_components(255);
    double out[5];
    for (auto _ : s)
      for (const auto& image : batch) {
        stats(fast)(image.data(), 255, out, 0);
        benchmark::DoNotOptimize(out);
      }
  });
  register_pair("compute_stats_CPU/1040x1040/full", [stats](benchmark::State& s, bool fast) {
    block_bench(s, 1040, Fill::full,
                [f = stats(fast)](const uint8_t* image, int32_t n, double* out) {
                  f(image, n, out, 0);
                });
  });
  register_pair("compute_stats_CPU/2x2", [stats](benchmark::State& s, bool fast) {
    block_bench(s, 2, Fill::strokes,
                [f = stats(fast)](const uint8_t* image, int32_t n, double* out) {
                  f(image, n, out, 0);
                });
  });
  struct Grid {
    int32_t size, grid;
  };
  for (const Grid& g : {Grid{65, 4}, Grid{100, 64}, Grid{1024, 4}, Grid{8, 4}})
    register_pair("compute_2d_histogram_CPU/" + side_name(g.size) +
                      (g.size == 8 ? std::string() : "/grid_" + std::to_string(g.grid)),
                  [g](benchmark::State& s, bool fast) {
                    block_bench(s, g.size, Fill::strokes,
                                [fast, g](const uint8_t* image, int32_t n, double*) {
                                  static std::vector<double> out(64 * 64);
                                  (fast ? dispatch::compute_2d_histogram_CPU
                                        : plain::compute_2d_histogram_CPU)(image, n, out.data(), 0,
                                                                           g.grid, 1.0);
                                });
                  });
  const auto dump = [](bool fast) -> DumpFn {
    return fast ? portable::print_normalized_cc : plain::print_normalized_cc;
  };
  register_pair("print_normalized_cc/128x128/one_character",
                [dump](benchmark::State& s, bool fast) { dump_bench(s, dump(fast), 128, ".", "#"); });
  register_pair("print_normalized_cc/128x128/percent_pairs", [dump](benchmark::State& s, bool fast) {
    dump_bench(s, dump(fast), 128, "%%%%", "%%%%");
  });
  register_pair("print_normalized_cc/1x1/one_character",
                [dump](benchmark::State& s, bool fast) { dump_bench(s, dump(fast), 1, ".", "#"); });
  // The build for processors without POPCNT (the SSE2 fast path), timed
  // here beside the plain loop although this machine dispatches another.
  register_pair("get_cc_features/32x32/portable_build", [](benchmark::State& s, bool fast) {
    features_bench(s, fast ? portable::get_cc_features : plain::get_cc_features, 32,
                   Fill::strokes);
  });
  register_pair("compute_stats_CPU/32x32/portable_build", [](benchmark::State& s, bool fast) {
    block_bench(s, 32, Fill::strokes, [fast](const uint8_t* image, int32_t n, double* f) {
      (fast ? portable::compute_stats_CPU : plain::compute_stats_CPU)(image, n, f, 0);
    });
  });
  register_pair("compute_crossings_CPU/32x32/portable_build", [](benchmark::State& s, bool fast) {
    block_bench(s, 32, Fill::strokes, [fast](const uint8_t* image, int32_t n, double* f) {
      (fast ? portable::compute_crossings_CPU : plain::compute_crossings_CPU)(image, n, f, 0, 3, 3);
    });
  });
  register_pair("compute_2d_histogram_CPU/32x32/portable_build", [](benchmark::State& s,
                                                                    bool fast) {
    block_bench(s, 32, Fill::strokes, [fast](const uint8_t* image, int32_t n, double* f) {
      (fast ? portable::compute_2d_histogram_CPU : plain::compute_2d_histogram_CPU)(image, n, f, 0,
                                                                                    4, 1.0);
    });
  });
  register_pair("compute_shape_contexts_CPU/r16/log5x12/portable_build",
                [](benchmark::State& s, bool fast) {
                  contexts_bench(s,
                                 fast ? portable::compute_shape_contexts_CPU
                                      : plain::compute_shape_contexts_CPU,
                                 [](size_t) { return 16; });
                });
#if TAVROLA_FEATURES_X86
  // The AVX-512 kernel against the POPCNT one it replaces in the dispatch
  // (the "plain" column is the POPCNT kernel here): the dispatch takes it
  // only while it is at least 1.25 times as fast at 32 x 32, a ratio of 0.8
  // or less, and never slower on the other sides it takes.
  if (tavrola::features::avx512_variant_runs())
    for (int32_t size : {8, 31, 32, 64})
      register_pair("get_cc_features/" + side_name(size) + "/avx512_over_popcnt",
                    [size](benchmark::State& s, bool fast) {
                      features_bench(s,
                                     fast ? tavrola::features::avx512::get_cc_features
                                          : tavrola::features::popcnt::get_cc_features,
                                     size, Fill::strokes);
                    });
#endif
  for (int32_t size : {4, 8})
    register_pair("get_cc_features/" + side_name(size), [size](benchmark::State& s, bool fast) {
      features_bench(s, fast ? dispatch::get_cc_features : plain::get_cc_features, size,
                     Fill::strokes);
    });
}

// The ratio a feature-vector row must reach; the rows without a target of
// their own must still stay below the plain loop.
const char* vector_target(const std::string& row) {
  const std::string side = row.substr(row.find('/') + 1);
  if (side == "32x32" || side == "64x64") return "0.2";
  if (side == "31x31" || side == "48x48" || side == "513x513") return "0.5";
  return "<1";
}

// The shape-context rows' targets.
const char* contexts_target(const std::string& base) {
  if (base.rfind("compute_shape_contexts_CPU/", 0) != 0) return "-";
  // The families that once ran far below the usual speed: the binnings at
  // about twice the ratio of their like-for-like usual row (64 sectors
  // 0.06, 48 linear rings 0.10), the images never slower than the plain
  // loop (the probe holds them to twice the usual cost per pixel).
  static const std::map<std::string, const char*> kFamilies = {
      {"r16/log5x64", "0.08"},
      {"r16/log5x65", "0.15"},
      {"r64/log5x65", "0.15"},
      {"r32/lin48x12", "0.15"},
      {"r32/lin64x12", "0.25"},
      {"r64/lin48x12", "0.2"},
      {"r64/log5x12/8x8_image/mostly_outside", "1.0"},
      {"r64/log5x12/16x16_image/mostly_outside", "1.0"},
      {"r64/log5x12/few_zeros", "1.0"},
      {"r32/log5x12/few_zeros", "1.0"},
      {"r64/log5x12/1x256_image", "0.8"},
      {"r4/log5x12/1x4096_image", "1.0"},
      {"r4/log5x12/256x1_image", "1.0"},
      {"r16/log5x12/3x3_image", "1.0"},
      {"r4/log5x12/2x2_image_no_zeros", "0.5"},
      {"r64/log5x12/5x5_image", "1.0"},
  };
  // The build for processors without POPCNT is timed for its own figure.
  if (base.find("portable_build") != std::string::npos) return "-";
  const auto family = kFamilies.find(base.substr(std::strlen("compute_shape_contexts_CPU/")));
  if (family != kFamilies.end()) return family->second;
  if (base.find("/lin") != std::string::npos || base.find("outside") != std::string::npos)
    return "1.0";
  if (base.find("one_point_per_call") != std::string::npos) return "1.0";
  if (base.find("9_radii") != std::string::npos) return "0.2";
  if (base.find("/r16/") != std::string::npos) return "0.035";
  if (base.find("/r64/") != std::string::npos || base.find("/r128/") != std::string::npos)
    return "0.1";
  return "-";
}

// Keeps every repetition's time per iteration, by benchmark name, for the
// ratio table printed after the usual report.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\n%-62s %12s %12s %8s %8s\n", "time ratio fast / plain (medians)", "plain", "fast",
                "ratio", "target");
    for (const auto& [name, plain_times] : times_) {
      if (name.size() < 6 || name.compare(name.size() - 6, 6, "/plain") != 0) continue;
      const std::string base = name.substr(0, name.size() - 6);
      const auto fast_it = times_.find(base + "/fast");
      if (fast_it == times_.end()) continue;
      const double plain = median(plain_times), fast = median(fast_it->second);
      const auto cliff = cliff_targets().find(base);
      const char* target = cliff != cliff_targets().end()             ? cliff->second
                           : base.rfind("get_cc_features", 0) == 0 ? vector_target(base)
                                                                   : contexts_target(base);
      std::printf("%-62s %10.0fns %10.0fns %8.3f %8s\n", base.c_str(), plain, fast, fast / plain,
                  target);
    }
  }

 private:
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  }
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all();
  register_cliff_rows();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
