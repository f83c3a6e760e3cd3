/*
 * Reads PNM files into 8-bit images of one (gray) or three (RGB) channels, converts, scales and
 * composes them, draws frames and captions on them, and writes them as PNG or PNM depending on the
 * build. Pixels lie row by row without padding, channels interleaved, and the file code relies on
 * this to move whole rows or images at once. Reading and writing report failure by throwing
 * std::runtime_error. The drawing functions set their pixels through one clipping helper, so
 * shapes may hang over an edge. The font table is constant, and no state is kept between calls.
 */
#include "demo_image.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#ifdef TAVROLA_DEMO_PNG
#include <png.h>
#endif

namespace demo {

namespace {

// Next header token of a PNM file, skipping blanks and '#' comments.
std::string pnm_token(std::istream& in) {
  std::string token;
  for (int ch = in.get(); ch != EOF; ch = in.get()) {
    if (ch == '#') {
      while (ch != EOF && ch != '\n') ch = in.get();
    } else if (std::isspace(ch)) {
      // The blank that ends a token is consumed, and only that one. After the maximum value the
      // stream therefore stands on the first byte of binary pixel data, even if that byte looks
      // like a blank.
      if (!token.empty()) return token;
    } else {
      token += char(ch);
    }
  }
  // At the end of the file this is the unfinished token, or an empty string, which read_pnm takes
  // as a sign of missing data.
  return token;
}

#ifdef TAVROLA_DEMO_PNG
void write_png(const std::filesystem::path& path, const Image& image) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
  // With no handlers passed, libpng uses its own: an error prints a message and jumps to the
  // setjmp point below.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // A failed libpng call comes back here a second time, with a nonzero result. The null test must
  // stand first, since png_jmpbuf needs a valid png. Create no object with a destructor between
  // here and the end of writing: the jump would skip its destructor.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    throw std::runtime_error("libpng could not write " + path.string());
  }
  png_init_io(png, file);
  // Level 6 would halve the size of the photographs but take five times
  // longer on long recordings; these pictures are for looking at.
  png_set_compression_level(png, 3);
  // The header fixes size, depth and colour type, so it has to be set before png_write_info and
  // the rows.
  png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8,
               image.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t row_bytes = size_t(image.width) * image.channels;
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, image.pixels.data() + row_bytes * y);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only on closing, so a full disk can first show up here.
  if (std::fclose(file) != 0) throw std::runtime_error("cannot write " + path.string());
}
#endif

