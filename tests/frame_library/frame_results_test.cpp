// Exact results of the frame routines on small hand-worked fixtures, for
// every implementation (see frame_variants.h).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "frame_variants.h"

namespace {

// Runs each frame routine on tiny images whose results can be worked out by hand, and compares the
// outputs exactly, without a tolerance. Small helpers call one variant, fill its output buffers
// with marker values first and return what came back, so an output that was not written shows up
// as a mismatch. The parameterised tests repeat for every entry of frame_variants(), which holds
// all implementations to the same bits. The FrameScratch and FrameTileGrid tests call named
// functions directly instead, for refused allocations and for the cutting of an axis into tiles.
// The tests share no mutable state and can run in any order.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives the bit pattern, because == treats 0.0f and -0.0f as equal and the age tests must tell
// them apart. memcpy does this without breaking the aliasing rules.
uint32_t float_bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

class FrameRoutines : public testing::TestWithParam<FrameVariant> {};
INSTANTIATE_TEST_SUITE_P(AllVariants, FrameRoutines, testing::ValuesIn(frame_variants()),
                         variant_name);

// ---------------------------------------------------------------------------
// Motion detector

struct Difference {
  // A negative delta is stored as a positive byte in frame a, with b left at 0, so both frames
  // hold valid bytes.
  int x, y, channel, delta;  // frame_b = frame_a + delta at that byte
};

struct MotionCase {
  const char* what;
  int width, height, channels, threshold, step;
  std::vector<Difference> differences;
  int32_t count;
  // The box is first column, last column, first row, last row; centre and spread are column, then
  // row. With no changed sample the box keeps its start values width + 1, -1, height + 1, -1, as
  // in {7, -1, 5, -1} for a 6 x 4 frame.
  double box[4], centre[2], spread[2];
};

struct MotionOutputs {
  int32_t count;
  double box[4], centre[2], spread[2];
};

// The frames must hold at least width * height * channels bytes, since only their pointers reach
// the variant. Nothing is checked here; the caller passes the result to expect_motion.
MotionOutputs run_motion(const FrameVariant& variant, const std::vector<uint8_t>& a,
                         const std::vector<uint8_t>& b, int width, int height, int channels,
                         int threshold, int step) {
  MotionOutputs out;
  // Garbage first: every output must be written by the call.
  for (double* p : {out.box, out.box + 1, out.box + 2, out.box + 3, out.centre, out.centre + 1,
                    out.spread, out.spread + 1})
    *p = 12345.0;
  out.count = variant.motion(a.data(), b.data(), width, height, channels, threshold, step, out.box,
                             out.centre, out.spread);
  return out;
}

// Doubles are compared with EXPECT_EQ, so a result that differs in its last bit fails. The
// reference-to-array parameters let callers write braced lists and fix the lengths at compile
// time.
void expect_motion(const MotionOutputs& got, int32_t count, const double (&box)[4],
                   const double (&centre)[2], const double (&spread)[2]) {
  EXPECT_EQ(got.count, count);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(got.box[k], box[k]) << "box[" << k << "]";
  for (int k = 0; k < 2; ++k) EXPECT_EQ(got.centre[k], centre[k]) << "centre[" << k << "]";
  for (int k = 0; k < 2; ++k) EXPECT_EQ(got.spread[k], spread[k]) << "spread[" << k << "]";
}

// A sample counts when the absolute difference of some channel is strictly above the threshold: 20
// against 20 does not, 21 does. Only columns and rows that are multiples of step are looked at, so
// width 8 at step 3 samples columns 0, 3 and 6. In "two samples, step 2" the columns 2 and 4 have
// mean 3 and spread 1, and the rows 0 and 4 have mean 2 and spread 2.
const std::vector<MotionCase>& motion_cases() {
  static const std::vector<MotionCase> cases = {
      {"identical frames", 6, 4, 3, 0, 1, {}, 0, {7, -1, 5, -1}, {0, 0}, {0, 0}},
      {"difference equal to threshold",
       3,
       3,
       1,
       20,
       1,
       {{1, 1, 0, 20}},
       0,
       {4, -1, 4, -1},
       {0, 0},
       {0, 0}},
      {"difference one above threshold",
       3,
       3,
       1,
       20,
       1,
       {{1, 2, 0, -21}},
       1,
       {1, 1, 2, 2},
       {1, 2},
       {0, 0}},
      {"threshold 255 never changes",
       3,
       2,
       1,
       255,
       1,
       {{0, 0, 0, 255}, {2, 1, 0, -255}},
       0,
       {4, -1, 3, -1},
       {0, 0},
       {0, 0}},
      {"channels 0 never changes", 3, 2, 0, -5, 1, {}, 0, {4, -1, 3, -1}, {0, 0}, {0, 0}},
      {"last channel alone", 4, 3, 4, 10, 1, {{3, 2, 3, 11}}, 1, {3, 3, 2, 2}, {3, 2}, {0, 0}},
      {"difference off the grid",
       8,
       8,
       1,
       0,
       4,
       {{2, 0, 0, 50}, {5, 4, 0, 50}},
       0,
       {9, -1, 9, -1},
       {0, 0},
       {0, 0}},
      {"two samples, step 1",
       4,
       2,
       1,
       10,
       1,
       {{0, 0, 0, 30}, {3, 1, 0, -30}},
       2,
       {0, 3, 0, 1},
       {1.5, 0.5},
       {1.5, 0.5}},
      {"two samples, step 2",
       5,
       5,
       1,
       10,
       2,
       {{2, 0, 0, 30}, {4, 4, 0, 30}},
       2,
       {2, 4, 0, 4},
       {3, 2},
       {1, 2}},
      {"last grid column is not the last column",
       8,
       1,
       1,
       0,
       3,
       {{6, 0, 0, 1}, {7, 0, 0, 9}},
       1,
       {6, 6, 0, 0},
       {6, 0},
       {0, 0}},
      {"width 0", 0, 3, 3, 0, 1, {}, 0, {1, -1, 4, -1}, {0, 0}, {0, 0}},
      {"height 0", 5, 0, 1, 0, 1, {}, 0, {6, -1, 1, -1}, {0, 0}, {0, 0}},
  };
  return cases;
}

TEST_P(FrameRoutines, MotionWorkedCases) {
  for (const MotionCase& c : motion_cases()) {
    SCOPED_TRACE(c.what);
    // The cast comes first so that the whole product is computed in size_t.
    const std::size_t bytes = static_cast<std::size_t>(c.width) * c.height * c.channels;
    // The extra byte keeps the vectors non-empty for width 0, height 0 or channels 0, so data()
    // still points at a real byte.
    std::vector<uint8_t> a(bytes + 1, 0), b(bytes + 1, 0);
    for (const Difference& d : c.differences) {
      // Pixels are row by row with their channels side by side. In the 4-wide, 4-channel case,
      // channel 3 of pixel (3, 2) is byte (3 + 4 * 2) * 4 + 3 = 47, the last one of the frame.
      const std::size_t at = static_cast<std::size_t>(d.x + c.width * d.y) * c.channels + d.channel;
      (d.delta >= 0 ? b : a)[at] = static_cast<uint8_t>(d.delta >= 0 ? d.delta : -d.delta);
    }
    // Both orders of the frames give the same outputs.
    expect_motion(run_motion(GetParam(), a, b, c.width, c.height, c.channels, c.threshold, c.step),
                  c.count, c.box, c.centre, c.spread);
    expect_motion(run_motion(GetParam(), b, a, c.width, c.height, c.channels, c.threshold, c.step),
                  c.count, c.box, c.centre, c.spread);
  }
}

// A difference of 0 is already above a threshold of -1, so passing the same frame twice must
// report the whole grid. This fixes the comparison as signed: taken as an unsigned byte, -1 would
// become 255 and nothing would count.
TEST_P(FrameRoutines, MotionNegativeThresholdChangesEveryGridSample) {
  // 5 x 3 at step 2: grid columns 0, 2, 4 and rows 0, 2, six samples.
  std::vector<uint8_t> a(5 * 3 * 2, 7);
  // The rows are 0 and 2 with three samples each, so their mean is 1 and each deviation is 1,
  // which gives the row spread of exactly 1.
  const MotionOutputs got = run_motion(GetParam(), a, a, 5, 3, 2, -1, 2);
  // Columns: mean 2, squared deviations 4, 0, 4 with two samples each.
  expect_motion(got, 6, {0, 4, 0, 2}, {2, 1}, {std::sqrt(16.0 / 6.0), 1.0});
}

TEST_P(FrameRoutines, MotionSpreadIsSummedFromTheTallies) {
  // Samples at columns 0, 1, 1, 5 and rows 0, 0, 1, 2 (one channel, step 1):
  // mean column 7/4, mean row 3/4, spread from the per-column sums in order.
  std::vector<uint8_t> a(6 * 3, 0), b(6 * 3, 0);
  // Each index is column + 6 * row. The difference of 200 is above the threshold of 100 passed
  // below.
  for (int index : {0 + 6 * 0, 1 + 6 * 0, 1 + 6 * 1, 5 + 6 * 2}) b[index] = 200;
  const MotionOutputs got = run_motion(GetParam(), a, b, 6, 3, 1, 100, 1);
  const double mx = 7.0 / 4.0, my = 3.0 / 4.0;
  double sx = 0.0;
  // Each squared deviation is multiplied by the number of samples in that column. The terms are
  // 3.0625, 1.125 and 10.5625, together 14.75, and the expected spread is the square root of 14.75
  // / 4.
  sx += ((0 - mx) * (0 - mx)) * 1.0;
  sx += ((1 - mx) * (1 - mx)) * 2.0;
  sx += ((5 - mx) * (5 - mx)) * 1.0;
  double sy = 0.0;
  // The rows work the same way: row 0 holds two samples, rows 1 and 2 one each, so the sum is
  // 1.125 + 0.0625 + 1.5625 = 2.75.
  sy += ((0 - my) * (0 - my)) * 2.0;
  sy += ((1 - my) * (1 - my)) * 1.0;
  sy += ((2 - my) * (2 - my)) * 1.0;
  expect_motion(got, 4, {0, 5, 0, 2}, {mx, my}, {std::sqrt(sx / 4.0), std::sqrt(sy / 4.0)});
}

TEST_P(FrameRoutines, MotionWideFrameNeedsNoStackInProportion) {
  // Tallies for a million columns do not fit any fixed buffer.
  const int width = 1 << 20;
  std::vector<uint8_t> a(width * 2, 0), b(width * 2, 0);
  b[width - 1] = 9;      // (width - 1, 0)
  b[width + 12345] = 9;  // (12345, 1)
  const MotionOutputs got = run_motion(GetParam(), a, b, width, 2, 1, 0, 1);
  // With two samples the mean lies halfway between them and both deviations are half their
  // distance. Here that is 530460 and 518115, whole numbers whose squares a double holds exactly,
  // so the exact comparison is fair.
  const double mean = (width - 1 + 12345) / 2.0;
  const double half = (width - 1 - 12345) / 2.0;
  expect_motion(got, 2, {12345, width - 1.0, 0, 1}, {mean, 0.5}, {half, 0.5});
}

// A step of 0 or less returns -1, yet the outputs are still set to the values of a frame without
// changes. The frames differ in every byte, so any sampling at all would show in the count or the
// box.
TEST_P(FrameRoutines, MotionStepBelowOneIsRefused) {
  std::vector<uint8_t> a(4 * 4, 0), b(4 * 4, 255);
  for (int step : {0, -3}) {
    const MotionOutputs got = run_motion(GetParam(), a, b, 4, 4, 1, 0, step);
    expect_motion(got, -1, {5, -1, 5, -1}, {0, 0}, {0, 0});
  }
}

// This calls the plain implementation's entry point that takes an allocator, with refusing_heap in
// that place. The call must return -1 and still leave the start values in the outputs, which are
// filled with 9 beforehand so that a missed write is visible.
TEST(FrameScratch, MotionWithoutScratchIsRefused) {
  const int width = 100000;
  std::vector<uint8_t> a(width, 0), b(width, 255);
  double box[4] = {9, 9, 9, 9}, centre[2] = {9, 9}, spread[2] = {9, 9};
  EXPECT_EQ(frame::plain::speaker_detection_handle_frame_using(
                refusing_heap, a.data(), b.data(), width, 1, 1, 0, 1, box, centre, spread),
            -1);
  EXPECT_EQ(box[0], width + 1.0);
  EXPECT_EQ(box[1], -1.0);
  EXPECT_EQ(box[2], 2.0);
  EXPECT_EQ(box[3], -1.0);
  EXPECT_EQ(centre[0] + centre[1] + spread[0] + spread[1], 0.0);
}

// The box starts at width + 1, which for INT32_MAX is 2147483648 and does not fit in an int32_t,
// so the addition has to happen in a wider type. Height 0 means there is no pixel to read, which
// is why a single byte is enough for both frames.
TEST_P(FrameRoutines, MotionExtremeWidthStartValuesDoNotOverflow) {
  double box[4], centre[2], spread[2];
  const uint8_t none = 0;
  EXPECT_EQ(GetParam().motion(&none, &none, INT32_MAX, 0, 1, 0, 1, box, centre, spread), 0);
  EXPECT_EQ(box[0], 2147483648.0);
  EXPECT_EQ(box[2], 1.0);
}

// ---------------------------------------------------------------------------
// Tile distribution

std::vector<double> distribution_of(const FrameVariant& variant, const std::vector<uint8_t>& image,
                                    int width, int first_column, int last_column, int first_row,
                                    int last_row, double clip_limit, int height = 0) {
  // 777 is no possible expected value, so an entry the routine skips fails the comparison.
  std::vector<double> d(256, 777.0);
  // Column and row bounds are inclusive. The default height of 0, and the -7 passed by one test,
  // go with tiles that do have rows, so the results must follow from the tile bounds and not from
  // the height.
  variant.distribution(image.data(), width, height, first_column, last_column, first_row, last_row,
                       clip_limit, d.data());
  return d;
}

// A step function: `values[k]` from `starts[k]` up to the next start.
void expect_steps(const std::vector<double>& d, const std::vector<int>& starts,
                  const std::vector<double>& values) {
  // The starts must rise and the first should be 0. With starts {0, 5, 9} the entry for v = 7
  // stops at k = 1 and is compared with values[1].
  for (int v = 0; v < 256; ++v) {
    std::size_t k = 0;
    while (k + 1 < starts.size() && starts[k + 1] <= v) ++k;
    EXPECT_EQ(d[v], values[k]) << "entry " << v;
  }
}

TEST_P(FrameRoutines, DistributionWithoutClipping) {
  // 4 x 4 tile holding 0..15 once each, inside a 6-wide image whose other
  // pixels must not count.
  std::vector<uint8_t> image(6 * 5, 200);
  // The tile begins at column 1, row 1. Value 6 lands at 1 + 2 + 6 * 2 = 15, which is column 3,
  // row 2.
  for (int v = 0; v < 16; ++v) image[1 + v % 4 + 6 * (1 + v / 4)] = static_cast<uint8_t>(v);
  // Limits of zero, below zero and NaN must all switch clipping off. NaN is false in every ordered
  // comparison, so a test written as "limit <= 0" would let it through.
  for (double clip : {0.0, -1.0, kNaN}) {
    SCOPED_TRACE(clip);
    const std::vector<double> d = distribution_of(GetParam(), image, 6, 1, 4, 1, 4, clip, -7);
    // Entry v is the share of tile pixels with a value of at most v: v = 3 gives 4 / 16. From 15
    // on it stays at 1.
    for (int v = 0; v < 256; ++v) EXPECT_EQ(d[v], v < 16 ? (v + 1) / 16.0 : 1.0) << v;
  }
}

// One clipped tile and its result, given as the step function that expect_steps reads: values[k]
// holds from starts[k] on.
struct ClipCase {
  const char* what;
  std::vector<uint8_t> pixels;  // one row
  double clip_limit;
  std::vector<int> starts;
  std::vector<double> values;
};

// The expected values fit one rule. The share of each value above 0 is cut to the limit, the share
// of value 0 is left whole, and every entry is raised by half of the sum of the cut parts and the
// share of value 0. For {10, 100} at 0.25, two cuts of 0.25 raise all entries by 0.25, giving
// 0.25, 0.5 and 0.75. Three zeros give 0.5 + 1 = 1.5, so results can exceed 1.
TEST_P(FrameRoutines, DistributionWithClipping) {
  std::vector<uint8_t> one_to_sixteen(16);
  std::iota(one_to_sixteen.begin(), one_to_sixteen.end(), 1);
  std::vector<double> sixteenths;
  std::vector<int> sixteenth_starts;
  // The loop starts at 0 so that the entry for value 0, which no pixel has, is expected to be 0.
  for (int v = 0; v <= 16; ++v) sixteenths.push_back(v / 16.0), sixteenth_starts.push_back(v);
  const std::vector<ClipCase> cases = {
      {"nothing cut and no value 0", one_to_sixteen, 0.1, sixteenth_starts, sixteenths},
      {"share equal to the limit is kept", {5, 5, 9, 9}, 0.5, {0, 5, 9}, {0.0, 0.5, 1.0}},
      {"two shares cut", {10, 100}, 0.25, {0, 10, 100}, {0.25, 0.5, 0.75}},
      {"all zero", {0, 0, 0}, 0.3, {0}, {1.5}},
      {"shift without a cut", {0, 0, 50, 60}, 1.0, {0, 50, 60}, {0.75, 1.0, 1.25}},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = static_cast<int>(c.pixels.size());
    expect_steps(distribution_of(GetParam(), c.pixels, n, 0, n - 1, 0, 0, c.clip_limit), c.starts,
                 c.values);
  }
}

// The share of 1 is cut to 0.01, which leaves 0.99. Half of that, 0.495, raises all entries, and
// from 77 on the kept 0.01 is added.
TEST_P(FrameRoutines, DistributionOfOneValueCentresOnOneHalf) {
  // Clip limit 0.01 on a tile of one value: 0.495 below it, 0.505 from it
  // on, which the running excess reaches to the last bit.
  std::vector<uint8_t> image(3 * 3, 77);
  const std::vector<double> d = distribution_of(GetParam(), image, 3, 0, 2, 0, 2, 0.01);
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(d[v], v < 77 ? 0.495 : 0.505) << v;
  }
}

