// Component dump: one call with fuzzed texts ("%" in all its forms included),
// its standard output captured and checked against the "%%" rule.
#include "features_internal.h"
#include "fuzz_support.h"
#include "tavrola_features.h"

namespace features = tavrola::features;

#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace {

// Standard output goes to an in-memory file for the whole run; libFuzzer
// reports on standard error, so nothing of its own is lost.
int g_capture = -1;

std::string capture(void (*call)(const uint8_t*, int32_t, const char*, const char*),
                    const uint8_t* image, int32_t size, const char* background, const char* ink) {
  std::fflush(stdout);
  if (ftruncate(g_capture, 0) != 0 || lseek(g_capture, 0, SEEK_SET) != 0) std::abort();
  call(image, size, background, ink);
  std::fflush(stdout);
  if (std::ferror(stdout)) fuzz::fail("standard output went into an error state");
  const off_t length = lseek(g_capture, 0, SEEK_CUR);
  std::string text(static_cast<size_t>(length), '\0');
  if (length > 0 && pread(g_capture, text.data(), text.size(), 0) != length) std::abort();
  return text;
}

// What a text must come out as: each "%%" (paired from the left) as one "%",
// every other character as it stands.
std::string shown(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return out;
}

std::string expected(const uint8_t* image, int32_t size, const std::string& background,
                     const std::string& ink) {
  const std::string b = shown(background), k = shown(ink);
  std::string out = "\n";
  for (int32_t y = 0; y < size; ++y) {
    for (int32_t x = 0; x < size; ++x) out += image[x + size * y] > 128 ? k : b;
    out += '\n';
  }
  return out;
}

// A text made mostly of the characters printf would treat specially.
fuzz::Exact<char> pick_text(FuzzedDataProvider& in) {
  static const char alphabet[] = "%%%%%snd*.#0-+lx \n\\";
  const size_t length = in.ConsumeIntegralInRange<size_t>(0, 12);
  fuzz::Exact<char> text(length + 1);
  for (size_t i = 0; i < length; ++i) {
    char c = in.ConsumeBool() ? alphabet[in.ConsumeIntegralInRange<size_t>(0, sizeof alphabet - 2)]
                              : static_cast<char>(in.ConsumeIntegral<uint8_t>());
    text[i] = c == '\0' ? '%' : c;
  }
  text[length] = '\0';
  return text;
}

void plain_dump(const uint8_t* image, int32_t size, const char* background, const char* ink) {
  features::plain::print_normalized_cc(image, size, background, ink);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const int file = memfd_create("tavrola-dump", 0);
  if (file < 0 || dup2(file, STDOUT_FILENO) < 0) {
    std::perror("capturing standard output");
    std::abort();
  }
  close(file);
  g_capture = STDOUT_FILENO;
  std::fprintf(stderr, "fuzz: print_normalized_cc: compared with the rule and with plain::\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Any side from INT32_MIN on (0 and below write the leading newline only);
  // above, the image must hold side*side pixels, so it stays small.
  const int32_t side = fuzz::pick_int32(in, -3, 24, {}, std::numeric_limits<int32_t>::min(), 24);
  fuzz::Exact<char> background = pick_text(in);
  fuzz::Exact<char> ink = pick_text(in);
  const size_t pixels = side > 0 ? static_cast<size_t>(side) * side : 0;
  fuzz::Exact<uint8_t> image(pixels);
  fuzz::fill_pixels(in, image.data(), pixels);

  const std::string got =
      capture(print_normalized_cc, image.data(), side, background.data(), ink.data());
  const std::string want = expected(image.data(), side, background.data(), ink.data());
  if (got != want) fuzz::fail("dump text", static_cast<long long>(got.size()));
  if (capture(plain_dump, image.data(), side, background.data(), ink.data()) != want)
    fuzz::fail("dump text of the plain loop");
  return 0;
}
