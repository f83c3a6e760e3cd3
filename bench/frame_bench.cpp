// Speed of the frame routines on full-HD inputs, beside the references each
// is judged against: the plain loop of the same rule, the memory floor
// (reading the inputs once, or memcpy of the output size) and, where OpenCV
// is installed, OpenCV's one-thread CLAHE and the OpenCV pipeline that
// yields the motion detector's figures. The run ends with a table of time
// ratios (medians over the repetitions).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "frame_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#ifdef TAVROLA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

namespace plain = tavrola::frame::plain;

// Other code counts on these two numbers: equalise_floor needs both to be multiples of 8 (its
// tiles are 240 x 135), motion_frames writes a region up to column 1179 and row 899, and names
// such as "narrow1x1080" spell the height out. A 3-channel row is 5760 bytes, a 3-channel frame
// 6,220,800.
constexpr int kWidth = 1920, kHeight = 1080;

// ---------------------------------------------------------------------------
// Inputs, made once.

// A smooth picture with shapes and sensor noise, in `channels` channels.
std::vector<uint8_t> picture(int channels, uint32_t seed) {
  // A fixed seed gives the same bytes on each run, so timings of different builds compare like
  // with like. The draws are reduced with % instead of a standard distribution, whose results may
  // differ between standard libraries.
  std::mt19937 rng(seed);
  // The cast comes first so that the whole product is computed in size_t and not in int.
  std::vector<uint8_t> image(static_cast<std::size_t>(kWidth) * kHeight * channels);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < channels; ++c) {
        // The shading runs from 20 to 219 and the patches on the next line from 146 to 245. At x =
        // 900, y = 500, c = 1 the sum is 100 + 100 + 40 = 240, so v is 60; the patch index there
        // is 7 + 5 = 12, a multiple of 3, so v becomes 255 - 30 = 225.
        int v = (x / 9 + y / 5 + 40 * c) % 200 + 20;
        if (((x / 120) + (y / 90)) % 3 == 0) v = 255 - v / 2;  // patches
        // Noise of -3 to 3 brings the range to 17 to 248, inside a byte, so the clamp below
        // changes nothing with these constants. It matters as soon as the shading or the noise is
        // widened, because the cast to uint8_t would wrap.
        v += static_cast<int>(rng() % 7) - 3;
        image[(static_cast<std::size_t>(y) * kWidth + x) * channels + c] =
            static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
  }
  return image;
}

// Two frames of one shape, stored row by row without padding, the channels of a pixel side by
// side. The motion benchmarks pass both vectors with a single width, height and channel count, so
// a and b must have the same size there.
struct MotionFrames {
  std::vector<uint8_t> a, b;
};

// Frame b: frame a with fresh sensor noise everywhere (below the threshold)
// and a 480 x 400 region where the speaker moved (content shifted by 23
// pixels).
const MotionFrames& motion_frames() {
  // The frames are made on the first call and then shared by the benchmarks as constant data. The
  // timing functions fetch the reference before their loop, which keeps this work out of the
  // measured time.
  static const MotionFrames frames = [] {
    MotionFrames f{picture(3, 1), {}};
    f.b = f.a;
    std::mt19937 rng(2);
    // The noise is at most 4 either way, far below kMotionThreshold, so pixels outside the region
    // written next do not count as changed. Clamping happens in int, before the cast back to a
    // byte.
    for (uint8_t& p : f.b)
      p = static_cast<uint8_t>(std::clamp(p + static_cast<int>(rng() % 9) - 4, 0, 255));
    // Besides the shift, the channels are rotated. The shift alone moves the shading by 2 or 3
    // levels (23 / 9), which stays under the threshold away from patch edges. The rotation adds a
    // difference of 40 in two channels and 80 in the third, before the wrap at 200, and half of
    // that inside patches. Reading from a and not from b keeps pixels already written out of the
    // source.
    for (int y = 500; y < 900; ++y)
      for (int x = 700; x < 1180; ++x)
        for (int c = 0; c < 3; ++c)
          f.b[(static_cast<std::size_t>(y) * kWidth + x) * 3 + c] =
              f.a[(static_cast<std::size_t>(y) * kWidth + x - 23) * 3 + (c + 1) % 3];
    return f;
  }();
  return frames;
}
// A whiteboard in a lecture: bright board with a lighting gradient, dark
// marker strokes (the text-like glyphs below), sensor noise, and a speaker
// (head and torso in mid tones with cloth texture) who steps 18 pixels to
// the left between the frames.
const MotionFrames& whiteboard_frames();
// The OpenCV pipelines compare with strictly greater: a difference of 25 is no change, 26 is one.
// The noise in both frame pairs has to stay below this, and does: up to 4 in the picture, up to 6
// between the two whiteboard frames.
constexpr int kMotionThreshold = 25;

// One single-channel image shared by the equalisation, tile and merge benchmarks. binarised() is
// derived from it, so the two have the same size, which combine() relies on when it sizes its
// output.
const std::vector<uint8_t>& gray() {
  static const std::vector<uint8_t> image = picture(1, 3);
  return image;
}

// Labels and ages hold one entry per pixel in the same row order; label 0 is background. The
// labels must stay within 0 to label_count, because boundaries() sizes its per-label output arrays
// from label_count alone.
struct LabelImage {
  std::vector<int32_t> labels;
  std::vector<float> ages;
  int32_t label_count;
};

// The kinds of label image: blobs of 6 to 40 pixels across; text-like
// glyphs of 2- and 3-pixel strokes in lines; a label per pixel (no two
// neighbours in a row alike); 2-pixel runs; about 2000 labels each. And two
// labels alternating pixel by pixel, and labels drawn at random among 3 to
// 8 per pixel (the number of them picked row by row). Positive ages.
enum class Labels { blobs, text, per_pixel, pairs, two_labels, few_labels,
                    // The issue-18 cliffs: labels 1..16 at random, a checkerboard of
                    // one label, label = column + 1, blobs whose ages are all NaN.
                    random16, checkerboard, by_column, blobs_nan };

// The common start of the builders: every pixel is background, and the ages are already filled in.
// Ages run from 0 to 99.999 in steps of 0.001, so a draw of 12345 becomes 12.345. The count of
// 2000 is a default that builders with another number of labels overwrite.
LabelImage blank_labels(uint32_t seed) {
  LabelImage l{std::vector<int32_t>(static_cast<std::size_t>(kWidth) * kHeight, 0),
               std::vector<float>(static_cast<std::size_t>(kWidth) * kHeight), 2000};
  std::mt19937 rng(seed);
  for (float& a : l.ages) a = static_cast<float>(rng() % 100000) / 1000.0f;
  return l;
}

