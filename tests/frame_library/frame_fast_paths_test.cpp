// Every faster implementation against the plain rule, bit for bit, on
// random inputs: random sizes (odd widths, tiny and empty images included)
// and the whole range of each setting. Buffers are exactly as large as the
// routines may read, so a sanitizer build sees any overread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "frame_variants.h"

namespace {

std::vector<FrameVariant> faster_variants() {
  std::vector<FrameVariant> all = frame_variants();
  all.erase(all.begin());  // the plain rule itself
  return all;
}

const FrameVariant& plain_rule() {
  static const FrameVariant rule = frame_variants().front();
  return rule;
}

class FastPaths : public testing::TestWithParam<FrameVariant> {};
INSTANTIATE_TEST_SUITE_P(AgainstPlain, FastPaths, testing::ValuesIn(faster_variants()),
                         variant_name);

template <class T>
bool same_bits(const T& x, const T& y) {
  return std::memcmp(&x, &y, sizeof(T)) == 0;
}

template <class T>
void expect_same_bits(const std::vector<T>& got, const std::vector<T>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (!same_bits(got[i], want[i])) {
      ADD_FAILURE() << what << "[" << i << "]: " << got[i] << " instead of " << want[i];
      return;
    }
  }
}

int pick(std::mt19937& rng, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(rng);
}

