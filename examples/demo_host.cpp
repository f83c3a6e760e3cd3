// demo_host: a small video-analysis host for the two tavrola libraries.
//
// It loads "tavrola_lib.so" and "tavrola_features.so" by file name with
// dlopen/dlsym, as a real host does, and runs the whole chain over a
// recording: the motion box of every sampled frame against the one before
// (the moving speaker), adaptive equalisation, a binarisation of its own
// merged with the dark pixels, the age of every ink pixel (the first sample
// in which it was ink), a connected-component labelling of its own, the
// boundaries, sizes and ages of the components, and feature vectors, shape
// contexts and a text dump of the components written on the board. It
// prints a short report and writes pictures (PNG with libpng, else PGM/PPM),
// a contact sheet of the stages and CSV tables of the motion boxes and the
// components.
//
//   demo_host [--lib-dir DIR] [--out DIR] [--every N | --interval SECONDS | --count N]
//             [RECORDING | FRAME.pgm|FRAME.ppm ...]
//   demo_host --write-scene DIR
//
// A recording is any file FFmpeg's libraries decode (when the demo was built
// with them). Without input it draws its own scene: a lit board on which
// handwriting appears stroke by stroke while a person-sized figure walks
// past it.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo_image.h"
#include "demo_video.h"
#include "tavrola_features.h"
#include "tavrola_lib.h"

namespace {

using demo::Image;
using demo::Rgb;
using demo::Sample;
using demo::to_gray;

// ---------------------------------------------------------------------------
// The two libraries, opened by file name.

struct Libraries {
  void* frame_handle = nullptr;
  void* feature_handle = nullptr;
  decltype(&speaker_detection_handle_frame) motion = nullptr;
  decltype(&regionCumulativeDistribution) tile_distribution = nullptr;
  decltype(&adapthisteq) equalise = nullptr;
  decltype(&combine_results) merge = nullptr;
  decltype(&CC_AgeBoundaries) boundaries = nullptr;
  decltype(&print_normalized_cc) dump = nullptr;
  decltype(&compute_stats_CPU) stats = nullptr;
  decltype(&compute_crossings_CPU_direction) crossings_direction = nullptr;
  decltype(&compute_crossings_CPU) crossings = nullptr;
  decltype(&compute_2d_histogram_CPU) grid = nullptr;
  decltype(&get_cc_features) features = nullptr;
  decltype(&compute_shape_contexts_CPU) shape_contexts = nullptr;

  Libraries() = default;
  Libraries(const Libraries&) = delete;
  Libraries& operator=(const Libraries&) = delete;
  ~Libraries() {
    if (feature_handle != nullptr) dlclose(feature_handle);
    if (frame_handle != nullptr) dlclose(frame_handle);
  }
};

void* open_library(const std::string& folder, const char* file_name) {
  const std::string path = folder.empty() ? file_name : folder + "/" + file_name;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  return handle;
}

template <typename Function>
void resolve(void* handle, const char* name, Function& function) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) throw std::runtime_error(std::string("dlsym ") + name + ": " + dlerror());
  function = reinterpret_cast<Function>(symbol);
}

// The folder holding the libraries: the one given, else the first folder of
// TAVROLA_LIBRARY_PATH, else the build tree's library folder, else none
// (the dynamic loader's own search by plain file name).
std::string library_folder(const std::string& given) {
  if (!given.empty()) return given;
  if (const char* env = std::getenv("TAVROLA_LIBRARY_PATH"); env != nullptr && *env != '\0') {
    const std::string list = env;
    return list.substr(0, list.find(':'));
  }
#ifdef TAVROLA_LIBRARY_DIR
  if (std::filesystem::exists(std::string(TAVROLA_LIBRARY_DIR) + "/tavrola_lib.so")) {
    return TAVROLA_LIBRARY_DIR;
  }
#endif
  return "";
}

void load(Libraries& libs, const std::string& folder) {
  libs.frame_handle = open_library(folder, "tavrola_lib.so");
  libs.feature_handle = open_library(folder, "tavrola_features.so");
  resolve(libs.frame_handle, "speaker_detection_handle_frame", libs.motion);
  resolve(libs.frame_handle, "regionCumulativeDistribution", libs.tile_distribution);
  resolve(libs.frame_handle, "adapthisteq", libs.equalise);
  resolve(libs.frame_handle, "combine_results", libs.merge);
  resolve(libs.frame_handle, "CC_AgeBoundaries", libs.boundaries);
  resolve(libs.feature_handle, "print_normalized_cc", libs.dump);
  resolve(libs.feature_handle, "compute_stats_CPU", libs.stats);
  resolve(libs.feature_handle, "compute_crossings_CPU_direction", libs.crossings_direction);
  resolve(libs.feature_handle, "compute_crossings_CPU", libs.crossings);
  resolve(libs.feature_handle, "compute_2d_histogram_CPU", libs.grid);
  resolve(libs.feature_handle, "get_cc_features", libs.features);
  resolve(libs.feature_handle, "compute_shape_contexts_CPU", libs.shape_contexts);
}
// ---------------------------------------------------------------------------
// The built-in scene.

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

// ---------------------------------------------------------------------------
// Host-side image processing around the library calls.

constexpr double kClipLimit = 0.01;
constexpr int kTilesX = 8;
constexpr int kTilesY = 6;
// Half side of the local-mean window: 10 pixels at 240 rows, in proportion
// above, so that the window stays wider than a stroke at any resolution.
int local_window(const Image& gray) {
  return std::max(10, int(std::lround(10.0 * gray.height / 240)));
}
constexpr int kLocalOffset = 16;  // how much darker than its surround ink is
constexpr uint8_t kDarkLevel = 120;