// A tile is empty when its last column or row lies before its first. It has no pixels to divide
// by, and all 256 entries must come out as NaN, with clipping or without. std::isnan is needed
// because NaN is not equal to itself.
TEST_P(FrameRoutines, DistributionOfEmptyTileIsNaN) {
  std::vector<uint8_t> image(4, 1);
  for (double clip : {0.0, 0.5}) {
    for (const std::vector<double>& d : {distribution_of(GetParam(), image, 4, 2, 1, 0, 0, clip),
                                         distribution_of(GetParam(), image, 4, 0, 3, 1, 0, clip)}) {
      for (int v = 0; v < 256; ++v) EXPECT_TRUE(std::isnan(d[v])) << v;
    }
  }
}

// ---------------------------------------------------------------------------
// Adaptive equalisation

std::vector<uint8_t> equalise(const FrameVariant& variant, const std::vector<uint8_t>& image,
                              int width, int height, double clip, int tiles_x, int tiles_y) {
  // The output starts as 0xA5 so that a pixel the routine leaves out can be noticed.
  std::vector<uint8_t> out(image.size(), 0xA5);
  EXPECT_EQ(variant.equalise(image.data(), width, height, clip, tiles_x, tiles_y, out.data()), 0);
  return out;
}

// end holds the last index of each tile, inclusive, and centre its midpoint with halves rounded
// up. Ten columns give tiles 0-3, 4-6 and 7-9; the first has midpoint 1.5 and so centre 2. Eleven
// give 0-3, 4-7 and 8-10.
TEST(FrameTileGrid, ColumnsAndCentres) {
  int32_t end[3], centre[3];
  frame::cut_axis(10, 3, end, centre);
  EXPECT_EQ(std::vector<int32_t>(end, end + 3), (std::vector<int32_t>{3, 6, 9}));
  EXPECT_EQ(std::vector<int32_t>(centre, centre + 3), (std::vector<int32_t>{2, 5, 8}));
  frame::cut_axis(11, 3, end, centre);
  EXPECT_EQ(std::vector<int32_t>(end, end + 3), (std::vector<int32_t>{3, 7, 10}));
  EXPECT_EQ(std::vector<int32_t>(centre, centre + 3), (std::vector<int32_t>{2, 6, 9}));
}