// Draws the ellipses in label order without looking at what is there, so a later blob may cut into
// an earlier one or cover it entirely. label_count stays at 2000 either way, and a label may
// therefore own few pixels or none.
LabelImage blob_labels() {
  LabelImage l = blank_labels(4);
  std::mt19937 rng(4);
  for (int label = 1; label <= l.label_count; ++label) {
    // The remainder by 35 gives 0 to 34, hence sides of 6 to 40.
    const int w = 6 + static_cast<int>(rng() % 35), h = 6 + static_cast<int>(rng() % 35);
    // The remainder keeps x0 + w below kWidth and y0 + h below kHeight, which is why the pixel
    // writes below need no bounds check.
    const int x0 = static_cast<int>(rng() % (kWidth - w)),
              y0 = static_cast<int>(rng() % (kHeight - h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Doubled coordinates keep the centre in integers, and the ellipse equation is multiplied
        // out by w * w * h * h to avoid division. With w = 10 and h = 6, the point (0, 3) gives
        // 3600 + 0 <= 3600 and is inside; the corner (0, 0) gives 3600 + 3600 and is outside. At
        // the largest size, 40 x 40, the sum is 5,120,000 at most and fits an int.
        const int dx = 2 * x - w, dy = 2 * y - h;
        if (dx * dx * h * h + dy * dy * w * w <= w * w * h * h)  // ellipse
          l.labels[static_cast<std::size_t>(y0 + y) * kWidth + x0 + x] = label;
      }
  }
  return l;
}

// Lines of glyphs 8 to 16 pixels wide and 12 or 20 tall, each two to four
// strokes (bars, a diagonal, a ring) of width 2 or 3, words apart.
LabelImage text_labels() {
  // Works like a typesetter: x moves right glyph by glyph and baseline moves down line by line,
  // until 2000 labels are placed or the page is full. All strokes of a glyph carry its label, so
  // they merge into one labelled shape where they cross. With 34 rows per line, 31 lines fit
  // before the baseline reaches the limit.
  LabelImage l = blank_labels(5);
  std::mt19937 rng(5);
  // Writes that fall outside the image are dropped here, so the stroke code can work from glyph
  // geometry without checking edges itself.
  auto set = [&](int x, int y, int label) {
    if (x >= 0 && x < kWidth && y >= 0 && y < kHeight)
      l.labels[static_cast<std::size_t>(y) * kWidth + x] = label;
  };
  int label = 1, x = 24, baseline = 44;
  while (label <= l.label_count && baseline < kHeight - 8) {
    const int w = 8 + static_cast<int>(rng() % 9), h = rng() % 3 == 0 ? 20 : 12;
    // The stroke width t is 2 or 3. Glyphs hang from the baseline upwards, so heights 12 and 20
    // share the same bottom row.
    const int t = 2 + static_cast<int>(rng() % 2), top = baseline - h;
    for (int strokes = 2 + static_cast<int>(rng() % 3); strokes > 0; --strokes) {
      // Doubled case labels set the odds: bars down and bars across each take two of the six
      // outcomes, the diagonal and the ring one each.
      switch (rng() % 6) {
        case 0:  // vertical bar at the left, middle or right
        case 1: {
          // The draw of 0, 1 or 2 multiplies before the division, giving left, middle and flush
          // right. With w = 10 and t = 2 the bar starts at 0, 4 or 8, and in the last case ends
          // exactly at the glyph's right edge.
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
          // Each row is t + 1 pixels wide and still stays within the glyph: with w = 8, t = 2 and
          // h = 12 the last row starts at 11 * 6 / 12 = 5 and ends at 7, which is w - 1.
          for (int y = top; y < baseline; ++y)
            for (int k = 0; k < t + 1; ++k) set(x + (y - top) * (w - t) / h + k, y, label);
          break;
        default:  // ring
          // The ring fills a box of 12 rows on the baseline, also for glyphs of height 20.
          for (int y = baseline - 12; y < baseline; ++y)
            for (int k = 0; k < w; ++k) {
              const int dx = 2 * k - w + 1, dy = 2 * (y - baseline + 12) - 11;
              // A pixel is ink between two ellipses, the outer one as wide as the glyph and the
              // inner one scaled by (w - 2t) / w. With w = 8 and t = 2 the limits are 9216 and
              // 2304. In the sixth row, k = 0 gives 7120 and is drawn, while k = 3 gives 208 and
              // lies in the hole.
              const int r = dx * dx * 144 + dy * dy * w * w, outer = w * w * 144;
              if (r <= outer && r >= outer * (w - 2 * t) * (w - 2 * t) / (w * w))
                set(x + k, y, label);
            }
      }
    }
    ++label;
    // The gap between glyphs is 3 to 6 pixels, or 15 to 18 where a word ends, so glyphs on a line
    // do not touch.
    x += w + 3 + static_cast<int>(rng() % 4);
    if (rng() % 6 == 0) x += 12;  // between words
    // A glyph starts at column 1880 at the latest and is at most 16 wide, so it ends before the
    // right edge. A line step of 34 leaves at least 14 blank rows between lines, even under glyphs
    // of height 20.
    if (x > kWidth - 40) x = 24, baseline += 34;
  }
  // label is the next unused number when the loop ends, so the count is one less. If the page
  // filled up first with label at 1501, 1500 labels were drawn.
  l.label_count = label - 1;
  return l;
}

// Runs of `run` pixels, each a label (of `count`) other than the run
// before it.
LabelImage run_labels(int run, int32_t count) {
  // count must be at least 2, since each run is redrawn until it differs from the one before; with
  // a single label the redraw would not end. With count 2 the result alternates strictly, 1, 2, 1,
  // 2 or the reverse. Rows are independent of each other, so equal labels can still meet
  // vertically.
  LabelImage l = blank_labels(6);
  l.label_count = count;
  std::mt19937 rng(6);
  for (int y = 0; y < kHeight; ++y) {
    int32_t label = 0;
    for (int x = 0; x < kWidth; ++x) {
      if (x % run == 0) {
        // label is 0 at the start of a row, which no draw can produce, so the first run of a row
        // takes whatever is drawn first.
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
  // In contrast to run_labels, equal labels may stand side by side here, so run lengths vary
  // unpredictably. label_count is 8 for the whole image, even though a given row may use just 3 of
  // them.
  LabelImage l = blank_labels(7);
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
  // The generator is handed to the rule by reference so that its state carries on from pixel to
  // pixel; a copy would make every pixel draw the same number. Rules without chance ignore it. The
  // rule must return values from 0 to count.
  LabelImage l = blank_labels(8);
  l.label_count = count;
  std::mt19937 rng(8);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      l.labels[static_cast<std::size_t>(y) * kWidth + x] = label_of(x, y, rng);
  return l;
}

// Builds the kinds that label_image() keeps in its second group. The default branch stands for
// blobs_nan and would also take a new kind that has no case of its own.
LabelImage cliff_labels(Labels kind) {
  switch (kind) {
    case Labels::random16:
      return labels_by_rule(16, [](int, int, std::mt19937& rng) {
        return 1 + static_cast<int32_t>(rng() % 16);
      });
    case Labels::checkerboard:
      // Label 1 and background alternate in both directions, so no run is longer than one pixel
      // although there is just one label.
      return labels_by_rule(1, [](int x, int y, std::mt19937&) { return (x + y) % 2 == 0 ? 1 : 0; });
    case Labels::by_column:
      // A row touches all 1920 labels once, and each label is a single column 1080 rows tall.
      return labels_by_rule(kWidth, [](int x, int, std::mt19937&) { return x + 1; });
    default: {
      LabelImage l = blob_labels();
      // Starting from blob_labels() gives the same shapes as the blobs image, so a difference in
      // time between the two comes from the ages. Ordered comparisons with NaN are false, so none
      // of these ages can win a less-than test.
      for (float& a : l.ages) a = std::numeric_limits<float>::quiet_NaN();
      return l;
    }
  }
}

// Returns a shared image for a kind. The two groups of statics are built separately: asking for an
// ordinary kind does not build the later ones, though the first request in a group builds that
// whole group. The test with >= depends on the order of the enumerators, so kinds from random16 on
// must belong to the second group.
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

// Paints one frame. The strokes come from the text label image and are the same for every call, so
// two frames differ just in the speaker's position and in the noise from the seed. The layers are
// painted in order, board, ink, then speaker, so the speaker hides the writing behind him.
MotionFrames whiteboard(uint32_t seed, int speaker_x) {
  const LabelImage& ink = label_image(Labels::text);
  std::mt19937 rng(seed);
  MotionFrames f;  // only a is filled
  f.a.resize(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
      // The board fades from (236, 238, 232) in the top left corner to (206, 206, 202) in the
      // bottom right one.
      int rgb[3] = {236 - x / 96 - y / 90, 238 - x / 100 - y / 80, 232 - x / 120 - y / 70};
      if (ink.labels[i] > 0) rgb[0] = 40, rgb[1] = 48, rgb[2] = 110;  // blue marker
      // The head is a disc of radius 70 around column speaker_x + 160, row 470; it ends at row
      // 539, where the torso takes over from row 540.
      const int dx = x - speaker_x, head = (dx - 160) * (dx - 160) + (y - 470) * (y - 470);
      if (head < 70 * 70) {
        rgb[0] = 196, rgb[1] = 150, rgb[2] = 122;
      } else if (dx >= 40 && dx < 300 && y >= 540) {
        // The texture is computed from dx, so it travels with the speaker. A move of 18 pixels
        // shifts it by 2 or 3 steps of the five-step pattern, which changes the brightness by 18
        // or 27 before noise, on either side of the motion threshold of 25.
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

const MotionFrames& whiteboard_frames() {
  // Different seeds give the two frames separate noise: two draws of -3 to 3 differ by 6 at most.
  // The speaker positions 1300 and 1282 make the step of 18 pixels.
  static const MotionFrames frames{whiteboard(7, 1300).a, whiteboard(8, 1282).a};
  return frames;
}

// ---------------------------------------------------------------------------
// Memory floors.

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) uint64_t read_once(const void* data, std::size_t bytes) {
  // The target attribute lets this one function use AVX2 in a build for a plainer processor; the
  // machine running it has to support AVX2. It reads the whole range once and does as little as
  // possible besides, so that its time stands for the cost of the reading.
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Four separate accumulators keep the loads independent of each other. With one, each XOR would
  // have to wait for the result of the previous one.
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
  std::size_t i = 0;
  // A round covers 128 bytes. A full-HD row of three channels, 5760 bytes, takes exactly 45 rounds
  // and leaves nothing for the byte loop further down.
  for (; i + 128 <= bytes; i += 128) {
    s0 = _mm256_xor_si256(s0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    s1 = _mm256_xor_si256(s1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)));
    s2 = _mm256_xor_si256(s2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64)));
    s3 = _mm256_xor_si256(s3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96)));
  }
  const __m256i s = _mm256_xor_si256(_mm256_xor_si256(s0, s1), _mm256_xor_si256(s2, s3));
  // The returned number has no meaning of its own. It exists to depend on the data, so that
  // callers can pass it to DoNotOptimize and the reads are not removed as dead code.
  uint64_t out = static_cast<uint64_t>(_mm256_extract_epi64(s, 0) ^ _mm256_extract_epi64(s, 3));
  for (; i < bytes; ++i) out += p[i];
  return out;
}
#else
// The same contract in plain C++ for other processors. The value differs from the AVX2 version's,
// which does no harm because callers just sink it.
uint64_t read_once(const void* data, std::size_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t out = 0;
  for (std::size_t i = 0; i < bytes; ++i) out ^= p[i];
  return out;
}
#endif

// ---------------------------------------------------------------------------
// Motion detector.

using MotionFn = int32_t (*)(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t,
                             int32_t, double*, double*, double*);

// range(0) is the step, range(1) the frames: 0 the picture, 1 the whiteboard.
const MotionFrames& frames_of(const benchmark::State& state) {
  // A value other than 0 selects the whiteboard. The first use of a pair builds it here, ahead of
  // the timed loop in each of the callers.
  return state.range(1) == 0 ? motion_frames() : whiteboard_frames();
}

// Times any implementation with the MotionFn signature. The shipped routine and the plain loop go
// through the same code and the same frames, so their times differ by the routine alone.
void motion(benchmark::State& state, MotionFn fn) {
  const MotionFrames& f = frames_of(state);
  const int step = static_cast<int>(state.range(0));
  double box[4], centre[2], spread[2];
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(f.a.data(), f.b.data(), kWidth, kHeight, 3, kMotionThreshold, step,
                                box, centre, spread));
    // Makes the compiler assume that memory has been read and changed, so the results written to
    // box, centre and spread count as used and no work is carried over from one round to the next.
    benchmark::ClobberMemory();
  }
}

// Both frames read once; at step s only the grid rows (every s-th row, all
// of whose cache lines hold grid pixels at these steps).
void motion_floor(benchmark::State& state) {
  const MotionFrames& f = frames_of(state);
  const int step = static_cast<int>(state.range(0));
  // At step 1 both frames amount to 12,441,600 bytes; at step 4 there are 270 rows of each,
  // 3,110,400 bytes in total.
  const std::size_t row = static_cast<std::size_t>(kWidth) * 3;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int y = 0; y < kHeight; y += step) {
      sum += read_once(f.a.data() + y * row, row);
      sum += read_once(f.b.data() + y * row, row);
    }
    benchmark::DoNotOptimize(sum);
  }
}

