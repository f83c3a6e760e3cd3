// print_normalized_cc: texts of one character, of "%%" pairs, empty, long;
// against two-character texts on the same image. Standard output goes to
// /dev/null while a case runs (glibc lets stdout be reassigned).
#include <cstdio>
#include <cstring>

#include "component_images.h"
#include "features_internal.h"
#include "probe.h"

namespace features = tavrola::features;
using tavrola::probe::Texture;

namespace {
// The stream is opened on the first call and kept for the life of the process, so later calls
// inside a timed block only fetch the pointer.
FILE* null_output() {
  static FILE* file = std::fopen("/dev/null", "w");
  return file;
}

using DumpFn = void (*)(const uint8_t*, int32_t, const char*, const char*);

// Both texts are taken and captured as strings, not pointers, so the c_str() results stay valid
// when the case runs long after add has returned.
std::function<void()> dump(DumpFn fn, std::shared_ptr<const std::vector<uint8_t>> image,
                           int32_t size, std::string background, std::string ink) {
  return [fn, image, size, background, ink] {
    // The swap happens inside the callable, so stdout is redirected only while fn prints and the
    // probe's own output between calls still reaches the real stream.
    FILE* saved = stdout;
    stdout = null_output();
    fn(image->data(), size, background.c_str(), ink.c_str());
    stdout = saved;
  };
}

// These two wrappers give both implementations the one DumpFn signature, so dump can drive either.
void shipped_dump(const uint8_t* image, int32_t size, const char* background, const char* ink) {
  features::portable::print_normalized_cc(image, size, background, ink);
}
void plain_dump(const uint8_t* image, int32_t size, const char* background, const char* ink) {
  features::plain::print_normalized_cc(image, size, background, ink);
}

void add(tavrola::probe::Cases& cases, const std::string& family, int32_t size, Texture t,
         const std::string& background, const std::string& ink) {
  const auto image = tavrola::probe::component_image(size, t);
  tavrola::probe::Case c;
  c.routine = "print_normalized_cc";
  c.family = family;
  c.input = tavrola::probe::side_name(size) + " " + texture_name(t) + " '" + background + "' '" +
            ink + "'";
  // Per pixel, and per two characters where the texts are longer.
  const double chars = double(std::max<size_t>(2, std::max(background.size(), ink.size())));
  // The longer text sets the count, with a floor of two. At size 8, four-character texts give 64 *
  // 4 / 2 = 128 units, while empty and one-character texts give 64, the same as the usual pair.
  c.units = double(size) * size * chars / 2;
  c.shipped = dump(shipped_dump, image, size, background, ink);
  c.plain = dump(plain_dump, image, size, background, ink);
  // The usual pair itself gets no usual callable, as it would be timed against itself.
  if (background != ". " || ink != "# ") {
    c.usual = dump(shipped_dump, image, size, ". ", "# ");
    c.usual_units = double(size) * size;
  }
  // The field same stays unset: the text goes to the null device and leaves no buffer to compare.
  cases.push_back(std::move(c));
}
}  // namespace

TAVROLA_PROBE(print_normalized_cc) {
  const struct {
    const char* family;
    const char* background;
    const char* ink;
  } texts[] = {
      {"two characters", ". ", "# "},
      {"one character", ".", "#"},
      {"one character", " ", "X"},
      {"empty background", "", "#"},
      {"empty texts", "", ""},
      {"%% pairs", "%%", "%%"},
      {"%% pairs", "%%%%", "%%%%"},
      {"%% pairs", "%%.", "#%%"},
      {"long texts", "................................", "################################"},
      {"mixed", "a%%b%%c%%d", "%%%%%%%%"}};
  // Four sizes, three textures and ten text pairs make 120 cases.
  for (int32_t size : {1, 8, 32, 128})
    for (Texture t : {Texture::strokes, Texture::full, Texture::empty})
      for (const auto& text : texts) add(cases, text.family, size, t, text.background, text.ink);
}
