// adapthisteq: pictures, flat and nearly flat frames, fades (a gradient, and
// the picture itself frame by frame), two-level and
// sparse frames, checkerboards, every tile count from one to one per pixel,
// clip limits from tiny to none, and tiny or narrow images.
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame_internal.h"
#include "probe.h"

namespace frame = tavrola::frame;

namespace {
enum class Content { picture, flat, fade, nearly_flat, two_level, sparse_bright, checkerboard };

const char* content_name(Content c) {
  switch (c) {
    case Content::picture:
      return "picture";
    case Content::flat:
      return "one value";
    case Content::fade:
      return "fade to black";
    case Content::nearly_flat:
      return "nearly one value";
    case Content::two_level:
      return "two levels";
    case Content::sparse_bright:
      return "black, few bright pixels";
    case Content::checkerboard:
      return "checkerboard";
  }
  return "";
}

uint8_t pixel(Content c, int32_t x, int32_t y, std::mt19937& rng) {
  switch (c) {
    case Content::picture: {
      int v = (x / 9 + y / 5) % 200 + 20;
      if (((x / 120) + (y / 90)) % 3 == 0) v = 255 - v / 2;
      return static_cast<uint8_t>(std::clamp(v + static_cast<int>(rng() % 7) - 3, 0, 255));
    }
    case Content::flat:
      return 117;
    case Content::fade:
      return static_cast<uint8_t>(((x / 9 + y / 5) % 200 + 20) / 16);
    case Content::nearly_flat:
      return static_cast<uint8_t>(117 + (rng() % 64 == 0 ? 1 : 0));
    case Content::two_level:
      return ((x / 40 + y / 30) % 2) ? 200 : 40;
    case Content::sparse_bright:
      return rng() % 5000 == 0 ? 250 : 0;
    case Content::checkerboard:
      return ((x + y) % 2) ? 255 : 0;
  }
  return 0;
}

// The picture at `level` sixteenths of its levels: one frame of a fade of
// the picture to black.
void fade_picture(std::vector<uint8_t>& image, int level) {
  for (uint8_t& p : image) p = static_cast<uint8_t>(p * level / 16);
}

struct Call {
  std::vector<uint8_t> image, out, reference;
  int32_t width, height, tiles_x, tiles_y;
  double clip;
};

std::shared_ptr<Call> call(Content content, int32_t width, int32_t height, int32_t tiles_x,
                           int32_t tiles_y, double clip) {
  auto m = std::make_shared<Call>();
  m->width = width, m->height = height, m->tiles_x = tiles_x, m->tiles_y = tiles_y;
  m->clip = clip;
  std::mt19937 rng(static_cast<uint32_t>(width * 131 + height));
  const std::size_t n = static_cast<std::size_t>(width) * height;
  m->image.resize(n);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      m->image[static_cast<std::size_t>(y) * width + x] = pixel(content, x, y, rng);
  m->out.resize(n);
  m->reference.resize(n);
  return m;
}

std::function<void()> shipped(std::shared_ptr<Call> m) {
  return [m] {
    frame::adapthisteq(m->image.data(), m->width, m->height, m->clip, m->tiles_x, m->tiles_y,
                       m->out.data());
  };
}

std::string clip_name(double clip) {
  if (clip == 0) return "clip 0";
  char text[32];
  std::snprintf(text, sizeof text, "clip %g", clip);
  return text;
}

// The work of a call: a pixel read and written, and an entry of a tile's
// mapping made (256 per tile, whatever the tile's size: with 128 x 128
// tiles on a full-HD frame the mappings hold twice as many entries as the
// frame has pixels).
double work(int32_t width, int32_t height, int32_t tiles_x, int32_t tiles_y) {
  return static_cast<double>(width) * height + 256.0 * tiles_x * tiles_y;
}

void add(tavrola::probe::Cases& cases, const std::string& family, Content content, int32_t width,
         int32_t height, int32_t tiles_x, int32_t tiles_y, double clip,
         const std::shared_ptr<Call>& usual, int level = 16) {
  const auto m = call(content, width, height, tiles_x, tiles_y, clip);
  if (level != 16) fade_picture(m->image, level);
  tavrola::probe::Case c;
  c.routine = "adapthisteq";
  c.family = family;
  const std::string name = level == 16 ? std::string(content_name(content))
                                        : std::string(content_name(content)) + " at " +
                                              std::to_string(level) + "/16";
  c.input = name + " " + std::to_string(width) + "x" +
            std::to_string(height) + " " + std::to_string(tiles_x) + "x" + std::to_string(tiles_y) +
            " tiles " + clip_name(clip);
  c.units = work(width, height, tiles_x, tiles_y);
  c.shipped = shipped(m);
  c.plain = [m] {
    frame::plain::adapthisteq(m->image.data(), m->width, m->height, m->clip, m->tiles_x, m->tiles_y,
                              m->reference.data());
  };
  c.same = [m] { return m->out == m->reference; };
  if (usual) {
    c.usual = shipped(usual);
    c.usual_units = work(usual->width, usual->height, usual->tiles_x, usual->tiles_y);
  }
  cases.push_back(std::move(c));
}
}  // namespace

