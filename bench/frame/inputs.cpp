// The frame benchmarks' inputs, made once on first use, and the memory
// floor's read.
#include <algorithm>
#include <limits>
#include <random>

#include "frame_bench.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace frame_bench {

// Samples are interleaved, row by row, and the generator is drawn once per sample in that order.
// One seed therefore gives one picture, and reordering the loops would change it.
std::vector<uint8_t> picture(int channels, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> image(static_cast<std::size_t>(kWidth) * kHeight * channels);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < channels; ++c) {
        int v = (x / 9 + y / 5 + 40 * c) % 200 + 20;
        // The base gradient runs from 20 to 219. Patches map it to 245 down to 146, so with noise
        // of up to 3 either way values stay within 17 to 248.
        if (((x / 120) + (y / 90)) % 3 == 0) v = 255 - v / 2;  // patches
        v += static_cast<int>(rng() % 7) - 3;
        image[(static_cast<std::size_t>(y) * kWidth + x) * channels + c] =
            static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
  }
  return image;
}

const MotionFrames& motion_frames() {
  static const MotionFrames frames = [] {
    MotionFrames f{picture(3, 1), {}};
    f.b = f.a;
    std::mt19937 rng(2);
    // Noise of -4 to 4 stays far below kMotionThreshold (25), so outside the moved region no pixel
    // should count as motion.
    for (uint8_t& p : f.b)
      p = static_cast<uint8_t>(std::clamp(p + static_cast<int>(rng() % 9) - 4, 0, 255));
    // The source is frame a, 23 pixels to the left, with the channels rotated. The shift alone
    // would mostly change the gradient by 2 or 3 levels (23 / 9), under the threshold; the
    // rotation adds the 40-level channel offset. Reading a rather than b keeps the copy from
    // picking up pixels it has just written.
    for (int y = 500; y < 900; ++y)
      for (int x = 700; x < 1180; ++x)
        for (int c = 0; c < 3; ++c)
          f.b[(static_cast<std::size_t>(y) * kWidth + x) * 3 + c] =
              f.a[(static_cast<std::size_t>(y) * kWidth + x - 23) * 3 + (c + 1) % 3];
    return f;
  }();
  return frames;
}
const std::vector<uint8_t>& gray() {
  static const std::vector<uint8_t> image = picture(1, 3);
  return image;
}