// Local-mean binarisation: 0 (ink) where a pixel is clearly darker than the
// mean of its neighbourhood, 255 elsewhere. Summed-area table, so any window.
Image local_binarisation(const Image& gray) {
  const int w = gray.width, h = gray.height, r = local_window(gray);
  std::vector<int64_t> sum(size_t(w + 1) * (h + 1), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      sum[size_t(x + 1) + size_t(w + 1) * (y + 1)] =
          gray.at(x, y) + sum[size_t(x) + size_t(w + 1) * (y + 1)] +
          sum[size_t(x + 1) + size_t(w + 1) * y] - sum[size_t(x) + size_t(w + 1) * y];
    }
  }
  Image out(w, h, 1, 255);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int x0 = std::max(0, x - r), x1 = std::min(w, x + r + 1);
      const int y0 = std::max(0, y - r), y1 = std::min(h, y + r + 1);
      const int64_t total =
          sum[size_t(x1) + size_t(w + 1) * y1] - sum[size_t(x0) + size_t(w + 1) * y1] -
          sum[size_t(x1) + size_t(w + 1) * y0] + sum[size_t(x0) + size_t(w + 1) * y0];
      const int64_t area = int64_t(x1 - x0) * (y1 - y0);
      if (int64_t(gray.at(x, y) + kLocalOffset) * area < total) out.at(x, y) = 0;
    }
  }
  return out;
}

struct InkStages {
  Image equalised, binarised, merged;
};

// Small user frames get fewer tiles: every tile needs at least one pixel.
int tiles_across(const Image& gray) { return std::min(kTilesX, gray.width); }
int tiles_down(const Image& gray) { return std::min(kTilesY, gray.height); }

InkStages find_ink(const Libraries& libs, const Image& gray) {
  InkStages s;
  s.equalised = Image(gray.width, gray.height, 1);
  if (libs.equalise(gray.pixels.data(), gray.width, gray.height, kClipLimit, tiles_across(gray),
                    tiles_down(gray), s.equalised.pixels.data()) != 0) {
    throw std::runtime_error("adapthisteq refused the image");
  }
  s.binarised = local_binarisation(s.equalised);
  s.merged = Image(gray.width, gray.height, 1);
  libs.merge(s.binarised.pixels.data(), s.equalised.pixels.data(), gray.width, gray.height,
             kDarkLevel, s.merged.pixels.data());
  return s;
}

// Two-pass 8-connected labelling with union-find; labels 1..count in order
// of first appearance in scan order.
int label_components(const Image& ink, std::vector<int32_t>& labels) {
  const int w = ink.width, h = ink.height;
  labels.assign(size_t(w) * h, 0);
  std::vector<int32_t> parent(1, 0);
  auto find = [&](int32_t a) {
    while (parent[a] != a) a = parent[a] = parent[parent[a]];
    return a;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (ink.at(x, y) <= 128) continue;
      int32_t best = 0;
      const int neighbours[4][2] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
      for (const auto& n : neighbours) {
        const int nx = x + n[0], ny = y + n[1];
        if (nx < 0 || ny < 0 || nx >= w) continue;
        const int32_t l = labels[size_t(nx) + size_t(w) * ny];
        if (l == 0) continue;
        if (best == 0) {
          best = find(l);
        } else {
          const int32_t a = find(l), b = find(best);
          if (a != b) parent[std::max(a, b)] = std::min(a, b);
          best = std::min(a, b);
        }
      }
      if (best == 0) {
        best = int32_t(parent.size());
        parent.push_back(best);
      }
      labels[size_t(x) + size_t(w) * y] = best;
    }
  }
  std::vector<int32_t> final_label(parent.size(), 0);
  int32_t count = 0;
  for (int32_t& l : labels) {
    if (l == 0) continue;
    const int32_t root = find(l);
    if (final_label[root] == 0) final_label[root] = ++count;
    l = final_label[root];
  }
  return count;
}

struct Component {
  int32_t label;
  int32_t min_row, max_row, min_col, max_col, pixels;
  float first_seen;
  int width() const { return max_col - min_col + 1; }
  int height() const { return max_row - min_row + 1; }
};