#ifdef TAVROLA_HAVE_OPENCV
// What OpenCV users write for the same figures: per-pixel difference, any
// channel above the threshold, box of the changed pixels, mean and
// standard deviation of their coordinates.
// At step s the grid is taken first with a nearest-neighbour resize by 1/s
// (which picks columns and rows 0, s, 2s, ...).
void motion_opencv(benchmark::State& state) {
  // OpenCV would otherwise spread the work over its thread pool. The setting is global to the
  // library, so each OpenCV benchmark sets it again and does not depend on which one ran first.
  cv::setNumThreads(1);
  const MotionFrames& f = frames_of(state);
  const int step = static_cast<int>(state.range(0));
  // The matrix is a header over the existing bytes: nothing is copied and the frame keeps
  // ownership. The const_cast is there because the constructor takes a mutable pointer; the
  // pipeline just reads from it.
  const cv::Mat full_a(kHeight, kWidth, CV_8UC3, const_cast<uint8_t*>(f.a.data()));
  const cv::Mat full_b(kHeight, kWidth, CV_8UC3, const_cast<uint8_t*>(f.b.data()));
  // Rounds up so that a last partial step still gets a grid point, the same count as a loop from 0
  // in steps. At step 4 the grid is 480 x 270.
  const cv::Size grid((kWidth + step - 1) / step, (kHeight + step - 1) / step);
  // Declared outside the loop so that OpenCV can reuse the buffers from round to round instead of
  // allocating them each time.
  cv::Mat a, b, difference, over, channels[3], changed;
  std::vector<cv::Point> points;
  for (auto _ : state) {
    if (step == 1) {
      a = full_a, b = full_b;
    } else {
      cv::resize(full_a, a, grid, 0, 0, cv::INTER_NEAREST);
      cv::resize(full_b, b, grid, 0, 0, cv::INTER_NEAREST);
    }
    cv::absdiff(a, b, difference);
    // Turns each channel into 255 where the difference exceeds the threshold and 0 elsewhere.
    // After that, OR over the three planes means that at least one channel changed.
    cv::threshold(difference, over, kMotionThreshold, 255, cv::THRESH_BINARY);
    cv::split(over, channels);
    cv::bitwise_or(channels[0], channels[1], changed);
    cv::bitwise_or(changed, channels[2], changed);
    cv::findNonZero(changed, points);
    // The points are in grid coordinates. At step 4, grid point (10, 5) stands for pixel (40, 20),
    // and the box and the deviations are smaller by the same factor.
    const cv::Rect box = cv::boundingRect(points);
    cv::Scalar mean, deviation;
    // The points are treated as a two-channel array, so the first two entries of mean and
    // deviation belong to x and y.
    cv::meanStdDev(points, mean, deviation);
    benchmark::DoNotOptimize(box);
    benchmark::DoNotOptimize(mean);
    benchmark::DoNotOptimize(deviation);
  }
}
#endif

// ---------------------------------------------------------------------------
// Motion detector, hard inputs: other channel counts, wide and narrow
// frames, sparse steps, tiny frames, one value and fades. range(0..4):
// width, height, channels, step, content.

enum MotionContent { kTextured = 0, kRandom = 1, kOneValue = 2, kFadedToBlack = 3 };

// Textured: smooth shading with patches and sensor noise, frame b with
// fresh noise and a moved region; random: every byte at random in both;
// one value: 128 in both; faded to black: frame b all 0.
const MotionFrames& shaped_frames(int width, int height, int channels, int content) {
  // Keeps what has been made for the whole run, so that the fast, plain and OpenCV rows of a shape
  // measure the same bytes. References into a std::map stay valid when more entries are added,
  // which lets the function hand them out. There is no lock; calls must come from one thread.
  static std::map<std::vector<int>, MotionFrames> made;
  // Looking up a new key inserts an empty pair, and an empty a marks it as not yet filled.
  MotionFrames& f = made[{width, height, channels, content}];
  if (!f.a.empty()) return f;
  const std::size_t n = static_cast<std::size_t>(width) * height * channels;
  f.a.resize(n);
  f.b.resize(n);
  // The seed leaves the content out. The textured and the faded input of one shape therefore make
  // the same draws and share an identical frame a.
  std::mt19937 rng(static_cast<uint32_t>(width * 7 + height * 3 + channels));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The region covers a quarter to five eighths of the width and a half to five sixths of the
      // height, in integer arithmetic. At 1920 x 1080 that is columns 481 to 1199 and rows 541 to
      // 899. A frame one pixel wide has no moved part; in one two pixels wide it is column 1.
      const bool moved = x * 4 > width && x * 8 < width * 5 && y * 2 > height && y * 6 < height * 5;
      for (int c = 0; c < channels; ++c) {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * channels + c;
        int v = (x / 9 + y / 5 + 40 * c) % 200 + 20;
        if (((x / 120) + (y / 90)) % 3 == 0) v = 255 - v / 2;
        v = std::clamp(v + static_cast<int>(rng() % 7) - 3, 0, 255);
        // Inside the region, b gets a pattern of its own that ignores v; elsewhere it is v with
        // noise of up to 4, which stays under the threshold.
        const int w = moved ? (x / 7 + y / 3 + 90 * c) % 230 : v + static_cast<int>(rng() % 9) - 4;
        f.a[i] = static_cast<uint8_t>(v);
        f.b[i] = static_cast<uint8_t>(std::clamp(w, 0, 255));
        // The special contents overwrite the textured values, so these lines must come after the
        // two assignments above. With one value the frames do not differ at all; with the fade the
        // difference is the byte of a itself, 17 to 248.
        if (content == kRandom) f.a[i] = static_cast<uint8_t>(rng()), f.b[i] = static_cast<uint8_t>(rng());
        if (content == kOneValue) f.a[i] = f.b[i] = 128;
        if (content == kFadedToBlack) f.b[i] = 0;
      }
    }
  }
  return f;
}

// The counterpart of motion() for arbitrary shapes. The order of the ranges must match the args
// list that register_all builds from its Shaped table.
void motion_shaped(benchmark::State& state, MotionFn fn) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const int channels = static_cast<int>(state.range(2)), step = static_cast<int>(state.range(3));
  const MotionFrames& f = shaped_frames(width, height, channels, static_cast<int>(state.range(4)));
  double box[4], centre[2], spread[2];
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(f.a.data(), f.b.data(), width, height, channels, kMotionThreshold,
                                step, box, centre, spread));
    benchmark::ClobberMemory();
  }
}

#ifdef TAVROLA_HAVE_OPENCV
// The OpenCV pipeline of motion_opencv for any channel count: the planes of
// the thresholded difference joined by OR.
void motion_opencv_shaped(benchmark::State& state) {
  cv::setNumThreads(1);
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const int channels = static_cast<int>(state.range(2)), step = static_cast<int>(state.range(3));
  const MotionFrames& f = shaped_frames(width, height, channels, static_cast<int>(state.range(4)));
  // CV_8UC builds the type at run time, which is what lets one function serve 2, 3, 4, 6 and 64
  // channels.
  const cv::Mat full_a(height, width, CV_8UC(channels), const_cast<uint8_t*>(f.a.data()));
  const cv::Mat full_b(height, width, CV_8UC(channels), const_cast<uint8_t*>(f.b.data()));
  const cv::Size grid((width + step - 1) / step, (height + step - 1) / step);
  cv::Mat a, b, difference, over, changed;
  std::vector<cv::Mat> planes;
  std::vector<cv::Point> points;
  for (auto _ : state) {
    if (step == 1) {
      a = full_a, b = full_b;
    } else {
      cv::resize(full_a, a, grid, 0, 0, cv::INTER_NEAREST);
      cv::resize(full_b, b, grid, 0, 0, cv::INTER_NEAREST);
    }
    cv::absdiff(a, b, difference);
    cv::threshold(difference, over, kMotionThreshold, 255, cv::THRESH_BINARY);
    cv::split(over, planes);
    // A plain assignment would share the buffer of planes[0], and the OR below would then write
    // into that plane. With a single channel the loop does not run and this copy is already the
    // result.
    changed = planes[0].clone();
    for (std::size_t c = 1; c < planes.size(); ++c) cv::bitwise_or(changed, planes[c], changed);
    cv::findNonZero(changed, points);
    const cv::Rect box = cv::boundingRect(points);
    cv::Scalar mean, deviation;
    cv::meanStdDev(points, mean, deviation);
    benchmark::DoNotOptimize(box);
    benchmark::DoNotOptimize(mean);
    benchmark::DoNotOptimize(deviation);
  }
}
#endif

// ---------------------------------------------------------------------------
// Adaptive equalisation.

using EqualiseFn = int32_t (*)(const uint8_t*, int32_t, int32_t, double, int32_t, int32_t,
                               uint8_t*);

// Arguments: the clip limit in hundredths, the tiles per axis.
void equalise(benchmark::State& state, EqualiseFn fn) {
  // Benchmark arguments are integers, so the limit travels in hundredths: 1 means 0.01 and 0 means
  // 0.
  const double clip = state.range(0) / 100.0;
  const int32_t tiles = static_cast<int32_t>(state.range(1));
  // Allocated once ahead of the loop, so neither the allocation nor the first touch by the
  // constructor is timed.
  std::vector<uint8_t> out(gray().size());
  for (auto _ : state) {
    // The tile count is passed twice, for the columns and the rows of the grid.
    benchmark::DoNotOptimize(fn(gray().data(), kWidth, kHeight, clip, tiles, tiles, out.data()));
    benchmark::ClobberMemory();
  }
}

#ifdef TAVROLA_HAVE_OPENCV
// OpenCV's clip limit counts in multiples of the mean bin height: 2.56 on
// 256 bins caps a value's share at 0.01, like our clip limit 0.01.
void equalise_opencv(benchmark::State& state) {
  cv::setNumThreads(1);
  // The same unit as in equalise(), so one pair of arguments drives both. The limit 0.01 becomes
  // 2.56 for OpenCV; 0 stays 0, which switches clipping off there.
  const double clip = state.range(0) / 100.0;
  const int tiles = static_cast<int>(state.range(1));
  const cv::Mat in(kHeight, kWidth, CV_8UC1, const_cast<uint8_t*>(gray().data()));
  cv::Mat out;
  // The object lives across the rounds and can keep its internal tables, so its setup is not part
  // of the measured time.
  cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(clip * 256.0, cv::Size(tiles, tiles));
  for (auto _ : state) {
    clahe->apply(in, out);
    benchmark::ClobberMemory();
  }
}
#endif