TEST_P(FrameRoutines, EqualisationSingleTileIsGlobalEqualisation) {
  const std::vector<uint8_t> image = {0, 10, 10, 20, 30, 30, 30, 250, 250};
  // Cumulative shares 1/9, 3/9, 4/9, 7/9, 1 times 255, rounded.
  const std::vector<uint8_t> expected = {28, 85, 85, 113, 198, 198, 198, 255, 255};
  // With a single tile there is nothing to mix, so the same nine pixels must give the same result
  // as 3 x 3 and as 9 x 1. The second call also shows that a negative limit means no clipping.
  EXPECT_EQ(equalise(GetParam(), image, 3, 3, 0.0, 1, 1), expected);
  EXPECT_EQ(equalise(GetParam(), image, 9, 1, -2.0, 1, 1), expected);
}

TEST_P(FrameRoutines, EqualisationWeightsAcrossTenColumns) {
  // 10 x 4, three tile columns (0-3, 4-6, 7-9; centres 2, 5, 8), one tile
  // row. Row 3 holds the probe value 100 everywhere; rows 0-2 give the tiles
  // the shares 0.75, 0.25, 0.75 of pixels at most 100.
  const int width = 10;
  std::vector<uint8_t> image(width * 4, 200);
  for (int x = 0; x < width; ++x) {
    image[x + width * 3] = 100;
    // Rows 0 and 1 become 50 in the outer tiles. The first tile then has 8 + 4 of its 16 pixels at
    // or below 100, the last 6 + 3 of 12, and the middle one just the 3 probe pixels of 12.
    if (x <= 3 || x >= 7) image[x] = image[x + width] = 50;
  }
  const std::vector<uint8_t> out = equalise(GetParam(), image, width, 4, 0.0, 3, 1);
  // 255 x 0.75 = 191.25; wx 1/3 and 2/3 mix to 0.5833 (148.75) and 0.4167
  // (106.25); column 5 is tile column 1's centre: 0.25 (63.75).
  const std::vector<uint8_t> expected = {191, 191, 191, 149, 106, 64, 106, 149, 191, 191};
  // Row 3 is the one compared. Columns 0 and 1 lie before the first centre and column 9 after the
  // last, so they take the nearest tile alone, 191, with no mixing.
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + width * 3, out.end()), expected);
}