std::vector<uint8_t> random_bytes(std::mt19937& rng, std::size_t n) {
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// ---------------------------------------------------------------------------

struct MotionRun {
  int32_t count;
  std::vector<double> outputs;  // box, centre, spread
};

MotionRun run_motion(const FrameVariant& v, const std::vector<uint8_t>& a,
                     const std::vector<uint8_t>& b, int width, int height, int channels,
                     int threshold, int step) {
  std::vector<double> out(8, -777.0);
  const int32_t count = v.motion(a.data(), b.data(), width, height, channels, threshold, step,
                                 out.data(), out.data() + 4, out.data() + 6);
  return {count, out};
}

// Frame b is frame a with a changed rectangle (differences of any size) and
// scattered noise, the way a moving speaker and sensor noise look.
void moving_region(std::mt19937& rng, int width, int height, int channels, std::vector<uint8_t>* a,
                   std::vector<uint8_t>* b) {
  const std::size_t bytes = static_cast<std::size_t>(width) * height * channels;
  *a = random_bytes(rng, bytes);
  *b = *a;
  if (bytes == 0) return;
  const int x0 = pick(rng, 0, width - 1), x1 = pick(rng, x0, width - 1);
  const int y0 = pick(rng, 0, height - 1), y1 = pick(rng, y0, height - 1);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      for (int c = 0; c < channels; ++c)
        if (pick(rng, 0, 3) != 0)
          (*b)[(static_cast<std::size_t>(y) * width + x) * channels + c] =
              static_cast<uint8_t>(rng());
  for (int k = pick(rng, 0, 20); k > 0; --k) (*b)[rng() % bytes] ^= static_cast<uint8_t>(rng());
}

// The motion kernels that no FrameVariant holds: those the dispatch takes on
// other processors, run here wherever this machine can.
std::vector<FrameVariant> other_motion_kernels() {
  std::vector<FrameVariant> kernels;
#ifdef TAVROLA_X86
  if (frame::motion_uses_sse2()) {
    FrameVariant v = plain_rule();
    v.name = "motion_sse2";
    v.motion = frame::sse2::speaker_detection_handle_frame;
    kernels.push_back(v);
  }
#endif
#ifdef __aarch64__
  FrameVariant v = plain_rule();
  v.name = "motion_neon";
  v.motion = frame::neon::speaker_detection_handle_frame;
  kernels.push_back(v);
#endif
  return kernels;
}

class MotionKernels : public testing::TestWithParam<FrameVariant> {};
INSTANTIATE_TEST_SUITE_P(AgainstPlain, MotionKernels, testing::ValuesIn(other_motion_kernels()),
                         variant_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MotionKernels);

void expect_motion_matches_plain(const FrameVariant& variant);
void expect_motion_column_counts_beyond_one_byte(const FrameVariant& variant);
void expect_motion_sees_each_byte(const FrameVariant& variant);

TEST_P(FastPaths, MotionMatchesPlain) { expect_motion_matches_plain(GetParam()); }
TEST_P(MotionKernels, MotionMatchesPlain) { expect_motion_matches_plain(GetParam()); }
TEST_P(FastPaths, MotionColumnCountsBeyondOneByte) {
  expect_motion_column_counts_beyond_one_byte(GetParam());
}
TEST_P(MotionKernels, MotionColumnCountsBeyondOneByte) {
  expect_motion_column_counts_beyond_one_byte(GetParam());
}

void expect_motion_matches_plain(const FrameVariant& variant) {
  std::mt19937 rng(1);
  const int thresholds[] = {-1, 0, 1, 7, 60, 128, 200, 254, 255, 1000};
  for (int trial = 0; trial < 1500; ++trial) {
    const int width = trial % 50 == 0 ? pick(rng, 0, 2) : pick(rng, 1, 90);
    const int height = trial % 37 == 0 ? pick(rng, 0, 2) : pick(rng, 1, 40);
    // Now and then many channels: every kernel's way of joining a pixel's
    // bytes, 64 and samples wider than a vector included.
    const int channels = trial % 3 == 0 ? 3 : trial % 7 == 0 ? pick(rng, 7, 70) : pick(rng, 0, 6);
    const int step = trial % 2 == 0 ? 1 : (trial % 11 == 0 ? pick(rng, 20, 40) : pick(rng, 1, 6));
    const int threshold = thresholds[rng() % 10];
    std::vector<uint8_t> a, b;
    moving_region(rng, width, height, channels, &a, &b);
    SCOPED_TRACE(testing::Message() << width << "x" << height << "x" << channels << " step " << step
                                    << " threshold " << threshold);
    const MotionRun want = run_motion(plain_rule(), a, b, width, height, channels, threshold, step);
    const MotionRun got = run_motion(variant, a, b, width, height, channels, threshold, step);
    ASSERT_EQ(got.count, want.count);
    expect_same_bits(got.outputs, want.outputs, "outputs");
    if (testing::Test::HasFailure()) return;
  }
}

void expect_motion_column_counts_beyond_one_byte(const FrameVariant& variant) {
  // More than 255 changed rows in a column, and very wide rows, for every
  // kind of step that counts columns in bytes.
  std::mt19937 rng(2);
  struct Shape {
    int width, height, channels, step;
  };
  for (const Shape& s :
       {Shape{45, 700, 3, 1}, Shape{33, 520, 1, 1}, Shape{3000, 3, 3, 1}, Shape{2500, 9, 3, 4},
        Shape{2001, 5, 2, 1}, Shape{70, 1100, 3, 4}, Shape{37, 600, 1, 2}, Shape{101, 800, 3, 3},
        Shape{77, 2100, 1, 8}, Shape{130, 1600, 3, 6}, Shape{2047, 12, 1, 5}, Shape{97, 2200, 3, 8},
        Shape{290, 4200, 3, 16}, Shape{1001, 30, 3, 16}, Shape{300, 3100, 1, 12},
        Shape{95, 60, 1, 16}, Shape{130, 6200, 1, 24}, Shape{65, 8000, 1, 31},
        // Pixels of 2 to 64 bytes, the counts of a narrow frame's columns,
        // rows longer than one chunk of byte bits.
        Shape{70, 600, 2, 1}, Shape{45, 700, 4, 3}, Shape{33, 560, 8, 1}, Shape{21, 600, 16, 2},
        Shape{40, 300, 32, 1}, Shape{9, 300, 64, 1}, Shape{60, 520, 5, 2}, Shape{3000, 3, 5, 1},
        Shape{2000, 4, 7, 3}, Shape{29, 700, 1, 1}, Shape{17, 600, 3, 1}, Shape{2, 900, 3, 1},
        Shape{1, 700, 3, 1}, Shape{5000, 2, 12, 1}, Shape{700, 2, 4, 1},
        // Three channels in blocks of 64 pixels and a partial block.
        Shape{129, 520, 3, 1}}) {
    std::vector<uint8_t> a, b;
    moving_region(rng, s.width, s.height, s.channels, &a, &b);
    std::vector<uint8_t> everywhere = a;  // every sample changed
    for (uint8_t& p : everywhere) p = static_cast<uint8_t>(p + 128);
    for (const std::vector<uint8_t>* other : {&b, &everywhere}) {
      const MotionRun want =
          run_motion(plain_rule(), a, *other, s.width, s.height, s.channels, 10, s.step);
      const MotionRun got =
          run_motion(variant, a, *other, s.width, s.height, s.channels, 10, s.step);
      EXPECT_EQ(got.count, want.count);
      expect_same_bits(got.outputs, want.outputs, "outputs");
    }
  }
}

// One byte of a row changed at a time, by the threshold (unchanged) and by
// one more (changed), at every byte of rows of whole and partial blocks of
// 64 three-channel pixels and of 32 one-channel ones: each byte reaches its
// own pixel's test, and nothing past the row's end is taken for a pixel.
TEST_P(FastPaths, MotionSeesEachByteOfARow) { expect_motion_sees_each_byte(GetParam()); }
TEST_P(MotionKernels, MotionSeesEachByteOfARow) { expect_motion_sees_each_byte(GetParam()); }

void expect_motion_sees_each_byte(const FrameVariant& variant) {
  std::mt19937 rng(3);
  struct Shape {
    int width, height, channels;
  };
  for (const Shape& s : {Shape{64, 2, 3}, Shape{100, 3, 3}, Shape{192, 2, 3}, Shape{65, 1, 3},
                         Shape{96, 2, 1}}) {
    const int row_bytes = s.width * s.channels;
    const std::vector<uint8_t> a = random_bytes(rng, static_cast<std::size_t>(row_bytes) * s.height);
    for (int i = 0; i < row_bytes; ++i) {
      for (int by : {40, 41}) {
        std::vector<uint8_t> b = a;
        const std::size_t at = static_cast<std::size_t>(row_bytes) * (s.height - 1) + i;
        b[at] = static_cast<uint8_t>(a[at] >= 128 ? a[at] - by : a[at] + by);
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << "x" << s.channels
                                        << " byte " << i << " by " << by);
        const MotionRun want = run_motion(plain_rule(), a, b, s.width, s.height, s.channels, 40, 1);
        const MotionRun got = run_motion(variant, a, b, s.width, s.height, s.channels, 40, 1);
        ASSERT_EQ(got.count, want.count);
        expect_same_bits(got.outputs, want.outputs, "outputs");
        if (testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST(FastScratch, MotionWithoutScratchIsRefused) {
  // One and three channels (the latter the AVX-512 kernel's own grid).
  const int width = 100000;
  std::vector<uint8_t> a(3 * width, 0), b(3 * width, 255);
  std::vector<frame::MotionUsingFn*> paths = {frame::portable::speaker_detection_handle_frame_using,
                                              frame::speaker_detection_handle_frame_using};
#ifdef TAVROLA_X86
  if (frame::motion_uses_avx2()) paths.push_back(frame::avx2::speaker_detection_handle_frame_using);
  if (frame::motion_uses_avx512())
    paths.push_back(frame::avx512::speaker_detection_handle_frame_using);
#endif
#ifdef TAVROLA_HAVE_AVX512_SIMDE
  paths.push_back(frame::avx512_simde::speaker_detection_handle_frame_using);
#endif
  for (auto motion : paths) {
    for (int channels : {1, 3}) {
      double box[4] = {9, 9, 9, 9}, centre[2] = {9, 9}, spread[2] = {9, 9};
      EXPECT_EQ(
          motion(refusing_heap, a.data(), b.data(), width, 1, channels, 0, 1, box, centre, spread),
          -1);
      EXPECT_EQ(std::vector<double>(box, box + 4), (std::vector<double>{width + 1.0, -1, 2, -1}));
      EXPECT_EQ(centre[0] + centre[1] + spread[0] + spread[1], 0.0);
    }
  }
}

// ---------------------------------------------------------------------------

TEST_P(FastPaths, DistributionMatchesPlain) {
  std::mt19937 rng(3);
  const double clips[] = {
      0.0, -0.5, std::numeric_limits<double>::quiet_NaN(), 1e-4, 0.004, 0.01, 0.05, 0.3, 1.0, 4.0};
  for (int trial = 0; trial < 600; ++trial) {
    const int width = pick(rng, 1, 70), height = pick(rng, 1, 40);
    std::vector<uint8_t> image = random_bytes(rng, static_cast<std::size_t>(width) * height);
    if (trial % 3 == 0)  // few distinct values, long runs of equal pixels
      for (uint8_t& p : image) p = static_cast<uint8_t>(p % 4 == 0 ? 0 : 100 + p % 3);
    const int c0 = pick(rng, 0, width - 1), r0 = pick(rng, 0, height - 1);
    const int c1 = pick(rng, c0 - 1, width - 1), r1 = pick(rng, r0 - (trial % 9 == 0), height - 1);
    const double clip = clips[rng() % 10];
    SCOPED_TRACE(testing::Message() << "tile " << c0 << ".." << c1 << " x " << r0 << ".." << r1
                                    << " of " << width << "x" << height << " clip " << clip);
    std::vector<double> want(256), got(256);
    plain_rule().distribution(image.data(), width, height, c0, c1, r0, r1, clip, want.data());
    GetParam().distribution(image.data(), width, -1, c0, c1, r0, r1, clip, got.data());
    expect_same_bits(got, want, "distribution");
    if (HasFailure()) return;
  }
}

// Tiles of one or two values (counted eight pixels at a time in registers),
// with every pair of values up to a difference in the top bit, a third
// value in a few words, and rows that turn into texture part way down
// (left to the tables from there); widths with and without a partial word.
TEST_P(FastPaths, DistributionOfOneAndTwoValueTilesMatchesPlain) {
  std::mt19937 rng(17);
  struct Tile {
    const char* name;
    int a, b, third_every, texture_from;  // third value in one pixel of `third_every`; 0: never
  };
  const Tile tiles[] = {{"one value", 117, 117, 0, 0},      {"zero", 0, 0, 0, 0},
                        {"checker 0/255", 0, 255, 0, 0},    {"128/0", 128, 0, 0, 0},
                        {"117/118, a few 5", 117, 118, 97, 0}, {"40/200 then texture", 40, 200, 0, 20},
                        {"one value, a few 9", 3, 3, 41, 0},   {"255 then texture", 255, 255, 0, 1}};
  for (const Tile& t : tiles) {
    for (int width : {8, 37, 240}) {
      const int height = 60;
      std::vector<uint8_t> image(static_cast<std::size_t>(width) * height);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          uint8_t& p = image[static_cast<std::size_t>(y) * width + x];
          p = static_cast<uint8_t>((x + y) % 2 ? t.b : t.a);
          if (t.third_every > 0 && rng() % t.third_every == 0) p = 5;
          if (t.texture_from > 0 && y >= t.texture_from) p = static_cast<uint8_t>(rng());
        }
      }
      for (double clip : {0.0, 0.01}) {
        SCOPED_TRACE(testing::Message() << t.name << " width " << width << " clip " << clip);
        std::vector<double> want(256), got(256);
        plain_rule().distribution(image.data(), width, height, 0, width - 1, 0, height - 1, clip,
                                  want.data());
        GetParam().distribution(image.data(), width, height, 0, width - 1, 0, height - 1, clip,
                                got.data());
        expect_same_bits(got, want, "distribution");
        if (HasFailure()) return;
      }
    }
  }
}

// Tiles of long runs (a gradient at a sixteenth of its levels, bands a
// few pixels wide), counted a word of one value at a time: runs that
// change value inside a word and across rows, a stray value now and then,
// rows of texture below that send the rest back to the tables, widths
// that leave a tail after the last whole word, and tiles that start inside
// the image.
TEST_P(FastPaths, DistributionOfRunsMatchesPlain) {
  std::mt19937 rng(23);
  struct Runs {
    const char* name;
    int step, stray_every, texture_from;  // run length in columns; 0: never
  };
  const Runs kinds[] = {{"fade", 9, 0, 0},          {"bands of 3", 3, 0, 0},
                        {"fade, strays", 9, 50, 0}, {"fade then texture", 9, 0, 25},
                        {"long bands", 64, 0, 0}};
  for (const Runs& k : kinds) {
    for (int width : {16, 43, 240}) {
      const int height = 60;
      std::vector<uint8_t> image(static_cast<std::size_t>(width) * height);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          uint8_t& p = image[static_cast<std::size_t>(y) * width + x];
          p = static_cast<uint8_t>(((x / k.step + y / 5) % 200 + 20) / 16);
          if (k.stray_every > 0 && rng() % k.stray_every == 0) p = static_cast<uint8_t>(rng());
          if (k.texture_from > 0 && y >= k.texture_from) p = static_cast<uint8_t>(rng());
        }
      }
      for (int first_column : {0, 3}) {
        for (double clip : {0.0, 1e-6, 0.01}) {
          SCOPED_TRACE(testing::Message() << k.name << " width " << width << " from column "
                                          << first_column << " clip " << clip);
          std::vector<double> want(256), got(256);
          plain_rule().distribution(image.data(), width, height, first_column, width - 1, 2,
                                    height - 1, clip, want.data());
          GetParam().distribution(image.data(), width, height, first_column, width - 1, 2,
                                  height - 1, clip, got.data());
          expect_same_bits(got, want, "distribution");
          if (HasFailure()) return;
        }
      }
    }
  }
}

// Columns a few pixels wide and thousands of rows tall, counted row by row
// in tables taken in turn (two below 256 pixels, four above).
TEST_P(FastPaths, DistributionOfTallNarrowTilesMatchesPlain) {
  std::mt19937 rng(13);
  const int width = 9, height = 2600;
  std::vector<uint8_t> image = random_bytes(rng, static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < image.size(); ++i)  // vertical runs of one value
    if ((i / width) % 7 != 0) image[i] = image[i - width];
  for (int columns = 1; columns <= 8; ++columns) {
    for (int rows : {300, 2047, 2600}) {
      for (double clip : {0.0, 1e-6, 0.01}) {
        SCOPED_TRACE(testing::Message()
                     << columns << " columns, " << rows << " rows, clip " << clip);
        std::vector<double> want(256), got(256);
        plain_rule().distribution(image.data(), width, height, 1, columns, 0, rows - 1, clip,
                                  want.data());
        GetParam().distribution(image.data(), width, height, 1, columns, 0, rows - 1, clip,
                                got.data());
        expect_same_bits(got, want, "distribution");
      }
    }
  }
}

// Small tiles of a smooth picture faded to a quarter and a sixteenth of its
// levels, where neighbours are mostly equal: rows of two values with now and
// then a third (counted in registers until a row holds too many), tails
// after the last whole word that take the tables in turn, and sizes either
// side of the ones that change how many tables count (256 and 2048 pixels).
TEST_P(FastPaths, DistributionOfSmallFadedTilesMatchesPlain) {
  std::mt19937 rng(29);
  const int width = 96, height = 80;
  std::vector<uint8_t> picture(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {  // a smooth random walk along rows and down columns
      const int left = x > 0 ? picture[static_cast<std::size_t>(y) * width + x - 1] : 128;
      const int up = y > 0 ? picture[static_cast<std::size_t>(y - 1) * width + x] : left;
      const int step = static_cast<int>(rng() % 5) - 2;
      picture[static_cast<std::size_t>(y) * width + x] =
          static_cast<uint8_t>(std::clamp((left + up) / 2 + step, 0, 255));
    }
  }
  struct Size {
    int columns, rows;
  };
  const Size sizes[] = {{30, 17}, {8, 31}, {16, 16}, {9, 28}, {37, 55}, {45, 46}, {13, 80}};
  for (int divisor : {4, 16}) {
    std::vector<uint8_t> image(picture.size());
    for (std::size_t i = 0; i < image.size(); ++i)
      image[i] = static_cast<uint8_t>(picture[i] / divisor);
    for (const Size& size : sizes) {
      for (int first_column : {0, 5}) {
        for (double clip : {0.0, 1e-6, 0.01}) {
          SCOPED_TRACE(testing::Message() << "levels / " << divisor << ", " << size.columns << "x"
                                          << size.rows << " from column " << first_column
                                          << ", clip " << clip);
          const int last_column = std::min(first_column + size.columns, width) - 1;
          std::vector<double> want(256), got(256);
          plain_rule().distribution(image.data(), width, height, first_column, last_column, 0,
                                    size.rows - 1, clip, want.data());
          GetParam().distribution(image.data(), width, height, first_column, last_column, 0,
                                  size.rows - 1, clip, got.data());
          expect_same_bits(got, want, "distribution");
          if (HasFailure()) return;
        }
      }
    }
  }
}

// Tiles of eight tables whose words hold two values, neighbouring or not:
// runs of either, changing at random, with now and then another value
// (words of 0 and 255, of 255 next to 0, of a value below the level of the
// words before), so that a word counted whole must hold only its level and
// the next.
TEST_P(FastPaths, DistributionOfTwoLevelWordsMatchesPlain) {
  std::mt19937 rng(31);
  const int width = 64, height = 40;
  struct Levels {
    int low, high, other;
  };
  const Levels cases[] = {{0, 1, 2},     {254, 255, 253}, {255, 255, 0}, {0, 255, 1},
                          {1, 3, 2},     {6, 7, 5},       {100, 101, 0}};
  for (const Levels& c : cases) {
    std::vector<uint8_t> image(static_cast<std::size_t>(width) * height);
    int value = c.low;
    for (uint8_t& p : image) {
      if (rng() % 6 == 0) value = rng() % 2 ? c.high : c.low;
      p = static_cast<uint8_t>(rng() % 97 == 0 ? c.other : value);
    }
    // A first row of more than two values: its words go by runs and pairs,
    // not by the count of two values in registers.
    image[0] = static_cast<uint8_t>(c.other), image[1] = static_cast<uint8_t>(c.low);
    image[2] = static_cast<uint8_t>(c.high), image[3] = 128;
    for (double clip : {0.0, 0.01}) {
      SCOPED_TRACE(testing::Message() << "levels " << c.low << ", " << c.high << " and "
                                      << c.other << ", clip " << clip);
      std::vector<double> want(256), got(256);
      plain_rule().distribution(image.data(), width, height, 0, width - 1, 0, height - 1, clip,
                                want.data());
      GetParam().distribution(image.data(), width, height, 0, width - 1, 0, height - 1, clip,
                              got.data());
      expect_same_bits(got, want, "distribution");
    }
  }
}

// Tiles built so that the clipping first cuts at a chosen value (every lane
// of a block of steps, the last steps, none at all), cuts again at chosen
// later values with runs of uncut values between them, or hits the ties and
// the special tiles: shares exactly at the limit, a tile of zeros, a tile of
// one value, an empty tile (every entry NaN).
TEST_P(FastPaths, DistributionMatchesPlainWhereClippingCuts) {
  struct Tile {
    std::vector<uint8_t> pixels;
    double clip;
  };
  std::vector<Tile> tiles;
  // Each value 1..255 once, and the values in `heavy` five times more: with
  // a limit of 2 pixels only the heavy values are cut.
  auto spread = [](std::vector<int> heavy, bool zeros) {
    std::vector<uint8_t> p;
    for (int v = zeros ? 0 : 1; v < 256; ++v) p.push_back(static_cast<uint8_t>(v));
    for (int v : heavy)
      for (int k = 0; k < 5; ++k) p.push_back(static_cast<uint8_t>(v));
    return p;
  };
  for (int first = 1; first < 256; ++first) {
    const std::vector<uint8_t> p = spread({first}, first % 2 == 0);
    tiles.push_back({p, 2.0 / static_cast<double>(p.size())});
  }
  for (const std::vector<int>& heavy : std::vector<std::vector<int>>{
           {5, 6, 7, 8, 9},
           {3, 8, 9, 14, 200, 201, 255},
           {1, 2, 40, 41, 42, 43, 44, 45, 46, 47, 48, 120, 250, 252, 254}}) {
    const std::vector<uint8_t> p = spread(heavy, false);
    tiles.push_back({p, 2.0 / static_cast<double>(p.size())});
    tiles.push_back({p, 1.0 / static_cast<double>(p.size())});  // single pixels tie the limit
  }
  tiles.push_back({spread({}, true), 0.5});  // nothing cut
  tiles.push_back({{5, 5, 9, 9}, 0.5});      // shares exactly at the limit
  tiles.push_back({{0, 0, 50, 60}, 1.0});
  tiles.push_back({{0, 0, 0, 0, 0, 0}, 0.01});
  tiles.push_back({{77, 77, 77}, 0.01});
  tiles.push_back({{77, 77, 77}, std::numeric_limits<double>::infinity()});
  tiles.push_back({{}, 0.01});
  for (const Tile& t : tiles) {
    SCOPED_TRACE(testing::Message() << t.pixels.size() << " pixels, clip " << t.clip);
    const uint8_t none = 0;
    const uint8_t* image = t.pixels.empty() ? &none : t.pixels.data();
    const int width = std::max<int>(1, static_cast<int>(t.pixels.size()));
    const int last = static_cast<int>(t.pixels.size()) - 1;
    std::vector<double> want(256), got(256);
    plain_rule().distribution(image, width, 1, 0, last, 0, 0, t.clip, want.data());
    GetParam().distribution(image, width, 1, 0, last, 0, 0, t.clip, got.data());
    expect_same_bits(got, want, "distribution");
    if (HasFailure()) return;
  }
}

// Tiles whose counts sit just below, at and just above the clip limit times
// the pixel count, where the fast paths decide which clipping steps can cut
// without running them; limits near the smallest the fast paths look at and
// above 8; tiles either side of the size that changes the way they count.
TEST_P(FastPaths, DistributionMatchesPlainNearTheClipLimit) {
  std::mt19937 rng(8);
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{30, 17}, {45, 45}, {46, 45}, {240, 135}, {7, 3}};
  const double tiny[] = {0x1p-47, 0x1p-46, 0x1p-47 * 1.5, 1e-300, 8.0, 9.0, 1.0 + 0x1p-40};
  for (const Size& size : sizes) {
    const int n = size.width * size.height;
    for (int trial = 0; trial < 40; ++trial) {
      // A few values with counts around c pixels, the rest spread thinly.
      const int c = pick(rng, 1, std::max(1, n / 12));
      std::vector<uint8_t> image(static_cast<std::size_t>(n));
      int at = 0;
      for (int k = 0; k < 6 && at < n; ++k) {
        const uint8_t v = static_cast<uint8_t>(trial % 2 == 0 ? pick(rng, 0, 255) : k * 37);
        for (int r = std::max(0, c + pick(rng, -1, 1)); r > 0 && at < n; --r) image[at++] = v;
      }
      while (at < n) image[at++] = static_cast<uint8_t>(pick(rng, 0, 3) == 0 ? 255 : rng());
      std::shuffle(image.begin(), image.end(), rng);
      double clip = static_cast<double>(c + pick(rng, -1, 1)) / n;
      if (trial % 8 == 7) clip = tiny[rng() % 7];
      if (trial % 8 == 6) clip = std::nextafter(clip, pick(rng, 0, 1) == 0 ? 0.0 : 1.0);
      SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " clip " << clip);
      std::vector<double> want(256), got(256);
      plain_rule().distribution(image.data(), size.width, size.height, 0, size.width - 1, 0,
                                size.height - 1, clip, want.data());
      GetParam().distribution(image.data(), size.width, size.height, 0, size.width - 1, 0,
                              size.height - 1, clip, got.data());
      expect_same_bits(got, want, "distribution");
      if (HasFailure()) return;
    }
  }
}

