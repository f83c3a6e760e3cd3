// Component images for the feature routines' probe files: the textures a
// host hands the feature library (binarised strokes, blank and full
// components, gray without ink, noise), made once per side and shared by
// the cases that time them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tavrola::probe {

enum class Texture { strokes, empty, full, gray, noise };

inline const char* texture_name(Texture t) {
  switch (t) {
    case Texture::strokes:
      return "strokes";
    case Texture::empty:
      return "empty";
    case Texture::full:
      return "full";
    case Texture::gray:
      return "gray 100";
    case Texture::noise:
      return "noise";
  }
  return "?";
}

// A size x size component image of the given texture: strokes are a few
// thick lines of 255 on 0 with gray edges, as a scaled, segmented glyph.
inline std::shared_ptr<const std::vector<uint8_t>> component_image(int32_t size, Texture t) {
  auto image = std::make_shared<std::vector<uint8_t>>(size_t(size) * size_t(size), 0);
  std::mt19937 rng(uint32_t(size) * 7u + uint32_t(t));
  auto& p = *image;
  switch (t) {
    case Texture::empty:
      break;
    case Texture::full:
      std::fill(p.begin(), p.end(), 255);
      break;
    case Texture::gray:
      std::fill(p.begin(), p.end(), 100);
      break;
    case Texture::noise:
      for (auto& v : p) v = uint8_t(rng());
      break;
    case Texture::strokes: {
      std::uniform_real_distribution<double> pos(0.1 * size, 0.9 * size);
      const double half = std::max(0.6, size / 14.0);
      for (int s = 0; s < 3; ++s) {
        const double x0 = pos(rng), y0 = pos(rng), x1 = pos(rng), y1 = pos(rng);
        const double dx = x1 - x0, dy = y1 - y0, l2 = dx * dx + dy * dy;
        for (int32_t y = 0; y < size; ++y)
          for (int32_t x = 0; x < size; ++x) {
            double u = l2 > 0 ? ((x - x0) * dx + (y - y0) * dy) / l2 : 0.0;
            u = std::min(1.0, std::max(0.0, u));
            const double ex = x - (x0 + u * dx), ey = y - (y0 + u * dy);
            const double d = std::sqrt(ex * ex + ey * ey);
            uint8_t& v = p[size_t(x) + size_t(size) * size_t(y)];
            if (d <= half)
              v = 255;
            else if (d <= half + 1.0 && v != 255)
              v = 90;
          }
      }
      break;
    }
  }
  return image;
}

// Output slots of one case: the shipped path's and the plain loop's, both
// NaN-safe compared by their bits.
struct Slots {
  std::vector<double> shipped, plain;
  explicit Slots(size_t n) : shipped(n, -7.0), plain(n, -7.0) {}
  bool same() const {
    return shipped.size() == plain.size() &&
           std::memcmp(shipped.data(), plain.data(), shipped.size() * sizeof(double)) == 0;
  }
};

inline std::string side_name(int32_t size) {
  return std::to_string(size) + "x" + std::to_string(size);
}

}  // namespace tavrola::probe