// The component's pixels scaled into a square of side `side` (keeping the
// aspect ratio, centred); an output pixel is ink when any source pixel that
// falls into it belongs to the component.
std::vector<uint8_t> normalise_component(const std::vector<int32_t>& labels, int image_width,
                                         const Component& c, int side) {
  const int extent = std::max(c.width(), c.height());
  const double x_origin = c.min_col - (extent - c.width()) / 2.0;
  const double y_origin = c.min_row - (extent - c.height()) / 2.0;
  const double scale = double(extent) / side;
  std::vector<uint8_t> out(size_t(side) * side, 0);
  for (int v = 0; v < side; ++v) {
    const int y0 = int(std::floor(y_origin + v * scale));
    const int y1 = std::max(y0 + 1, int(std::ceil(y_origin + (v + 1) * scale)));
    for (int u = 0; u < side; ++u) {
      const int x0 = int(std::floor(x_origin + u * scale));
      const int x1 = std::max(x0 + 1, int(std::ceil(x_origin + (u + 1) * scale)));
      bool hit = false;
      for (int y = std::max(y0, c.min_row); y < std::min(y1, c.max_row + 1) && !hit; ++y) {
        for (int x = std::max(x0, c.min_col); x < std::min(x1, c.max_col + 1) && !hit; ++x) {
          hit = labels[size_t(x) + size_t(image_width) * y] == c.label;
        }
      }
      if (hit) out[size_t(u) + size_t(side) * v] = 255;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Report.

struct Box {
  int min_col, max_col, min_row, max_row;
  bool contains(const Component& c, int margin) const {
    return c.min_col >= min_col - margin && c.max_col <= max_col + margin &&
           c.min_row >= min_row - margin && c.max_row <= max_row + margin;
  }
};

void report_tile_distribution(const Libraries& libs, const Image& gray) {
  const int last_column = gray.width / tiles_across(gray) - 1;
  const int last_row = gray.height / tiles_down(gray) - 1;
  double plain[256], clipped[256];
  libs.tile_distribution(gray.pixels.data(), gray.width, gray.height, 0, last_column, 0, last_row,
                         0.0, plain);
  libs.tile_distribution(gray.pixels.data(), gray.width, gray.height, 0, last_column, 0, last_row,
                         kClipLimit, clipped);
  std::printf("\n== Top-left tile mapping, columns 0-%d rows 0-%d (regionCumulativeDistribution)\n",
              last_column, last_row);
  std::printf("   value          0      64     128     160     192     224     255\n");
  const int values[] = {0, 64, 128, 160, 192, 224, 255};
  std::printf("   no clipping ");
  for (int v : values) std::printf(" %7.4f", plain[v]);
  std::printf("\n   clip %.2f   ", kClipLimit);
  for (int v : values) std::printf(" %7.4f", clipped[v]);
  std::printf("\n");
}

void print_vector(const char* title, const double* v, int from, int to) {
  std::printf("   %-26s", title);
  for (int i = from; i < to; ++i) std::printf(" %8.4f", v[i]);
  std::printf("\n");
}

constexpr int kSide = 32;
constexpr int kLines = 3;
constexpr int kGrid = 4;
constexpr int kFeatureLength = 1 + 5 + 3 * (kLines + kLines) + kGrid * kGrid;  // 40
constexpr size_t kReportLines = 24;  // rows of a long table on standard output; the CSV has all

// Calls each block export on its own and checks it against the slots that
// get_cc_features filled, bit for bit.
bool blocks_agree(const Libraries& libs, const uint8_t* cc, const double* vector) {
  double blocks[kFeatureLength];
  std::memcpy(blocks, vector, sizeof blocks);
  libs.stats(cc, kSide, blocks, 1);
  libs.crossings_direction(cc, kSide, blocks, 6, kLines, 1);
  libs.crossings_direction(cc, kSide, blocks, 6 + 3 * kLines, kLines, 0);
  double crossings[6 * kLines];
  libs.crossings(cc, kSide, crossings, 0, kLines, kLines);
  libs.grid(cc, kSide, blocks, 6 + 6 * kLines, kGrid, 1.0);
  return std::memcmp(blocks, vector, sizeof blocks) == 0 &&
         std::memcmp(crossings, vector + 6, sizeof crossings) == 0;
}

// Feature vectors of every board component (slot 0 the aspect ratio), each
// checked against the block exports called on their own.
std::vector<std::vector<double>> report_features(const Libraries& libs,
                                                 const std::vector<Component>& components,
                                                 const std::vector<std::vector<uint8_t>>& images) {
  std::printf("\n== Feature vectors of %d x %d component images (get_cc_features)\n", kSide, kSide);
  std::printf(
      "   slot 0 aspect ratio (host), 1-5 statistics, 6-14 horizontal and 15-23 vertical\n"
      "   crossings (%d lines each: run code, first, last run centre), 24-39 %d x %d grid\n",
      kLines, kGrid, kGrid);
  bool all_agree = true;
  std::vector<std::vector<double>> vectors;
  for (size_t i = 0; i < components.size(); ++i) {
    std::vector<double> v(kFeatureLength);
    v[0] = double(components[i].width()) / components[i].height();
    libs.features(images[i].data(), kSide, 1, 1, kLines, kLines, kGrid, 1.0, v.data());
    all_agree = blocks_agree(libs, images[i].data(), v.data()) && all_agree;
    if (i == 0) {
      std::printf("   component %d:\n", components[i].label);
      print_vector("aspect, mean x/y, var x/y, cov", v.data(), 0, 6);
      print_vector("horizontal run codes", v.data(), 6, 9);
      print_vector("  first / last centres", v.data(), 9, 15);
      print_vector("vertical run codes", v.data(), 15, 18);
      print_vector("  first / last centres", v.data(), 18, 24);
      for (int r = 0; r < kGrid; ++r)
        print_vector(r == 0 ? "grid rows" : "", v.data(), 24 + kGrid * r, 28 + kGrid * r);
    } else if (i <= kReportLines) {
      std::printf(
          "   component %-3d mean (%7.4f, %7.4f)  var (%6.4f, %6.4f)  runs h %.1f %.1f %.1f\n",
          components[i].label, v[1], v[2], v[3], v[4], v[6], v[7], v[8]);
    } else if (i == kReportLines + 1) {
      std::printf("   ... %zu more in components.csv\n", components.size() - i);
    }
    vectors.push_back(std::move(v));
  }
  std::printf(
      "   block exports (compute_stats_CPU, compute_crossings_CPU[_direction],\n"
      "   compute_2d_histogram_CPU) agree with get_cc_features bit for bit: %s\n",
      all_agree ? "yes" : "NO");
  return vectors;
}

void report_shape_contexts(const Libraries& libs, const Component& c,
                           const std::vector<uint8_t>& cc) {
  // Shape contexts count pixels of value 0, so the component is drawn dark
  // on a light ground for them.
  std::vector<uint8_t> dark(cc.size());
  std::vector<shape_context_point> points;
  for (size_t i = 0; i < cc.size(); ++i) dark[i] = uint8_t(255 - cc[i]);
  std::vector<size_t> ink;
  for (size_t i = 0; i < cc.size(); ++i)
    if (cc[i] > 128) ink.push_back(i);
  for (size_t k = 0; k < 6 && !ink.empty(); ++k) {
    const size_t i = ink[k * ink.size() / 6];
    points.push_back({int32_t(i % kSide), int32_t(i / kSide), 12});
  }
  constexpr int kRings = 5, kSectors = 12;
  std::vector<float> histograms(points.size() * kRings * kSectors, 0.0f);
  libs.shape_contexts(dark.data(), kSide, kSide, kRings, kSectors, 0, points.data(),
                      int32_t(points.size()), histograms.data());
  std::printf("\n== Shape contexts of component %d (compute_shape_contexts_CPU)\n", c.label);
  std::printf("   %zu points on the ink, radius 12, %d logarithmic rings x %d sectors\n",
              points.size(), kRings, kSectors);
  if (points.empty()) return;
  std::printf("   point (%d, %d), share of the disc's ink per ring (rows) and sector (columns):\n",
              points[0].x, points[0].y);
  for (int d = 0; d < kRings; ++d) {
    std::printf("   ring %d ", d);
    for (int a = 0; a < kSectors; ++a) std::printf(" %5.3f", histograms[size_t(d) * kSectors + a]);
    std::printf("\n");
  }
  for (size_t p = 0; p < points.size(); ++p) {
    const float* block = histograms.data() + p * kRings * kSectors;
    const double total = std::accumulate(block, block + kRings * kSectors, 0.0);
    std::printf("   point %zu at (%2d, %2d): block sums to %.6f\n", p, points[p].x, points[p].y,
                total);
  }
}

// ---------------------------------------------------------------------------
// Pictures.

constexpr Rgb kBoxColour{255, 40, 40};

void draw_box(Image& image, const Box& box, double scale, int thickness) {
  if (box.min_col > box.max_col) return;
  demo::draw_rectangle(image, int(box.min_col * scale), int(box.max_col * scale),
                       int(box.min_row * scale), int(box.max_row * scale), kBoxColour, thickness);
}

// A bright colour per label, neighbouring labels far apart in hue.
Rgb label_colour(int32_t label) {
  const double hue = std::fmod(label * 0.6180339887, 1.0) * 6;
  const int sector = int(hue);
  const double f = hue - sector;
  const uint8_t hi = 255, lo = 64, up = uint8_t(lo + (hi - lo) * f),
                down = uint8_t(hi - (hi - lo) * f);
  switch (sector) {
    case 0:
      return {hi, up, lo};
    case 1:
      return {down, hi, lo};
    case 2:
      return {lo, hi, up};
    case 3:
      return {lo, down, hi};
    case 4:
      return {up, lo, hi};
    default:
      return {hi, lo, down};
  }
}

Image label_picture(const std::vector<int32_t>& labels, int w, int h) {
  Image out(w, h, 3);
  for (size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] == 0) continue;
    const Rgb c = label_colour(labels[i]);
    out.pixels[3 * i] = c.r;
    out.pixels[3 * i + 1] = c.g;
    out.pixels[3 * i + 2] = c.b;
  }
  return out;
}

// Component images in rows of `per_row`, a 1-pixel frame around each; at
// most `limit` of them.
Image mosaic(const std::vector<std::vector<uint8_t>>& images, int per_row, size_t limit) {
  const int n = int(std::min(limit, images.size()));
  const int rows = std::max(1, (n + per_row - 1) / per_row);
  Image out(per_row * (kSide + 2), rows * (kSide + 2), 1, 96);
  for (int i = 0; i < n; ++i) {
    const int ox = (i % per_row) * (kSide + 2) + 1, oy = (i / per_row) * (kSide + 2) + 1;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) out.at(ox + x, oy + y) = images[i][size_t(x) + kSide * y];
  }
  return out;
}