TEST_P(FrameRoutines, EqualisationTwoTilesInARow) {
  // The tiles are {0, 100} and {50, 200} with centres at columns 1 and 3. Column 2 lies halfway,
  // and both tiles give 0.5 for the value 50, so the result is 127.5, which rounds up to 128.
  EXPECT_EQ(equalise(GetParam(), {0, 100, 50, 200}, 4, 1, 0.0, 2, 1),
            (std::vector<uint8_t>{128, 255, 128, 255}));
  // Each value has a share of 0.5, cut to 0.25, so the two steps are 0.5 and 0.75, or 128 and 191.
  // The first pixel is 10 here because value 0 would not be cut like the others.
  EXPECT_EQ(equalise(GetParam(), {10, 100, 50, 200}, 4, 1, 0.25, 2, 1),
            (std::vector<uint8_t>{128, 191, 128, 191}));
}

TEST_P(FrameRoutines, EqualisationInteriorAndEdgePixels) {
  // Tiles (0,0) all 50, (1,0) all 200, (0,1) 50 in row 2 and 150 in row 3,
  // (1,1) 100 at (2,2) and 200 elsewhere.
  const std::vector<uint8_t> image = {50,  50,  200, 200,  //
                                      50,  50,  200, 200,  //
                                      50,  50,  100, 200,  //
                                      150, 150, 200, 200};
  const std::vector<uint8_t> out = equalise(GetParam(), image, 4, 4, 0.0, 2, 2);
  // The centres are 1 and 3 on both axes, so pixel (2, 2) weighs all four tiles equally. Their
  // shares at value 100 are 1, 0, 0.5 and 0.25, with mean 0.4375, and 255 times that is 111.5625.
  EXPECT_EQ(out[2 + 4 * 2], 112);  // h = 111.5625
  // Column 0 lies before the first centre, so just the two left tiles mix, half each. Their shares
  // at value 50 are 1 and 0.5, giving 0.75 and 191.25.
  EXPECT_EQ(out[0 + 4 * 2], 191);
}