// ---------------------------------------------------------------------------
// Tile distribution on one tile of the gray image: 240 x 135 (an 8 x 8
// grid's tile of a full-HD image) or 30 x 17 (a 64 x 64 grid's), clip limit
// 0.01. Arguments: the tile's width and height.

using DistributionFn = void (*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                int32_t, double, double*);

// Twice 240 and twice 135: the 240 x 135 tile measured here is the third one across and the third
// one down in the 8 x 8 grid.
constexpr int32_t kTileColumn = 480, kTileRow = 270;

// The routine takes the first and the last column and row, both inclusive, hence the -1: a 240 x
// 135 tile covers columns 480 to 719 and rows 270 to 404.
void distribution(benchmark::State& state, DistributionFn fn) {
  const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  double mapping[256];
  for (auto _ : state) {
    fn(gray().data(), kWidth, kHeight, kTileColumn, kTileColumn + w - 1, kTileRow,
       kTileRow + h - 1, 0.01, mapping);
    benchmark::DoNotOptimize(mapping);
    benchmark::ClobberMemory();
  }
}

// The histogram of a tile of the gray image in eight tables (one per byte
// of a 64-bit load, so that runs of equal pixels do not chain), folded into
// 256 counts: the floor of a tile's distribution.
void tile_histogram(int32_t column, int32_t row, int32_t w, int32_t h, uint32_t* counts) {
  // The tables take 8 KiB and are cleared on each call, so small tiles pay for the clearing and
  // the folding as well as for their pixels. A tile of 30 x 17 has just 510 pixels against 2048
  // counters.
  uint32_t tables[8][256];
  std::memset(tables, 0, sizeof tables);
  for (int32_t y = row; y < row + h; ++y) {
    const uint8_t* p = gray().data() + static_cast<std::size_t>(y) * kWidth + column;
    int32_t x = 0;
    // memcpy reads eight pixels at an address that need not be aligned. Byte order decides which
    // table a pixel lands in, but not the result, since the tables are added up. A row of 30
    // pixels takes three loads, and the remaining 6 go to table 0.
    for (; x + 8 <= w; x += 8) {
      uint64_t bytes;
      std::memcpy(&bytes, p + x, 8);
      for (int k = 0; k < 8; ++k) ++tables[k][(bytes >> (8 * k)) & 255];
    }
    for (; x < w; ++x) ++tables[0][p[x]];
  }
  for (int v = 0; v < 256; ++v) {
    uint32_t sum = 0;
    for (int k = 0; k < 8; ++k) sum += tables[k][v];
    // Overwrites the caller's count and does not add to it, so the same array can serve tile after
    // tile.
    counts[v] = sum;
  }
}

// Counts the very tile that distribution() maps, so the two times can be divided directly.
void histogram_floor(benchmark::State& state) {
  const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  uint32_t counts[256];
  for (auto _ : state) {
    tile_histogram(kTileColumn, kTileRow, w, h, counts);
    benchmark::DoNotOptimize(counts);
    benchmark::ClobberMemory();
  }
}

// What no equalisation of the full-HD image on an 8 x 8 grid can do without:
// the histograms of its 64 tiles (240 x 135 each) and one copy of the image
// into the output.
void equalise_floor(benchmark::State& state) {
  std::vector<uint8_t> out(gray().size());
  uint32_t counts[256];
  for (auto _ : state) {
    for (int32_t j = 0; j < 8; ++j)
      for (int32_t i = 0; i < 8; ++i) {
        // The eighths of 1920 and 1080 are whole numbers, so the 64 tiles cover the image with no
        // remainder. Sinking counts after each tile keeps the compiler from dropping histograms
        // that the next tile overwrites.
        tile_histogram(i * (kWidth / 8), j * (kHeight / 8), kWidth / 8, kHeight / 8, counts);
        benchmark::DoNotOptimize(counts);
      }
    std::memcpy(out.data(), gray().data(), out.size());
    benchmark::ClobberMemory();
  }
}

// ---------------------------------------------------------------------------
// Binarisation merge.

using CombineFn = int32_t (*)(const uint8_t*, const uint8_t*, int32_t, int32_t, uint8_t, uint8_t*);

// Values above 140 become 255 and the rest 0. The bright patches of the picture lie between 143
// and 248 and turn white as whole areas, while the shading around them crosses the limit and gives
// edges.
const std::vector<uint8_t>& binarised() {
  static const std::vector<uint8_t> image = [] {
    std::vector<uint8_t> b = gray();
    for (uint8_t& p : b) p = p > 140 ? 255 : 0;
    return b;
  }();
  return image;
}

// Merges the binarised image with its own gray source. The numeric argument 120 is the same in
// every row, so the kernels can be compared with each other.
void combine(benchmark::State& state, CombineFn fn) {
  std::vector<uint8_t> out(gray().size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        fn(binarised().data(), gray().data(), kWidth, kHeight, 120, out.data()));
    benchmark::ClobberMemory();
  }
}

// A call of range(0) x range(1) pixels (calls of a few nanoseconds).
void combine_small(benchmark::State& state, CombineFn fn) {
  // Treats the first width * height bytes of the shared images as a small packed image; 15 x 1 is
  // the start of the top row. At this size the indirect call and the two accessor calls are a
  // visible part of the time, equally so for both implementations.
  const int32_t width = static_cast<int32_t>(state.range(0)),
                height = static_cast<int32_t>(state.range(1));
  std::vector<uint8_t> out(static_cast<std::size_t>(width) * height);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        fn(binarised().data(), gray().data(), width, height, 120, out.data()));
    benchmark::ClobberMemory();
  }
}

// One image read and one written. The merge takes two images in and writes one, three against two,
// which is the scale on which its ratio to this row should be read.
void copy_one_image(benchmark::State& state) {
  std::vector<uint8_t> out(gray().size());
  for (auto _ : state) {
    std::memcpy(out.data(), gray().data(), out.size());
    benchmark::ClobberMemory();
  }
}

// ---------------------------------------------------------------------------
// Component boundaries.

using BoundariesFn = int32_t (*)(const int32_t*, const float*, int32_t, int32_t, int32_t, int32_t*,
                                 int32_t*, int32_t*, int32_t*, int32_t*, float*);

// range(0) is the kind of label image, range(1) how many of its first rows
// are used (fewer rows stay in the caches: the kernel's own cost).
void boundaries(benchmark::State& state, BoundariesFn fn) {
  // Reverses the cast that register_all applies to the kind when it packs it into the arguments.
  const LabelImage& l = label_image(static_cast<Labels>(state.range(0)));
  const int32_t rows = static_cast<int32_t>(state.range(1));
  // One allocation holds the five integer results of the routine, n entries each, and the call
  // below passes them as p, p + n up to p + 4n. With 2000 labels that is 10,000 integers.
  std::vector<int32_t> ints(5 * static_cast<std::size_t>(l.label_count));
  std::vector<float> ages(l.label_count);
  int32_t* p = ints.data();
  // The full label count is passed even when just the first 100 rows are used, so labels that lie
  // lower down do not occur in the part that is read.
  const int32_t n = l.label_count;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(l.labels.data(), l.ages.data(), kWidth, rows, n, p, p + n,
                                p + 2 * n, p + 3 * n, p + 4 * n, ages.data()));
    benchmark::ClobberMemory();
  }
}

// A narrow image: range(0) columns of 1080 rows, labels 1..16 at random
// (every pixel labelled, the narrow family's worst case); positive ages.
void boundaries_narrow(benchmark::State& state, BoundariesFn fn) {
  // Builds its own small input on each call, ahead of the timed loop: 1080 pixels at width 1 and
  // 7560 at width 7. It cannot use label_image(), whose rows are laid out for the full width.
  const int32_t width = static_cast<int32_t>(state.range(0)), count = 16;
  const std::size_t n = static_cast<std::size_t>(width) * kHeight;
  std::vector<int32_t> labels(n), ints(5 * count);
  std::vector<float> ages(n), min_age(count);
  std::mt19937 rng(9);
  for (std::size_t i = 0; i < n; ++i) {
    labels[i] = 1 + static_cast<int32_t>(rng() % count);
    ages[i] = static_cast<float>(rng() % 100000) / 1000.0f;
  }
  int32_t* p = ints.data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(labels.data(), ages.data(), width, kHeight, count, p, p + count,
                                p + 2 * count, p + 3 * count, p + 4 * count, min_age.data()));
    benchmark::ClobberMemory();
  }
}

void boundaries_floor(benchmark::State& state) {
  const LabelImage& l = label_image(static_cast<Labels>(state.range(0)));
  // Labels and ages both take 4 bytes per pixel. The full image is 16,588,800 bytes, the first 100
  // rows 1,536,000.
  const std::size_t pixels = static_cast<std::size_t>(kWidth) * state.range(1);
  for (auto _ : state) {
    uint64_t sum = read_once(l.labels.data(), pixels * sizeof(int32_t));
    sum += read_once(l.ages.data(), pixels * sizeof(float));
    benchmark::DoNotOptimize(sum);
  }
}

// ---------------------------------------------------------------------------
// adapthisteq and regionCumulativeDistribution on the inputs that used to
// be far from their usual speed, each beside the plain loop and OpenCV.

enum class EqualisationInput { picture, flat, two_levels, checkerboard, nearly_flat };