// Nearest-neighbour enlargement by a whole factor, which keeps the component
// images' pixels square and sharp.
Image enlarged(const Image& image, int factor) {
  Image out(image.width * factor, image.height * factor, image.channels);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < image.channels; ++c)
        out.at(x, y, c) = image.at(x / factor, y / factor, c);
  return out;
}

struct Panel {
  std::string caption;
  Image image;  // RGB, the panel's size
};

// The component images laid out to fill a panel: the largest whole
// enlargement at which all fit, else as many as fit at their own size.
Panel components_panel(const std::vector<std::vector<uint8_t>>& images, int width, int height) {
  constexpr int cell = kSide + 2;
  const int n = int(images.size());
  int factor = 1, per_row = std::max(1, width / cell);
  for (int f = 8; f >= 1; --f) {
    const int across = width / (cell * f);
    if (across >= 1 && ((n + across - 1) / across) * cell * f <= height) {
      factor = f;
      per_row = across;
      break;
    }
  }
  const size_t shown = std::min<size_t>(n, size_t(per_row) * std::max(1, height / (cell * factor)));
  Panel panel{"6 components: " + std::to_string(n), Image(width, height, 3, 40)};
  if (shown < size_t(n)) panel.caption += " (" + std::to_string(shown) + " shown)";
  if (n == 0) {
    demo::draw_text(panel.image, 8, 8, "none on the board", {200, 200, 200}, 1);
    return panel;
  }
  const Image tiles = enlarged(demo::to_rgb(mosaic(images, per_row, shown)), factor);
  demo::paste(panel.image, tiles, (width - tiles.width) / 2, (height - tiles.height) / 2);
  return panel;
}

// Panels and frame pictures are at most 480 x 360, the frame's shape kept:
// six of them side by side fit a wide screen, and a long recording's
// sampled frames stay small on disk.
double panel_scale(const Image& frame) {
  return std::min({1.0, 480.0 / frame.width, 360.0 / frame.height});
}
int panel_width(const Image& frame) {
  return std::max(1, int(std::lround(frame.width * panel_scale(frame))));
}
int panel_height(const Image& frame) {
  return std::max(1, int(std::lround(frame.height * panel_scale(frame))));
}