// Every tile holds a single value, so each maps it to 0.505, and 255 * 0.505 = 128.775 rounds to
// 129. Mixing equal numbers must not move the result, whatever the grid, including tiles of one
// pixel. Value 0 is left out because it maps to 1.5 instead.
TEST_P(FrameRoutines, EqualisationOfAFlatImageWithClipping) {
  struct Grid {
    int width, height, tiles_x, tiles_y;
  };
  for (const Grid& g :
       {Grid{1, 1, 1, 1}, Grid{17, 9, 3, 2}, Grid{64, 48, 8, 8}, Grid{5, 7, 5, 7}}) {
    for (uint8_t value : {1, 128, 255}) {
      SCOPED_TRACE(testing::Message() << g.width << "x" << g.height << " value " << int(value));
      std::vector<uint8_t> image(g.width * g.height, value);
      EXPECT_EQ(equalise(GetParam(), image, g.width, g.height, 0.01, g.tiles_x, g.tiles_y),
                std::vector<uint8_t>(image.size(), 129));
    }
  }
}

TEST_P(FrameRoutines, EqualisationSaturatesInsteadOfWrapping) {
  // A tile of zeros maps every value to 1.5 with any positive clip limit:
  // h = 382.5 must give 255, not 382 mod 256. Two zeros and a 200 with clip
  // 0.2 map 0 to 16/15 and 200 to 19/15, both above full scale.
  EXPECT_EQ(equalise(GetParam(), std::vector<uint8_t>(6, 0), 3, 2, 0.5, 1, 1),
            std::vector<uint8_t>(6, 255));
  // Value 0 has a share of 10/15. The 200 has 5/15, cut to 3/15, which leaves 2/15. Half of 10/15
  // + 2/15 raises all entries by 6/15, so 0 gives 16/15 and 200 gives 19/15.
  EXPECT_EQ(equalise(GetParam(), {0, 0, 200}, 3, 1, 0.2, 1, 1),
            (std::vector<uint8_t>{255, 255, 255}));
}