// The input of a cliff row: kind, width and height.
const std::vector<uint8_t>& cliff_image(EqualisationInput kind, int32_t width, int32_t height) {
  // Kept for the whole run in the way of shaped_frames: an empty vector marks a new key, and
  // references survive later insertions. The fast, plain and OpenCV rows of an input thus see the
  // same bytes.
  static std::map<std::tuple<int, int32_t, int32_t>, std::vector<uint8_t>> images;
  std::vector<uint8_t>& image = images[{static_cast<int>(kind), width, height}];
  if (!image.empty()) return image;
  const std::vector<uint8_t>& full = gray();
  image.resize(static_cast<std::size_t>(width) * height);
  std::mt19937 rng(11);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t& p = image[static_cast<std::size_t>(y) * width + x];
      switch (kind) {
        case EqualisationInput::picture:
          // The remainders repeat the picture if a larger size is asked for. For a smaller size
          // the result is its top left corner, and at full size an exact copy of gray().
          p = full[static_cast<std::size_t>(y % kHeight) * kWidth + x % kWidth];
          break;
        case EqualisationInput::flat: p = 117; break;
        // Fields of 40 x 30 pixels, so a 240 x 135 tile holds both levels and only two of its 256
        // counts are not zero.
        case EqualisationInput::two_levels: p = ((x / 40 + y / 30) % 2) ? 200 : 40; break;
        case EqualisationInput::checkerboard: p = ((x + y) % 2) ? 255 : 0; break;
        // About one pixel in 64 is off by one level. This is the one kind that draws random
        // numbers.
        case EqualisationInput::nearly_flat: p = rng() % 64 == 0 ? 118 : 117; break;
      }
    }
  }
  return image;
}

// Arguments: input kind, width, height, tiles across, tiles down, clip limit
// in millionths.
void equalise_cliff(benchmark::State& state, EqualiseFn fn) {
  // The ranges come in the order in which register_equalisation_cliffs packs them: kind, width,
  // height, tiles across, tiles down, clip.
  const int32_t w = static_cast<int32_t>(state.range(1)), h = static_cast<int32_t>(state.range(2));
  const std::vector<uint8_t>& in =
      cliff_image(static_cast<EqualisationInput>(state.range(0)), w, h);
  std::vector<uint8_t> out(in.size());
  // Millionths here, hundredths in equalise(): 10000 means 0.01 and 1 means 0.000001. Mixing up
  // the two units changes the limit by a factor of 10,000.
  const double clip = state.range(5) * 1e-6;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(in.data(), w, h, clip, static_cast<int32_t>(state.range(3)),
                                static_cast<int32_t>(state.range(4)), out.data()));
    benchmark::ClobberMemory();
  }
}

#ifdef TAVROLA_HAVE_OPENCV
// Uses the same arguments and the same cached image as equalise_cliff, with the limit multiplied
// by 256 as in equalise_opencv.
void equalise_cliff_opencv(benchmark::State& state) {
  cv::setNumThreads(1);
  const int32_t w = static_cast<int32_t>(state.range(1)), h = static_cast<int32_t>(state.range(2));
  const std::vector<uint8_t>& in =
      cliff_image(static_cast<EqualisationInput>(state.range(0)), w, h);
  const cv::Mat image(h, w, CV_8UC1, const_cast<uint8_t*>(in.data()));
  cv::Mat out;
  cv::Ptr<cv::CLAHE> clahe =
      cv::createCLAHE(state.range(5) * 1e-6 * 256.0,
                      cv::Size(static_cast<int>(state.range(3)), static_cast<int>(state.range(4))));
  for (auto _ : state) {
    clahe->apply(image, out);
    benchmark::ClobberMemory();
  }
}
#endif

// Arguments: the tile's width and height, the clip limit in millionths; the
// tile starts at row 0 when it is taller than the frame's lower part.
void distribution_cliff(benchmark::State& state, DistributionFn fn) {
  const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  // A tile of height 1080 starts at row 0, one of height 17 at the usual row 270. The height must
  // not exceed kHeight, or the start row would be negative.
  const int32_t row = std::min(kTileRow, kHeight - h);
  const double clip = state.range(2) * 1e-6;
  double mapping[256];
  for (auto _ : state) {
    fn(gray().data(), kWidth, kHeight, kTileColumn, kTileColumn + w - 1, row, row + h - 1, clip,
       mapping);
    benchmark::DoNotOptimize(mapping);
    benchmark::ClobberMemory();
  }
}

// Takes the add helper of register_all as a parameter, so these rows get the same time unit and
// clock as the others. It is a template because the type of a lambda cannot be named.
template <class Add>
void register_equalisation_cliffs(const Add& add) {
  using In = EqualisationInput;
  struct Cliff {
    const char* name;
    In kind;
    int64_t width, height, tiles_x, tiles_y, clip;
    bool opencv;
  };
  // The limits are in millionths. The grids reach extremes: 1920 x 1 tiles are single columns of
  // 1080 pixels, 240 x 8 gives tiles of 8 x 135, and 100 tiles across do not divide the width of
  // 1920 evenly.
  const Cliff cliffs[] = {
      {"tiles100", In::picture, kWidth, kHeight, 100, 100, 10000, true},
      {"tiles1920x1", In::picture, kWidth, kHeight, 1920, 1, 10000, true},
      {"tiles240x8", In::picture, kWidth, kHeight, 240, 8, 10000, true},
      {"flat_clip1e-6", In::flat, kWidth, kHeight, 8, 8, 1, true},
      {"nearly_flat", In::nearly_flat, kWidth, kHeight, 8, 8, 10000, true},
      {"two_levels", In::two_levels, kWidth, kHeight, 8, 8, 10000, true},
      {"checkerboard_clip0", In::checkerboard, kWidth, kHeight, 8, 8, 0, true},
      {"narrow1x1080", In::picture, 1, kHeight, 1, 1, 10000, false},
      {"narrow2x1080", In::picture, 2, kHeight, 1, 1, 10000, false},
      {"tiny5x5", In::picture, 5, 5, 1, 1, 0, false},
  };
  for (const Cliff& c : cliffs) {
    const std::string n = std::string("adapthisteq/") + c.name;
    const std::vector<int64_t> args = {static_cast<int64_t>(c.kind), c.width, c.height,
                                       c.tiles_x, c.tiles_y, c.clip};
    // The lambdas capture nothing: the implementation is fixed by the name inside, and everything
    // else reaches it through the benchmark's arguments.
    add((n + "/fast").c_str(), [](benchmark::State& st) {
      equalise_cliff(st, ::adapthisteq);
    })->Args(args);
    add((n + "/plain").c_str(), [](benchmark::State& st) {
      equalise_cliff(st, plain::adapthisteq);
    })->Args(args);
#ifdef TAVROLA_HAVE_OPENCV
    if (c.opencv) add((n + "/opencv").c_str(), equalise_cliff_opencv)->Args(args);
#endif
  }
#if defined(__x86_64__) || defined(__i386__)
  // The SSE2 kernel that x86-64 processors without AVX2 take, timed here.
  add("adapthisteq/clip0.01/sse2", [](benchmark::State& st) {
    // Goes through equalise() and not the cliff variant, so its arguments are hundredths and tiles
    // per axis. They equal those of adapthisteq/clip0.01, the rows it is compared with.
    equalise(st, tavrola::frame::sse2::adapthisteq);
  })->Args({1, 8});
#endif
  struct Tile {
    const char* name;
    int64_t width, height, clip;
  };
  // The last two differ in the clip limit alone, so their ratio shows what clipping costs on a
  // small tile.
  for (const Tile& t : {Tile{"column1x1080", 1, kHeight, 10000},
                        Tile{"tile30x17/clip1e-6", 30, 17, 1}, Tile{"tile30x17/clip0", 30, 17, 0}}) {
    const std::string n = std::string("region/") + t.name;
    add((n + "/fast").c_str(), [](benchmark::State& st) {
      distribution_cliff(st, ::regionCumulativeDistribution);
    })->Args({t.width, t.height, t.clip});
    add((n + "/plain").c_str(), [](benchmark::State& st) {
      distribution_cliff(st, plain::regionCumulativeDistribution);
    })->Args({t.width, t.height, t.clip});
  }
}

// ---------------------------------------------------------------------------

