// combine_results: rows of every width, short ones included.
#include <iterator>
#include <memory>
#include <random>

#include "frame_internal.h"
#include "probe.h"

namespace frame = tavrola::frame;

namespace {
// One case's buffers: two inputs and a separate output for each implementation, so running one
// never overwrites the bytes that the other is compared with.
struct Images {
  std::vector<uint8_t> first, second, out, reference;
  int32_t width, height;
};

std::shared_ptr<Images> images(int32_t width, int32_t height) {
  auto m = std::make_shared<Images>();
  m->width = width;
  m->height = height;
  const std::size_t n = static_cast<std::size_t>(width) * height;
  // Seeding from the size alone gives equal sizes equal bytes in every run: 3x8 is seeded with 3 *
  // 31 + 8 = 101.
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
  // Capturing the pointer by value keeps the buffers alive after the probe body that built the
  // case has returned.
  return [m] {
    frame::combine_results(m->first.data(), m->second.data(), m->width, m->height, 100,
                           m->out.data());
  };
}
}  // namespace

// Calls on fewer pixels than this are compared per call with the next wider
// image of the sweep (a call of a few pixels costs the call itself), larger
// ones per pixel.
constexpr double kPerCall = 256;

TAVROLA_PROBE(combine_results) {
  const auto usual = images(1920, 1080);
  const int32_t widths[] = {1, 2, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 64, 640, 1920};
  for (std::size_t k = 0; k < std::size(widths); ++k) {
    const int32_t width = widths[k];
    for (int32_t height : {1, 2, 8, 1080}) {
      const auto m = images(width, height);
      tavrola::probe::Case c;
      c.routine = "combine_results";
      c.family = width < 16 ? "rows under 16 pixels" : "rows";
      c.input = std::to_string(width) + "x" + std::to_string(height);
      const double pixels = static_cast<double>(width) * height;
      c.units = pixels < kPerCall ? 1 : pixels;
      c.shipped = shipped(m);
      c.plain = [m] {
        frame::plain::combine_results(m->first.data(), m->second.data(), m->width, m->height,
                                      100, m->reference.data());
      };
      // Tells something only after both calls have run, since the two outputs start out
      // zero-filled and equal.
      c.same = [m] { return m->out == m->reference; };
      if (width != 1920 || height != 1080) {
        // The widest entry has no successor, so 1920x1, 1920x2 and 1920x8 fall back on the full
        // frame.
        const auto next = k + 1 < std::size(widths) ? images(widths[k + 1], height) : usual;
        c.usual = shipped(next);
        // This case's pixel count picks the scale for both sides: 31x8 is 248 pixels and counts as
        // one call, so its neighbour 32x8 counts as one call too, although it has 256.
        c.usual_units = pixels < kPerCall ? 1 : static_cast<double>(next->width) * next->height;
      }
      cases.push_back(std::move(c));
    }
  }
}