// Output may be the same buffer as input. That holds only if all tile distributions are taken from
// the image before the first pixel is overwritten. The size is not a multiple of the 4 x 3 grid,
// so tiles of unequal size are covered too.
TEST_P(FrameRoutines, EqualisationInPlace) {
  const int width = 37, height = 23;
  std::vector<uint8_t> image(width * height);
  uint32_t state = 12345;
  // A fixed generator gives the same image on each run. The unsigned product wraps modulo 2^32 by
  // definition, and the top byte becomes the pixel.
  for (uint8_t& p : image) p = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  const std::vector<uint8_t> separate = equalise(GetParam(), image, width, height, 0.02, 4, 3);
  std::vector<uint8_t> in_place = image;
  EXPECT_EQ(GetParam().equalise(in_place.data(), width, height, 0.02, 4, 3, in_place.data()), 0);
  EXPECT_EQ(in_place, separate);
  // Without this check, a routine that left the image as it was would pass the comparison above.
  EXPECT_NE(separate, image);
}

// A tile count must lie between 1 and the number of pixels on its axis. Five tiles over 4 columns
// or four over 3 rows are refused with -1, and a refused call must leave the output untouched.
TEST_P(FrameRoutines, EqualisationRefusesBadTileCounts) {
  struct Tiles {
    int tiles_x, tiles_y;
  };
  const std::vector<uint8_t> image(4 * 3, 9);
  for (const Tiles& t : {Tiles{0, 1}, Tiles{1, 0}, Tiles{-1, 1}, Tiles{1, -4}, Tiles{5, 1},
                         Tiles{1, 4}, Tiles{INT32_MIN, INT32_MAX}}) {
    SCOPED_TRACE(testing::Message() << t.tiles_x << " x " << t.tiles_y);
    std::vector<uint8_t> out(image.size(), 0xA5);
    EXPECT_EQ(GetParam().equalise(image.data(), 4, 3, 0.0, t.tiles_x, t.tiles_y, out.data()), -1);
    EXPECT_EQ(out, std::vector<uint8_t>(image.size(), 0xA5));
  }
  // Tiles one pixel wide and high are still valid.
  EXPECT_EQ(equalise(GetParam(), image, 4, 3, 0.0, 4, 3), std::vector<uint8_t>(12, 255));
}

// When the allocator gives no memory the call returns -1 and must not have written any pixel, so
// the caller's buffer never holds half a result.
TEST(FrameScratch, EqualisationWithoutHeapIsRefused) {
  const std::vector<uint8_t> image(8 * 8, 9);
  std::vector<uint8_t> out(image.size(), 0xA5);
  EXPECT_EQ(
      frame::plain::adapthisteq_using(refusing_heap, image.data(), 8, 8, 0.01, 2, 2, out.data()),
      -1);
  EXPECT_EQ(out, std::vector<uint8_t>(image.size(), 0xA5));
}

// ---------------------------------------------------------------------------
// Binarisation merge

TEST_P(FrameRoutines, CombineDecisions) {
  // The result is 255 when first is at most 128 and second is strictly below the threshold, and 0
  // otherwise. So {128, 0, 1} gives 255, while 129 in first or a second equal to the threshold
  // gives 0. With threshold 0 no second value is below it, so the result is 0.
  struct Pixel {
    uint8_t first, second, threshold, result;
  };
  const std::vector<Pixel> pixels = {
      {128, 0, 1, 255}, {129, 0, 255, 0},    {255, 0, 255, 0},     {0, 50, 50, 0},
      {0, 49, 50, 255}, {0, 0, 0, 0},        {100, 254, 255, 255}, {100, 255, 255, 0},
      {0, 200, 100, 0}, {128, 99, 100, 255}, {130, 99, 100, 0},
  };
  // Each decision repeated across an odd-length image, so every position of
  // a vector and its tail sees it.
  for (const Pixel& p : pixels) {
    SCOPED_TRACE(testing::Message()
                 << int(p.first) << " " << int(p.second) << " t " << int(p.threshold));
    const int width = 71, height = 3;
    std::vector<uint8_t> first(width * height, p.first), second(width * height, p.second);
    // 0x5A is neither 0 nor 255, so a pixel that is not written cannot pass for a decision.
    std::vector<uint8_t> result(width * height, 0x5A);
    EXPECT_EQ(
        GetParam().combine(first.data(), second.data(), width, height, p.threshold, result.data()),
        0);
    EXPECT_EQ(result, std::vector<uint8_t>(width * height, p.result));
  }
}

TEST_P(FrameRoutines, CombineInPlaceAndEmpty) {
  // Sizes around the vector widths: short calls and tails go in
  // overlapping pieces, which must read no result back as an input.
  for (int n : {1, 2, 3, 4, 5, 8, 9, 15, 16, 17, 31, 32, 33, 47, 67}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> first(n), second(n);
    for (int i = 0; i < n; ++i)
      first[i] = static_cast<uint8_t>(i * 37), second[i] = static_cast<uint8_t>(i * 91);
    std::vector<uint8_t> expected(n);
    // The reference comes from the plain implementation with a separate output buffer, so it
    // cannot be affected by overlap.
    frame::plain::combine_results(first.data(), second.data(), n, 1, 120, expected.data());
    std::vector<uint8_t> on_first = first, on_second = second;
    // The output is laid over first here and over second in the next call. One is passed as 1 x n
    // and the other as n x 1, so the result must depend on the pixel count and not on the shape.
    GetParam().combine(on_first.data(), second.data(), 1, n, 120, on_first.data());
    GetParam().combine(first.data(), on_second.data(), n, 1, 120, on_second.data());
    EXPECT_EQ(on_first, expected);
    EXPECT_EQ(on_second, expected);
  }
  const int n = 4;
  std::vector<uint8_t> first(n), second(n);

  std::vector<uint8_t> untouched(4, 0x5A);
  // An empty image is no error: the call returns 0 and writes nothing, although the buffer has
  // room for four pixels.
  EXPECT_EQ(GetParam().combine(first.data(), second.data(), 0, 4, 120, untouched.data()), 0);
  EXPECT_EQ(GetParam().combine(first.data(), second.data(), 4, 0, 120, untouched.data()), 0);
  EXPECT_EQ(untouched, std::vector<uint8_t>(4, 0x5A));
}

