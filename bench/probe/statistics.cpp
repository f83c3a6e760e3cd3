// compute_stats_CPU: tiny sides, sides that are no power of two (against
// the neighbouring power of two), every texture.
#include <cmath>

#include "component_images.h"
#include "features_internal.h"
#include "probe.h"

namespace features = tavrola::features;
using tavrola::probe::Texture;

namespace {
// The image is shared with the closure, but out is kept as a raw pointer, so the caller's buffer
// must outlive every call of the returned function.
std::function<void()> shipped(std::shared_ptr<const std::vector<uint8_t>> image, int32_t size,
                              double* out) {
  return [image, size, out] { features::dispatch::compute_stats_CPU(image->data(), size, out, 0); };
}

void add(tavrola::probe::Cases& cases, const std::string& family, int32_t size, Texture t,
         int32_t usual_size, bool per_call) {
  const auto image = tavrola::probe::component_image(size, t);
  auto slots = std::make_shared<tavrola::probe::Slots>(5);
  tavrola::probe::Case c;
  c.routine = "compute_stats_CPU";
  c.family = family;
  c.input = tavrola::probe::side_name(size) + " " + texture_name(t);
  // With per_call set, a whole call is one unit, so a side of 3 is compared with a side of 4 by
  // time per call; otherwise the unit is a pixel.
  c.units = per_call ? 1.0 : double(size) * size;
  c.shipped = [image, size, slots] {
    features::dispatch::compute_stats_CPU(image->data(), size, slots->shipped.data(), 0);
  };
  c.plain = [image, size, slots] {
    features::plain::compute_stats_CPU(image->data(), size, slots->plain.data(), 0);
  };
  c.same = [slots] { return slots->same(); };
  // A size that is its own usual size gets no usual callable, and measure then skips that ratio.
  if (usual_size != size) {
    // Static because the closure keeps only a pointer to it after add returns; nothing reads the
    // values written here.
    static double sink[5];
    c.usual = shipped(tavrola::probe::component_image(usual_size, t), usual_size, sink);
    c.usual_units = per_call ? 1.0 : double(usual_size) * usual_size;
  }
  cases.push_back(std::move(c));
}

// Needs size of at least 1. For 100, below is 64, and 36 against 28 picks 128; for 48 both
// distances are 16, and the tie goes down to 32.
int32_t nearest_power_of_two(int32_t size) {
  const int32_t below = 1 << int32_t(std::floor(std::log2(size)));
  return size - below <= 2 * below - size ? below : 2 * below;
}
}  // namespace

TAVROLA_PROBE(compute_stats_CPU) {
  const Texture textures[] = {Texture::strokes, Texture::full, Texture::gray, Texture::noise,
                              Texture::empty};
  for (Texture t : textures)
    for (int32_t size = 1; size <= 8; ++size) add(cases, "tiny sides", size, t, size + 1, true);
  for (Texture t : textures)
    for (int32_t size : {15,  17,  24,  31,   33,   48,   63,   65,   100,  127,  129, 255,
                         257, 511, 513, 1000, 1023, 1025, 1040, 1536, 2047, 2049, 3072})
      add(cases, "sides no power of two", size, t, nearest_power_of_two(size), false);
  // Size and usual size are equal here, so these cases carry only the comparison with the plain
  // loop.
  for (Texture t : textures)
    for (int32_t size : {16, 32, 64, 128, 256, 1024, 2048})
      add(cases, "powers of two", size, t, size, false);
}