// The panels side by side under a title, each with its caption above it.
Image contact_sheet(const std::string& title, const std::vector<Panel>& panels) {
  constexpr int margin = 10, gap = 8;
  const int pw = panels[0].image.width, ph = panels[0].image.height;
  int font = 2;
  for (const Panel& p : panels) {
    if (demo::text_width(p.caption, 2) > pw) font = 1;
  }
  const int title_height = 7 * 2 + 12, caption_height = 7 * font + 8;
  Image sheet(2 * margin + int(panels.size()) * pw + (int(panels.size()) - 1) * gap,
              margin + title_height + caption_height + ph + margin, 3, 24);
  demo::draw_text(sheet, margin, margin, title, {255, 255, 255}, 2);
  for (size_t i = 0; i < panels.size(); ++i) {
    const int x = margin + int(i) * (pw + gap), y = margin + title_height;
    demo::draw_text(sheet, x, y, panels[i].caption, {230, 230, 150}, font);
    demo::paste(sheet, panels[i].image, x, y + caption_height);
  }
  return sheet;
}

// ---------------------------------------------------------------------------
// Standard-error progress while a long recording is read.

// h:mm:ss or m:ss, with tenths of a second when asked.
std::string clock_text(double seconds, bool tenths = false) {
  const double t = std::max(0.0, seconds);
  const long long whole_tenths = tenths ? std::llround(t * 10) : 0;
  const long s = tenths ? long(whole_tenths / 10) : long(t);
  char text[48];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  std::string out = text;
  if (tenths) out += "." + std::to_string(whole_tenths % 10);
  return out;
}

class ProgressLine {
 public:
  ProgressLine(std::string name, double duration)
      : name_(std::move(name)), duration_(duration), tty_(isatty(STDERR_FILENO) != 0) {}

  // Quiet for the first second, so short files print nothing; then on a
  // terminal one line rewritten four times a second, elsewhere one line
  // every five seconds.
  void update(double position, int samples) {
    const auto now = Clock::now();
    if (now - start_ < std::chrono::seconds(1)) return;
    if (shown_ && now - last_ < (tty_ ? std::chrono::milliseconds(250) : std::chrono::seconds(5)))
      return;
    last_ = now;
    shown_ = true;
    std::string text = "reading " + name_ + ": " + clock_text(position);
    if (duration_ > 0) {
      char share[16];
      std::snprintf(share, sizeof share, " (%.0f%%)", 100 * std::min(1.0, position / duration_));
      text += " of " + clock_text(duration_) + share;
    }
    text += ", " + std::to_string(samples) + " frames sampled";
    std::fprintf(stderr, tty_ ? "\r%s\033[K" : "%s\n", text.c_str());
  }
  void finish() {
    if (shown_ && tty_) std::fprintf(stderr, "\n");
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::string name_;
  double duration_;
  bool tty_;
  bool shown_ = false;
  Clock::time_point start_ = Clock::now(), last_;
};

// ---------------------------------------------------------------------------
// The chain over a recording: motion and ink per sample, components at the end.

constexpr int kMotionThreshold = 25;
constexpr int kMotionStep = 2;
constexpr Box kNoBox{1, 0, 1, 0};

struct MotionRow {
  int sample;
  int64_t frame;
  double seconds;   // NaN for frames without a time
  int32_t changed;  // -1 for the first sample: nothing before it
  double box[4], centre[2], spread[2];
};

std::string number(double v) {
  if (std::isnan(v)) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

struct Chain {
  Chain(const Libraries& l, std::filesystem::path o) : libs(l), out(std::move(o)) {}
  const Libraries& libs;
  std::filesystem::path out;
  std::vector<MotionRow> motion;
  Image last;
  InkStages stages;
  std::vector<float> ages;
  std::vector<bool> seen;
  Box speaker = kNoBox;  // where something moved last: the speaker
  int count = 0;

  void add(Sample sample, bool timed) {
    Image& frame = sample.frame;
    if (count == 0) {
      ages.assign(size_t(frame.width) * frame.height, 0.0f);
      seen.assign(ages.size(), false);
    } else if (frame.width != last.width || frame.height != last.height ||
               frame.channels != last.channels) {
      throw std::runtime_error("frame " + std::to_string(count) +
                               " differs in size or kind from the first");
    }
    MotionRow row{count, sample.frame_number, timed ? sample.seconds : NAN, -1, {}, {}, {}};
    Box box = kNoBox;
    if (count > 0) {
      row.changed = libs.motion(last.pixels.data(), frame.pixels.data(), frame.width, frame.height,
                                frame.channels, kMotionThreshold, kMotionStep, row.box, row.centre,
                                row.spread);
      if (row.changed > 0) {
        box = Box{int(row.box[0]), int(row.box[1]), int(row.box[2]), int(row.box[3])};
        speaker = box;
      }
    }
    motion.push_back(row);

    // Ink per sample; the age of a pixel is the first sample in which it was ink.
    stages = find_ink(libs, to_gray(frame));
    for (size_t i = 0; i < ages.size(); ++i) {
      if (stages.merged.pixels[i] > 128 && !seen[i]) {
        seen[i] = true;
        ages[i] = float(count);
      }
    }
    Image picture = demo::scaled(frame, panel_width(frame), panel_height(frame));
    draw_box(picture, box, double(picture.width) / frame.width, 1);
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d", count);
    demo::write_picture(out / "frames" / name, picture);
    last = std::move(frame);
    ++count;
  }
};

void report_motion(const std::vector<MotionRow>& rows, int channels) {
  std::printf("\n== Motion against the sample before (speaker_detection_handle_frame)\n");
  std::printf("   threshold %d, sampling step %d, %d channel(s)\n", kMotionThreshold, kMotionStep,
              channels);
  for (size_t k = 1; k < rows.size(); ++k) {
    if (k > kReportLines) {
      std::printf("   ... %zu more in motion.csv\n", rows.size() - k);
      break;
    }
    const MotionRow& r = rows[k];
    std::printf("   sample %3d", r.sample);
    if (!std::isnan(r.seconds)) std::printf(" at %9s", clock_text(r.seconds, true).c_str());
    std::printf(": %6d changed", r.changed);
    if (r.changed > 0) {
      std::printf(
          "  box columns %3.0f-%3.0f rows %3.0f-%3.0f  centre (%.1f, %.1f)  spread (%.1f, %.1f)",
          r.box[0], r.box[1], r.box[2], r.box[3], r.centre[0], r.centre[1], r.spread[0],
          r.spread[1]);
    }
    std::printf("\n");
  }
}

void write_motion_table(const std::filesystem::path& path, const std::vector<MotionRow>& rows) {
  std::ofstream csv(path);
  csv << "sample,frame,seconds,changed,min_col,max_col,min_row,max_row,centre_x,centre_y,"
         "spread_x,spread_y\n";
  for (const MotionRow& r : rows) {
    csv << r.sample << ',' << r.frame << ',' << number(r.seconds) << ',';
    if (r.changed >= 0) csv << r.changed;
    for (int i = 0; i < 8; ++i) {
      const double v = i < 4 ? r.box[i] : i < 6 ? r.centre[i - 4] : r.spread[i - 6];
      csv << ',' << (r.changed > 0 ? number(v) : "");
    }
    csv << '\n';
  }
  if (!csv) throw std::runtime_error("cannot write " + path.string());
}

struct Labelled {
  Component component;
  const char* status;            // "board", "small" or "speaker"
  std::vector<double> features;  // board components only
};

void write_component_table(const std::filesystem::path& path, const std::vector<Labelled>& all,
                           const std::vector<MotionRow>& samples) {
  std::ofstream csv(path);
  csv << "label,status,min_col,max_col,min_row,max_row,pixels,first_ink_sample,"
         "first_ink_seconds,aspect,mean_x,mean_y,var_x,var_y,cov";
  for (int i = 1; i <= 6 * kLines; ++i) csv << ",crossing_" << i;
  for (int i = 1; i <= kGrid * kGrid; ++i) csv << ",grid_" << i;
  csv << '\n';
  for (const Labelled& l : all) {
    const Component& c = l.component;
    const size_t first = size_t(c.first_seen);
    csv << c.label << ',' << l.status << ',' << c.min_col << ',' << c.max_col << ',' << c.min_row
        << ',' << c.max_row << ',' << c.pixels << ',' << number(c.first_seen) << ','
        << (first < samples.size() ? number(samples[first].seconds) : "");
    for (int i = 0; i < kFeatureLength; ++i)
      csv << ',' << (l.features.empty() ? "" : number(l.features[size_t(i)]));
    csv << '\n';
  }
  if (!csv) throw std::runtime_error("cannot write " + path.string());
}

// ---------------------------------------------------------------------------
// Inputs.

struct Options {
  std::string library_dir;
  std::filesystem::path out_dir = "out";
  std::filesystem::path scene_dir;  // --write-scene
  std::vector<std::string> inputs;
  demo::Sampling sampling;
  bool sampling_given = false;
};

double positive_number(const std::string& option, const char* text, bool whole) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v > 0) || v > 1e9 || (whole && v != std::floor(v))) {
    throw std::invalid_argument(option + " takes a " + (whole ? "whole " : "") +
                                "number above 0, not '" + text + "'");
  }
  return v;
}