void register_all() {
  // Returning the benchmark pointer lets each caller chain its arguments. Wall time in
  // microseconds is set here for all rows, and the table of ratios relies on that unit for its
  // headings.
  auto add = [](const char* name, auto fn) {
    return benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMicrosecond)->UseRealTime();
  };
  for (int frames : {0, 1}) {
    for (int step : {1, 4}) {
      // These names are also the keys of the ratio table. Renaming a benchmark here without
      // changing print_ratios makes its rows vanish from the table without an error.
      const std::string s = std::string(frames == 0 ? "motion" : "motion/whiteboard") + "/step" +
                            std::to_string(step);
      add((s + "/fast").c_str(), [](benchmark::State& st) {
        motion(st, ::speaker_detection_handle_frame);
      })->Args({step, frames});
      add((s + "/plain").c_str(), [](benchmark::State& st) {
        motion(st, plain::speaker_detection_handle_frame);
      })->Args({step, frames});
      add((s + "/floor").c_str(), motion_floor)->Args({step, frames});
#ifdef TAVROLA_HAVE_OPENCV
      add((s + "/opencv").c_str(), motion_opencv)->Args({step, frames});
#endif
    }
  }
  // Motion detector, hard inputs: name, width, height, channels, step,
  // content, and whether the plain loop and OpenCV run beside it.
  struct Shaped {
    const char* name;
    int width, height, channels, step, content;
    bool plain, opencv;
  };
  // Equal bytes come from equal row lengths: 1920 x 2 = 1280 x 3, 1920 x 4 = 2560 x 3, 1920 x 6 =
  // 3840 x 3 and 480 x 64 = 10240 x 3. Changing one of a pair means changing the other, or the
  // ratio no longer compares the same amount of data.
  for (const Shaped& m : {Shaped{"motion/c3", kWidth, kHeight, 3, 1, kTextured, false, false},
                          Shaped{"motion/c2", kWidth, kHeight, 2, 1, kTextured, true, true},
                          Shaped{"motion/c4", kWidth, kHeight, 4, 1, kTextured, true, true},
                          Shaped{"motion/c6", kWidth, kHeight, 6, 1, kTextured, true, true},
                          // 3-channel frames of the same bytes as the 2-, 4-, 6- and
                          // 64-channel ones.
                          Shaped{"motion/c3/1280x1080", 1280, 1080, 3, 1, kTextured, false, false},
                          Shaped{"motion/c3/2560x1080", 2560, 1080, 3, 1, kTextured, false, false},
                          Shaped{"motion/c3/3840x1080", 3840, 1080, 3, 1, kTextured, false, false},
                          Shaped{"motion/c3/10240x270", 10240, 270, 3, 1, kTextured, false, false},
                          Shaped{"motion/c64/480x270", 480, 270, 64, 1, kTextured, true, true},
                          Shaped{"motion/c3/step3", kWidth, kHeight, 3, 3, kTextured, true, true},
                          Shaped{"motion/c3/step24", kWidth, kHeight, 3, 24, kTextured, true, false},
                          Shaped{"motion/c1/step32", kWidth, kHeight, 1, 32, kTextured, true, false},
                          Shaped{"motion/c3/1000000x1", 1000000, 1, 3, 1, kRandom, true, false},
                          Shaped{"motion/c3/1x1000000", 1, 1000000, 3, 1, kRandom, true, false},
                          Shaped{"motion/c3/1x1080", 1, 1080, 3, 1, kRandom, true, false},
                          Shaped{"motion/c3/2x1080", 2, 1080, 3, 1, kTextured, true, false},
                          Shaped{"motion/c3/5x5/step3", 5, 5, 3, 3, kRandom, true, false},
                          Shaped{"motion/c3/one_value", kWidth, kHeight, 3, 1, kOneValue, false, false},
                          Shaped{"motion/c3/faded", kWidth, kHeight, 3, 1, kFadedToBlack, false, false},
                          Shaped{"motion/c3/step4", kWidth, kHeight, 3, 4, kTextured, false, false},
                          Shaped{"motion/c3/one_value/step4", kWidth, kHeight, 3, 4, kOneValue, false, false},
                          Shaped{"motion/c3/faded/step4", kWidth, kHeight, 3, 4, kFadedToBlack, false, false}}) {
    // The order is fixed by motion_shaped and motion_opencv_shaped, which read the values back by
    // position.
    const std::vector<int64_t> args = {m.width, m.height, m.channels, m.step, m.content};
    add((std::string(m.name) + "/fast").c_str(), [](benchmark::State& st) {
      motion_shaped(st, ::speaker_detection_handle_frame);
    })->Args(args);
    // Rows without a plain run are compared with another fast row, or serve as the reference for
    // one.
    if (m.plain)
      add((std::string(m.name) + "/plain").c_str(), [](benchmark::State& st) {
        motion_shaped(st, plain::speaker_detection_handle_frame);
      })->Args(args);
#ifdef TAVROLA_HAVE_OPENCV
    if (m.opencv) add((std::string(m.name) + "/opencv").c_str(), motion_opencv_shaped)->Args(args);
#endif
  }
  // adapthisteq: 8 x 8 tiles at clip limits 0 and 0.01, then finer grids at
  // 0.01.
  struct Grid {
    const char* name;
    int clip, tiles;
  };
  // Here the clip is in hundredths. The tiles shrink from 240 x 135 at 8 per axis to 15 pixels
  // across at 128, where building the mappings weighs more and more against the pixels.
  for (const Grid& g : {Grid{"clip0", 0, 8}, Grid{"clip0.01", 1, 8}, Grid{"tiles32", 1, 32},
                        Grid{"tiles64", 1, 64}, Grid{"tiles128", 1, 128}}) {
    const std::string n = std::string("adapthisteq/") + g.name;
    add((n + "/fast").c_str(), [](benchmark::State& st) {
      equalise(st, ::adapthisteq);
    })->Args({g.clip, g.tiles});
    add((n + "/plain").c_str(), [](benchmark::State& st) {
      equalise(st, plain::adapthisteq);
    })->Args({g.clip, g.tiles});
#ifdef TAVROLA_HAVE_OPENCV
    add((n + "/opencv").c_str(), equalise_opencv)->Args({g.clip, g.tiles});
#endif
  }
  // Has no arguments because equalise_floor is written for the 8 x 8 grid alone.
  add("adapthisteq/clip0.01/floor", equalise_floor);
  // 32,400 pixels against 510: in the large tile the counting of pixels dominates, in the small
  // one the work on the 256 values.
  for (const auto& [w, h] : {std::pair<int, int>{240, 135}, std::pair<int, int>{30, 17}}) {
    const std::string n = "region/tile" + std::to_string(w) + "x" + std::to_string(h);
    add((n + "/fast").c_str(), [](benchmark::State& st) {
      distribution(st, ::regionCumulativeDistribution);
    })->Args({w, h});
    add((n + "/plain").c_str(), [](benchmark::State& st) {
      distribution(st, plain::regionCumulativeDistribution);
    })->Args({w, h});
    add((n + "/floor").c_str(), histogram_floor)->Args({w, h});
  }
  register_equalisation_cliffs(add);
  add("combine/fast", [](benchmark::State& st) { combine(st, ::combine_results); });
  add("combine/plain", [](benchmark::State& st) { combine(st, plain::combine_results); });
  add("combine/memcpy", copy_one_image);
#if defined(__x86_64__)
  // Each kernel this machine runs, called directly.
  add("combine/sse2", [](benchmark::State& st) {
    combine(st, tavrola::frame::sse2::combine_results);
  });
  // Calling a kernel directly bypasses any choice by processor, so the check has to be made here.
  // Where the row is missing, the ratios that need it are skipped.
  if (tavrola::frame::binarisation_uses_avx2())
    add("combine/avx2", [](benchmark::State& st) {
      combine(st, tavrola::frame::avx2::combine_results);
    });
#endif
  // Both sizes are shorter than one 16-byte vector register.
  for (const auto& [w, h] : {std::pair<int, int>{3, 1}, std::pair<int, int>{15, 1}}) {
    const std::string n = "combine/" + std::to_string(w) + "x" + std::to_string(h);
    add((n + "/fast").c_str(), [](benchmark::State& st) {
      combine_small(st, ::combine_results);
    })->Args({w, h});
    add((n + "/plain").c_str(), [](benchmark::State& st) {
      combine_small(st, plain::combine_results);
    })->Args({w, h});
  }
  // The names become part of the benchmark names and so of the ratio keys. The list is walked
  // twice, here and for the direct kernel calls below, so a new kind needs one entry here plus its
  // case in label_image().
  const std::pair<const char*, Labels> label_kinds[] = {{"blobs", Labels::blobs},
                                                        {"text", Labels::text},
                                                        {"per_pixel", Labels::per_pixel},
                                                        {"pairs", Labels::pairs},
                                                        {"two_labels", Labels::two_labels},
                                                        {"few_labels", Labels::few_labels},
                                                        {"random16", Labels::random16},
                                                        {"checkerboard", Labels::checkerboard},
                                                        {"by_column", Labels::by_column},
                                                        {"blobs_nan", Labels::blobs_nan}};
  for (const auto& [name, kind] : label_kinds) {
    for (int rows : {kHeight, 100}) {
      const std::string k = std::string("boundaries/") + name + (rows == kHeight ? "" : "/rows100");
      const int arg = static_cast<int>(kind);
      // The short version exists for blobs and text alone; the other kinds run on the full height.
      if (rows != kHeight && kind != Labels::blobs && kind != Labels::text) continue;
      add((k + "/fast").c_str(), [](benchmark::State& st) {
        boundaries(st, ::CC_AgeBoundaries);
      })->Args({arg, rows});
      add((k + "/plain").c_str(), [](benchmark::State& st) {
        boundaries(st, plain::CC_AgeBoundaries);
      })->Args({arg, rows});
      add((k + "/floor").c_str(), boundaries_floor)->Args({arg, rows});
    }
  }
#if defined(__x86_64__)
  // Each kernel this machine runs, called directly: the SSE2 one on blob
  // labels, the AVX2 and AVX-512 ones on every kind of label image.
  add("boundaries/blobs/sse2", [](benchmark::State& st) {
    boundaries(st, tavrola::frame::sse2::CC_AgeBoundaries);
  })->Args({static_cast<int>(Labels::blobs), kHeight});
  for (const auto& [name, kind] : label_kinds) {
    const std::string k = std::string("boundaries/") + name;
    const int arg = static_cast<int>(kind);
    // Asked per kernel, so a machine with AVX2 but without AVX-512 still gets the first set of
    // rows.
    if (tavrola::frame::boundaries_uses_avx2())
      add((k + "/avx2").c_str(), [](benchmark::State& st) {
        boundaries(st, tavrola::frame::avx2::CC_AgeBoundaries);
      })->Args({arg, kHeight});
    if (tavrola::frame::boundaries_uses_avx512())
      add((k + "/avx512").c_str(), [](benchmark::State& st) {
        boundaries(st, tavrola::frame::avx512::CC_AgeBoundaries);
      })->Args({arg, kHeight});
  }
#endif
  // Stands outside the processor condition, so it runs everywhere. Its ratio to the SSE2 kernel
  // appears just where that one is registered too.
  add("boundaries/blobs/portable", [](benchmark::State& st) {
    boundaries(st, tavrola::frame::portable::CC_AgeBoundaries);
  })->Args({static_cast<int>(Labels::blobs), kHeight});
  for (int width : {1, 7}) {
    const std::string n = "boundaries/narrow" + std::to_string(width);
    add((n + "/fast").c_str(), [](benchmark::State& st) {
      boundaries_narrow(st, ::CC_AgeBoundaries);
    })->Arg(width);
    add((n + "/plain").c_str(), [](benchmark::State& st) {
      boundaries_narrow(st, plain::CC_AgeBoundaries);
    })->Arg(width);
  }
}

