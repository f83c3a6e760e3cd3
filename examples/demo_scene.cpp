// The drawn scene: strokes of handwriting on a board lit from one corner,
// and a figure walking past; every stroke is on the board one frame before
// the last, so the last pair of frames differs only by the walker.
#include "demo_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace demo {

namespace {

constexpr int kSceneWidth = 320;
constexpr int kSceneHeight = 240;
constexpr int kSceneFrames = 6;
constexpr double kPi = 3.14159265358979323846;

struct Point {
  double x, y;
};
using Stroke = std::vector<Point>;

// Handwriting in the left part of the board; the figure walks on the right.
std::vector<Stroke> scene_strokes() {
  std::vector<Stroke> strokes;
  auto cursive = [](double x0, double y0, double length, int loops) {
    Stroke s;
    for (int i = 0; i <= 400; ++i) {
      const double t = i / 400.0, a = 2 * kPi * loops * t;
      s.push_back({x0 + length * t + 5 * std::sin(a), y0 + 9 * std::cos(a) - 4 * std::sin(2 * a)});
    }
    return s;
  };
  strokes.push_back(cursive(24, 46, 120, 6));
  strokes.push_back(cursive(34, 96, 140, 7));
  Stroke ring;
  for (int i = 0; i <= 120; ++i) {
    const double a = 2 * kPi * i / 120;
    ring.push_back({52 + 15 * std::cos(a), 156 + 17 * std::sin(a)});
  }
  strokes.push_back(ring);
  strokes.push_back({{86, 156}, {114, 156}});  // a plus sign, two strokes
  strokes.push_back({{100, 142}, {100, 170}});
  strokes.push_back({{132, 140}, {162, 140}, {146, 180}});  // a seven
  Stroke underline;
  for (int i = 0; i <= 32; ++i) underline.push_back({22.0 + 5 * i, 204.0 + ((i % 2) ? 4 : -4)});
  strokes.push_back(underline);
  return strokes;
}

// Frame at which stroke i appears: all strokes are on the board one frame
// before the last, so the last pair of frames holds only the walker's motion.
int stroke_frame(size_t i, size_t count) { return int(i * (kSceneFrames - 1) / count); }

void stamp_disc(Image& frame, double cx, double cy, double radius, const uint8_t rgb[3]) {
  for (int y = int(cy - radius) - 1; y <= int(cy + radius) + 1; ++y) {
    for (int x = int(cx - radius) - 1; x <= int(cx + radius) + 1; ++x) {
      if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) continue;
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius) continue;
      for (int c = 0; c < 3; ++c) frame.at(x, y, c) = rgb[c];
    }
  }
}

void draw_stroke(Image& frame, const Stroke& stroke) {
  static const uint8_t marker[3] = {38, 44, 70};
  for (size_t i = 0; i + 1 < stroke.size(); ++i) {
    const Point a = stroke[i], b = stroke[i + 1];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    const int steps = std::max(1, int(length * 2));
    for (int s = 0; s <= steps; ++s) {
      const double t = double(s) / steps;
      stamp_disc(frame, a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, 1.6, marker);
    }
  }
}

// Head and body of a person-sized figure centred on column cx.
void draw_walker(Image& frame, int cx) {
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const double bx = (x - cx) / 26.0, by = (y - 160) / 66.0;
      const double hx = (x - cx) / 15.0, hy = (y - 80) / 17.0;
      if (bx * bx + by * by > 1 && hx * hx + hy * hy > 1) continue;
      const int shade = int(18 * bx);
      frame.at(x, y, 0) = uint8_t(70 + shade);
      frame.at(x, y, 1) = uint8_t(78 + shade);
      frame.at(x, y, 2) = uint8_t(120 + shade);
    }
  }
}

// A board lit from the upper left: bright there, much darker to the right
// and the bottom, which a single global threshold cannot cope with.
void draw_board(Image& frame, uint32_t seed) {
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = int(seed >> 29) - 4;
      const double light = 215 - 95.0 * x / frame.width - 45.0 * y / frame.height;
      const int l = int(light) + noise;
      frame.at(x, y, 0) = uint8_t(std::clamp(l + 6, 0, 255));
      frame.at(x, y, 1) = uint8_t(std::clamp(l, 0, 255));
      frame.at(x, y, 2) = uint8_t(std::clamp(l - 10, 0, 255));
    }
  }
}

}  // namespace

std::vector<Image> make_scene() {
  const std::vector<Stroke> strokes = scene_strokes();
  std::vector<Image> frames;
  for (int k = 0; k < kSceneFrames; ++k) {
    Image frame(kSceneWidth, kSceneHeight, 3);
    draw_board(frame, 12345u + 977u * k);
    for (size_t i = 0; i < strokes.size(); ++i) {
      if (stroke_frame(i, strokes.size()) <= k) draw_stroke(frame, strokes[i]);
    }
    draw_walker(frame, 222 + 11 * k);
    frames.push_back(std::move(frame));
  }
  return frames;
}

void write_scene(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::vector<Image> frames = make_scene();
  for (size_t k = 0; k < frames.size(); ++k) {
    write_pnm(folder / ("scene_" + std::to_string(k) + ".ppm"), frames[k]);
  }
  std::printf("%zu frames of the drawn scene written to %s/scene_0.ppm ...\n", frames.size(),
              folder.string().c_str());
}

}  // namespace demo
