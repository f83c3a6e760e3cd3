// compute_2d_histogram_CPU: tiny sides, sides that are no power of two
// (against the neighbouring power of two with the same grid), and every
// grid from one cell to more bands than pixels.
#include <cmath>

#include "component_images.h"
#include "features_internal.h"
#include "probe.h"

namespace features = tavrola::features;
using tavrola::probe::Texture;

namespace {
std::function<void()> shipped(int32_t size, Texture t, int32_t grid) {
  const auto image = tavrola::probe::component_image(size, t);
  // One double per cell; widening grid first keeps the product out of 32-bit arithmetic.
  auto out = std::make_shared<std::vector<double>>(size_t(grid) * grid);
  return [image, size, grid, out] {
    features::dispatch::compute_2d_histogram_CPU(image->data(), size, out->data(), 0, grid, 1.0);
  };
}

// The work of a call: its pixels and its cells.
double units(int32_t size, int32_t grid) { return double(size) * size + double(grid) * grid; }

// Registers one side and grid pair. The image and slots are captured by value in the callables, so
// they outlive this function for as long as the case does.
void add(tavrola::probe::Cases& cases, const std::string& family, int32_t size, Texture t,
         int32_t grid, int32_t usual_size, int32_t usual_grid, bool per_call) {
  const auto image = tavrola::probe::component_image(size, t);
  auto slots = std::make_shared<tavrola::probe::Slots>(size_t(grid) * grid);
  tavrola::probe::Case c;
  c.routine = "compute_2d_histogram_CPU";
  c.family = family;
  c.input =
      tavrola::probe::side_name(size) + " " + texture_name(t) + " grid " + std::to_string(grid);
  // Counting cells as well as pixels keeps fine grids comparable: side 16 with grid 32 has 256
  // pixels but 1024 cells, 1280 units in all.
  c.units = per_call ? 1.0 : units(size, grid);
  c.shipped = [image, size, grid, slots] {
    features::dispatch::compute_2d_histogram_CPU(image->data(), size, slots->shipped.data(), 0,
                                                 grid, 1.0);
  };
  c.plain = [image, size, grid, slots] {
    features::plain::compute_2d_histogram_CPU(image->data(), size, slots->plain.data(), 0, grid,
                                              1.0);
  };
  c.same = [slots] { return slots->same(); };
  // Either difference is enough to need a usual call; only when side and grid both match is there
  // nothing to compare with.
  if (usual_size != size || usual_grid != grid) {
    c.usual = shipped(usual_size, t, usual_grid);
    c.usual_units = per_call ? 1.0 : units(usual_size, usual_grid);
  }
  cases.push_back(std::move(c));
}

// A power of two returns itself, since its distance to below is 0. Side 80 gives 64 (16 away
// against 48) and side 200 gives 256 (56 away against 72).
int32_t nearest_power_of_two(int32_t size) {
  const int32_t below = 1 << int32_t(std::floor(std::log2(size)));
  return size - below <= 2 * below - size ? below : 2 * below;
}
}  // namespace

TAVROLA_PROBE(compute_2d_histogram_CPU) {
  const Texture textures[] = {Texture::strokes, Texture::full, Texture::noise, Texture::empty};
  // Each tiny side is compared per call with the next side on the same grid, so side 8 is timed
  // against side 9. Side 1 with grid 8 already has more bands than pixels.
  for (Texture t : textures)
    for (int32_t size = 1; size <= 8; ++size)
      for (int32_t grid : {1, 2, 3, 4, 8}) add(cases, "tiny sides", size, t, grid, size + 1, grid, true);
  for (Texture t : textures)
    for (int32_t size : {16, 32, 48, 63, 64, 65, 80, 100, 127, 128, 129, 200, 256, 1000, 1024})
      for (int32_t grid : {1, 4, 8, 16, 17, 32, 64, size, 2 * size}) {
        // Drops the side-tied grids of large sides: side 200 keeps grid 200 but not 400, and side
        // 1000 keeps neither.
        if (grid > 256) continue;
        const int32_t usual_size = nearest_power_of_two(size);
        // Grids tied to the side scale with the neighbouring side.
        const int32_t usual_grid = grid == size       ? usual_size
                                   : grid == 2 * size ? 2 * usual_size
                                                      : grid;
        // For a power of two the usual grid equals the grid too, so add sets no usual call and
        // "grids" cases are judged against the plain loop alone. Side 100 with grid 200 is instead
        // compared with side 128 and grid 256, which keeps two bands per pixel of side.
        add(cases, usual_size == size ? "grids" : "sides no power of two", size, t, grid,
            usual_size, usual_grid, false);
      }
}