// ---------------------------------------------------------------------------

std::vector<uint8_t> test_image(std::mt19937& rng, int width, int height, int kind) {
  std::vector<uint8_t> image(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t& p = image[static_cast<std::size_t>(y) * width + x];
      switch (kind) {
        case 0:  // noise
          p = static_cast<uint8_t>(rng());
          break;
        case 1:  // mostly black: mappings above 1, saturated output
          p = static_cast<uint8_t>(pick(rng, 0, 9) < 7 ? 0 : rng());
          break;
        default:  // smooth gradient with a little noise
          p = static_cast<uint8_t>((x * 3 + y * 2) / 4 + pick(rng, 0, 5));
      }
    }
  }
  return image;
}

// The variant's equalisation of one image against the plain rule's, into a
// buffer of its own and over the image itself.
void expect_equalised_as_plain(const FrameVariant& variant, const std::vector<uint8_t>& image,
                               int width, int height, double clip, int tiles_x, int tiles_y) {
  std::vector<uint8_t> want(image.size()), got(image.size());
  plain_rule().equalise(image.data(), width, height, clip, tiles_x, tiles_y, want.data());
  variant.equalise(image.data(), width, height, clip, tiles_x, tiles_y, got.data());
  expect_same_bits(got, want, "output");
  std::vector<uint8_t> in_place = image;
  variant.equalise(in_place.data(), width, height, clip, tiles_x, tiles_y, in_place.data());
  expect_same_bits(in_place, want, "in place");
}

