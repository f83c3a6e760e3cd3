// combine_results: rows of every width, short ones included.
#include <memory>
#include <random>

#include "frame_internal.h"
#include "probe.h"

namespace frame = tavrola::frame;

namespace {
struct Images {
  std::vector<uint8_t> first, second, out, reference;
  int32_t width, height;
};

std::shared_ptr<Images> images(int32_t width, int32_t height) {
  auto m = std::make_shared<Images>();
  m->width = width;
  m->height = height;
  const std::size_t n = static_cast<std::size_t>(width) * height;
  std::mt19937 rng(width * 31 + height);
  m->first.resize(n);
  m->second.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    m->first[i] = static_cast<uint8_t>(rng());
    m->second[i] = static_cast<uint8_t>(rng());
  }
  m->out.resize(n);
  m->reference.resize(n);
  return m;
}

std::function<void()> shipped(std::shared_ptr<Images> m) {
  return [m] {
    frame::combine_results(m->first.data(), m->second.data(), m->width, m->height, 100,
                           m->out.data());
  };
}
}  // namespace

TAVROLA_PROBE(combine_results) {
  const auto usual = images(1920, 1080);
  for (int32_t width : {1, 2, 3, 7, 15, 16, 17, 31, 33, 64, 640, 1920}) {
    for (int32_t height : {1, 8, 1080}) {
      const auto m = images(width, height);
      tavrola::probe::Case c;
      c.routine = "combine_results";
      c.family = width < 16 ? "rows under 16 pixels" : "rows";
      c.input = std::to_string(width) + "x" + std::to_string(height);
      c.units = static_cast<double>(width) * height;
      c.shipped = shipped(m);
      c.plain = [m] {
        frame::plain::combine_results(m->first.data(), m->second.data(), m->width, m->height,
                                      100, m->reference.data());
      };
      c.same = [m] { return m->out == m->reference; };
      if (width != 1920 || height != 1080) {
        c.usual = shipped(usual);
        c.usual_units = 1920.0 * 1080;
      }
      cases.push_back(std::move(c));
    }
  }
}
