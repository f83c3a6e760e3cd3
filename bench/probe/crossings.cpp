// compute_crossings_CPU_direction and compute_crossings_CPU: vertical scan
// lines against the horizontal ones of the same image and count, tiny
// sides, and every line count from one to more lines than pixels.
#include "component_images.h"
#include "features_internal.h"
#include "probe.h"

namespace features = tavrola::features;
using tavrola::probe::Texture;

namespace {
void add(tavrola::probe::Cases& cases, const std::string& family, int32_t size, Texture t,
         int32_t lines, int32_t horizontal, bool per_call) {
  const auto image = tavrola::probe::component_image(size, t);
  // Room for three doubles per line, shared by both calls and the comparison. Every slot starts at
  // -7 on both sides, so one that neither call writes compares equal, while one written by a
  // single side shows up unless it gets that same value.
  auto slots = std::make_shared<tavrola::probe::Slots>(3 * size_t(lines));
  tavrola::probe::Case c;
  c.routine = "compute_crossings_CPU_direction";
  c.family = family;
  c.input = tavrola::probe::side_name(size) + " " + texture_name(t) + " " + std::to_string(lines) +
            (horizontal ? " rows" : " columns");
  // Pixels along all the scan lines: 3 lines on a side of 64 make 192 units.
  c.units = per_call ? 1.0 : double(size) * lines;
  c.shipped = [image, size, lines, horizontal, slots] {
    features::dispatch::compute_crossings_CPU_direction(image->data(), size, slots->shipped.data(),
                                                        0, lines, horizontal);
  };
  c.plain = [image, size, lines, horizontal, slots] {
    features::plain::compute_crossings_CPU_direction(image->data(), size, slots->plain.data(), 0,
                                                     lines, horizontal);
  };
  c.same = [slots] { return slots->same(); };
  // Rows of the larger sides are what columns are measured against, so they get no comparison
  // input themselves.
  if (!horizontal || per_call) {
    // The other direction of the same image and count; tiny sides the next side.
    const int32_t usual_size = per_call ? size + 1 : size;
    const auto usual_image = tavrola::probe::component_image(usual_size, t);
    // The comparison call writes to its own buffer, which keeps its results out of the slots that
    // are checked for equality.
    auto sink = std::make_shared<std::vector<double>>(3 * size_t(lines));
    // The last argument is always 1, so the comparison scans rows even for a tiny column case: 4x4
    // by columns is set against 5x5 by rows.
    c.usual = [usual_image, usual_size, lines, sink] {
      features::dispatch::compute_crossings_CPU_direction(usual_image->data(), usual_size,
                                                          sink->data(), 0, lines, 1);
    };
    c.usual_units = per_call ? 1.0 : double(usual_size) * lines;
  }
  cases.push_back(std::move(c));
}
}  // namespace

TAVROLA_PROBE(compute_crossings_CPU_direction) {
  const Texture textures[] = {Texture::strokes, Texture::full, Texture::noise, Texture::empty};
  for (Texture t : textures)
    for (int32_t size = 2; size <= 8; ++size)
      for (int32_t lines : {1, 3})
        for (int32_t horizontal : {1, 0})
          add(cases, "tiny sides", size, t, lines, horizontal, true);
  // The last three line counts grow with the side, so a side of 100 also gets 50, 100 and 200
  // lines, the last being two lines per pixel of the side.
  for (Texture t : textures)
    for (int32_t size : {12, 16, 31, 32, 64, 65, 100, 128, 256, 1024, 2048})
      for (int32_t lines : {1, 3, 8, size / 2, size, 2 * size})
        for (int32_t horizontal : {1, 0})
          add(cases, horizontal ? "rows" : "columns", size, t, lines, horizontal, false);
}
