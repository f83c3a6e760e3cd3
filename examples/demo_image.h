// Images of the demo host: 8-bit gray or RGB pixels, PGM/PPM reading, PNG
// writing (PGM/PPM when the demo was built without libpng), and the bits of
// drawing the contact sheet needs: scaling, boxes and captions.
#ifndef TAVROLA_DEMO_IMAGE_H
#define TAVROLA_DEMO_IMAGE_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace demo {

struct Image {
  int width = 0;
  int height = 0;
  int channels = 1;  // 1 (gray) or 3 (RGB), interleaved
  std::vector<uint8_t> pixels;

  Image() = default;
  Image(int w, int h, int c, uint8_t fill = 0)
      : width(w), height(h), channels(c), pixels(size_t(w) * h * c, fill) {}
  uint8_t& at(int x, int y, int c = 0) {
    return pixels[(size_t(x) + size_t(width) * y) * channels + c];
  }
  uint8_t at(int x, int y, int c = 0) const {
    return pixels[(size_t(x) + size_t(width) * y) * channels + c];
  }
};

struct Rgb {
  uint8_t r, g, b;
};

// Reads a PGM (P2, P5) or PPM (P3, P6) file with at most 255 levels.
Image read_pnm(const std::string& path);
// Writes a PPM (3 channels) or PGM (1 channel).
void write_pnm(const std::filesystem::path& path, const Image& image);

// True when the demo was built with libpng.
bool png_available();
// Writes `stem` + ".png", or + ".pgm"/".ppm" without libpng; returns the
// file name written.
std::filesystem::path write_picture(const std::filesystem::path& stem, const Image& image);

Image to_gray(const Image& frame);
Image to_rgb(const Image& image);

// Area-average scaling to exactly width x height.
Image scaled(const Image& image, int width, int height);
// Copies `part` into `canvas` (same channel count) with its top-left corner
// at (x, y), clipped to the canvas.
void paste(Image& canvas, const Image& part, int x, int y);
// Outline of the inclusive rectangle, `thickness` pixels inward, clipped.
void draw_rectangle(Image& image, int min_x, int max_x, int min_y, int max_y, Rgb colour,
                    int thickness = 1);
// Text in a 5 x 7 pixel font, `scale` image pixels per font pixel, upper
// case (lower-case letters are drawn as capitals); returns the width drawn.
int draw_text(Image& image, int x, int y, const std::string& text, Rgb colour, int scale = 1);
int text_width(const std::string& text, int scale = 1);

}  // namespace demo

#endif
