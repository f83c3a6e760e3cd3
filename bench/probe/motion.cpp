// speaker_detection_handle_frame: frames of every channel count, every
// grid step, wide, narrow and tiny frames, and the contents video holds
// besides texture (one value, all changed, fades to black).
//
// Work is counted in the bytes a call must read (touched_bytes), so that
// frames of other channel counts compare with the 3-channel frame of the
// same content byte for byte, and sparse grids with the dense one. Wide
// and narrow frames compare with the same frame turned on its side (the
// same bytes, the other scan direction). Tiny frames compare per call with
// the same frame at step 1, which examines more samples.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame_internal.h"
#include "probe.h"

namespace frame = tavrola::frame;

namespace {

enum class Content { textured, random, uniform, uniform_apart, black, fade_half, fade_black, bgra };

const char* content_name(Content c) {
  switch (c) {
    case Content::textured: return "textured";
    case Content::random: return "random";
    case Content::uniform: return "one value";
    case Content::uniform_apart: return "one value each, apart";
    case Content::black: return "black";
    case Content::fade_half: return "fade to half";
    case Content::fade_black: return "faded to black";
    case Content::bgra: return "BGRA, alpha 255";
  }
  return "";
}

struct Frames {
  std::vector<uint8_t> a, b;
  int32_t width, height, channels, step, threshold = 25;
  int32_t count = 0, count_plain = 0;
  double out[8] = {}, reference[8] = {};
};

// Frame a: smooth shading with patches and noise; frame b: a with fresh
// noise and a moved region, or the content asked for.
std::shared_ptr<Frames> frames(int32_t width, int32_t height, int32_t channels, int32_t step,
                               Content content) {
  auto f = std::make_shared<Frames>();
  f->width = width, f->height = height, f->channels = channels, f->step = step;
  const std::size_t n = static_cast<std::size_t>(width) * height * channels;
  f->a.resize(n);
  f->b.resize(n);
  std::mt19937 rng(static_cast<uint32_t>(width * 131 + height * 7 + channels));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      for (int32_t c = 0; c < channels; ++c) {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * channels + c;
        int v = (x / 9 + y / 5 + 40 * c) % 200 + 20;
        if ((x / 120 + y / 90) % 3 == 0) v = 255 - v / 2;
        v += static_cast<int>(rng() % 7) - 3;
        if (content == Content::bgra && c == 3) v = 255;
        f->a[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        int w = f->a[i] + static_cast<int>(rng() % 9) - 4;
        const bool moved = x * 4 > width && x * 8 < width * 5 && y * 2 > height && y * 6 < height * 5;
        if (moved) w = (x / 7 + y / 3 + 90 * c) % 230;
        if (content == Content::bgra && c == 3) w = 255;
        f->b[i] = static_cast<uint8_t>(std::clamp(w, 0, 255));
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    switch (content) {
      case Content::random: f->a[i] = static_cast<uint8_t>(rng()), f->b[i] = static_cast<uint8_t>(rng()); break;
      case Content::uniform: f->a[i] = f->b[i] = 128; break;
      case Content::uniform_apart: f->a[i] = 60, f->b[i] = 200; break;
      case Content::black: f->a[i] = f->b[i] = 0; break;
      case Content::fade_half: f->b[i] = static_cast<uint8_t>(f->a[i] / 2); break;
      case Content::fade_black: f->b[i] = 0; break;
      default: break;
    }
  }
  return f;
}

std::function<void()> shipped(std::shared_ptr<Frames> f) {
  return [f] {
    f->count = frame::speaker_detection_handle_frame(f->a.data(), f->b.data(), f->width, f->height,
                                                     f->channels, f->threshold, f->step, f->out,
                                                     f->out + 4, f->out + 6);
  };
}

// The bytes a call must bring in: at step 1 the whole frame; otherwise the
// cache lines of the grid rows (every line of a grid row while samples lie
// less than a line apart, one line per sample beyond that).
double touched_bytes(const Frames& f) {
  const double columns = f.width > 0 ? (f.width - 1) / f.step + 1 : 0;
  const double rows = f.height > 0 ? (f.height - 1) / f.step + 1 : 0;
  const double row_bytes = static_cast<double>(f.width) * f.channels;
  if (f.step == 1) return rows * row_bytes;
  const double row_lines = std::ceil(row_bytes / 64) * 64;
  return rows * std::min(row_lines, columns * 64 * std::ceil(f.channels / 64.0));
}

tavrola::probe::Case make_case(const std::string& family, std::shared_ptr<Frames> f,
                               std::shared_ptr<Frames> usual, Content content, bool per_call) {
  tavrola::probe::Case c;
  c.routine = "speaker_detection_handle_frame";
  c.family = family;
  c.input = std::to_string(f->width) + "x" + std::to_string(f->height) + "x" +
            std::to_string(f->channels) + " step " + std::to_string(f->step) + " " +
            content_name(content);
  c.units = per_call ? 1 : touched_bytes(*f);
  c.shipped = shipped(f);
  c.plain = [f] {
    f->count_plain = frame::plain::speaker_detection_handle_frame(
        f->a.data(), f->b.data(), f->width, f->height, f->channels, f->threshold, f->step,
        f->reference, f->reference + 4, f->reference + 6);
  };
  c.same = [f] {
    return f->count == f->count_plain && std::memcmp(f->out, f->reference, sizeof f->out) == 0;
  };
  if (usual && usual != f) {
    c.usual = shipped(usual);
    c.usual_units = per_call ? 1 : touched_bytes(*usual);
  }
  return c;
}

}  // namespace

TAVROLA_PROBE(speaker_detection_handle_frame) {
  // Channel counts: the textured 3-channel frame of the same bytes (as
  // wide as the frame's channels make it) is the usual input; large
  // channel counts on smaller frames.
  for (int32_t step : {1, 4}) {
    for (int32_t channels : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 24, 32, 64}) {
      const bool small = channels > 8;
      const int32_t width = small ? 480 : 1920, height = small ? 270 : 1080;
      const auto f = frames(width, height, channels, step, Content::textured);
      const auto usual = frames(width * channels / 3, height, 3, step, Content::textured);
      cases.push_back(make_case("channels", f, usual, Content::textured, false));
    }
    const auto bgra = frames(1920, 1080, 4, step, Content::bgra);
    cases.push_back(make_case("channels", bgra, frames(2560, 1080, 3, step, Content::textured),
                              Content::bgra, false));
  }
  // Grid steps on frames of 1, 3 and 4 channels, each against step 1.
  for (int32_t channels : {1, 3, 4}) {
    const auto dense = frames(1920, 1080, channels, 1, Content::textured);
    for (int32_t step : {2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 16, 20, 24, 28, 31, 32, 33, 48, 64}) {
      const auto f = frames(1920, 1080, channels, step, Content::textured);
      cases.push_back(make_case("steps", f, dense, Content::textured, false));
    }
  }
  // Contents: each against the textured frame at the same step.
  for (int32_t step : {1, 2, 4, 16}) {
    const auto usual = frames(1920, 1080, 3, step, Content::textured);
    for (Content content : {Content::random, Content::uniform, Content::uniform_apart,
                            Content::black, Content::fade_half, Content::fade_black}) {
      cases.push_back(
          make_case("contents", frames(1920, 1080, 3, step, content), usual, content, false));
    }
  }
  // Wide and narrow frames with many changes, each against the same frame
  // turned on its side.
  struct Shape {
    int32_t width, height;
  };
  for (int32_t channels : {1, 3}) {
    for (int32_t step : {1, 3}) {
      for (const Shape s : {Shape{1000000, 1}, Shape{1920, 1}, Shape{1, 1080}, Shape{1, 1000000},
                            Shape{2, 1080}, Shape{3, 1080}, Shape{7, 1080}, Shape{31, 1080},
                            Shape{33, 1080}, Shape{1920, 2}, Shape{100000, 10}}) {
        for (Content content : {Content::random, Content::textured}) {
          // Per sample byte: the two shapes hold the same grid.
          const auto f = frames(s.width, s.height, channels, step, content);
          tavrola::probe::Case c = make_case("wide or narrow", f,
                                             frames(s.height, s.width, channels, step, content),
                                             content, false);
          c.units = c.usual_units = (static_cast<double>(s.width - 1) / step + 1) *
                                    ((s.height - 1) / step + 1) * channels;
          cases.push_back(std::move(c));
        }
      }
    }
  }
  // Tiny frames: per call against the same frame at step 1.
  for (int32_t channels : {1, 3, 4}) {
    for (const Shape s : {Shape{1, 1}, Shape{2, 2}, Shape{3, 3}, Shape{5, 5}, Shape{8, 8},
                          Shape{16, 9}, Shape{31, 17}, Shape{33, 33}, Shape{64, 48}}) {
      const auto usual = frames(s.width, s.height, channels, 1, Content::random);
      for (int32_t step : {1, 2, 3, 4, 5, 8}) {
        if (step > 1 && step > std::max(s.width, s.height)) continue;
        const auto f = step == 1 ? usual : frames(s.width, s.height, channels, step, Content::random);
        cases.push_back(make_case("tiny", f, usual, Content::random, true));
      }
    }
  }
}