TEST_P(FastPaths, EqualisationMatchesPlain) {
  std::mt19937 rng(4);
  const double clips[] = {0.0, -1.0, 0.001, 0.01, 0.05, 0.2, 1.0};
  for (int trial = 0; trial < 400; ++trial) {
    const bool large = trial % 10 == 0;  // regions big enough for the interleaved tables
    const int width = large ? pick(rng, 100, 330) : pick(rng, 1, 40);
    const int height = large ? pick(rng, 60, 200) : pick(rng, 1, 30);
    const int tiles_x = pick(rng, 1, std::min(width, large ? 5 : 12));
    const int tiles_y = pick(rng, 1, std::min(height, large ? 5 : 12));
    const double clip = clips[rng() % 7];
    const std::vector<uint8_t> image = test_image(rng, width, height, trial % 3);
    SCOPED_TRACE(testing::Message() << width << "x" << height << " tiles " << tiles_x << "x"
                                    << tiles_y << " clip " << clip);
    std::vector<uint8_t> want(image.size()), got(image.size());
    ASSERT_EQ(
        plain_rule().equalise(image.data(), width, height, clip, tiles_x, tiles_y, want.data()), 0);
    ASSERT_EQ(GetParam().equalise(image.data(), width, height, clip, tiles_x, tiles_y, got.data()),
              0);
    expect_same_bits(got, want, "output");
    if (trial % 5 == 0) {
      std::vector<uint8_t> in_place = image;
      GetParam().equalise(in_place.data(), width, height, clip, tiles_x, tiles_y, in_place.data());
      expect_same_bits(in_place, want, "in place");
    }
    if (HasFailure()) return;
  }
}

TEST_P(FastPaths, EqualisationOfAFullHdImage) {
  std::mt19937 rng(5);
  const int width = 1920, height = 1080;
  const std::vector<uint8_t> image = test_image(rng, width, height, 2);
  for (double clip : {0.0, 0.01}) {
    std::vector<uint8_t> want(image.size()), got(image.size());
    plain_rule().equalise(image.data(), width, height, clip, 8, 8, want.data());
    GetParam().equalise(image.data(), width, height, clip, 8, 8, got.data());
    expect_same_bits(got, want, "output");
  }
}