namespace {

// Common start of the label images: every pixel 0 (no label), ages from 0 to 99.999. The count of
// 2000 is a default that several builders replace.
LabelImage blank_labels(uint32_t seed) {
  LabelImage l{std::vector<int32_t>(static_cast<std::size_t>(kWidth) * kHeight, 0),
               std::vector<float>(static_cast<std::size_t>(kWidth) * kHeight), 2000};
  std::mt19937 rng(seed);
  for (float& a : l.ages) a = static_cast<float>(rng() % 100000) / 1000.0f;
  return l;
}

LabelImage blob_labels() {
  LabelImage l = blank_labels(4);
  std::mt19937 rng(4);
  // Later blobs overwrite earlier ones, so a label may keep few pixels or none; label_count is an
  // upper bound on the labels present.
  for (int label = 1; label <= l.label_count; ++label) {
    const int w = 6 + static_cast<int>(rng() % 35), h = 6 + static_cast<int>(rng() % 35);
    const int x0 = static_cast<int>(rng() % (kWidth - w)),
              y0 = static_cast<int>(rng() % (kHeight - h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int dx = 2 * x - w, dy = 2 * y - h;
        // The ellipse equation multiplied out to stay in integers, with dx and dy in half pixels.
        // For w = h = 6, x = 0, y = 3 gives 36 * 36 = 1296 <= 1296, inside; the corner x = y = 0
        // gives 2592, outside. At 40 x 40 the terms reach only a few million, well within int.
        if (dx * dx * h * h + dy * dy * w * w <= w * w * h * h)  // ellipse
          l.labels[static_cast<std::size_t>(y0 + y) * kWidth + x0 + x] = label;
      }
  }
  return l;
}

// Lines of glyphs 8 to 16 pixels wide and 12 or 20 tall, each two to four
// strokes (bars, a diagonal, a ring) of width 2 or 3, words apart.
LabelImage text_labels() {
  LabelImage l = blank_labels(5);
  std::mt19937 rng(5);
  auto set = [&](int x, int y, int label) {
    if (x >= 0 && x < kWidth && y >= 0 && y < kHeight)
      l.labels[static_cast<std::size_t>(y) * kWidth + x] = label;
  };
  int label = 1, x = 24, baseline = 44;
  // Ends when the labels or the lines run out, whichever comes first.
  while (label <= l.label_count && baseline < kHeight - 8) {
    const int w = 8 + static_cast<int>(rng() % 9), h = rng() % 3 == 0 ? 20 : 12;
    const int t = 2 + static_cast<int>(rng() % 2), top = baseline - h;
    for (int strokes = 2 + static_cast<int>(rng() % 3); strokes > 0; --strokes) {
      // Two cases for each kind of bar make bars twice as likely as a diagonal or a ring.
      switch (rng() % 6) {
        case 0:  // vertical bar at the left, middle or right
        case 1: {
          // Multiplying before halving puts the last position exactly at the right edge: with w -
          // t = 9 the offsets are 0, 4 and 9.
          const int at = static_cast<int>(rng() % 3) * (w - t) / 2;
          for (int y = top; y < baseline; ++y)
            for (int k = 0; k < t; ++k) set(x + at + k, y, label);
          break;
        }
        case 2:  // horizontal bar at the top, middle or bottom
        case 3: {
          const int at = top + static_cast<int>(rng() % 3) * (h - t) / 2;
          for (int y = at; y < at + t; ++y)
            for (int k = 0; k < w; ++k) set(x + k, y, label);
          break;
        }
        case 4:  // diagonal
          // One pixel wider than the other strokes, because a wide, short glyph moves up to 2
          // pixels sideways per row and must stay connected. The offset ends at most at w - t - 1,
          // so the stroke stays inside the glyph's width.
          for (int y = top; y < baseline; ++y)
            for (int k = 0; k < t + 1; ++k) set(x + (y - top) * (w - t) / h + k, y, label);
          break;
        default:  // ring
          // The ring takes the lowest 12 rows, also in a glyph 20 tall.
          for (int y = baseline - 12; y < baseline; ++y)
            for (int k = 0; k < w; ++k) {
              const int dx = 2 * k - w + 1, dy = 2 * (y - baseline + 12) - 11;
              const int r = dx * dx * 144 + dy * dy * w * w, outer = w * w * 144;
              // Keeps what lies between the outer ellipse and one scaled by (w - 2t) / w. With w =
              // 12, t = 2 the limits are 20736 and 9216: in a middle row k = 0 and 1 give 17568
              // and 11808, drawn, and k = 2 gives 7200, left open.
              if (r <= outer && r >= outer * (w - 2 * t) * (w - 2 * t) / (w * w))
                set(x + k, y, label);
            }
      }
    }
    ++label;
    x += w + 3 + static_cast<int>(rng() % 4);
    if (rng() % 6 == 0) x += 12;  // between words
    // Glyphs are at most 16 wide, so one starting at kWidth - 40 still fits. The 34-row step
    // leaves at least 14 empty rows between lines.
    if (x > kWidth - 40) x = 24, baseline += 34;
  }
  // label is already the next unused number here.
  l.label_count = label - 1;
  return l;
}

// Runs of `run` pixels, each a label (of `count`) other than the run
// before it.
LabelImage run_labels(int run, int32_t count) {
  // count must be at least 2: with a single label the redraw below would never end. With 2, the
  // runs strictly alternate.
  LabelImage l = blank_labels(6);
  l.label_count = count;
  std::mt19937 rng(6);
  for (int y = 0; y < kHeight; ++y) {
    // 0 is never drawn, so the first run of a row may take any label, whatever the row above ended
    // with.
    int32_t label = 0;
    for (int x = 0; x < kWidth; ++x) {
      if (x % run == 0) {
        const int32_t previous = label;
        while (label == previous) label = 1 + static_cast<int32_t>(rng() % l.label_count);
      }
      l.labels[static_cast<std::size_t>(y) * kWidth + x] = label;
    }
  }
  return l;
}

// Each row draws its labels among the first 3 to 8 of 8, pixel by pixel.
LabelImage few_labels() {
  LabelImage l = blank_labels(7);
  // Stays 8 even though a row may use only labels 1 to 3.
  l.label_count = 8;
  std::mt19937 rng(7);
  for (int y = 0; y < kHeight; ++y) {
    const uint32_t labels = 3 + rng() % 6;
    for (int x = 0; x < kWidth; ++x)
      l.labels[static_cast<std::size_t>(y) * kWidth + x] = 1 + static_cast<int32_t>(rng() % labels);
  }
  return l;
}

// Labels from `label_of(x, y, rng)` on every pixel, `count` labels.
template <class LabelOf>
LabelImage labels_by_rule(int32_t count, LabelOf label_of) {
  LabelImage l = blank_labels(8);
  l.label_count = count;
  std::mt19937 rng(8);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      l.labels[static_cast<std::size_t>(y) * kWidth + x] = label_of(x, y, rng);
  return l;
}

// Builds the hard kinds. The default case repeats blob_labels with its fixed seed, so blobs_nan
// has the same shapes as blobs and differs only in its ages.
LabelImage cliff_labels(Labels kind) {
  switch (kind) {
    case Labels::random16:
      return labels_by_rule(16, [](int, int, std::mt19937& rng) {
        return 1 + static_cast<int32_t>(rng() % 16);
      });
    case Labels::checkerboard:
      return labels_by_rule(1, [](int x, int y, std::mt19937&) { return (x + y) % 2 == 0 ? 1 : 0; });
    case Labels::by_column:
      return labels_by_rule(kWidth, [](int x, int, std::mt19937&) { return x + 1; });
    default: {
      LabelImage l = blob_labels();
      for (float& a : l.ages) a = std::numeric_limits<float>::quiet_NaN();
      return l;
    }
  }
}

}  // namespace

// Images are built in two groups on first use and kept until exit, so references stay valid. At
// about 16 MB each, a run that asks for one group is spared the other. The test relies on the
// enum's order: the hard kinds must come from random16 onwards.
const LabelImage& label_image(Labels kind) {
  if (kind >= Labels::random16) {
    static const LabelImage random16 = cliff_labels(Labels::random16),
                            checkerboard = cliff_labels(Labels::checkerboard),
                            by_column = cliff_labels(Labels::by_column),
                            blobs_nan = cliff_labels(Labels::blobs_nan);
    return kind == Labels::random16       ? random16
           : kind == Labels::checkerboard ? checkerboard
           : kind == Labels::by_column    ? by_column
                                          : blobs_nan;
  }
  static const LabelImage blobs = blob_labels(), text = text_labels(),
                          per_pixel = run_labels(1, 2000), pairs = run_labels(2, 2000),
                          two_labels = run_labels(1, 2), few = few_labels();
  switch (kind) {
    case Labels::blobs:
      return blobs;
    case Labels::text:
      return text;
    case Labels::per_pixel:
      return per_pixel;
    case Labels::pairs:
      return pairs;
    case Labels::two_labels:
      return two_labels;
    default:
      return few;
  }
}

namespace {

// Draws one frame: board, then ink, then the speaker over both. The ink comes from the shared text
// labels, so it stays in place between frames while the speaker moves with speaker_x.
MotionFrames whiteboard(uint32_t seed, int speaker_x) {
  const LabelImage& ink = label_image(Labels::text);
  std::mt19937 rng(seed);
  MotionFrames f;  // only a is filled
  f.a.resize(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
      int rgb[3] = {236 - x / 96 - y / 90, 238 - x / 100 - y / 80, 232 - x / 120 - y / 70};
      if (ink.labels[i] > 0) rgb[0] = 40, rgb[1] = 48, rgb[2] = 110;  // blue marker
      const int dx = x - speaker_x, head = (dx - 160) * (dx - 160) + (y - 470) * (y - 470);
      if (head < 70 * 70) {
        rgb[0] = 196, rgb[1] = 150, rgb[2] = 122;
      } else if (dx >= 40 && dx < 300 && y >= 540) {
        // The folds depend on dx, so the pattern travels with the speaker.
        const int cloth = ((dx / 7 + y / 11) % 5) * 9;
        rgb[0] = 60 + cloth, rgb[1] = 70 + cloth, rgb[2] = 90 + cloth;
      }
      for (int c = 0; c < 3; ++c)
        f.a[i * 3 + c] =
            static_cast<uint8_t>(std::clamp(rgb[c] + static_cast<int>(rng() % 7) - 3, 0, 255));
    }
  }
  return f;
}

}  // namespace