// ---------------------------------------------------------------------------
// Component boundaries

struct Boundaries {
  // Entry k belongs to label k + 1, since label 0 is background and has no entry.
  std::vector<int32_t> min_row, max_row, min_col, max_col, pixel_count;
  std::vector<float> min_age;
};

// Runs with arrays one entry longer than label_count, whose last entry must
// stay untouched.
Boundaries boundaries_of(const FrameVariant& variant, const std::vector<int32_t>& labels,
                         const std::vector<float>& ages, int width, int height, int label_count) {
  // label_count must be 0 or more here. With -1 the arrays would be empty and the back() calls
  // below undefined, so the test for negative counts builds its own arrays.
  const std::size_t n = static_cast<std::size_t>(label_count) + 1;
  Boundaries b{std::vector<int32_t>(n, -99), std::vector<int32_t>(n, -99),
               std::vector<int32_t>(n, -99), std::vector<int32_t>(n, -99),
               std::vector<int32_t>(n, -99), std::vector<float>(n, -99.0f)};
  EXPECT_EQ(variant.boundaries(labels.data(), ages.data(), width, height, label_count,
                               b.min_row.data(), b.max_row.data(), b.min_col.data(),
                               b.max_col.data(), b.pixel_count.data(), b.min_age.data()),
            0);
  for (const std::vector<int32_t>* array :
       {&b.min_row, &b.max_row, &b.min_col, &b.max_col, &b.pixel_count})
    EXPECT_EQ(array->back(), -99) << "wrote past label_count";
  EXPECT_EQ(b.min_age.back(), -99.0f) << "wrote past label_count";
  return b;
}

TEST_P(FrameRoutines, BoundariesOfSeveralLabels) {
  // 6 x 4. Label 1: two separate pieces; label 2: one pixel; label 3:
  // absent; label 4: a row; 0, negative and above-count labels are
  // background (their ages are NaN and must not be read).
  const int width = 6, height = 4;
  const std::vector<int32_t> labels = {1, 1, 0,  0, 9, 0,  //
                                       0, 0, -1, 2, 0, 0,  //
                                       4, 4, 4,  4, 0, 5,  //
                                       0, 0, 0,  1, 1, 0};
  const float n = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> ages = {5, 4, n, n,    n, n,  //
                                   n, n, n, 2.5f, n, n,  //
                                   9, 0, 3, 0,    n, n,  //
                                   n, n, n, 6,    1, n};
  const Boundaries b = boundaries_of(GetParam(), labels, ages, width, height, 4);
  // A label that does not occur keeps its start values. For label 3 these are min_row 4 (the
  // height), max_row 0, min_col 6 (the width), max_col 0, count 0 and age -1. Code that reads
  // these arrays can tell it by the zero count.
  EXPECT_EQ(b.min_row, (std::vector<int32_t>{0, 1, 4, 2, -99}));
  EXPECT_EQ(b.max_row, (std::vector<int32_t>{3, 1, 0, 2, -99}));
  EXPECT_EQ(b.min_col, (std::vector<int32_t>{0, 3, 6, 0, -99}));
  EXPECT_EQ(b.max_col, (std::vector<int32_t>{4, 3, 0, 3, -99}));
  EXPECT_EQ(b.pixel_count, (std::vector<int32_t>{4, 1, 0, 4, -99}));
  EXPECT_EQ(b.min_age, (std::vector<float>{1, 2.5f, -1, 0, -99}));
}

// The expected ages fit a running minimum that starts at -1, where a negative value means unset:
// the next age replaces it if it is unset or if the age is smaller. For 3, -2, 7 it goes 3, then
// -2, which now counts as unset, then 7. NaN replaces an unset minimum and then stays, since every
// comparison with it is false. The outcome depends on the scan order, so an implementation may not
// reorder the ages freely.
TEST_P(FrameRoutines, BoundariesAgeSequences) {
  const float n = std::numeric_limits<float>::quiet_NaN();
  struct Sequence {
    const char* what;
    std::vector<float> ages;  // in scan order, all under label 1
    float min_age;
  };
  const std::vector<Sequence> sequences = {
      {"negative age counts as unset", {3, -2, 7}, 7},
      {"zero is a minimum", {0, 5, 2}, 0},
      {"NaN replaces only an unset minimum", {2, n, 1}, 1},
      {"NaN first sticks", {n, 1, 0}, n},
      {"NaN after a negative sticks", {4, -3, n, 1}, n},
      {"negative last stays", {4, 1, -0.5f}, -0.5f},
      {"plus zero is not replaced by minus zero", {0.0f, -0.0f}, 0.0f},
      {"minus zero is not replaced by plus zero", {-0.0f, 0.0f, 3.0f}, -0.0f},
      {"first of equal values", {7, 7, 8}, 7},
  };
  for (const Sequence& s : sequences) {
    SCOPED_TRACE(s.what);
    // The ages along one row, then again split over three rows with the same
    // scan order, with background in between.
    const int count = static_cast<int>(s.ages.size());
    const Boundaries row =
        boundaries_of(GetParam(), std::vector<int32_t>(count, 1), s.ages, count, 1, 1);
    std::vector<int32_t> labels;
    std::vector<float> ages;
    for (int k = 0; k < count; ++k) {
      // Each age gets a row of its own, three pixels wide, with the labelled pixel in the middle.
      // The background age of -5 is below every age in the table, so reading it by mistake would
      // disturb the minimum.
      labels.insert(labels.end(), {0, 1, 0});
      ages.insert(ages.end(), {-5.0f, s.ages[k], -5.0f});
    }
    const Boundaries column = boundaries_of(GetParam(), labels, ages, 3, count, 1);
    for (const Boundaries* b : {&row, &column}) {
      if (std::isnan(s.min_age)) {
        EXPECT_TRUE(std::isnan(b->min_age[0]));
      } else {
        // Comparing bits separates 0.0f from -0.0f, which two of the sequences depend on.
        EXPECT_EQ(float_bits(b->min_age[0]), float_bits(s.min_age)) << b->min_age[0];
      }
      EXPECT_EQ(b->pixel_count[0], count);
    }
  }
}