void usage(const char* program) {
  std::printf(
      "usage: %s [--lib-dir DIR] [--out DIR] [--every N | --interval SECONDS | --count N]\n"
      "          [RECORDING | FRAME.pgm|FRAME.ppm ...]\n"
      "       %s --write-scene DIR\n\n"
      "Runs the tavrola chain over a recording (any file FFmpeg decodes), over PGM/PPM\n"
      "frames, or without input over a drawn scene, and writes pictures, a contact sheet\n"
      "and CSV tables to --out (default ./out).\n"
      "  --every N           sample every N-th frame of the recording\n"
      "  --interval SECONDS  sample one frame every SECONDS of the recording\n"
      "  --count N           sample N frames spread over the recording (default 24)\n"
      "  --write-scene DIR   write the drawn scene's frames as PPM files and stop\n",
      program, program);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    auto sample_by = [&](demo::Sampling::Rule rule, bool whole) {
      if (o.sampling_given) throw std::invalid_argument("give one of --every, --interval, --count");
      o.sampling = {rule, positive_number(arg, argv[++i], whole)};
      o.sampling_given = true;
    };
    if (arg == "--out" && has_value) {
      o.out_dir = argv[++i];
    } else if (arg == "--lib-dir" && has_value) {
      o.library_dir = argv[++i];
    } else if (arg == "--write-scene" && has_value) {
      o.scene_dir = argv[++i];
    } else if (arg == "--every" && has_value) {
      sample_by(demo::Sampling::Rule::kEvery, true);
    } else if (arg == "--interval" && has_value) {
      sample_by(demo::Sampling::Rule::kInterval, false);
    } else if (arg == "--count" && has_value) {
      sample_by(demo::Sampling::Rule::kCount, true);
    } else if (arg == "-h" || arg == "--help") {
      usage(argv[0]);
      std::exit(0);
    } else if (!arg.empty() && arg[0] == '-') {
      throw std::invalid_argument("unknown option " + arg + " or missing value (try --help)");
    } else {
      o.inputs.push_back(arg);
    }
  }
  return o;
}