// Grids whose regions are narrower than one vector step, exactly one, a step
// and a bit (the last step overlaps the one before), large enough for the
// whole coefficient table, or one pixel wide (a tile per column), and narrow
// images of one tile column (corners by a table), each on fresh images and
// in place.
TEST_P(FastPaths, EqualisationMatchesPlainOnEveryRegionShape) {
  std::mt19937 rng(9);
  struct Grid {
    int width, height, tiles_x, tiles_y;
  };
  const Grid grids[] = {{60, 20, 12, 3},  {64, 18, 8, 2},   {75, 30, 5, 4},   {23, 9, 1, 1},
                        {17, 40, 17, 2},  {9, 9, 9, 9},     {300, 140, 1, 1}, {400, 260, 2, 2},
                        {250, 90, 16, 5}, {1000, 7, 128, 7}, {20, 200, 1, 2}, {2, 700, 1, 1}};
  const double clips[] = {0.0, 0.01, 0.2};
  for (const Grid& g : grids) {
    for (int kind = 0; kind < 3; ++kind) {
      const std::vector<uint8_t> image = test_image(rng, g.width, g.height, kind);
      const double clip = clips[rng() % 3];
      SCOPED_TRACE(testing::Message() << g.width << "x" << g.height << " tiles " << g.tiles_x
                                      << "x" << g.tiles_y << " clip " << clip);
      expect_equalised_as_plain(GetParam(), image, g.width, g.height, clip, g.tiles_x, g.tiles_y);
      if (HasFailure()) return;
    }
  }
}

// Tiles of 510 pixels: every mapping entry is a multiple of 1/510 and 255
// times it an exact half for about half the values, so that the corners and
// the mixes with simple weights land on k + 0.5 again and again, where only
// the rule's own rounding may decide.
TEST_P(FastPaths, EqualisationRoundsExactHalvesLikeThePlainLoop) {
  std::mt19937 rng(12);
  struct Tile {
    int width, height;
  };
  for (const Tile& t : {Tile{34, 15}, Tile{30, 17}, Tile{510, 1}, Tile{2, 255}}) {
    for (const auto& [tiles_x, tiles_y] : {std::pair{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 2}}) {
      const int width = t.width * tiles_x, height = t.height * tiles_y;
      for (int kind = 0; kind < 3; ++kind) {
        const std::vector<uint8_t> image = test_image(rng, width, height, kind);
        for (double clip : {0.0, 0.5}) {
          SCOPED_TRACE(testing::Message() << width << "x" << height << " tiles " << tiles_x << "x"
                                          << tiles_y << " kind " << kind << " clip " << clip);
          std::vector<uint8_t> want(image.size()), got(image.size());
          plain_rule().equalise(image.data(), width, height, clip, tiles_x, tiles_y, want.data());
          GetParam().equalise(image.data(), width, height, clip, tiles_x, tiles_y, got.data());
          expect_same_bits(got, want, "output");
          if (HasFailure()) return;
        }
      }
    }
  }
}

// Frames whose mixes sit on or next to a rounding point row after row (one
// value at a tiny clip limit, a checkerboard or half-and-half blocks
// without clipping, one value with a few pixels of the next, a
// checkerboard with a third value here and there), where whole rows go by
// the rule from the products of their one or two values, in chunks of
// columns where the regions are wide; one value at a clip limit that puts
// 255 times its entries exactly on 128.5 and a faded gradient with noise
// at tiny clip limits (every mapping within a few thousandths of 1/2, where
// rows go by the second pass in double and its unsure pixels by the rule);
// and the same frames cut into tiles a few pixels wide, which go band by
// band.
TEST_P(FastPaths, EqualisationMatchesPlainOnFlatAndTwoLevelFrames) {
  struct Frame {
    const char* name;
    double clip;
  };
  const Frame frames[] = {{"one value", 1e-6}, {"one value", 0.01}, {"checkerboard", 0.0},
                          {"blocks", 0.0},     {"blocks", 0.01},    {"nearly one value", 0.01},
                          {"dark, few bright", 1e-6}, {"three values", 0.0},
                          {"one value", 2.0 / 255.0}, {"faded", 1e-6},
                          {"faded", 1e-4},            {"faded", 0.01}};
  struct Grid {
    int width, height, tiles_x, tiles_y;
  };
  const Grid grids[] = {{200, 120, 2, 2},  {203, 97, 3, 2},  {200, 60, 40, 3},
                        {131, 50, 131, 1}, {20, 200, 1, 2},  {611, 70, 2, 2},
                        {280, 40, 10, 2}};
  std::mt19937 rng(21);
  for (const Frame& f : frames) {
    for (const Grid& g : grids) {
      std::vector<uint8_t> image(static_cast<std::size_t>(g.width) * g.height);
      for (int y = 0; y < g.height; ++y) {
        for (int x = 0; x < g.width; ++x) {
          uint8_t& p = image[static_cast<std::size_t>(y) * g.width + x];
          const std::string kind = f.name;
          if (kind == "one value") p = 117;
          if (kind == "checkerboard") p = (x + y) % 2 ? 255 : 0;
          if (kind == "blocks") p = (x / 10 + y / 10) % 2 ? 200 : 40;
          if (kind == "nearly one value") p = rng() % 64 == 0 ? 118 : 117;
          if (kind == "dark, few bright") p = rng() % 500 == 0 ? 250 : 0;
          if (kind == "three values") p = rng() % 50 == 0 ? 9 : (x + y) % 2 ? 255 : 0;
          if (kind == "faded") p = static_cast<uint8_t>(((x / 9 + y / 5) % 200 + 20 + rng() % 7) / 16);
        }
      }
      SCOPED_TRACE(testing::Message() << f.name << " clip " << f.clip << " " << g.width << "x"
                                      << g.height << " tiles " << g.tiles_x << "x" << g.tiles_y);
      expect_equalised_as_plain(GetParam(), image, g.width, g.height, f.clip, g.tiles_x,
                                g.tiles_y);
      if (HasFailure()) return;
    }
  }
}