TEST_P(FrameRoutines, BoundariesOfEmptyImages) {
  // Zero width or height: start values only.
  const Boundaries b = boundaries_of(GetParam(), {}, {}, 0, 5, 2);
  EXPECT_EQ(b.min_row, (std::vector<int32_t>{5, 5, -99}));
  EXPECT_EQ(b.min_col, (std::vector<int32_t>{0, 0, -99}));
  EXPECT_EQ(b.max_row, (std::vector<int32_t>{0, 0, -99}));
  EXPECT_EQ(b.pixel_count, (std::vector<int32_t>{0, 0, -99}));
  EXPECT_EQ(b.min_age, (std::vector<float>{-1, -1, -99}));
  // No labels at all: nothing is written.
  const Boundaries none =
      boundaries_of(GetParam(), std::vector<int32_t>(6, 0), std::vector<float>(6, 1.0f), 3, 2, 0);
  EXPECT_EQ(none.min_row, std::vector<int32_t>{-99});
  // Labels but label_count 0: every label is above the count.
  const Boundaries over =
      boundaries_of(GetParam(), std::vector<int32_t>(6, 1), std::vector<float>(6, 1.0f), 3, 2, 0);
  EXPECT_EQ(over.pixel_count, std::vector<int32_t>{-99});
}

// A label_count below 1: every label is background, so no entry of the six
// arrays is written, whatever the labels (0 and below, or above the count).
// Each array is a zero-length window in the middle of a guarded block, all
// of whose entries must stay untouched.
TEST_P(FrameRoutines, BoundariesWithACountBelowOneWriteNothing) {
  const int32_t min32 = std::numeric_limits<int32_t>::min();
  const int32_t max32 = std::numeric_limits<int32_t>::max();
  struct Image {
    const char* what;
    int width, height;
    std::vector<int32_t> labels;
  };
  std::vector<Image> images = {
      {"all background", 4, 1, {-5, -5, -5, -5}},
      {"labels above the count", 4, 1, {1, 1, 2, 1}},
      {"one label of 1", 1, 1, {1}},
      {"extremes", 3, 2, {min32, max32, 0, -1, 1, min32 + 1}},
  };
  // Rows wider than the vector paths' blocks, with runs of every kind.
  const int32_t cycle[] = {0, -1, 1, 1, 2, min32, max32, 3, -2, -2, 1, 64};
  // The cycle gives each label three times in a row and so repeats after 36 pixels. As 150 is not
  // a multiple of 36, the three rows start at different points of it and the runs fall at
  // different columns.
  Image wide{"wide rows of mixed labels", 150, 3, {}};
  for (int i = 0; i < wide.width * wide.height; ++i) wide.labels.push_back(cycle[(i / 3) % 12]);
  images.push_back(wide);

  // Each block has 64 guard entries on either side of the window. A write at label - 1 would land
  // at block index 64 for label 1 and at 127 for label 64, the largest small label used, so it
  // would be seen.
  constexpr int kGuard = 64;
  constexpr int32_t kSentinel = -99;
  // The lowest int32_t is included because arithmetic such as label_count - 1 would overflow
  // there.
  for (const int32_t label_count : {min32, min32 + 1, -1000, -2, -1, 0}) {
    for (const Image& image : images) {
      SCOPED_TRACE(testing::Message() << image.what << ", label_count " << label_count);
      const std::vector<float> ages(image.labels.size(), 1.5f);
      std::vector<std::vector<int32_t>> ints(5, std::vector<int32_t>(2 * kGuard, kSentinel));
      std::vector<float> floats(2 * kGuard, static_cast<float>(kSentinel));
      // The pointers are valid but stand for arrays of length zero. A count below 1 is not an
      // error, so the return value is 0.
      EXPECT_EQ(GetParam().boundaries(image.labels.data(), ages.data(), image.width, image.height,
                                      label_count, ints[0].data() + kGuard, ints[1].data() + kGuard,
                                      ints[2].data() + kGuard, ints[3].data() + kGuard,
                                      ints[4].data() + kGuard, floats.data() + kGuard),
                0);
      // All entries are checked, on both sides of the window. The index in the message is relative
      // to the pointer that was passed, so a negative one means a write before the array.
      for (int k = 0; k < 2 * kGuard; ++k) {
        const char* const names[] = {"min_row", "max_row", "min_col", "max_col", "pixel_count"};
        for (int a = 0; a < 5; ++a)
          EXPECT_EQ(ints[a][k], kSentinel) << names[a] << " written at index " << k - kGuard;
        EXPECT_EQ(floats[k], static_cast<float>(kSentinel))
            << "min_age written at index " << k - kGuard;
      }
    }
  }
}

}  // namespace
