// The feature routines' inputs for counting: 1,000 component images of
// 32 x 32 (strokes of random width and slant) with every feature block on,
// and 100 shape-context points of radius 16 on the contours of a page of
// such strokes.
#include <cstdint>
#include <memory>
#include <random>

#include "count.h"
#include "features_internal.h"

namespace tavrola::count {
namespace {

namespace features = tavrola::features;
constexpr int kComponents = 1000, kSide = 32, kFeatures = 40;

// A stroke: a slanted bar of random width, ink 255 on 0.
void draw_stroke(uint8_t* image, int side, std::mt19937& rng) {
  const int width = 2 + static_cast<int>(rng() % 6);
  const int x0 = static_cast<int>(rng() % side), slant = static_cast<int>(rng() % 5) - 2;
  for (int y = 2; y < side - 2; ++y) {
    const int x = x0 + slant * (y - side / 2) / 4;
    for (int dx = 0; dx < width; ++dx) {
      if (x + dx >= 0 && x + dx < side) image[y * side + x + dx] = 255;
    }
  }
}

struct Components {
  std::vector<uint8_t> images;
  std::vector<double> features;
};

Routine feature_vectors() {
  auto c = std::make_shared<Components>();
  c->images.assign(static_cast<std::size_t>(kComponents) * kSide * kSide, 0);
  c->features.assign(static_cast<std::size_t>(kComponents) * kFeatures, 0.0);
  std::mt19937 rng(7);
  for (int i = 0; i < kComponents; ++i) {
    for (int s = 0; s < 2; ++s) draw_stroke(&c->images[static_cast<std::size_t>(i) * kSide * kSide], kSide, rng);
  }
  auto run = [c](auto fn) {
    return [c, fn] {
      for (int i = 0; i < kComponents; ++i) {
        fn(&c->images[static_cast<std::size_t>(i) * kSide * kSide], kSide, 1, 1, 3, 3, 4, 1.0,
           &c->features[static_cast<std::size_t>(i) * kFeatures]);
      }
    };
  };
  return {"get_cc_features", run(features::dispatch::get_cc_features),
          run(features::plain::get_cc_features)};
}

struct Page {
  std::vector<uint8_t> image;
  std::vector<shape_context_point> points;
  std::vector<float> histograms;
};

Routine shape_contexts() {
  constexpr int width = 320, height = 240, distance_bins = 5, angle_bins = 12;
  auto p = std::make_shared<Page>();
  p->image.assign(static_cast<std::size_t>(width) * height, 255);
  std::mt19937 rng(11);
  // Dark strokes (value 0) on white, as written on a board.
  std::vector<uint8_t> stroke(kSide * kSide);
  for (int by = 0; by + kSide <= height; by += kSide) {
    for (int bx = 0; bx + kSide <= width; bx += kSide) {
      std::fill(stroke.begin(), stroke.end(), 0);
      draw_stroke(stroke.data(), kSide, rng);
      for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
          if (stroke[y * kSide + x]) p->image[static_cast<std::size_t>(by + y) * width + bx + x] = 0;
        }
      }
    }
  }
  // The points a host samples: on the strokes' contours, each a pixel of
  // value 0 beside a white one.
  const auto at = [&](int x, int y) { return p->image[static_cast<std::size_t>(y) * width + x]; };
  while (p->points.size() < 100) {
    const int x = static_cast<int>(16 + rng() % (width - 32));
    const int y = static_cast<int>(16 + rng() % (height - 32));
    if (at(x, y) == 0 && (at(x - 1, y) || at(x + 1, y) || at(x, y - 1) || at(x, y + 1))) {
      p->points.push_back({x, y, 16});
    }
  }
  p->histograms.assign(p->points.size() * distance_bins * angle_bins, 0.0f);
  auto run = [p](auto fn) {
    return [p, fn] {
      fn(p->image.data(), width, height, distance_bins, angle_bins, 0, p->points.data(),
         static_cast<int32_t>(p->points.size()), p->histograms.data());
    };
  };
  return {"shape_contexts", run(features::dispatch::compute_shape_contexts_CPU),
          run(features::plain::compute_shape_contexts_CPU)};
}

}  // namespace

void add_feature_routines(std::vector<Routine>& routines) {
  routines.push_back(feature_vectors());
  routines.push_back(shape_contexts());
}

}  // namespace tavrola::count
