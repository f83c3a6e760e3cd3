// The text dump of a component image (print_normalized_cc): one text per
// pixel, ink or background, row by row on standard output.
//
// The plain rule writes each pixel's text as it goes. The fast build turns
// each text into the characters it stands for once per call ("%%" into
// "%"), gathers the rows in a buffer on the stack and hands stdio whole
// buffers, so that the cost per pixel is a copy of a few bytes rather than
// a call into stdio (which locks the stream each time). One build only: the
// copy needs no instruction set of its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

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

// Texts whose characters fit this many bytes are copied in one fixed-size
// move; longer ones go through the general copy, and texts too long for the
// decoded copy are written straight from the caller's text.
constexpr size_t kShortText = 16;
constexpr size_t kDecodedText = 256;

// A text as the characters it writes.
struct Shown {
  char chars[kDecodedText + kShortText];  // padded, so a short text moves in one piece
  size_t length = 0;
  bool too_long = false;
  const char* source;

  explicit Shown(const char* text) : source(text) {
    for (const char* p = text; *p != '\0'; ++p) {
      if (length == kDecodedText) {
        too_long = true;
        return;
      }
      chars[length++] = *p;
      if (p[0] == '%' && p[1] == '%') ++p;
    }
    std::memset(chars + length, 0, kShortText);
  }
};

// Rows gathered for stdio, in pieces of at most kSize bytes.
class Output {
 public:
  static constexpr size_t kSize = 4096;

  // Room for `bytes` more, flushing what is gathered when they do not fit.
  char* room(size_t bytes) {
    if (used_ + bytes > kSize) flush();
    return buffer_ + used_;
  }
  void advance(size_t bytes) { used_ += bytes; }
  void flush() {
    if (used_ != 0) std::fwrite(buffer_, 1, used_, stdout);
    used_ = 0;
  }

 private:
  // Slack after kSize: a short text moves in one fixed-size piece.
  char buffer_[kSize + kShortText];
  size_t used_ = 0;
};

// Pixels of a row taken at a time: their texts of at most `longest` bytes
// fit the buffer.
inline int32_t pixels_per_piece(size_t longest) {
  return static_cast<int32_t>(Output::kSize / (longest == 0 ? 1 : longest));
}

// One row, its pixels in pieces that fit the buffer; write(dst, row, n)
// writes the texts of n pixels from `row` at dst and returns their bytes.
template <typename Write>
inline void dump_row(const uint8_t* row, int32_t size, size_t longest, Output& out, Write write) {
  const int32_t piece = pixels_per_piece(longest);
  for (int32_t x = 0; x < size; x += piece) {
    const int32_t n = size - x < piece ? size - x : piece;
    out.advance(write(out.room(static_cast<size_t>(n) * longest), row + x, n));
  }
  *out.room(1) = '\n';
  out.advance(1);
}

// Whether any of the eight pixels from p is ink (above 128): per byte, the
// top bit set and a low bit set, the latter found by adding 0x7F to the
// low seven bits (no carry leaves the byte).
inline bool any_ink_of_eight(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7Full, kTop = 0x8080808080808080ull;
  return (v & ((v & kLow) + kLow) & kTop) != 0;
}

// The rule as it reads: each pixel's text written as it comes.
inline void dump_by_rule(const uint8_t* image, int32_t size, const char* background_format,
                         const char* ink_format) {
  std::fputc('\n', stdout);
  for (int32_t y = 0; y < size; ++y) {
    for (int32_t x = 0; x < size; ++x)
      write_literal(is_ink(image[x + size * y]) ? ink_format : background_format);
    std::fputc('\n', stdout);
  }
}

}  // namespace

namespace plain {

void print_normalized_cc(const uint8_t* image, int32_t size, const char* background_format,
                         const char* ink_format) {
  dump_by_rule(image, size, background_format, ink_format);
}

}  // namespace plain

namespace portable {

void print_normalized_cc(const uint8_t* image, int32_t size, const char* background_format,
                         const char* ink_format) {
  // One pixel or none: the rule's few writes cost less than reading the
  // texts in advance.
  if (size <= 1) return dump_by_rule(image, size, background_format, ink_format);
  const Shown background(background_format), ink(ink_format);
  if (background.too_long || ink.too_long)
    return dump_by_rule(image, size, background_format, ink_format);
  Output out;
  *out.room(1) = '\n';
  out.advance(1);
  const size_t longest = background.length > ink.length ? background.length : ink.length;
  for (int32_t y = 0; y < size; ++y) {
    const uint8_t* row = image + int64_t{size} * y;
    if (longest == 0) {
      dump_row(row, 0, 0, out, [](char*, const uint8_t*, int32_t) { return size_t{0}; });
    } else if (background.length == 1 && ink.length == 1) {
      const char b = background.chars[0], k = ink.chars[0];
      dump_row(row, size, 1, out, [b, k](char* dst, const uint8_t* pixels, int32_t n) {
        for (int32_t x = 0; x < n; ++x) dst[x] = is_ink(pixels[x]) ? k : b;
        return static_cast<size_t>(n);
      });
    } else if (background.length == 0 && longest <= kShortText) {
      // Background writes nothing: eight pixels without ink at a time are
      // passed over, where the copy below would store 16 bytes for each.
      const char* kc = ink.chars;
      const size_t kl = ink.length;
      dump_row(row, size, longest, out, [kc, kl](char* dst, const uint8_t* pixels, int32_t n) {
        char* p = dst;
        int32_t x = 0;
        for (; x + 8 <= n; x += 8) {
          if (!any_ink_of_eight(pixels + x)) continue;
          for (int32_t k = 0; k < 8; ++k)
            if (is_ink(pixels[x + k])) {
              std::memcpy(p, kc, kShortText);
              p += kl;
            }
        }
        for (; x < n; ++x)
          if (is_ink(pixels[x])) {
            std::memcpy(p, kc, kShortText);
            p += kl;
          }
        return static_cast<size_t>(p - dst);
      });
    } else if (longest <= kShortText) {
      // Pointers and lengths in locals: the stores through char* could
      // otherwise alias them, and each pixel would wait for their reload.
      const char *bc = background.chars, *kc = ink.chars;
      const size_t bl = background.length, kl = ink.length;
      dump_row(row, size, longest, out,
               [bc, kc, bl, kl](char* dst, const uint8_t* pixels, int32_t n) {
                 char* p = dst;
                 for (int32_t x = 0; x < n; ++x) {
                   const bool is = is_ink(pixels[x]);
                   std::memcpy(p, is ? kc : bc, kShortText);
                   p += is ? kl : bl;
                 }
                 return static_cast<size_t>(p - dst);
               });
    } else {
      const char *bc = background.chars, *kc = ink.chars;
      const size_t bl = background.length, kl = ink.length;
      dump_row(row, size, longest, out,
               [bc, kc, bl, kl](char* dst, const uint8_t* pixels, int32_t n) {
                 char* p = dst;
                 for (int32_t x = 0; x < n; ++x) {
                   const bool is = is_ink(pixels[x]);
                   const size_t length = is ? kl : bl;
                   std::memcpy(p, is ? kc : bc, length);
                   p += length;
                 }
                 return static_cast<size_t>(p - dst);
               });
    }
  }
  out.flush();
}

}  // namespace portable

}  // namespace tavrola::features