// ---------------------------------------------------------------------------
// Ratio table: keeps the median of the repetitions of every benchmark (or
// its single run without repetitions).

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints as usual through the base class and picks up the times on the way. Google Benchmark
  // calls it as results come in, so medians_ is complete once RunSpecifiedBenchmarks returns.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // The function name leaves out the arguments and suffixes such as the one for real time. Two
      // registrations with the same name but different arguments would overwrite each other, which
      // is why sizes like rows100 are written into the name.
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[name] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration && run.repetitions <= 1) {
        medians_[name] = run.GetAdjustedRealTime();
      }
    }
  }

  // Reads what ReportRuns collected, so it is of use only after the benchmarks have run. A missed
  // target is shown in the table and has no effect on the exit code.
  void print_ratios() const {
    struct Ratio {
      const char* what;
      std::string numerator, denominator;
      // The highest ratio that still meets the goal; 0.0 means that there is none, and the column
      // shows a dash.
      double target;
    };
    // Each row names two benchmarks as they were registered, the one under test first. The rows
    // are printed in this order.
    const std::vector<Ratio> ratios = {
        {"adapthisteq clip 0 vs OpenCV CLAHE (1 thread)", "adapthisteq/clip0/fast",
         "adapthisteq/clip0/opencv", 0.28},
        {"adapthisteq clip 0 vs plain", "adapthisteq/clip0/fast", "adapthisteq/clip0/plain", 0.2},
        {"adapthisteq clip 0.01 vs OpenCV CLAHE 2.56 (1 thread)", "adapthisteq/clip0.01/fast",
         "adapthisteq/clip0.01/opencv", 0.28},
        {"adapthisteq clip 0.01 vs plain", "adapthisteq/clip0.01/fast",
         "adapthisteq/clip0.01/plain", 0.2},
        {"adapthisteq clip 0.01 vs tile histograms + one copy", "adapthisteq/clip0.01/fast",
         "adapthisteq/clip0.01/floor", 0.0},
        {"adapthisteq 32x32 tiles vs OpenCV CLAHE (1 thread)", "adapthisteq/tiles32/fast",
         "adapthisteq/tiles32/opencv", 0.45},
        {"adapthisteq 32x32 tiles vs plain", "adapthisteq/tiles32/fast",
         "adapthisteq/tiles32/plain", 1.0},
        {"adapthisteq 64x64 tiles vs OpenCV CLAHE (1 thread)", "adapthisteq/tiles64/fast",
         "adapthisteq/tiles64/opencv", 0.7},
        {"adapthisteq 64x64 tiles vs plain", "adapthisteq/tiles64/fast",
         "adapthisteq/tiles64/plain", 1.0},
        {"adapthisteq 128x128 tiles vs OpenCV CLAHE (1 thread)", "adapthisteq/tiles128/fast",
         "adapthisteq/tiles128/opencv", 1.0},
        {"adapthisteq 128x128 tiles vs plain", "adapthisteq/tiles128/fast",
         "adapthisteq/tiles128/plain", 1.0},
        {"motion step 1 vs memory floor", "motion/step1/fast", "motion/step1/floor", 1.3},
        {"motion step 4 vs memory floor", "motion/step4/fast", "motion/step4/floor", 1.5},
        {"motion step 1 vs OpenCV pipeline", "motion/step1/fast", "motion/step1/opencv", 0.2},
        {"motion step 4 vs OpenCV pipeline", "motion/step4/fast", "motion/step4/opencv", 0.2},
        {"motion step 1 vs plain", "motion/step1/fast", "motion/step1/plain", 0.0},
        {"motion step 4 vs plain", "motion/step4/fast", "motion/step4/plain", 0.0},
        {"motion whiteboard step 1 vs memory floor", "motion/whiteboard/step1/fast",
         "motion/whiteboard/step1/floor", 1.3},
        {"motion whiteboard step 4 vs memory floor", "motion/whiteboard/step4/fast",
         "motion/whiteboard/step4/floor", 1.5},
        {"motion whiteboard step 1 vs OpenCV pipeline", "motion/whiteboard/step1/fast",
         "motion/whiteboard/step1/opencv", 0.2},
        {"motion whiteboard step 4 vs OpenCV pipeline", "motion/whiteboard/step4/fast",
         "motion/whiteboard/step4/opencv", 0.2},
        {"motion whiteboard step 1 vs plain", "motion/whiteboard/step1/fast",
         "motion/whiteboard/step1/plain", 0.0},
        {"motion whiteboard step 4 vs plain", "motion/whiteboard/step4/fast",
         "motion/whiteboard/step4/plain", 0.0},
        // Motion, hard inputs: other channel counts against the 3-channel
        // frame of the same bytes, sparse grids and shapes against the plain
        // loop, one value and fades against the textured frame (the same
        // work; 5% is the noise of these medians here).
        {"motion 4 channels vs 3 of the same bytes", "motion/c4/fast", "motion/c3/2560x1080/fast",
         2.0},
        {"motion 4 channels vs plain", "motion/c4/fast", "motion/c4/plain", 0.2},
        {"motion 4 channels vs OpenCV pipeline", "motion/c4/fast", "motion/c4/opencv", 0.2},
        {"motion 2 channels vs 3 of the same bytes", "motion/c2/fast", "motion/c3/1280x1080/fast",
         2.0},
        {"motion 2 channels vs OpenCV pipeline", "motion/c2/fast", "motion/c2/opencv", 0.5},
        {"motion 6 channels vs 3 of the same bytes", "motion/c6/fast", "motion/c3/3840x1080/fast",
         2.0},
        {"motion 6 channels vs plain", "motion/c6/fast", "motion/c6/plain", 0.5},
        {"motion 6 channels vs OpenCV pipeline", "motion/c6/fast", "motion/c6/opencv", 0.5},
        {"motion 64 channels vs 3 of the same bytes", "motion/c64/480x270/fast",
         "motion/c3/10240x270/fast", 2.0},
        {"motion 64 channels vs plain", "motion/c64/480x270/fast", "motion/c64/480x270/plain", 0.5},
        {"motion step 3 vs step 1", "motion/c3/step3/fast", "motion/c3/fast", 1.0},
        {"motion step 3 vs plain", "motion/c3/step3/fast", "motion/c3/step3/plain", 0.5},
        {"motion step 24 vs plain", "motion/c3/step24/fast", "motion/c3/step24/plain", 1.0},
        {"motion 1 channel step 32 vs plain", "motion/c1/step32/fast", "motion/c1/step32/plain", 1.0},
        {"motion 1000000x1 random vs plain", "motion/c3/1000000x1/fast",
         "motion/c3/1000000x1/plain", 1.0},
        {"motion 1x1000000 random vs 1000000x1", "motion/c3/1x1000000/fast",
         "motion/c3/1000000x1/fast", 2.0},
        {"motion 1x1000000 random vs plain", "motion/c3/1x1000000/fast",
         "motion/c3/1x1000000/plain", 1.0},
        {"motion 1x1080 random vs plain", "motion/c3/1x1080/fast", "motion/c3/1x1080/plain", 1.0},
        {"motion 2x1080 vs plain", "motion/c3/2x1080/fast", "motion/c3/2x1080/plain", 1.0},
        {"motion 5x5 step 3 vs plain", "motion/c3/5x5/step3/fast", "motion/c3/5x5/step3/plain",
         1.1},
        {"motion one value vs textured", "motion/c3/one_value/fast", "motion/c3/fast", 1.05},
        {"motion faded to black vs textured", "motion/c3/faded/fast", "motion/c3/fast", 1.05},
        {"motion one value step 4 vs textured", "motion/c3/one_value/step4/fast",
         "motion/c3/step4/fast", 1.05},
        {"motion faded to black step 4 vs textured", "motion/c3/faded/step4/fast",
         "motion/c3/step4/fast", 1.05},
        {"combine_results vs memcpy of one image", "combine/fast", "combine/memcpy", 1.5},
        {"combine_results vs plain", "combine/fast", "combine/plain", 0.0},
        {"CC_AgeBoundaries text vs reading labels and ages", "boundaries/text/fast",
         "boundaries/text/floor", 1.3},
        {"CC_AgeBoundaries text vs plain", "boundaries/text/fast", "boundaries/text/plain", 0.0},
        {"CC_AgeBoundaries blobs vs reading labels and ages", "boundaries/blobs/fast",
         "boundaries/blobs/floor", 1.3},
        {"CC_AgeBoundaries blobs vs plain", "boundaries/blobs/fast", "boundaries/blobs/plain", 0.0},
        {"CC_AgeBoundaries text, 100 rows in cache, vs reading", "boundaries/text/rows100/fast",
         "boundaries/text/rows100/floor", 0.0},
        {"CC_AgeBoundaries blobs, 100 rows in cache, vs reading", "boundaries/blobs/rows100/fast",
         "boundaries/blobs/rows100/floor", 0.0},
        {"CC_AgeBoundaries label per pixel vs plain", "boundaries/per_pixel/fast",
         "boundaries/per_pixel/plain", 1.0},
        {"CC_AgeBoundaries label per pixel vs reading", "boundaries/per_pixel/fast",
         "boundaries/per_pixel/floor", 0.0},
        {"CC_AgeBoundaries 2-pixel runs vs plain", "boundaries/pairs/fast",
         "boundaries/pairs/plain", 1.0},
        {"CC_AgeBoundaries two labels alternating vs plain", "boundaries/two_labels/fast",
         "boundaries/two_labels/plain", 1.0},
        {"CC_AgeBoundaries 3 to 8 labels at random vs plain", "boundaries/few_labels/fast",
         "boundaries/few_labels/plain", 1.0},
        {"CC_AgeBoundaries 2-pixel runs vs reading", "boundaries/pairs/fast",
         "boundaries/pairs/floor", 0.0},
        // The cliffs of issue 18: never slower than the plain loop; ages that
        // are all NaN within 2x of the usual (blob) cost.
        {"CC_AgeBoundaries labels 1..16 at random vs plain", "boundaries/random16/fast",
         "boundaries/random16/plain", 1.0},
        {"CC_AgeBoundaries checkerboard of one label vs plain", "boundaries/checkerboard/fast",
         "boundaries/checkerboard/plain", 1.0},
        {"CC_AgeBoundaries label = column + 1 vs plain", "boundaries/by_column/fast",
         "boundaries/by_column/plain", 1.0},
        {"CC_AgeBoundaries blobs, ages all NaN, vs blobs", "boundaries/blobs_nan/fast",
         "boundaries/blobs/fast", 2.0},
        {"CC_AgeBoundaries blobs, ages all NaN, vs plain", "boundaries/blobs_nan/fast",
         "boundaries/blobs_nan/plain", 1.0},
        {"CC_AgeBoundaries 1 x 1080, labels 1..16, vs plain", "boundaries/narrow1/fast",
         "boundaries/narrow1/plain", 1.0},
        {"CC_AgeBoundaries 7 x 1080, labels 1..16, vs plain", "boundaries/narrow7/fast",
         "boundaries/narrow7/plain", 1.0},
        {"combine_results SSE2 kernel vs AVX2 kernel", "combine/sse2", "combine/avx2", 0.0},
        {"CC_AgeBoundaries blobs, SSE2 kernel vs AVX2 kernel", "boundaries/blobs/sse2",
         "boundaries/blobs/avx2", 0.0},
        // The AVX-512 kernel, called directly, beside the AVX2 kernel and
        // the read of its inputs.
        {"CC_AgeBoundaries blobs, AVX-512 kernel vs reading", "boundaries/blobs/avx512",
         "boundaries/blobs/floor", 0.0},
        {"CC_AgeBoundaries text, AVX-512 kernel vs reading", "boundaries/text/avx512",
         "boundaries/text/floor", 0.0},
        {"CC_AgeBoundaries blobs, AVX-512 kernel vs AVX2 kernel", "boundaries/blobs/avx512",
         "boundaries/blobs/avx2", 0.0},
        {"CC_AgeBoundaries text, AVX-512 kernel vs AVX2 kernel", "boundaries/text/avx512",
         "boundaries/text/avx2", 0.0},
        {"CC_AgeBoundaries label per pixel, AVX-512 kernel vs AVX2 kernel",
         "boundaries/per_pixel/avx512", "boundaries/per_pixel/avx2", 0.0},
        {"CC_AgeBoundaries 2-pixel runs, AVX-512 kernel vs AVX2 kernel", "boundaries/pairs/avx512",
         "boundaries/pairs/avx2", 0.0},
        {"CC_AgeBoundaries two labels, AVX-512 kernel vs AVX2 kernel",
         "boundaries/two_labels/avx512", "boundaries/two_labels/avx2", 0.0},
        {"CC_AgeBoundaries 3 to 8 labels, AVX-512 kernel vs AVX2 kernel",
         "boundaries/few_labels/avx512", "boundaries/few_labels/avx2", 0.0},
        {"CC_AgeBoundaries labels 1..16, AVX-512 kernel vs AVX2 kernel",
         "boundaries/random16/avx512", "boundaries/random16/avx2", 0.0},
        {"CC_AgeBoundaries checkerboard, AVX-512 kernel vs AVX2 kernel",
         "boundaries/checkerboard/avx512", "boundaries/checkerboard/avx2", 0.0},
        {"CC_AgeBoundaries label = column + 1, AVX-512 kernel vs AVX2 kernel",
         "boundaries/by_column/avx512", "boundaries/by_column/avx2", 0.0},
        {"CC_AgeBoundaries blobs, ages all NaN, AVX-512 kernel vs AVX2 kernel",
         "boundaries/blobs_nan/avx512", "boundaries/blobs_nan/avx2", 0.0},
        {"CC_AgeBoundaries blobs, portable path vs SSE2 kernel", "boundaries/blobs/portable",
         "boundaries/blobs/sse2", 0.0},
        {"combine_results 3 x 1 vs plain (a call of nanoseconds)", "combine/3x1/fast",
         "combine/3x1/plain", 1.1},
        {"combine_results 15 x 1 vs plain (a call of nanoseconds)", "combine/15x1/fast",
         "combine/15x1/plain", 1.1},
        {"regionCumulativeDistribution 240x135 vs plain", "region/tile240x135/fast",
         "region/tile240x135/plain", 1.0},
        {"regionCumulativeDistribution 240x135 vs 8-table histogram", "region/tile240x135/fast",
         "region/tile240x135/floor", 1.05},
        {"regionCumulativeDistribution 30x17 vs plain", "region/tile30x17/fast",
         "region/tile30x17/plain", 0.8},
        {"regionCumulativeDistribution 30x17 vs 8-table histogram", "region/tile30x17/fast",
         "region/tile30x17/floor", 0.0},
        // adapthisteq and regionCumulativeDistribution on their former cliffs.
        {"adapthisteq 8x8 SSE2 kernel vs plain", "adapthisteq/clip0.01/sse2",
         "adapthisteq/clip0.01/plain", 0.0},
        {"adapthisteq 8x8 SSE2 kernel vs AVX2 (shipped here)", "adapthisteq/clip0.01/sse2",
         "adapthisteq/clip0.01/fast", 0.0},
        {"adapthisteq 100x100 tiles vs OpenCV CLAHE (1 thread)", "adapthisteq/tiles100/fast",
         "adapthisteq/tiles100/opencv", 1.0},
        {"adapthisteq 100x100 tiles vs plain", "adapthisteq/tiles100/fast",
         "adapthisteq/tiles100/plain", 1.0},
        {"adapthisteq 1920x1 tiles vs OpenCV CLAHE (1 thread)", "adapthisteq/tiles1920x1/fast",
         "adapthisteq/tiles1920x1/opencv", 1.0},
        {"adapthisteq 1920x1 tiles vs plain", "adapthisteq/tiles1920x1/fast",
         "adapthisteq/tiles1920x1/plain", 1.0},
        {"adapthisteq 240x8 tiles vs OpenCV CLAHE (1 thread)", "adapthisteq/tiles240x8/fast",
         "adapthisteq/tiles240x8/opencv", 1.0},
        {"adapthisteq one value, clip 1e-6 vs the picture", "adapthisteq/flat_clip1e-6/fast",
         "adapthisteq/clip0.01/fast", 2.0},
        {"adapthisteq one value, clip 1e-6 vs OpenCV CLAHE (1 thread)",
         "adapthisteq/flat_clip1e-6/fast", "adapthisteq/flat_clip1e-6/opencv", 1.0},
        {"adapthisteq nearly one value vs the picture", "adapthisteq/nearly_flat/fast",
         "adapthisteq/clip0.01/fast", 2.0},
        {"adapthisteq nearly one value vs OpenCV CLAHE (1 thread)", "adapthisteq/nearly_flat/fast",
         "adapthisteq/nearly_flat/opencv", 1.0},
        {"adapthisteq two levels vs the picture", "adapthisteq/two_levels/fast",
         "adapthisteq/clip0.01/fast", 2.0},
        {"adapthisteq two levels vs OpenCV CLAHE (1 thread)", "adapthisteq/two_levels/fast",
         "adapthisteq/two_levels/opencv", 1.0},
        {"adapthisteq checkerboard clip 0 vs the picture", "adapthisteq/checkerboard_clip0/fast",
         "adapthisteq/clip0/fast", 2.0},
        {"adapthisteq checkerboard clip 0 vs OpenCV CLAHE (1 thread)",
         "adapthisteq/checkerboard_clip0/fast", "adapthisteq/checkerboard_clip0/opencv", 1.0},
        {"adapthisteq 1x1080 image vs plain", "adapthisteq/narrow1x1080/fast",
         "adapthisteq/narrow1x1080/plain", 1.0},
        {"adapthisteq 2x1080 image vs plain", "adapthisteq/narrow2x1080/fast",
         "adapthisteq/narrow2x1080/plain", 1.0},
        {"adapthisteq 5x5 image vs plain", "adapthisteq/tiny5x5/fast", "adapthisteq/tiny5x5/plain",
         1.0},
        {"regionCumulativeDistribution 1x1080 column vs plain", "region/column1x1080/fast",
         "region/column1x1080/plain", 1.0},
        {"regionCumulativeDistribution 30x17 clip 1e-6 vs clip 0", "region/tile30x17/clip1e-6/fast",
         "region/tile30x17/clip0/fast", 1.5},
        {"regionCumulativeDistribution 30x17 clip 1e-6 vs plain", "region/tile30x17/clip1e-6/fast",
         "region/tile30x17/clip1e-6/plain", 1.0},
    };
    std::printf("\n%-60s %10s %10s %8s %8s\n", "time ratio (medians)", "ours us", "ref us", "ratio",
                "target");
    for (const Ratio& r : ratios) {
      const auto n = medians_.find(r.numerator), d = medians_.find(r.denominator);
      if (n == medians_.end() || d == medians_.end()) continue;  // filtered out or no OpenCV
      // Both times are in microseconds per iteration, so the quotient has no unit. Below 1 the
      // numerator is the faster one: 30 against 120 gives 0.25.
      const double ratio = n->second / d->second;
      char target[32] = "-";
      // Meeting the target exactly counts as met. With a target of 1.3, times of 150 and 120 give
      // 1.25 and print "<=1.3"; 168 and 120 give 1.4 and print "MISS>1.3".
      if (r.target > 0)
        std::snprintf(target, sizeof target, "%s%.3g", ratio <= r.target ? "<=" : "MISS>",
                      r.target);
      std::printf("%-60s %10.1f %10.1f %8.3f %8s\n", r.what, n->second, d->second, ratio, target);
    }
  }

 private:
  // Benchmark name without arguments to time in microseconds. A name that did not run has no
  // entry, which is how print_ratios recognises rows to leave out.
  std::map<std::string, double> medians_;
};

}  // namespace