// A textured picture (diagonal bands, patches of inverted levels, noise)
// and the same faded to 4/16 and 1/16 of its levels, at a tiny and a usual
// clip limit: at the tiny one the mappings of neighbouring tiles nearly
// agree, rows go by the second pass in double, a few of its pixels by the
// rule, and regions where it is mostly unsure too by the rule alone.
TEST_P(FastPaths, EqualisationMatchesPlainOnFadedPictures) {
  struct Grid {
    int width, height, tiles;
  };
  for (const Grid& g : {Grid{160, 90, 2}, Grid{320, 180, 4}}) {
    std::mt19937 rng(3);
    std::vector<uint8_t> picture(static_cast<std::size_t>(g.width) * g.height);
    for (int y = 0; y < g.height; ++y) {
      for (int x = 0; x < g.width; ++x) {
        int v = (x / 9 + y / 5) % 200 + 20;
        if ((x / 80 + y / 60) % 3 == 0) v = 255 - v / 2;
        v += static_cast<int>(rng() % 7) - 3;
        picture[static_cast<std::size_t>(y) * g.width + x] =
            static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
    for (int level : {16, 4, 1}) {
      std::vector<uint8_t> image(picture.size());
      for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(picture[i] * level / 16);
      for (double clip : {1e-6, 0.01}) {
        SCOPED_TRACE(testing::Message() << g.width << "x" << g.height << " at " << level
                                        << "/16, clip " << clip);
        expect_equalised_as_plain(GetParam(), image, g.width, g.height, clip, g.tiles, g.tiles);
        if (HasFailure()) return;
      }
    }
  }
}

// The AVX2, SSE2 and NEON coefficient tables, four values at a time,
// against the plain C++ ones bit for bit: mappings from equal to far
// apart, next to and on the rounding point 127.5, above 1, and ranges that
// leave a tail or hold fewer than four values.
TEST(FastCoefficients, FourAtATimeMatchTheOneAtATimeTables) {
  struct Fill {
    const char* name;
    frame::CoefficientFill fill;
  };
  std::vector<Fill> fills;
#ifdef TAVROLA_X86
  if (frame::equalisation_uses_avx2()) fills.push_back({"AVX2", frame::avx2::fill_coefficients});
  if (frame::equalisation_uses_sse2()) fills.push_back({"SSE2", frame::sse2::fill_coefficients});
#endif
#ifdef __aarch64__
  fills.push_back({"NEON", frame::neon::fill_coefficients});
#endif
  if (fills.empty()) GTEST_SKIP() << "no vector fill here";
  for (const Fill& fill : fills) {
    SCOPED_TRACE(fill.name);
    std::mt19937 rng(31);
    std::vector<double> maps(4 * 256);
    for (int trial = 0; trial < 200; ++trial) {
      const double spread = std::ldexp(1.0, -static_cast<int>(rng() % 40));
      for (int v = 0; v < 256; ++v) {
        const int kind = static_cast<int>(rng() % 4);
        const double centre = kind == 0   ? 0.5
                              : kind == 1 ? (static_cast<double>(rng() % 256) + 0.5) / 255.0
                              : kind == 2 ? (rng() % 1500) / 1000.0
                                          : 127.5 / 255.0 + spread * 1e-3;
        for (int t = 0; t < 4; ++t)
          maps[t * 256 + v] = std::clamp(
              centre + (kind == 0 && trial % 2 ? 0.0 : spread * ((rng() % 2001) / 1000.0 - 1.0)),
              0.0, 1.5);
      }
      // Every tenth trial, values whose entries reach exactly 2^-j past the
      // rounding point 127.5 (one entry at 127.5 + 2^-j, where 255 times
      // some double lands on it, the others at 127.5): the largest scale
      // the magnification may take is then decided by an exact tie.
      if (trial % 10 == 0) {
        for (int j = 2; j <= 40; ++j) {
          const double target = 127.5 + std::ldexp(1.0, -j);
          double m = target / 255.0;
          for (int step = 0; step < 8 && 255.0 * m != target; ++step)
            m = std::nextafter(m, 255.0 * m < target ? 2.0 : 0.0);
          if (255.0 * m != target) continue;
          const int v = (j * 37 + trial) % 256;
          maps[v] = m;
          for (int t = 1; t < 4; ++t) maps[t * 256 + v] = 0.5;
        }
      }
      frame::EqualisationRegion r{};
      r.m00 = maps.data(), r.m01 = maps.data() + 256, r.m10 = maps.data() + 512;
      r.m11 = maps.data() + 768;
      const int lo = static_cast<int>(rng() % 256), hi = lo + static_cast<int>(rng() % (256 - lo));
      alignas(32) float want[1024], got[1024];
      uint8_t want_bytes[256], got_bytes[256];
      bool want_point = false, got_point = false;
      const bool want_sure = frame::fill_coefficients(r, lo, hi, want, want_bytes, &want_point);
      const bool got_sure = fill.fill(r, lo, hi, got, got_bytes, &got_point);
      SCOPED_TRACE(testing::Message() << "trial " << trial << " values " << lo << " to " << hi);
      EXPECT_EQ(got_sure, want_sure);
      EXPECT_EQ(got_point, want_point);
      EXPECT_EQ(std::memcmp(got + 4 * lo, want + 4 * lo, sizeof(float) * 4 * (hi - lo + 1)), 0);
      EXPECT_EQ(std::memcmp(got_bytes + lo, want_bytes + lo, hi - lo + 1), 0);
      if (HasFailure()) return;
    }
  }
}

TEST(FastScratch, EqualisationWithoutHeapIsRefused) {
  const std::vector<uint8_t> image(8 * 8, 9);
  std::vector<frame::EqualiseUsingFn*> paths = {frame::portable::adapthisteq_using,
                                                frame::adapthisteq_using};
#ifdef TAVROLA_X86
  if (frame::equalisation_uses_avx2()) paths.push_back(frame::avx2::adapthisteq_using);
#endif
  for (auto equalise : paths) {
    std::vector<uint8_t> out(image.size(), 0xA5);
    EXPECT_EQ(equalise(refusing_heap, image.data(), 8, 8, 0.01, 2, 2, out.data()), -1);
    EXPECT_EQ(out, std::vector<uint8_t>(image.size(), 0xA5));
  }
}

// ---------------------------------------------------------------------------

TEST_P(FastPaths, CombineMatchesPlain) {
  std::mt19937 rng(6);
  for (int trial = 0; trial < 500; ++trial) {
    const int width = pick(rng, 0, 150), height = pick(rng, 0, 5);
    const std::size_t n = static_cast<std::size_t>(width) * height;
    std::vector<uint8_t> first(n), second(n);
    for (std::size_t i = 0; i < n; ++i) {
      first[i] = static_cast<uint8_t>(pick(rng, 0, 3) == 0 ? rng() : 126 + pick(rng, 0, 4));
      second[i] = static_cast<uint8_t>(rng());
    }
    const uint8_t threshold = static_cast<uint8_t>(trial % 7 == 0 ? (trial % 2) * 255 : rng());
    std::vector<uint8_t> want(n, 1), got(n, 2);
    plain_rule().combine(first.data(), second.data(), width, height, threshold, want.data());
    GetParam().combine(first.data(), second.data(), width, height, threshold, got.data());
    expect_same_bits(got, want, "result");
    if (HasFailure()) return;
  }
}

// Images of a few thousand pixels, where the long steps start asking for
// the inputs some KiB ahead: sizes around the last step that may look ahead
// within the images, into a separate result and over each input in turn.
TEST_P(FastPaths, CombineLongImagesMatchPlain) {
  std::mt19937 rng(61);
  for (const int pixels : {2047, 2303, 2304, 2305, 2559, 2560, 2561, 4127}) {
    for (const uint8_t threshold : {0, 1, 129, 255}) {
      SCOPED_TRACE(testing::Message() << pixels << " pixels, threshold " << int(threshold));
      std::vector<uint8_t> first = random_bytes(rng, pixels), second = random_bytes(rng, pixels);
      for (std::size_t i = 0; i < first.size(); i += 3) first[i] = static_cast<uint8_t>(127 + i % 3);
      std::vector<uint8_t> want(pixels), got(pixels, 7);
      plain_rule().combine(first.data(), second.data(), pixels, 1, threshold, want.data());
      GetParam().combine(first.data(), second.data(), pixels, 1, threshold, got.data());
      expect_same_bits(got, want, "result");
      std::vector<uint8_t> on_first = first, on_second = second;
      GetParam().combine(on_first.data(), second.data(), 1, pixels, threshold, on_first.data());
      GetParam().combine(first.data(), on_second.data(), pixels, 1, threshold, on_second.data());
      expect_same_bits(on_first, want, "result over the first image");
      expect_same_bits(on_second, want, "result over the second image");
      if (HasFailure()) return;
    }
  }
}

// ---------------------------------------------------------------------------

struct BoundariesRun {
  std::vector<int32_t> ints;  // the five integer arrays one after another
  std::vector<float> min_age;
};

BoundariesRun run_boundaries(const FrameVariant& v, const std::vector<int32_t>& labels,
                             const std::vector<float>& ages, int width, int height, int count) {
  const std::size_t n = static_cast<std::size_t>(count > 0 ? count : 0);
  BoundariesRun r{std::vector<int32_t>(5 * n + 1, -9), std::vector<float>(n + 1, -9.0f)};
  v.boundaries(labels.data(), ages.data(), width, height, count, r.ints.data(), r.ints.data() + n,
               r.ints.data() + 2 * n, r.ints.data() + 3 * n, r.ints.data() + 4 * n,
               r.min_age.data());
  return r;
}

// A label image of `pixels` pixels in runs of 1 to `longest`, each run a
// label from 1 to count or, for `background` per mille of runs, one
// outside it (0, -1, count + 1 or `far_outside`); `special` per mille of
// the ages are -1, -0, NaN, infinity or +0, the rest eighths up to 500.
struct LabelImage {
  std::vector<int32_t> labels;
  std::vector<float> ages;
};
LabelImage random_label_runs(std::mt19937& rng, std::size_t pixels, int32_t count, int longest,
                             int background, int special, int32_t far_outside) {
  const float specials[] = {-1.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), 0.0f};
  LabelImage image{std::vector<int32_t>(pixels), std::vector<float>(pixels)};
  int32_t label = 0;
  for (std::size_t i = 0, left = 0; i < pixels; ++i, --left) {
    if (left == 0) {
      left = pick(rng, 1, longest);
      const int32_t outside[] = {0, -1, count + 1, far_outside};
      label = pick(rng, 0, 999) < background ? outside[rng() % 4] : pick(rng, 1, count);
    }
    image.labels[i] = label;
    image.ages[i] = pick(rng, 0, 999) < special ? specials[rng() % 5]
                                                : static_cast<float>(pick(rng, 0, 4000)) / 8.0f;
  }
  return image;
}

TEST_P(FastPaths, BoundariesMatchPlain) {
  std::mt19937 rng(7);
  const float special[] = {0.0f,
                           -0.0f,
                           -1.0f,
                           -2.5f,
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           3.0f,
                           3.0f};
  for (int trial = 0; trial < 600; ++trial) {
    const int width = trial % 40 == 0 ? 0 : pick(rng, 1, 80);
    const int height = pick(rng, 0, 20);
    const int label_count = pick(rng, 0, 12);
    const int run_length = pick(rng, 1, 30);  // runs of one label, long enough for vectors
    const int specials = pick(rng, 0, 3);     // 0: clean ages only; more: more special ages
    const std::size_t n = static_cast<std::size_t>(width) * height;
    std::vector<int32_t> labels(n);
    std::vector<float> ages(n);
    int32_t label = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (rng() % run_length == 0) label = pick(rng, -2, label_count + 2);
      labels[i] = label;
      ages[i] = pick(rng, 0, 30) < specials * 2 ? special[rng() % 8]
                                                : static_cast<float>(pick(rng, 0, 40)) / 4.0f;
    }
    SCOPED_TRACE(testing::Message() << width << "x" << height << " labels " << label_count);
    const BoundariesRun want =
        run_boundaries(plain_rule(), labels, ages, width, height, label_count);
    const BoundariesRun got = run_boundaries(GetParam(), labels, ages, width, height, label_count);
    expect_same_bits(got.ints, want.ints, "extent and count arrays");
    expect_same_bits(got.min_age, want.min_age, "min_age");
    if (HasFailure()) return;
  }
}