const MotionFrames& whiteboard_frames() {
  // Different seeds give fresh noise, at most 6 levels apart between the frames. 1300 - 1282 is
  // the 18-pixel step.
  static const MotionFrames frames{whiteboard(7, 1300).a, whiteboard(8, 1282).a};
  return frames;
}

#if defined(__x86_64__) || defined(__i386__)
// Needs a processor with AVX2; data may have any alignment. Four separate accumulators keep the
// loads from waiting on one chain of XORs. The result is no checksum: it exists so that a caller
// can use it and the reads are not optimised away.
__attribute__((target("avx2"))) uint64_t read_once(const void* data, std::size_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
  std::size_t i = 0;
  for (; i + 128 <= bytes; i += 128) {
    s0 = _mm256_xor_si256(s0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    s1 = _mm256_xor_si256(s1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)));
    s2 = _mm256_xor_si256(s2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64)));
    s3 = _mm256_xor_si256(s3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96)));
  }
  const __m256i s = _mm256_xor_si256(_mm256_xor_si256(s0, s1), _mm256_xor_si256(s2, s3));
  uint64_t out = static_cast<uint64_t>(_mm256_extract_epi64(s, 0) ^ _mm256_extract_epi64(s, 3));
  // The last 0 to 127 bytes, which do not fill a 128-byte step.
  for (; i < bytes; ++i) out += p[i];
  return out;
}
#else
uint64_t read_once(const void* data, std::size_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t out = 0;
  for (std::size_t i = 0; i < bytes; ++i) out ^= p[i];
  return out;
}
#endif

// The ratio table finds its medians by this name, so a Ratio's numerator or denominator must match
// it exactly. The returned pointer lets the caller chain further settings.
benchmark::internal::Benchmark* add(const std::string& name, void (*fn)(benchmark::State&)) {
  return benchmark::RegisterBenchmark(name.c_str(), fn)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
}

}  // namespace frame_bench
