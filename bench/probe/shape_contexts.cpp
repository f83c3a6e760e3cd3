// compute_shape_contexts_CPU: every binning (sectors past the 64 the edge
// directions hold, linear rings finer than the pixels), discs mostly outside
// a small image, pages with few pixels of value 0, one-pixel-wide and tiny
// images, and small and large radii, each beside the plain loop. The unit is
// a window pixel inside the image (what the rule visits); the usual input is
// the like-for-like one: the same radius and binning on the 256x256 page of
// strokes (100 points), with the neighbouring sector or ring count for the
// binnings, the next radius for the smallest, the same small image with its
// points inside for discs mostly outside it, and the same fill 16 pixels wide
// (or high, or both) for thin and tiny images.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "features_internal.h"
#include "probe.h"

namespace features = tavrola::features;

namespace {

struct Binning {
  int32_t bins = 5, sectors = 12, mode = 0;
};

struct Input {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> image;
  std::vector<shape_context_point> points;
  Binning b;
  std::vector<float> out, reference;
};

// Dark strokes (0) with grey edges on white, as a page of text looks;
// `strokes` of them, so that few strokes leave few pixels of value 0.
std::vector<uint8_t> page(int32_t width, int32_t height, int strokes, uint32_t seed) {
  std::vector<uint8_t> image(std::size_t(width) * height, 255);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> px(0, width), py(0, height);
  for (int s = 0; s < strokes; ++s) {
    const double x0 = px(rng), y0 = py(rng), x1 = px(rng), y1 = py(rng);
    const double dx = x1 - x0, dy = y1 - y0, l2 = dx * dx + dy * dy;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const double t = l2 > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / l2, 0.0, 1.0) : 0;
        const double ex = x - (x0 + t * dx), ey = y - (y0 + t * dy);
        const double d = std::sqrt(ex * ex + ey * ey);
        uint8_t& p = image[std::size_t(x) + std::size_t(width) * y];
        if (d <= 1.5) p = 0;
        else if (d <= 2.5 && p != 0) p = 140;
      }
  }
  return image;
}

// 100 points spread over the image (or its neighbourhood, by `outside`
// pixels beyond each edge), all of radius r.
std::vector<shape_context_point> spread(int32_t width, int32_t height, int32_t r, int32_t outside,
                                        uint32_t seed, int32_t count = 100) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> x(-outside, width - 1 + outside),
      y(-outside, height - 1 + outside);
  std::vector<shape_context_point> points(count);
  for (auto& p : points) p = {x(rng), y(rng), r};
  return points;
}

// Window pixels inside the image over all points: the rule's work.
double visited(const Input& in) {
  double n = 0;
  for (const auto& p : in.points) {
    const int64_t c0 = std::max<int64_t>(int64_t{p.x} - p.radius, 0),
                  c1 = std::min<int64_t>(int64_t{p.x} + p.radius, in.width - 1);
    const int64_t r0 = std::max<int64_t>(int64_t{p.y} - p.radius, 0),
                  r1 = std::min<int64_t>(int64_t{p.y} + p.radius, in.height - 1);
    if (c0 <= c1 && r0 <= r1) n += double(c1 - c0 + 1) * double(r1 - r0 + 1);
  }
  return std::max(n, 1.0);
}

using Fn = void (*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                    const shape_context_point*, int32_t, float*);

std::function<void()> run(std::shared_ptr<Input> in, Fn fn, bool reference) {
  return [in, fn, reference] {
    std::vector<float>& out = reference ? in->reference : in->out;
    std::fill(out.begin(), out.end(), 0.0f);
    fn(in->image.data(), in->width, in->height, in->b.bins, in->b.sectors, in->b.mode,
       in->points.data(), int32_t(in->points.size()), out.data());
  };
}

std::shared_ptr<Input> input(int32_t width, int32_t height, std::vector<uint8_t> image,
                             std::vector<shape_context_point> points, Binning b) {
  auto in = std::make_shared<Input>();
  in->width = width;
  in->height = height;
  in->image = std::move(image);
  in->points = std::move(points);
  in->b = b;
  const std::size_t cells = std::size_t(b.bins) * b.sectors * in->points.size();
  in->out.assign(cells, 0.0f);
  in->reference.assign(cells, 0.0f);
  return in;
}

// The usual input of a binning and radius: 100 points on the strokes of the
// 256x256 page.
std::shared_ptr<Input> usual_input(int32_t r, Binning b) {
  static const std::vector<uint8_t> image = page(256, 256, 40, 7);
  std::vector<shape_context_point> on;
  for (int32_t y = 0; y < 256; ++y)
    for (int32_t x = 0; x < 256; ++x)
      if (image[std::size_t(x) + 256 * std::size_t(y)] == 0) on.push_back({x, y, r});
  std::shuffle(on.begin(), on.end(), std::mt19937(7));
  on.resize(100);
  return input(256, 256, image, on, b);
}

std::string name_of(Binning b) {
  const char* mode = b.mode == 0 ? "log" : b.mode == 1 ? "lin" : "one";
  return std::string(mode) + std::to_string(b.bins) + "x" + std::to_string(b.sectors);
}