// A 5 x 7 font for captions: digits, capitals and the punctuation the
// captions use; anything else is drawn as '?'.
struct Glyph {
  char c;
  // Seven strings of five characters from top to bottom; draw_text reads exactly that many and
  // sets a pixel for each 'X'.
  const char* rows[7];
};
// The order is free except for '?', which must stay last because glyph falls back on the last
// entry.
constexpr Glyph kFont[] = {
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {'A', {".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"}},
    {'B', {"XXXX.", "X...X", "X...X", "XXXX.", "X...X", "X...X", "XXXX."}},
    {'C', {".XXX.", "X...X", "X....", "X....", "X....", "X...X", ".XXX."}},
    {'D', {"XXXX.", "X...X", "X...X", "X...X", "X...X", "X...X", "XXXX."}},
    {'E', {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"}},
    {'F', {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "X...."}},
    {'G', {".XXX.", "X...X", "X....", "X.XXX", "X...X", "X...X", ".XXXX"}},
    {'H', {"X...X", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"}},
    {'I', {".XXX.", "..X..", "..X..", "..X..", "..X..", "..X..", ".XXX."}},
    {'J', {"..XXX", "...X.", "...X.", "...X.", "...X.", "X..X.", ".XX.."}},
    {'K', {"X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X"}},
    {'L', {"X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"}},
    {'M', {"X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X"}},
    {'N', {"X...X", "X...X", "XX..X", "X.X.X", "X..XX", "X...X", "X...X"}},
    {'O', {".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."}},
    {'P', {"XXXX.", "X...X", "X...X", "XXXX.", "X....", "X....", "X...."}},
    {'Q', {".XXX.", "X...X", "X...X", "X...X", "X.X.X", "X..X.", ".XX.X"}},
    {'R', {"XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X"}},
    {'S', {".XXXX", "X....", "X....", ".XXX.", "....X", "....X", "XXXX."}},
    {'T', {"XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "..X.."}},
    {'U', {"X...X", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."}},
    {'V', {"X...X", "X...X", "X...X", "X...X", "X...X", ".X.X.", "..X.."}},
    {'W', {"X...X", "X...X", "X...X", "X.X.X", "X.X.X", "X.X.X", ".X.X."}},
    {'X', {"X...X", "X...X", ".X.X.", "..X..", ".X.X.", "X...X", "X...X"}},
    {'Y', {"X...X", "X...X", ".X.X.", "..X..", "..X..", "..X..", "..X.."}},
    {'Z', {"XXXXX", "....X", "...X.", "..X..", ".X...", "X....", "XXXXX"}},
    {'0', {".XXX.", "X...X", "X..XX", "X.X.X", "XX..X", "X...X", ".XXX."}},
    {'1', {"..X..", ".XX..", "..X..", "..X..", "..X..", "..X..", ".XXX."}},
    {'2', {".XXX.", "X...X", "....X", "...X.", "..X..", ".X...", "XXXXX"}},
    {'3', {"XXXXX", "...X.", "..X..", "...X.", "....X", "X...X", ".XXX."}},
    {'4', {"...X.", "..XX.", ".X.X.", "X..X.", "XXXXX", "...X.", "...X."}},
    {'5', {"XXXXX", "X....", "XXXX.", "....X", "....X", "X...X", ".XXX."}},
    {'6', {"..XX.", ".X...", "X....", "XXXX.", "X...X", "X...X", ".XXX."}},
    {'7', {"XXXXX", "....X", "...X.", "..X..", ".X...", ".X...", ".X..."}},
    {'8', {".XXX.", "X...X", "X...X", ".XXX.", "X...X", "X...X", ".XXX."}},
    {'9', {".XXX.", "X...X", "X...X", ".XXXX", "....X", "...X.", ".XX.."}},
    {'+', {".....", "..X..", "..X..", "XXXXX", "..X..", "..X..", "....."}},
    {'-', {".....", ".....", ".....", "XXXXX", ".....", ".....", "....."}},
    {'=', {".....", ".....", "XXXXX", ".....", "XXXXX", ".....", "....."}},
    {'(', {"...X.", "..X..", ".X...", ".X...", ".X...", "..X..", "...X."}},
    {')', {".X...", "..X..", "...X.", "...X.", "...X.", "..X..", ".X..."}},
    {':', {".....", ".XX..", ".XX..", ".....", ".XX..", ".XX..", "....."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".XX..", ".XX.."}},
    {',', {".....", ".....", ".....", ".....", ".XX..", "..X..", ".X..."}},
    {'/', {".....", "....X", "...X.", "..X..", ".X...", "X....", "....."}},
    {'_', {".....", ".....", ".....", ".....", ".....", ".....", "XXXXX"}},
    {'%', {"XX...", "XX..X", "...X.", "..X..", ".X...", "X..XX", "...XX"}},
    {'#', {".X.X.", ".X.X.", "XXXXX", ".X.X.", "XXXXX", ".X.X.", ".X.X."}},
    {'?', {".XXX.", "X...X", "....X", "...X.", "..X..", ".....", "..X.."}},
};

const Glyph& glyph(char c) {
  // Lower case is drawn with the capitals. The cast matters because toupper is undefined for
  // negative values, which a plain char above 127 can have.
  const char upper = char(std::toupper(static_cast<unsigned char>(c)));
  for (const Glyph& g : kFont) {
    if (g.c == upper) return g;
  }
  return kFont[sizeof kFont / sizeof kFont[0] - 1];
}

constexpr int kAdvance = 6;  // 5 pixels of glyph and one of spacing

}  // namespace

Image read_pnm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  const std::string magic = pnm_token(in);
  if (magic != "P2" && magic != "P3" && magic != "P5" && magic != "P6") {
    throw std::runtime_error(path + ": not a PGM or PPM file");
  }
  // A missing or non-numeric token turns into 0 here and is refused by the range test below.
  const int width = std::atoi(pnm_token(in).c_str());
  const int height = std::atoi(pnm_token(in).c_str());
  const int maxval = std::atoi(pnm_token(in).c_str());
  // The size limit counts three bytes per pixel even for gray files: 30000 x 20000 passes with 1.8
  // billion, 30000 x 30000 is refused with 2.7 billion. A maximum value up to 255 means one byte
  // per sample in the binary kinds.
  if (width <= 0 || height <= 0 || maxval <= 0 || maxval > 255 ||
      int64_t(width) * height * 3 >= (int64_t(1) << 31)) {
    throw std::runtime_error(path + ": unsupported size or maximum value");
  }
  const int channels = (magic == "P3" || magic == "P6") ? 3 : 1;
  Image image(width, height, channels);
  if (magic == "P5" || magic == "P6") {
    // The binary kinds match the layout of pixels, so they are read in one go; a short count means
    // the file ended early.
    in.read(reinterpret_cast<char*>(image.pixels.data()), std::streamsize(image.pixels.size()));
    if (size_t(in.gcount()) != image.pixels.size()) throw std::runtime_error(path + ": truncated");
  } else {
    for (uint8_t& p : image.pixels) {
      const std::string token = pnm_token(in);
      if (token.empty()) throw std::runtime_error(path + ": truncated");
      p = uint8_t(std::atoi(token.c_str()));
    }
  }
  if (maxval != 255) {
    // Stretches the samples to the full range: with a maximum of 15, a 7 becomes 119 and 15
    // becomes 255. The cap catches samples above the declared maximum, such as 200 with a maximum
    // of 100, which would give 510.
    for (uint8_t& p : image.pixels) p = uint8_t(std::min(255, p * 255 / maxval));
  }
  return image;
}

void write_pnm(const std::filesystem::path& path, const Image& image) {
  std::ofstream out(path, std::ios::binary);
  // Exactly one newline may follow the 255, since a reader takes the next byte as the first pixel.
  out << (image.channels == 3 ? "P6" : "P5") << "\n"
      << image.width << " " << image.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(image.pixels.data()),
            std::streamsize(image.pixels.size()));
  // One check also covers a file that could not be opened, because a failed stream ignores later
  // writes.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool png_available() {
#ifdef TAVROLA_DEMO_PNG
  return true;
#else
  return false;
#endif
}

std::filesystem::path write_picture(const std::filesystem::path& stem, const Image& image) {
  // The suffix is appended, not substituted, so a dot in the stem survives. Callers should use the
  // returned path, as the suffix depends on the build and, for PNM, on the channels.
  std::filesystem::path path = stem;
#ifdef TAVROLA_DEMO_PNG
  path += ".png";
  write_png(path, image);
#else
  path += image.channels == 3 ? ".ppm" : ".pgm";
  write_pnm(path, image);
#endif
  return path;
}

Image to_gray(const Image& frame) {
  if (frame.channels == 1) return frame;
  Image gray(frame.width, frame.height, 1);
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const int r = frame.at(x, y, 0), g = frame.at(x, y, 1), b = frame.at(x, y, 2);
      // The weights add up to 256, so the shift divides by their sum and white stays 255. Pure
      // green gives 150 * 255 >> 8 = 149.
      gray.at(x, y) = uint8_t((77 * r + 150 * g + 29 * b) >> 8);
    }
  }
  return gray;
}

Image to_rgb(const Image& image) {
  if (image.channels == 3) return image;
  Image rgb(image.width, image.height, 3);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    // Equal values in all three channels keep the picture gray while allowing coloured drawing on
    // it.
    rgb.pixels[3 * i] = rgb.pixels[3 * i + 1] = rgb.pixels[3 * i + 2] = image.pixels[i];
  }
  return rgb;
}

// Each output pixel is the mean of the block of source pixels it covers; when enlarging, the block
// is a single pixel, so pixels are repeated.
Image scaled(const Image& image, int width, int height) {
  Image out(width, height, image.channels);
  for (int v = 0; v < height; ++v) {
    // Each block ends where the next begins, so shrinking uses every source row once: 5 rows to 2
    // gives rows 0-1 and 2-4. The products are 64-bit because row times height can outgrow an int.
    const int y0 = int(int64_t(v) * image.height / height);
    const int y1 = std::max(y0 + 1, int(int64_t(v + 1) * image.height / height));
    for (int u = 0; u < width; ++u) {
      const int x0 = int(int64_t(u) * image.width / width);
      // Enlarging can make both ends equal; the maximum keeps one pixel and prevents a division by
      // zero. Going from 2 columns to 5 reads columns 0, 0, 0, 1, 1.
      const int x1 = std::max(x0 + 1, int(int64_t(u + 1) * image.width / width));
      const int area = (x1 - x0) * (y1 - y0);
      for (int c = 0; c < image.channels; ++c) {
        int sum = 0;
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) sum += image.at(x, y, c);
        // Adding half the area rounds to nearest: a sum of 7 over 4 pixels gives 2, where plain
        // division gives 1.
        out.at(u, v, c) = uint8_t((sum + area / 2) / area);
      }
    }
  }
  return out;
}

// Copies the part with its top left corner at (x, y), which may be negative; what falls outside
// the canvas is dropped.
void paste(Image& canvas, const Image& part, int x, int y) {
  for (int py = 0; py < part.height; ++py) {
    if (y + py < 0 || y + py >= canvas.height) continue;
    for (int px = 0; px < part.width; ++px) {
      if (x + px < 0 || x + px >= canvas.width) continue;
      // The canvas sets the number of channels, so a gray part has to go through to_rgb before it
      // is pasted on a colour canvas.
      for (int c = 0; c < canvas.channels; ++c) canvas.at(x + px, y + py, c) = part.at(px, py, c);
    }
  }
}

namespace {
void put(Image& image, int x, int y, Rgb colour) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
  if (image.channels == 3) {
    image.at(x, y, 0) = colour.r;
    image.at(x, y, 1) = colour.g;
    image.at(x, y, 2) = colour.b;
  } else {
    // Same weights as to_gray, so a colour drawn on a gray image matches one drawn in colour and
    // converted afterwards.
    image.at(x, y) = uint8_t((77 * colour.r + 150 * colour.g + 29 * colour.b) >> 8);
  }
}
}  // namespace

