// get_cc_features with every block on (3 and 3 scan lines, a 4x4 grid):
// tiny sides against the next side, and sides that are no power of two
// against the neighbouring power of two.
#include <cmath>

#include "component_images.h"
#include "features_internal.h"
#include "probe.h"

namespace features = tavrola::features;
using tavrola::probe::Texture;

namespace {
// Forty doubles. The 16 is the 4x4 grid, so this sum depends on the literal 3, 3 and 4 in the
// calls below and has to change with them: those calls pass a bare pointer and no length.
constexpr size_t kSlots = 1 + 5 + 18 + 16;

// Builds the timed call for a case's usual side. Its results are compared with nothing, so it
// writes to a buffer of its own and leaves the case's slots untouched.
std::function<void()> shipped(int32_t size, Texture t) {
  const auto image = tavrola::probe::component_image(size, t);
  auto out = std::make_shared<std::vector<double>>(kSlots);
  return [image, size, out] {
    features::dispatch::get_cc_features(image->data(), size, 1, 1, 3, 3, 4, 1.0, out->data());
  };
}

void add(tavrola::probe::Cases& cases, const std::string& family, int32_t size, Texture t,
         int32_t usual_size, bool per_call) {
  const auto image = tavrola::probe::component_image(size, t);
  auto slots = std::make_shared<tavrola::probe::Slots>(kSlots);
  tavrola::probe::Case c;
  c.routine = "get_cc_features";
  c.family = family;
  c.input = tavrola::probe::side_name(size) + " " + texture_name(t);
  // With 1.0 the driver compares whole calls, otherwise time per pixel: side 24 counts 576. The
  // cast comes first so that the product is formed in double.
  c.units = per_call ? 1.0 : double(size) * size;
  c.shipped = [image, size, slots] {
    features::dispatch::get_cc_features(image->data(), size, 1, 1, 3, 3, 4, 1.0,
                                        slots->shipped.data());
  };
  c.plain = [image, size, slots] {
    features::plain::get_cc_features(image->data(), size, 1, 1, 3, 3, 4, 1.0, slots->plain.data());
  };
  // The three callables share one Slots object, so this holds a meaningful answer only once
  // shipped and plain have both run.
  c.same = [slots] { return slots->same(); };
  // A side that is its own usual one leaves usual empty, and the driver then skips the over-2x
  // check.
  if (usual_size != size) {
    c.usual = shipped(usual_size, t);
    c.usual_units = per_call ? 1.0 : double(usual_size) * usual_size;
  }
  cases.push_back(std::move(c));
}

// Needs size >= 1, as the logarithm of zero has no integer value. Ties go down: 24 lies 8 from
// both 16 and 32 and gives 16, while 100 lies 36 above 64 but 28 below 128 and gives 128.
int32_t nearest_power_of_two(int32_t size) {
  const int32_t below = 1 << int32_t(std::floor(std::log2(size)));
  return size - below <= 2 * below - size ? below : 2 * below;
}
}  // namespace

TAVROLA_PROBE(get_cc_features) {
  const Texture textures[] = {Texture::strokes, Texture::full, Texture::noise, Texture::empty};
  for (Texture t : textures)
    for (int32_t size = 2; size <= 8; ++size) add(cases, "tiny sides", size, t, size + 1, true);
  for (Texture t : textures)
    for (int32_t size : {24, 31, 32, 33, 48, 63, 64, 65, 100, 127, 128, 129, 255, 256, 513})
      add(cases, "sides", size, t, nearest_power_of_two(size), false);
}