void add(tavrola::probe::Cases& cases, const std::string& family, const std::string& input_name,
         std::shared_ptr<Input> in, std::shared_ptr<Input> usual) {
  tavrola::probe::Case c;
  c.routine = "compute_shape_contexts_CPU";
  c.family = family;
  c.input = input_name + " " + name_of(in->b);
  c.units = visited(*in);
  c.shipped = run(in, features::dispatch::compute_shape_contexts_CPU, false);
  c.plain = run(in, features::plain::compute_shape_contexts_CPU, true);
  c.same = [in] {
    return std::equal(in->out.begin(), in->out.end(), in->reference.begin(),
                      [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; });
  };
  if (usual != in) {
    c.usual = run(usual, features::dispatch::compute_shape_contexts_CPU, false);
    c.usual_units = visited(*usual);
  }
  cases.push_back(std::move(c));
}

}  // namespace

TAVROLA_PROBE(compute_shape_contexts_CPU) {
  // Sectors: 1 to 64 against 12, more than 64 against 64.
  for (int32_t r : {16, 64})
    for (int32_t sectors : {1, 4, 12, 32, 64, 65, 96, 128, 360}) {
      const Binning b{5, sectors, 0};
      const auto usual = usual_input(r, Binning{5, sectors > 64 ? 64 : 12, 0});
      add(cases, "sectors", "page r" + std::to_string(r), usual_input(r, b), usual);
    }
  // Linear rings: up to 48 against 5, finer ones against 48.
  for (int32_t r : {16, 32, 64})
    for (int32_t bins : {5, 20, 48, 49, 64, 100, 200, 400}) {
      const Binning b{bins, 12, 1};
      const auto usual = usual_input(r, Binning{bins > 48 ? 48 : 5, 12, 1});
      add(cases, "linear rings", "page r" + std::to_string(r), usual_input(r, b), usual);
    }
  // Logarithmic rings up to the limit, and a single ring.
  for (int32_t bins : {1, 2, 8, 30, 150}) {
    const Binning b{bins, 12, 0};
    add(cases, "log rings", "page r16", usual_input(16, b), usual_input(16, Binning{}));
  }
  add(cases, "one ring", "page r16", usual_input(16, Binning{3, 12, 7}), usual_input(16, {}));
  // Radii, each against itself on the page (the usual ones), and small.
  for (int32_t r : {0, 1, 2, 3, 4, 5, 6, 8, 12, 16, 24, 31, 32, 33, 48, 64, 128, 200}) {
    const auto in = usual_input(r, Binning{});
    add(cases, "radius", "page r" + std::to_string(r), in,
        r >= 8 ? in : usual_input(r + 1, Binning{}));
  }
  // Discs mostly outside a small image.
  for (int32_t side : {8, 16, 32, 64})
    for (int32_t r : {4, 16, 32, 64}) {
      const auto image = page(side, side, 3, side);
      const auto in = input(side, side, image, spread(side, side, r, r, side + r), Binning{});
      const auto inside = input(side, side, image, spread(side, side, r, 0, side + r), Binning{});
      add(cases, "mostly outside", std::to_string(side) + "x" + std::to_string(side) + " r" +
          std::to_string(r), in, inside);
    }
  // Few pixels of value 0: a page with 0, 1 or 3 strokes, large radii.
  for (int strokes : {0, 1, 3})
    for (int32_t r : {16, 32, 64, 128}) {
      const auto in = input(256, 256, page(256, 256, strokes, 11),
                            spread(256, 256, r, 0, 3), Binning{});
      add(cases, "few zeros", std::to_string(strokes) + " strokes r" + std::to_string(r), in,
          usual_input(r, Binning{}));
    }
  // Scattered single zeros (1 in 1000 pixels).
  for (int32_t r : {32, 64}) {
    std::vector<uint8_t> image(256 * 256, 255);
    std::mt19937 rng(5);
    for (auto& p : image) p = rng() % 1000 == 0 ? 0 : 255;
    add(cases, "few zeros", "scattered r" + std::to_string(r),
        input(256, 256, image, spread(256, 256, r, 0, 3), Binning{}), usual_input(r, Binning{}));
  }
  // One pixel wide or high, and tiny images, of zeros and of strokes.
  struct Size {
    int32_t width, height;
  };
  for (Size s : {Size{1, 1}, Size{1, 256}, Size{256, 1}, Size{1, 4096}, Size{4096, 1},
                 Size{2, 2}, Size{3, 3}, Size{5, 5}, Size{8, 8}, Size{2, 256}})
    for (int32_t r : {1, 4, 16, 64}) {
      for (uint8_t value : {uint8_t{0}, uint8_t{255}}) {
        const auto make = [&](int32_t width, int32_t height) {
          std::vector<uint8_t> image(std::size_t(width) * height, value);
          std::mt19937 rng(width * 7 + height);
          if (value == 255)
            for (auto& p : image) p = rng() % 3 == 0 ? 0 : 255;
          return input(width, height, image, spread(width, height, r, 0, r), Binning{});
        };
        add(cases, "thin and tiny",
            std::to_string(s.width) + "x" + std::to_string(s.height) + " r" + std::to_string(r) +
                (value == 0 ? " zeros" : " third zeros"),
            make(s.width, s.height), make(std::max(s.width, 16), std::max(s.height, 16)));
      }
    }
  // Pages that are all zeros, and all of one other value.
  for (uint8_t value : {uint8_t{0}, uint8_t{128}, uint8_t{255}})
    for (int32_t r : {16, 64}) {
      const auto in = input(256, 256, std::vector<uint8_t>(256 * 256, value),
                            spread(256, 256, r, 0, 9), Binning{});
      add(cases, "one value", "all " + std::to_string(value) + " r" + std::to_string(r), in,
          usual_input(r, Binning{}));
    }
}