// The bounds are inclusive, and extra thickness grows inwards, so the outline never leaves the
// given box.
void draw_rectangle(Image& image, int min_x, int max_x, int min_y, int max_y, Rgb colour,
                    int thickness) {
  for (int t = 0; t < thickness; ++t) {
    const int x0 = min_x + t, x1 = max_x - t, y0 = min_y + t, y1 = max_y - t;
    // Stops once the rings have used up the box: for columns 0 to 2 the rings are 0-2 and 1-1, and
    // the third would be 2-0. A box with min above max draws nothing.
    if (x0 > x1 || y0 > y1) return;
    for (int x = x0; x <= x1; ++x) {
      put(image, x, y0, colour);
      put(image, x, y1, colour);
    }
    for (int y = y0; y <= y1; ++y) {
      put(image, x0, y, colour);
      put(image, x1, y, colour);
    }
  }
}

int text_width(const std::string& text, int scale) {
  // The last character has no spacing after it, hence the - 1: two characters at scale 2 take (12
  // - 1) * 2 = 22 pixels.
  return text.empty() ? 0 : (int(text.size()) * kAdvance - 1) * scale;
}

// (x, y) is the top left corner of the first glyph. The returned width is that of the whole text,
// even when part of it was clipped.
int draw_text(Image& image, int x, int y, const std::string& text, Rgb colour, int scale) {
  for (size_t i = 0; i < text.size(); ++i) {
    const Glyph& g = glyph(text[i]);
    const int gx = x + int(i) * kAdvance * scale;
    for (int row = 0; row < 7; ++row) {
      for (int col = 0; col < 5; ++col) {
        // Blank cells are skipped, so the picture stays visible behind the letters.
        if (g.rows[row][col] != 'X') continue;
        // Each font pixel becomes a block of scale x scale, so a glyph is 5 * scale wide and 7 *
        // scale high.
        for (int sy = 0; sy < scale; ++sy)
          for (int sx = 0; sx < scale; ++sx)
            put(image, gx + col * scale + sx, y + row * scale + sy, colour);
      }
    }
  }
  return text_width(text, scale);
}

}  // namespace demo