// PGM and PPM files start with P2, P3, P5 or P6; anything else is taken
// for a recording.
bool is_pnm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  char magic[2] = {};
  in.read(magic, 2);
  return magic[0] == 'P' && std::strchr("2356", magic[1]) != nullptr && magic[1] != '\0';
}

struct Source {
  std::string description;
  std::string name;  // for the contact sheet's title
  bool timed = false;
  std::function<bool(Sample&)> next;
};

Source open_source(const Options& o, Chain& chain, ProgressLine*& progress_line) {
  Source source;
  if (o.inputs.empty()) {
    auto frames = std::make_shared<std::vector<Image>>(make_scene());
    source.description = "built-in scene (board, handwriting, walker), " +
                         std::to_string(frames->size()) + " frames";
    source.name = "drawn scene";
    source.next = [frames, k = size_t(0)](Sample& s) mutable {
      if (k == frames->size()) return false;
      s = {std::move((*frames)[k]), int64_t(k), 0.0};
      ++k;
      return true;
    };
    return source;
  }
  const bool pnm = is_pnm(o.inputs[0]);
  if (o.inputs.size() == 1 && !pnm) {
    const std::string& path = o.inputs[0];
    const std::string file_name = std::filesystem::path(path).filename().string();
    const demo::Sampling sampling = o.sampling_given ? o.sampling : demo::Sampling{};
    // The reader and its progress line live as long as the source.
    auto line = std::make_shared<std::unique_ptr<ProgressLine>>();
    auto reader = std::make_shared<demo::VideoReader>(path, sampling, [line, &chain](double t) {
      if (*line) (*line)->update(t, chain.count);
    });
    const demo::VideoInfo& info = reader->info();
    *line = std::make_unique<ProgressLine>(file_name, info.duration);
    progress_line = line->get();
    char text[256];
    const char* rule = sampling.rule == demo::Sampling::Rule::kEvery      ? "--every"
                       : sampling.rule == demo::Sampling::Rule::kInterval ? "--interval"
                                                                          : "--count";
    std::snprintf(text, sizeof text, "%s (%s, %s, %.3g frames/s), sampled by %s %g",
                  file_name.c_str(), info.codec.c_str(),
                  info.duration > 0 ? clock_text(info.duration).c_str() : "length unknown",
                  info.frame_rate, rule, sampling.value);
    source.description = text;
    source.name = file_name;
    source.timed = true;
    source.next = [reader, line](Sample& s) { return reader->next(s); };
    return source;
  }
  if (o.sampling_given) {
    throw std::invalid_argument("--every, --interval and --count sample a recording, not frames");
  }
  for (const std::string& path : o.inputs) {
    if (!is_pnm(path)) {
      throw std::invalid_argument(path + ": give one recording, or PGM/PPM frames only");
    }
  }
  source.description = "PNM files, " + std::to_string(o.inputs.size()) + " frames";
  source.name = std::filesystem::path(o.inputs[0]).filename().string() + " ...";
  source.next = [paths = o.inputs, k = size_t(0)](Sample& s) mutable {
    if (k == paths.size()) return false;
    s = {demo::read_pnm(paths[k]), int64_t(k), 0.0};
    ++k;
    return true;
  };
  return source;
}

void write_scene(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::vector<Image> frames = make_scene();
  for (size_t k = 0; k < frames.size(); ++k) {
    demo::write_pnm(folder / ("scene_" + std::to_string(k) + ".ppm"), frames[k]);
  }
  std::printf("%zu frames of the drawn scene written to %s/scene_0.ppm ...\n", frames.size(),
              folder.string().c_str());
}

// ---------------------------------------------------------------------------