// The order matters: the flags are completed first, Initialize reads them, the benchmarks are
// registered, and the run fills the reporter whose table is printed last.
int main(int argc, char** argv) {
  // Five repetitions unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  bool repetitions_given = false;
  // Compares just the 23 characters of the flag's name, so any value after it counts as given by
  // the user.
  for (int i = 1; i < argc; ++i)
    repetitions_given |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
  // Writable arrays and not string literals, because the argument list holds char pointers. Being
  // static, they outlive every use of that list.
  static char repetitions[] = "--benchmark_repetitions=5";
  static char aggregates_only[] = "--benchmark_display_aggregates_only=true";
  // The second flag limits the console to the aggregates and is added together with the first; a
  // user who sets the repetitions also decides what is displayed.
  if (!repetitions_given) {
    args.push_back(repetitions);
    args.push_back(aggregates_only);
  }
  // Counted before the null pointer is appended, so that the terminator, which argument lists
  // carry by convention, is not taken for an argument.
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  // Initialize has removed the flags it knows and lowered count; whatever is left besides the
  // program name is unknown, and the program stops before registering anything.
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
#ifndef TAVROLA_HAVE_OPENCV
  std::printf("OpenCV not found at build time: its references are left out.\n");
#endif
  register_all();
  RatioReporter reporter;
  // Passing the reporter replaces the default console output with RatioReporter, which still
  // prints it through its base class. With the default one, medians_ would stay empty.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
