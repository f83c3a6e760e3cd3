// demo_host: a small video-analysis host for the two tavrola libraries.
//
// It loads "tavrola_lib.so" and "tavrola_features.so" by file name with
// dlopen/dlsym, as a real host does, and runs the whole chain on a few
// frames: motion between consecutive frames, adaptive equalisation,
// binarisation merge, a connected-component labelling of its own, component
// boundaries with ages, feature vectors and shape contexts of the components
// and the text dump of one component. It prints a short report and writes
// the intermediate images as PGM files.
//
//   demo_host [--lib-dir DIR] [--out DIR] [FRAME.pgm|FRAME.ppm ...]
//
// Without frames it draws its own scene: a lit board on which handwriting
// appears stroke by stroke while a person-sized figure walks past it.
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavrola_features.h"
#include "tavrola_lib.h"

namespace {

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
// Images and PNM files.

struct Image {
  int width = 0;
  int height = 0;
  int channels = 1;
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

// Next header token of a PNM file, skipping blanks and '#' comments.
std::string pnm_token(std::istream& in) {
  std::string token;
  for (int ch = in.get(); ch != EOF; ch = in.get()) {
    if (ch == '#') {
      while (ch != EOF && ch != '\n') ch = in.get();
    } else if (std::isspace(ch)) {
      if (!token.empty()) return token;
    } else {
      token += char(ch);
    }
  }
  return token;
}

// Reads a PGM (P2, P5) or PPM (P3, P6) file with at most 255 levels.
Image read_pnm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  const std::string magic = pnm_token(in);
  if (magic != "P2" && magic != "P3" && magic != "P5" && magic != "P6") {
    throw std::runtime_error(path + ": not a PGM or PPM file");
  }
  const int width = std::atoi(pnm_token(in).c_str());
  const int height = std::atoi(pnm_token(in).c_str());
  const int maxval = std::atoi(pnm_token(in).c_str());
  if (width <= 0 || height <= 0 || maxval <= 0 || maxval > 255 ||
      int64_t(width) * height * 3 >= (int64_t(1) << 31)) {
    throw std::runtime_error(path + ": unsupported size or maximum value");
  }
  const int channels = (magic == "P3" || magic == "P6") ? 3 : 1;
  Image image(width, height, channels);
  if (magic == "P5" || magic == "P6") {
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
    for (uint8_t& p : image.pixels) p = uint8_t(std::min(255, p * 255 / maxval));
  }
  return image;
}

void write_pnm(const std::filesystem::path& path, const Image& image) {
  std::ofstream out(path, std::ios::binary);
  out << (image.channels == 3 ? "P6" : "P5") << "\n"
      << image.width << " " << image.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(image.pixels.data()),
            std::streamsize(image.pixels.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Image to_gray(const Image& frame) {
  if (frame.channels == 1) return frame;
  Image gray(frame.width, frame.height, 1);
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const int r = frame.at(x, y, 0), g = frame.at(x, y, 1), b = frame.at(x, y, 2);
      gray.at(x, y) = uint8_t((77 * r + 150 * g + 29 * b) >> 8);
    }
  }
  return gray;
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
constexpr int kLocalWindow = 10;  // half side of the local-mean window
constexpr int kLocalOffset = 16;  // how much darker than its surround ink is
constexpr uint8_t kDarkLevel = 120;

// Local-mean binarisation: 0 (ink) where a pixel is clearly darker than the
// mean of its neighbourhood, 255 elsewhere. Summed-area table, so any window.
Image local_binarisation(const Image& gray) {
  const int w = gray.width, h = gray.height;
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
      const int x0 = std::max(0, x - kLocalWindow), x1 = std::min(w, x + kLocalWindow + 1);
      const int y0 = std::max(0, y - kLocalWindow), y1 = std::min(h, y + kLocalWindow + 1);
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

Box report_motion(const Libraries& libs, const std::vector<Image>& frames) {
  std::printf("\n== Motion between consecutive frames (speaker_detection_handle_frame)\n");
  std::printf("   threshold 25, sampling step 2, %d channel(s)\n", frames[0].channels);
  Box last{1, 0, 1, 0};
  for (size_t k = 1; k < frames.size(); ++k) {
    const Image &a = frames[k - 1], &b = frames[k];
    double box[4], centre[2], spread[2];
    const int32_t changed = libs.motion(a.pixels.data(), b.pixels.data(), a.width, a.height,
                                        a.channels, 25, 2, box, centre, spread);
    std::printf("   frames %zu-%zu: %5d changed samples", k - 1, k, changed);
    if (changed > 0) {
      std::printf(
          "  box columns %3.0f-%3.0f rows %3.0f-%3.0f  centre (%.1f, %.1f)  spread (%.1f, %.1f)",
          box[0], box[1], box[2], box[3], centre[0], centre[1], spread[0], spread[1]);
    }
    std::printf("\n");
    last = changed > 0 ? Box{int(box[0]), int(box[1]), int(box[2]), int(box[3])} : Box{1, 0, 1, 0};
  }
  return last;
}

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

Image draw_box(const Image& gray, const Box& box) {
  Image out = gray;
  if (box.min_col > box.max_col) return out;
  for (int x = box.min_col; x <= box.max_col; ++x)
    out.at(x, box.min_row) = out.at(x, box.max_row) = 255;
  for (int y = box.min_row; y <= box.max_row; ++y)
    out.at(box.min_col, y) = out.at(box.max_col, y) = 255;
  return out;
}

Image label_picture(const std::vector<int32_t>& labels, int w, int h) {
  Image out(w, h, 1);
  for (size_t i = 0; i < labels.size(); ++i) {
    out.pixels[i] = labels[i] == 0 ? 0 : uint8_t(64 + (labels[i] * 47) % 192);
  }
  return out;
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

void report_features(const Libraries& libs, const std::vector<Component>& components,
                     const std::vector<std::vector<uint8_t>>& images) {
  std::printf("\n== Feature vectors of %d x %d component images (get_cc_features)\n", kSide, kSide);
  std::printf(
      "   slot 0 aspect ratio (host), 1-5 statistics, 6-14 horizontal and 15-23 vertical\n"
      "   crossings (%d lines each: run code, first, last run centre), 24-39 %d x %d grid\n",
      kLines, kGrid, kGrid);
  bool all_agree = true;
  for (size_t i = 0; i < components.size(); ++i) {
    double v[kFeatureLength];
    v[0] = double(components[i].width()) / components[i].height();
    libs.features(images[i].data(), kSide, 1, 1, kLines, kLines, kGrid, 1.0, v);
    all_agree = blocks_agree(libs, images[i].data(), v) && all_agree;
    if (i == 0) {
      std::printf("   component %d:\n", components[i].label);
      print_vector("aspect, mean x/y, var x/y, cov", v, 0, 6);
      print_vector("horizontal run codes", v, 6, 9);
      print_vector("  first / last centres", v, 9, 15);
      print_vector("vertical run codes", v, 15, 18);
      print_vector("  first / last centres", v, 18, 24);
      for (int r = 0; r < kGrid; ++r)
        print_vector(r == 0 ? "grid rows" : "", v, 24 + kGrid * r, 28 + kGrid * r);
    } else {
      std::printf(
          "   component %-3d mean (%7.4f, %7.4f)  var (%6.4f, %6.4f)  runs h %.1f %.1f %.1f\n",
          components[i].label, v[1], v[2], v[3], v[4], v[6], v[7], v[8]);
    }
  }
  std::printf(
      "   block exports (compute_stats_CPU, compute_crossings_CPU[_direction],\n"
      "   compute_2d_histogram_CPU) agree with get_cc_features bit for bit: %s\n",
      all_agree ? "yes" : "NO");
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

Image mosaic(const std::vector<std::vector<uint8_t>>& images) {
  const int per_row = 8, n = int(images.size());
  const int rows = std::max(1, (n + per_row - 1) / per_row);
  Image out(per_row * (kSide + 2), rows * (kSide + 2), 1, 96);
  for (int i = 0; i < n; ++i) {
    const int ox = (i % per_row) * (kSide + 2) + 1, oy = (i / per_row) * (kSide + 2) + 1;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) out.at(ox + x, oy + y) = images[i][size_t(x) + kSide * y];
  }
  return out;
}

struct Options {
  std::string library_dir;
  std::filesystem::path out_dir = "out";
  std::vector<std::string> frames;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      o.out_dir = argv[++i];
    } else if (arg == "--lib-dir" && i + 1 < argc) {
      o.library_dir = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      std::printf("usage: %s [--lib-dir DIR] [--out DIR] [FRAME.pgm|FRAME.ppm ...]\n", argv[0]);
      std::exit(0);
    } else if (!arg.empty() && arg[0] == '-') {
      throw std::invalid_argument("unknown option " + arg + " (try --help)");
    } else {
      o.frames.push_back(arg);
    }
  }
  return o;
}

std::vector<Image> input_frames(const Options& o) {
  if (o.frames.empty()) return make_scene();
  std::vector<Image> frames;
  for (const std::string& path : o.frames) {
    frames.push_back(read_pnm(path));
    const Image &first = frames.front(), &last = frames.back();
    if (last.width != first.width || last.height != first.height ||
        last.channels != first.channels) {
      throw std::runtime_error(path + ": every frame must have the size and kind of the first");
    }
  }
  return frames;
}

int run(const Options& options) {
  Libraries libs;
  const std::string folder = library_folder(options.library_dir);
  load(libs, folder);
  const std::vector<Image> frames = input_frames(options);
  const Image& last = frames.back();
  std::filesystem::create_directories(options.out_dir);
  auto save = [&](const std::string& name, const Image& image) {
    write_pnm(options.out_dir / name, image);
  };

  std::printf("tavrola demo host\n");
  std::printf("   libraries: %s/tavrola_lib.so, tavrola_features.so (dlopen by file name)\n",
              folder.empty() ? "<loader search path>" : folder.c_str());
  std::printf("   input: %s, %zu frame(s) of %d x %d, %d channel(s)\n",
              options.frames.empty() ? "built-in scene (board, handwriting, walker)" : "PNM files",
              frames.size(), last.width, last.height, last.channels);

  Box speaker{1, 0, 1, 0};
  if (frames.size() > 1) {
    speaker = report_motion(libs, frames);
  } else {
    std::printf("\n== Motion: one frame only, nothing to compare\n");
  }

  // Ink per frame; the age of a pixel is the first frame in which it was ink.
  std::vector<float> ages(size_t(last.width) * last.height, 0.0f);
  std::vector<bool> seen(ages.size(), false);
  InkStages stages;
  for (size_t k = 0; k < frames.size(); ++k) {
    stages = find_ink(libs, to_gray(frames[k]));
    for (size_t i = 0; i < ages.size(); ++i) {
      if (stages.merged.pixels[i] > 128 && !seen[i]) {
        seen[i] = true;
        ages[i] = float(k);
      }
    }
  }
  const Image gray = to_gray(last);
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
  libs.boundaries(labels.data(), ages.data(), last.width, last.height, count, min_row.data(),
                  max_row.data(), min_col.data(), max_col.data(), pixels.data(), min_age.data());

  std::vector<Component> components;
  int small = 0, speaker_parts = 0;
  for (int l = 0; l < count; ++l) {
    const Component c{l + 1, min_row[l], max_row[l], min_col[l], max_col[l], pixels[l], min_age[l]};
    if (c.pixels < 25) {
      ++small;
    } else if (speaker.contains(c, 4)) {
      ++speaker_parts;
    } else {
      components.push_back(c);
    }
  }
  std::printf("\n== Components (own 8-connected labelling, CC_AgeBoundaries with ages)\n");
  std::printf("   %d labels: %zu kept, %d below 25 pixels, %d inside the moving speaker's box\n",
              count, components.size(), small, speaker_parts);
  std::printf("   label  columns    rows       pixels  written in frame\n");
  for (const Component& c : components) {
    std::printf("   %5d  %3d-%-3d    %3d-%-3d    %6d  %g\n", c.label, c.min_col, c.max_col,
                c.min_row, c.max_row, c.pixels, double(c.first_seen));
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
    report_features(libs, components, normalised);
    report_shape_contexts(libs, components[0], normalised[0]);
    std::printf("\n== Component %d as text (print_normalized_cc)", components[0].label);
    std::fflush(stdout);
    libs.dump(normalised[0].data(), kSide, " .", " #");
    std::fflush(stdout);
  }

  for (size_t k = 0; k < frames.size(); ++k)
    save("frame_" + std::to_string(k) + ".pgm", to_gray(frames[k]));
  save("motion.pgm", draw_box(gray, speaker));
  save("equalised.pgm", stages.equalised);
  save("binarised.pgm", stages.binarised);
  save("merged.pgm", stages.merged);
  save("labels.pgm", label_picture(labels, last.width, last.height));
  save("components.pgm", mosaic(normalised));
  std::printf(
      "\nimages written to %s/: frame_0..%zu, motion, equalised, binarised, merged, labels, "
      "components (.pgm)\n",
      options.out_dir.string().c_str(), frames.size() - 1);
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