// The regimes the block scan tells apart, each on random images of one to
// several 64-pixel blocks per row: a label per pixel, 2-pixel runs, runs of
// up to 8, up to 32 and longer, mostly background, short runs of a few
// labels (2 alternating, 3 to 12 at random); special ages (negative,
// -0, NaN, +inf) in each; labels outside 1..count (INT32_MIN, INT32_MAX,
// count + 1, negative); counts below 1 down to INT32_MIN.
TEST_P(FastPaths, BoundariesMatchPlainInEveryRegime) {
  struct Regime {
    const char* name;
    int shortest, longest;          // run lengths
    int background, special, wild;  // percentages of runs or ages
    int32_t count;
    bool nans_only = false;  // special ages are NaNs of either sign, +inf or 0
  };
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const Regime regimes[] = {
      {"label per pixel", 1, 1, 0, 0, 0, 50},
      {"label per pixel, special ages", 1, 1, 0, 4, 0, 50},
      {"2-pixel runs", 2, 2, 0, 0, 0, 300},
      {"runs of up to 8", 1, 8, 40, 0, 0, 40},
      {"runs of up to 8, special ages", 1, 8, 40, 8, 0, 40},
      {"runs of 9 to 32", 9, 32, 40, 0, 0, 40},
      {"runs of 9 to 32, special ages", 9, 32, 40, 3, 0, 40},
      {"runs of 33 and more", 33, 150, 40, 0, 0, 10},
      {"runs of 33 and more, special ages", 33, 150, 40, 1, 0, 10},
      // Short and long runs in one block (a minimum over runs of every
      // length taken in one go), 100 labels.
      {"runs of 1 to 40", 1, 40, 10, 0, 0, 100},
      {"runs of 1 to 40, special ages", 1, 40, 10, 2, 0, 100},
      {"mostly background", 1, 20, 95, 0, 0, 30},
      {"two labels alternating", 1, 1, 0, 0, 0, 2},
      {"two labels alternating, special ages", 1, 1, 0, 4, 0, 2},
      {"3 labels, runs of 1 to 2", 1, 2, 0, 0, 0, 3},
      {"8 labels, runs of 1 to 3, special ages", 1, 3, 0, 4, 0, 8},
      {"5 labels, runs of 1 to 2, labels outside the count", 1, 2, 10, 2, 15, 5},
      {"12 labels, runs of 1 to 2 (more than 8 in a block)", 1, 2, 0, 3, 0, 12},
      // Up to 64 labels, dense blocks gather into the row's own figures;
      // rare special ages mix blocks of that way and the others in a row.
      {"16 labels per pixel, rare special ages", 1, 1, 0, 1, 0, 16},
      {"64 labels, runs of 1 to 2, rare special ages", 1, 2, 0, 1, 0, 64},
      {"64 labels per pixel, some background", 1, 1, 3, 0, 0, 64},
      {"65 labels per pixel", 1, 1, 0, 0, 0, 65},
      {"labels outside the count", 1, 12, 20, 2, 30, 30},
      {"runs of up to 8, NaN ages", 1, 8, 40, 30, 0, 40, true},
      {"runs of 9 to 32, NaN ages", 9, 32, 40, 10, 0, 40, true},
      {"runs of 33 and more, all ages NaN", 33, 150, 40, 100, 0, 10, true},
      {"two labels alternating, NaN ages", 1, 1, 0, 20, 0, 2, true},
      {"one label among background, NaN ages", 1, 1, 50, 20, 0, 1, true},
      {"3 labels, runs of 1 to 2, NaN ages", 1, 2, 0, 10, 0, 3, true},
      {"count -3", 1, 12, 20, 0, 30, -3},
      {"count INT32_MIN", 1, 12, 20, 0, 30, kMin},
  };
  const float special[] = {-1.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(), 0.0f};
  const float nans[] = {std::numeric_limits<float>::quiet_NaN(),
                        -std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity(), 0.0f, 0.0f};
  std::mt19937 rng(8);
  for (const Regime& r : regimes) {
    for (int trial = 0; trial < 60; ++trial) {
      // Rows of one to four blocks, narrower than one block (which read on
      // into the next row), or narrower than 16 (blocks across rows).
      const int width = trial % 4 == 0   ? pick(rng, 16, 63)
                        : trial % 4 == 1 ? pick(rng, 1, 15)
                                         : pick(rng, 1, 4) * 64 + pick(rng, -1, 1);
      const int height = width < 16 ? pick(rng, 1, 300 / width) : pick(rng, 1, 6);
      const std::size_t n = static_cast<std::size_t>(width) * height;
      const int32_t top = std::max<int32_t>(r.count, 1);
      std::vector<int32_t> labels(n);
      std::vector<float> ages(n);
      int32_t label = 0;
      for (std::size_t i = 0, left = 0; i < n; ++i, --left) {
        if (left == 0) {  // a new run, with a label other than the last one's
          left = pick(rng, r.shortest, r.longest);
          const int32_t previous = label;
          do {
            if (pick(rng, 0, 99) < r.wild) {
              const int32_t wild[] = {kMin, kMax, top + 1, -1 - pick(rng, 0, 5)};
              label = wild[rng() % 4];
            } else {
              label = pick(rng, 0, 99) < r.background ? -pick(rng, 0, 1) : pick(rng, 1, top);
            }
          } while (label == previous && top > 1);
        }
        labels[i] = label;
        ages[i] = pick(rng, 0, 99) < r.special ? (r.nans_only ? nans : special)[rng() % 5]
                                               : static_cast<float>(pick(rng, 0, 400)) / 4.0f;
      }
      SCOPED_TRACE(testing::Message() << r.name << ", " << width << "x" << height);
      const BoundariesRun want = run_boundaries(plain_rule(), labels, ages, width, height, r.count);
      const BoundariesRun got = run_boundaries(GetParam(), labels, ages, width, height, r.count);
      expect_same_bits(got.ints, want.ints, "extent and count arrays");
      expect_same_bits(got.min_age, want.min_age, "min_age");
      if (HasFailure()) return;
    }
  }
}

