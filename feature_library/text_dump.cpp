// The text dump of a component image (print_normalized_cc): one text per
// pixel, ink or background, row by row on standard output. One build only:
// its time goes to stdio, not to arithmetic a vector unit could speed up.
#include <cstddef>
#include <cstdio>

#include "features_internal.h"

namespace tavrola::features {

namespace {

// Writes `text` literally, except that each "%%" comes out as one "%": the
// texts come from the caller and are never used as printf formats.
inline void write_literal(const char* text) {
  const char* run = text;
  const char* p = text;
  while (*p != '\0') {
    if (p[0] == '%' && p[1] == '%') {
      std::fwrite(run, 1, static_cast<size_t>(p + 1 - run), stdout);
      p += 2;
      run = p;
    } else {
      ++p;
    }
  }
  if (p != run) std::fwrite(run, 1, static_cast<size_t>(p - run), stdout);
}

}  // namespace

namespace plain {

void print_normalized_cc(const uint8_t* image, int32_t size, const char* background_format,
                         const char* ink_format) {
  std::fputc('\n', stdout);
  for (int32_t y = 0; y < size; ++y) {
    for (int32_t x = 0; x < size; ++x)
      write_literal(is_ink(image[x + size * y]) ? ink_format : background_format);
    std::fputc('\n', stdout);
  }
}

}  // namespace plain

}  // namespace tavrola::features