TAVROLA_PROBE(adapthisteq) {
  // The usual input: a picture at full HD on an 8 x 8 grid.
  const auto usual = call(Content::picture, 1920, 1080, 8, 8, 0.01);
  const std::pair<int32_t, int32_t> grids[] = {
      {1, 1},     {2, 2},    {8, 8},    {16, 16}, {41, 41}, {64, 64},  {100, 100},
      {128, 128}, {1920, 1}, {1, 1080}, {240, 8}, {8, 135}, {480, 270}};
  for (const auto& [tx, ty] : grids) {
    for (double clip : {0.0, 0.01}) {
      const bool is_usual = tx == 8 && ty == 8 && clip == 0.01;
      add(cases, "tile counts", Content::picture, 1920, 1080, tx, ty, clip,
          is_usual ? nullptr : usual);
    }
  }
  for (Content content : {Content::flat, Content::fade, Content::nearly_flat, Content::two_level,
                          Content::sparse_bright, Content::checkerboard}) {
    for (double clip : {0.0, 1e-6, 0.01, 1.0}) {
      for (int32_t tiles : {8, 64}) {
        add(cases, "flat and sparse frames", content, 1920, 1080, tiles, tiles, clip, usual);
      }
    }
  }
  // A fade of the picture to black, frame by frame, at each clip limit.
  for (int level : {8, 4, 2, 1}) {
    for (double clip : {0.0, 1e-6, 0.01}) {
      for (int32_t tiles : {8, 64}) {
        add(cases, "picture fading to black", Content::picture, 1920, 1080, tiles, tiles, clip,
            usual, level);
      }
    }
  }
  // Tiny and narrow images, against a neighbouring size cut into tiles of
  // the same size (the mapping of a tile costs the same whatever its
  // pixels, so the tiles per pixel must match).
  struct Small {
    int32_t width, height, tiles_x, tiles_y, usual_width, usual_height, usual_tx, usual_ty;
  };
  for (const Small& s :
       {Small{1, 1080, 1, 1, 16, 1080, 1, 1}, Small{2, 1080, 1, 1, 16, 1080, 1, 1},
        Small{1, 1080, 1, 8, 16, 1080, 1, 8}, Small{2, 1080, 2, 8, 16, 1080, 2, 8},
        Small{1080, 1, 1, 1, 1080, 16, 1, 1}, Small{1080, 2, 8, 1, 1080, 16, 8, 1},
        Small{5, 5, 1, 1, 16, 16, 1, 1}, Small{5, 5, 5, 5, 15, 15, 15, 15},
        Small{16, 16, 2, 2, 64, 64, 8, 8}, Small{3, 3, 3, 3, 15, 15, 15, 15},
        Small{64, 64, 64, 64, 128, 128, 128, 128}, Small{64, 64, 8, 8, 256, 256, 32, 32}}) {
    const auto neighbour =
        call(Content::picture, s.usual_width, s.usual_height, s.usual_tx, s.usual_ty, 0.01);
    for (double clip : {0.0, 0.01}) {
      add(cases, "tiny and narrow images", Content::picture, s.width, s.height, s.tiles_x,
          s.tiles_y, clip, neighbour);
    }
  }
}