// Images narrower than 32 pixels (blocks across rows) with few labels,
// nearly everywhere (which gather into figures of the image's own) or in
// runs cut where rows start: label counts 1 to 65 (65: the row scan), a
// share of background or labels outside the count, ages positive or with
// some negative, -0, NaN or +inf (blocks of either kind mixed), and images
// long enough that the figures go into the arrays on the way (more than
// 2048 blocks). Then rows of 32 to 128 pixels, whose dense blocks gather
// into figures of the image's own from 4096 pixels on, and below that
// (dense ones, judged by the middle row) go the plain loop: either side
// of 4096 pixels, and a middle row of background or sparse runs.
TEST_P(FastPaths, BoundariesOfNarrowImagesOfFewLabelsMatchPlain) {
  struct Case {
    int width, height;
    int32_t count;
    int background, special;  // per mille of pixels
    int longest = 1;          // runs of 1 to this many pixels
  };
  const Case cases[] = {
      {1, 1080, 16, 0, 0},      {7, 1080, 16, 0, 0},      {15, 300, 64, 0, 0},
      {3, 400, 1, 0, 0},        {2, 700, 5, 10, 0},       {5, 500, 16, 40, 0},
      {9, 300, 64, 300, 0},     {13, 200, 65, 0, 0},      {4, 900, 16, 0, 5},
      {11, 400, 8, 0, 100},     {6, 600, 16, 20, 30},     {14, 100, 2, 0, 1000},
      {1, 140000, 16, 0, 0},    {3, 50000, 64, 5, 1},     {15, 9000, 32, 0, 0},
      {3, 100000, 1, 0, 0},  // one label: counts that would outgrow 16 bits
      {16, 300, 16, 0, 0},      {17, 200, 64, 20, 0},     {23, 100, 5, 0, 50},
      {31, 90, 16, 300, 0},     {16, 400, 16, 0, 0, 12},  {20, 300, 30, 200, 20, 40},
      {31, 200, 8, 500, 0, 9},  {24, 150, 65, 0, 0, 3},   {29, 5000, 64, 0, 1, 2},
      {19, 300, 4, 100, 1000, 6},
      {32, 128, 16, 0, 0},      {64, 64, 16, 0, 0},       {65, 64, 64, 20, 5},
      {127, 33, 16, 0, 30},     {128, 32, 8, 0, 0, 2},    {100, 41, 64, 0, 1000},
      {96, 300, 3, 10, 2},      {64, 8, 16, 0, 0},        {63, 65, 16, 0, 10},
      {127, 8, 64, 0, 1000},    {40, 20, 16, 600, 0},     {128, 31, 16, 0, 0, 40},
  };
  std::mt19937 rng(14);
  for (const Case& c : cases) {
    auto [labels, ages] =
        random_label_runs(rng, static_cast<std::size_t>(c.width) * c.height, c.count, c.longest,
                          c.background, c.special, std::numeric_limits<int32_t>::min());
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << c.count << " labels");
    const BoundariesRun want =
        run_boundaries(plain_rule(), labels, ages, c.width, c.height, c.count);
    const BoundariesRun got = run_boundaries(GetParam(), labels, ages, c.width, c.height, c.count);
    expect_same_bits(got.ints, want.ints, "extent and count arrays");
    expect_same_bits(got.min_age, want.min_age, "min_age");
  }
}

// Many labels of few pixels each, changing nearly pixel by pixel, in rows
// of 16 to 255 pixels (updated with selects, pixel by pixel): either side
// of each bound (widths 15 and 16, 255 and 256; 64 and 65 labels; fewer
// and exactly 128 pixels a label on average), a middle row of background
// or of runs (the row scan), labels outside the count and special ages.
TEST_P(FastPaths, BoundariesOfManyScatteredLabelsMatchPlain) {
  struct Case {
    int width, height;
    int32_t count;
    int background, special;  // per mille of pixels
    int longest = 1;          // runs of 1 to this many pixels
    bool background_middle = false;
  };
  const Case cases[] = {
      {31, 1080, 2000, 0, 0},      {16, 500, 2000, 0, 0},   {15, 500, 2000, 0, 0},
      {255, 100, 2000, 0, 0},      {256, 100, 2000, 0, 0},  {65, 300, 2000, 50, 20},
      {127, 80, 80, 0, 0},         {127, 80, 79, 0, 0},      {64, 128, 65, 0, 10},
      {64, 100, 64, 0, 0},         {40, 200, 500, 300, 5},   {100, 300, 2000, 0, 1000},
      {31, 1080, 2000, 0, 0, 4},   {50, 101, 3000, 0, 0, 1, true},
  };
  std::mt19937 rng(21);
  for (const Case& c : cases) {
    auto [labels, ages] =
        random_label_runs(rng, static_cast<std::size_t>(c.width) * c.height, c.count, c.longest,
                          c.background, c.special, std::numeric_limits<int32_t>::max());
    if (c.background_middle)
      std::fill_n(labels.begin() + static_cast<std::ptrdiff_t>(c.width) * (c.height / 2), c.width,
                  0);
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << c.count << " labels");
    const BoundariesRun want =
        run_boundaries(plain_rule(), labels, ages, c.width, c.height, c.count);
    const BoundariesRun got = run_boundaries(GetParam(), labels, ages, c.width, c.height, c.count);
    expect_same_bits(got.ints, want.ints, "extent and count arrays");
    expect_same_bits(got.min_age, want.min_age, "min_age");
  }
}

// Labels that count up by one along a row (a label per column), shifted
// from row to row so that blocks begin at every label; some rows break
// the count (a repeated label, background, a label past the count), and
// special ages come one per label step.
TEST_P(FastPaths, BoundariesOfLabelsCountingUpMatchPlain) {
  std::mt19937 rng(12);
  const float special[] = {-1.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(), 0.0f};
  for (int trial = 0; trial < 80; ++trial) {
    const int width = pick(rng, 1, 4) * 64 + pick(rng, -1, 2);
    const int height = pick(rng, 1, 6);
    const int32_t count = width + pick(rng, 0, 70);
    const std::size_t n = static_cast<std::size_t>(width) * height;
    std::vector<int32_t> labels(n);
    std::vector<float> ages(n);
    for (int y = 0; y < height; ++y) {
      const int shift = pick(rng, 0, count - width);
      const int broken = pick(rng, 0, 3) == 0 ? pick(rng, 0, width - 1) : -1;
      for (int x = 0; x < width; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * width + x;
        labels[i] = x == broken ? (pick(rng, 0, 1) ? 0 : count + 1) : 1 + x + shift;
        if (x == broken + 1 && x > 0) labels[i] = labels[i - 1];
        ages[i] = pick(rng, 0, 19) == 0 ? special[rng() % 5]
                                        : static_cast<float>(pick(rng, 0, 400)) / 4.0f;
      }
    }
    SCOPED_TRACE(testing::Message() << width << "x" << height << ", " << count << " labels");
    const BoundariesRun want = run_boundaries(plain_rule(), labels, ages, width, height, count);
    const BoundariesRun got = run_boundaries(GetParam(), labels, ages, width, height, count);
    expect_same_bits(got.ints, want.ints, "extent and count arrays");
    expect_same_bits(got.min_age, want.min_age, "min_age");
    if (HasFailure()) return;
  }
}

}  // namespace
