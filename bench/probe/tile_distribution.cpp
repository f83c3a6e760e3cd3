// regionCumulativeDistribution: tiles of every shape, single columns and
// rows included, on pictures and flat tiles, at clip limits from tiny to
// none.
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame_internal.h"
#include "probe.h"

namespace frame = tavrola::frame;

namespace {
constexpr int32_t kWidth = 1920, kHeight = 1080;

// Both images are row-major, one byte per pixel, kWidth * kHeight in size; the calls share a
// single Frame instead of copying it.
struct Frame {
  std::vector<uint8_t> picture, flat;
};

std::shared_ptr<Frame> frame_images() {
  auto f = std::make_shared<Frame>();
  const std::size_t n = static_cast<std::size_t>(kWidth) * kHeight;
  f->picture.resize(n);
  f->flat.assign(n, 117);
  std::mt19937 rng(7);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      // The slanted ramp runs from 20 to 219. Where the block test holds, it is inverted and
      // halved in contrast, to 146 to 245, so tiles differ in content. The noise adds -3 to 3:
      // pixel (0, 0) starts at 20, becomes 245 and ends between 242 and 248. The fixed seed
      // repeats the same picture on every run.
      int v = (x / 9 + y / 5) % 200 + 20;
      if (((x / 120) + (y / 90)) % 3 == 0) v = 255 - v / 2;
      f->picture[static_cast<std::size_t>(y) * kWidth + x] =
          static_cast<uint8_t>(std::clamp(v + static_cast<int>(rng() % 7) - 3, 0, 255));
    }
  }
  return f;
}

// Each Call owns its two result arrays, so the shipped and plain results stand side by side until
// they are compared.
struct Call {
  std::shared_ptr<Frame> frame;
  bool flat;
  int32_t w, h;
  double clip;
  double out[256], reference[256];
  const uint8_t* image() const { return flat ? frame->flat.data() : frame->picture.data(); }
};

// Where a tile starts: at column 480, row 270 (inside an 8 x 8 grid's
// tile) unless the tile would then leave the frame.
int32_t first_column(int32_t w) { return std::min(480, kWidth - w); }
// A 1080-high tile starts at row 0; a 540-high one starts at 270 and ends at row 809. The height
// must not exceed kHeight, or the start turns negative.
int32_t first_row(int32_t h) { return std::min(270, kHeight - h); }

std::shared_ptr<Call> call(const std::shared_ptr<Frame>& f, bool flat, int32_t w, int32_t h,
                           double clip) {
  auto m = std::make_shared<Call>();
  m->frame = f, m->flat = flat, m->w = w, m->h = h, m->clip = clip;
  return m;
}

std::function<void()> shipped(std::shared_ptr<Call> m) {
  return [m] {
    const int32_t x = first_column(m->w), y = first_row(m->h);
    // The last column and row are inclusive, hence the - 1: a tile one pixel wide passes the same
    // column twice.
    frame::regionCumulativeDistribution(m->image(), kWidth, kHeight, x, x + m->w - 1, y,
                                        y + m->h - 1, m->clip, m->out);
  };
}
}  // namespace

TAVROLA_PROBE(regionCumulativeDistribution) {
  const auto f = frame_images();
  // Like for like: the tile of the same pixel count at clip 0 on a picture
  // for clipping and content, the square-ish tile of the neighbouring count
  // for shapes.
  struct Shape {
    int32_t w, h, usual_w, usual_h;
  };
  // The usual shape has the same pixel count where one is listed, as 1x1080 and 40x27 are both
  // 1080; 1x17 is set against 5x4, 20 pixels, and the cost per unit evens that out.
  for (const Shape& s :
       {Shape{1, 1080, 40, 27}, Shape{1, 135, 15, 9}, Shape{1, 17, 5, 4}, Shape{2, 540, 40, 27},
        Shape{1920, 1, 48, 40}, Shape{240, 1, 16, 15}, Shape{1, 1, 1, 1}, Shape{3, 3, 3, 3},
        Shape{8, 8, 8, 8}, Shape{19, 10, 19, 10}, Shape{30, 17, 30, 17}, Shape{240, 135, 240, 135},
        Shape{80, 45, 80, 45}, Shape{960, 540, 960, 540}}) {
    for (bool flat : {false, true}) {
      for (double clip : {0.0, 1e-6, 0.01, 1.0}) {
        const auto m = call(f, flat, s.w, s.h, clip);
        // The usual tile has a Call of its own, so timing it never overwrites the results in m
        // that same compares.
        const auto u = call(f, false, s.usual_w, s.usual_h, 0.0);
        tavrola::probe::Case c;
        c.routine = "regionCumulativeDistribution";
        c.family = s.w == 1 || s.h == 1 ? "single column or row" : "tiles";
        char clip_text[32];
        std::snprintf(clip_text, sizeof clip_text, "clip %g", clip);
        c.input = std::string(flat ? "one value " : "picture ") + std::to_string(s.w) + "x" +
                  std::to_string(s.h) + " " + clip_text;
        c.units = static_cast<double>(s.w) * s.h;
        c.shipped = shipped(m);
        c.plain = [m] {
          const int32_t x = first_column(m->w), y = first_row(m->h);
          frame::plain::regionCumulativeDistribution(m->image(), kWidth, kHeight, x, x + m->w - 1,
                                                     y, y + m->h - 1, m->clip, m->reference);
        };
        // Here out is a member array, so sizeof covers all 256 doubles. The comparison is bit for
        // bit: 0.0 and -0.0 count as different. It means something only after both callables have
        // run.
        c.same = [m] { return std::memcmp(m->out, m->reference, sizeof m->out) == 0; };
        // For example, the 8x8 picture tile at clip 0 is its own usual input and gets no usual
        // timing, while the flat or clipped 8x8 tiles are measured against it.
        const bool is_usual = !flat && clip == 0.0 && s.w == s.usual_w && s.h == s.usual_h;
        if (!is_usual) {
          c.usual = shipped(u);
          c.usual_units = static_cast<double>(s.usual_w) * s.usual_h;
        }
        cases.push_back(std::move(c));
      }
    }
  }
}