int run(const Options& options) {
  if (!options.scene_dir.empty()) {
    write_scene(options.scene_dir);
    return 0;
  }
  Libraries libs;
  const std::string folder = library_folder(options.library_dir);
  load(libs, folder);
  const std::filesystem::path out = options.out_dir;
  std::filesystem::create_directories(out / "frames");
  for (const auto& old : std::filesystem::directory_iterator(out / "frames")) {
    std::filesystem::remove(old.path());  // frames of an earlier, longer run
  }

  Chain chain(libs, out);
  ProgressLine* progress = nullptr;
  Source source = open_source(options, chain, progress);
  for (Sample sample; source.next(sample);) chain.add(std::move(sample), source.timed);
  if (progress != nullptr) progress->finish();
  if (chain.count == 0) throw std::runtime_error("no frame could be read");
  const Image& last = chain.last;
  const int samples = chain.count;

  std::printf("tavrola demo host\n");
  std::printf("   libraries: %s/tavrola_lib.so, tavrola_features.so (dlopen by file name)\n",
              folder.empty() ? "<loader search path>" : folder.c_str());
  std::printf("   input: %s\n   %d frame(s) of %d x %d, %d channel(s)\n",
              source.description.c_str(), samples, last.width, last.height, last.channels);
  if (!demo::video_input_available()) {
    std::printf("   video input: off (built without FFmpeg's libraries; install %s and rebuild)\n",
                demo::video_input_packages());
  }
  if (!demo::png_available()) {
    std::printf("   pictures: PGM/PPM (built without libpng; install libpng-dev and rebuild)\n");
  }

  if (samples > 1) {
    report_motion(chain.motion, last.channels);
  } else {
    std::printf("\n== Motion: one frame only, nothing to compare\n");
  }
  const Image gray = to_gray(last);
  const InkStages& stages = chain.stages;
  report_tile_distribution(libs, gray);
  size_t ink_pixels = 0;
  for (uint8_t p : stages.merged.pixels) ink_pixels += p > 128;
  std::printf(
      "\n== Last frame: adaptive equalisation (adapthisteq, clip %.2f, %d x %d tiles),\n"
      "   local-mean binarisation merged with equalised < %d (combine_results):\n"
      "   %zu ink pixels (%.1f%%)\n",
      kClipLimit, tiles_across(gray), tiles_down(gray), int(kDarkLevel), ink_pixels,
      100.0 * ink_pixels / stages.merged.pixels.size());

  std::vector<int32_t> labels;
  const int count = label_components(stages.merged, labels);
  std::vector<int32_t> min_row(count), max_row(count), min_col(count), max_col(count),
      pixels(count);
  std::vector<float> min_age(count);
  libs.boundaries(labels.data(), chain.ages.data(), last.width, last.height, count, min_row.data(),
                  max_row.data(), min_col.data(), max_col.data(), pixels.data(), min_age.data());

  // Components of the board: not specks, not inside the speaker's box.
  std::vector<Labelled> all;
  std::vector<Component> components;
  int small = 0, speaker_parts = 0;
  for (int l = 0; l < count; ++l) {
    const Component c{l + 1, min_row[l], max_row[l], min_col[l], max_col[l], pixels[l], min_age[l]};
    const char* status = "board";
    if (c.pixels < 25) {
      status = "small";
      ++small;
    } else if (chain.speaker.contains(c, 4)) {
      status = "speaker";
      ++speaker_parts;
    } else {
      components.push_back(c);
    }
    all.push_back({c, status, {}});
  }
  std::printf("\n== Components (own 8-connected labelling, CC_AgeBoundaries with ages)\n");
  std::printf("   %d labels: %zu kept, %d below 25 pixels, %d inside the moving speaker's box\n",
              count, components.size(), small, speaker_parts);
  std::printf("   label  columns      rows         pixels  first ink in sample\n");
  for (size_t i = 0; i < components.size(); ++i) {
    if (i == kReportLines) {
      std::printf("   ... %zu more in components.csv\n", components.size() - i);
      break;
    }
    const Component& c = components[i];
    const size_t first = size_t(c.first_seen);
    std::printf("   %5d  %4d-%-4d    %4d-%-4d    %6d  %g", c.label, c.min_col, c.max_col, c.min_row,
                c.max_row, c.pixels, double(c.first_seen));
    if (source.timed && first < chain.motion.size()) {
      std::printf(" (%s)", clock_text(chain.motion[first].seconds, true).c_str());
    }
    std::printf("\n");
  }

  // The most nearly square component is shown in full: it fills its
  // normalised image best.
  std::stable_sort(
      components.begin(), components.end(), [](const Component& a, const Component& b) {
        auto squareness = [](const Component& c) {
          return double(std::min(c.width(), c.height())) / std::max(c.width(), c.height());
        };
        return squareness(a) > squareness(b);
      });
  std::vector<std::vector<uint8_t>> normalised;
  for (const Component& c : components)
    normalised.push_back(normalise_component(labels, last.width, c, kSide));
  if (!components.empty()) {
    const std::vector<std::vector<double>> vectors = report_features(libs, components, normalised);
    for (size_t i = 0; i < components.size(); ++i) {
      all[size_t(components[i].label - 1)].features = vectors[i];
    }
    report_shape_contexts(libs, components[0], normalised[0]);
    std::printf("\n== Component %d as text (print_normalized_cc)", components[0].label);
    std::fflush(stdout);
    libs.dump(normalised[0].data(), kSide, " .", " #");
    std::fflush(stdout);
  }

  // Full-size pictures of the last frame's stages, then the contact sheet.
  const Image label_colours = label_picture(labels, last.width, last.height);
  Image motion_picture = last;
  draw_box(motion_picture, chain.speaker, 1.0, std::max(1, last.width / 320));
  demo::write_picture(out / "motion", motion_picture);
  demo::write_picture(out / "equalised", stages.equalised);
  demo::write_picture(out / "binarised", stages.binarised);
  demo::write_picture(out / "merged", stages.merged);
  demo::write_picture(out / "labels", label_colours);
  demo::write_picture(out / "components", mosaic(normalised, 8, normalised.size()));

  const int pw = panel_width(last), ph = panel_height(last);
  auto panel = [&](const std::string& caption, const Image& image) {
    return Panel{caption, demo::to_rgb(demo::scaled(image, pw, ph))};
  };
  std::vector<Panel> panels;
  panels.push_back(panel("1 sample " + std::to_string(samples - 1) + " + motion box", last));
  draw_box(panels.back().image, chain.speaker, double(pw) / last.width, 2);
  panels.push_back(panel("2 equalised", stages.equalised));
  panels.push_back(panel("3 binarised", stages.binarised));
  panels.push_back(panel("4 merged", stages.merged));
  panels.push_back(panel("5 labels: " + std::to_string(count), label_colours));
  draw_box(panels.back().image, chain.speaker, double(pw) / last.width, 1);
  panels.push_back(components_panel(normalised, pw, ph));
  const std::string title = "tavrola: " + source.name + ", " + std::to_string(samples) +
                            " samples, " + std::to_string(last.width) + " x " +
                            std::to_string(last.height);
  const std::filesystem::path sheet =
      demo::write_picture(out / "contact_sheet", contact_sheet(title, panels));
  write_motion_table(out / "motion.csv", chain.motion);
  write_component_table(out / "components.csv", all, chain.motion);

  const std::string kind = demo::png_available() ? "png" : "pgm/ppm";
  std::printf(
      "\nwritten to %s/:\n"
      "   %s (the stages side by side)\n"
      "   motion.csv (box per sampled frame), components.csv (labels, boundaries, features)\n"
      "   frames/frame_0000..%04d, motion, equalised, binarised, merged, labels, components "
      "(.%s)\n",
      out.string().c_str(), sheet.filename().string().c_str(), samples - 1, kind.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parse(argc, argv));
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "demo_host: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo_host: %s\n", e.what());
    return 1;
  }
}
