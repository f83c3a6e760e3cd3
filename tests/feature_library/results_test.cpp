// Exact results of the feature library's exports on hand-checked inputs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tavrola_features.h"

namespace {

// Fills slots that a routine must leave alone, or that it is expected to overwrite. The value is
// exact in double and lies far outside the small numbers the features take, so a plain EXPECT_EQ
// after the call shows whether a slot was written.
constexpr double kGuard = 123456.75;
// The same mark for float histograms; -77.5 is exact in float and negative, which a count or a
// share never is.
constexpr float kGuardFloat = -77.5f;

using Image = std::vector<uint8_t>;

// The first factor is widened before the multiplication, so the pixel count is computed in size_t
// and not in 32-bit int.
Image filled(int32_t size, uint8_t value) { return Image(size_t(size) * size, value); }

// Copies the representation out with memcpy, which avoids the undefined aliasing of a pointer
// cast. Comparing these integers tells 0.0 from -0.0, which == treats as equal.
uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Exact comparison, bit for bit, that also accepts two NaNs.
template <typename T>
testing::AssertionResult same_value(T expected, T actual) {
  // NaN is tested first because two NaNs may differ in sign or payload bits. Other values must
  // match in every bit, so an expected 0.0 rejects -0.0.
  if (std::isnan(expected) ? std::isnan(actual) : bits(expected) == bits(actual))
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "expected " << expected << ", got " << actual;
}
// Both arguments are converted to double before they are compared. Use it where the sign of a zero
// matters or NaN is a possible result; EXPECT_EQ would accept the wrong zero and reject equal
// NaNs.
#define EXPECT_SAME(expected, actual) EXPECT_TRUE(same_value<double>((expected), (actual)))

// --- statistics block -------------------------------------------------------

TEST(Stats, AllInkImageIsOffCentreBecauseTheCoordinateRangeIsAsymmetric) {
  // With size 32, index i maps to (i - 16) / 16, so the coordinates run from -1 to 0.9375 and
  // their mean is -1/32 = -0.03125. The variance is (32 * 32 - 1) / 12 / 256 = 0.3330078125. At
  // offset 2 the five results fill slots 2 to 6: column mean, row mean, the two variances and the
  // covariance, which is zero here.
  const Image image = filled(32, 255);
  std::vector<double> f(8, kGuard);
  compute_stats_CPU(image.data(), 32, f.data(), 2);
  EXPECT_EQ(f[1], kGuard);
  EXPECT_EQ(f[2], -0.03125);
  EXPECT_EQ(f[3], -0.03125);
  EXPECT_EQ(f[4], 0.3330078125);
  EXPECT_EQ(f[5], 0.3330078125);
  EXPECT_SAME(0.0, f[6]);
  EXPECT_EQ(f[7], kGuard);
}

// Column and row run in opposite directions, so a swap of the two means shows up for each k but
// the middle one. A lone pixel lies on its own mean, which makes the last three slots exactly
// +0.0.
TEST(Stats, SingleInkPixelGivesItsOwnCoordinatesForOddSize) {
  // size 5: half is 2.5, so indices 0..4 map to -1, -0.6, -0.2, 0.2, 0.6.
  const double expected[5] = {-1.0, -0.6, -0.2, 0.2, 0.6};
  for (int32_t k = 0; k < 5; ++k) {
    Image image = filled(5, 0);
    image[size_t(4 - k) + 5 * size_t(k)] = 200;  // column 4-k, row k
    double f[5];
    compute_stats_CPU(image.data(), 5, f, 0);
    EXPECT_EQ(f[0], expected[4 - k]) << k;
    EXPECT_EQ(f[1], expected[k]) << k;
    EXPECT_SAME(0.0, f[2]);
    EXPECT_SAME(0.0, f[3]);
    EXPECT_SAME(0.0, f[4]);
  }
}

// Any nonzero pixel enters the means and the divisor, but only values above 128 enter the squared
// deviations. Here N is 3 while just two pixels add to the spread. The pixels lie on the diagonal,
// so both variances and the covariance are the same number.
TEST(Stats, FaintPixelsCountInTheMeansAndDivisorButNotTheSpread) {
  Image image = filled(10, 0);
  image[0] = 255;            // column 0, row 0: coordinate -1
  image[9 + 10 * 9] = 255;   // column 9, row 9: coordinate 0.8
  image[5 + 10 * 5] = 100;   // column 5, row 5: coordinate 0, not ink
  double f[5];
  compute_stats_CPU(image.data(), 10, f, 0);
  // Row-major order: -1, then 0, then 0.8; N = 3.
  const double mean = ((-1.0 + 0.0) + 0.8) / 3;
  // Deviations are taken from the mean of the three pixels, the faint one included: -0.9333 and
  // 0.8667, whose squares sum to 1.6222 and give 0.5407 after division by 3.
  const double d0 = -1.0 - mean, d9 = 0.8 - mean;
  const double second = (d0 * d0 + d9 * d9) / 3;
  EXPECT_EQ(f[0], mean);
  EXPECT_EQ(f[1], mean);
  EXPECT_EQ(f[2], second);
  EXPECT_EQ(f[3], second);
  EXPECT_EQ(f[4], second);
  EXPECT_NEAR(mean, -0.0667, 1e-4);
  EXPECT_NEAR(second, 0.5407, 1e-4);
}

// A blank image has a pixel count of zero, so all five results are NaN. With one faint pixel the
// count is 1: the means exist, and the spread is a sum of nothing divided by 1, hence +0.0.
TEST(Stats, DegenerateImages) {
  double f[5];
  const Image zeros = filled(4, 0);
  compute_stats_CPU(zeros.data(), 4, f, 0);
  for (double v : f) EXPECT_TRUE(std::isnan(v));

  Image faint = filled(4, 0);
  faint[1] = 128;  // nonzero but not ink: column 1 -> -0.5
  compute_stats_CPU(faint.data(), 4, f, 0);
  EXPECT_EQ(f[0], -0.5);
  EXPECT_EQ(f[1], -1.0);
  EXPECT_SAME(0.0, f[2]);
  EXPECT_SAME(0.0, f[3]);
  EXPECT_SAME(0.0, f[4]);
}

// --- crossing features ------------------------------------------------------

double code(int runs) { return runs / 10.0 * 6.0 - 3.0; }
// The midpoint is an integer division and rounds down: for 2 and 3 it is 2, which on a line of 10
// gives 2 / 9 * 2 - 1 = -0.5556. Dividing by size - 1 puts the last index at exactly 1. A size of
// 1 would divide by zero.
double centre(int first, int last, int size) { return (first + last) / 2 / double(size - 1) * 2.0 - 1.0; }

// Image whose row `row` (or column, transposed) follows `line`.
Image with_line(const std::vector<uint8_t>& line, int32_t index, bool horizontal) {
  // The line's length sets the side of the square image, so index must be below it. Pixels off the
  // chosen row or column stay 0.
  const int32_t size = int32_t(line.size());
  Image image = filled(size, 0);
  for (int32_t j = 0; j < size; ++j)
    image[horizontal ? size_t(j) + size_t(size) * index : size_t(index) + size_t(size) * j] =
        line[j];
  return image;
}

// Results for n lines come as three groups of n: run-count codes, centres of the first runs,
// centres of the last runs. With one line at offset 1 these are slots 1 to 3, and slots 0 and 4
// must keep the guard. Two runs give the code 2 / 10 * 6 - 3 = -1.8.
TEST(Crossings, TwoRunsOnTheMiddleLineInBothDirections) {
  const std::vector<uint8_t> line = {0, 0, 255, 255, 0, 0, 0, 255, 0, 0};
  for (int horizontal : {1, 0}) {
    const Image image = with_line(line, 5, horizontal);  // q = 10/2: index 5
    double f[5] = {kGuard, 0, 0, 0, kGuard};
    compute_crossings_CPU_direction(image.data(), 10, f, 1, 1, horizontal);
    EXPECT_EQ(f[1], code(2)) << horizontal;
    EXPECT_EQ(f[2], centre(2, 3, 10));
    EXPECT_EQ(f[3], centre(7, 7, 10));
    EXPECT_NEAR(f[1], -1.8, 1e-12);
    EXPECT_NEAR(f[2], -0.5556, 1e-4);
    EXPECT_NEAR(f[3], 0.5556, 1e-4);
    EXPECT_EQ(f[0], kGuard);
    EXPECT_EQ(f[4], kGuard);
  }
}

// A line without ink reports 1.1 and -1.1 for its first and last centre, values just outside the
// range -1 to 1 that real centres take. The value 128 is the highest that still counts as
// background.
TEST(Crossings, FullAndEmptyLines) {
  const Image ink = filled(32, 255);
  double f[3];
  compute_crossings_CPU_direction(ink.data(), 32, f, 0, 1, 0);
  EXPECT_EQ(f[0], code(1));
  EXPECT_EQ(f[1], 15 / 31.0 * 2.0 - 1.0);  // midpoint 15, not the exact centre
  EXPECT_EQ(f[2], 15 / 31.0 * 2.0 - 1.0);

  const Image faint = filled(32, 128);
  compute_crossings_CPU_direction(faint.data(), 32, f, 0, 1, 1);
  EXPECT_EQ(f[0], -3.0);
  EXPECT_EQ(f[1], 1.1);
  EXPECT_EQ(f[2], -1.1);
}

// The expected value for 7 runs is the rounding result of runs / 10.0 * 6.0 - 3.0 in that order;
// another order of the same arithmetic may end in a different last digit. Above ten runs the code
// stays at 3.0.
TEST(Crossings, RunCountCodeFollowsTheStatedOperationOrderAndCapsAtTen) {
  struct Case { int runs; double expected; };
  const Case cases[] = {{0, -3.0}, {1, code(1)}, {5, 0.0}, {7, 1.1999999999999993},
                        {10, 3.0}, {12, 3.0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> line(30, 0);
    // Single-pixel runs at the odd indices 1, 3, 5 and so on, each followed by a background pixel.
    // Twelve runs end at index 23, inside the 30-pixel line. 129 is the lowest ink value.
    for (int r = 0; r < c.runs; ++r) line[size_t(2 * r) + 1] = 129;
    const Image image = with_line(line, 15, true);
    double f[3];
    compute_crossings_CPU_direction(image.data(), 30, f, 0, 1, 1);
    EXPECT_EQ(f[0], c.expected) << c.runs;
    if (c.runs > 0) {
      EXPECT_EQ(f[1], centre(1, 1, 30)) << c.runs;
      // The cap applies to the code alone: with 12 runs the last centre is still that of the
      // twelfth run, at index 23.
      EXPECT_EQ(f[2], centre(2 * c.runs - 1, 2 * c.runs - 1, 30)) << c.runs;
    }
  }
}

TEST(Crossings, PositionsComeFromTheDoubleProduct) {
  // size 122, 13 lines: line 7 at 7 * (122 / 14.0) = 60.99.. -> 60, not 61.
  for (int32_t row : {60, 61}) {
    const Image image = with_line(std::vector<uint8_t>(122, 255), row, true);
    double f[39];
    compute_crossings_CPU_direction(image.data(), 122, f, 0, 13, 1);
    EXPECT_EQ(f[6], row == 60 ? code(1) : -3.0) << row;
    EXPECT_EQ(f[5], -3.0);
    EXPECT_EQ(f[7], -3.0);
  }
}

// The step is 2 / 6.0, so the products are about 0.33, 0.67, 1.0, 1.33 and 1.67, cut down to 0, 0,
// 1, 1, 1. Lines that share an index report the same values.
TEST(Crossings, MoreLinesThanPixelsShareIndices) {
  // size 2, 5 lines: lines 1-2 on index 0, lines 3-5 on index 1.
  const Image image = {255, 0, 0, 0};  // only row 0 / column 0 has ink
  for (int horizontal : {1, 0}) {
    double f[15];
    compute_crossings_CPU_direction(image.data(), 2, f, 0, 5, horizontal);
    for (int i = 0; i < 5; ++i) {
      const bool on_ink = i < 2;
      EXPECT_EQ(f[i], on_ink ? code(1) : -3.0) << i;
      EXPECT_EQ(f[5 + i], on_ink ? -1.0 : 1.1) << i;
      EXPECT_EQ(f[10 + i], on_ink ? -1.0 : -1.1) << i;
    }
  }
}

// With size 1 the centre is 0 / 0.0, a NaN. The first-centre slot keeps the 1.1 of an empty line,
// while the last-centre slot receives the NaN.
TEST(Crossings, SizeOneRunCentreIsNaNAndOnlyTheLastSlotTakesIt) {
  const Image image = {255};
  double f[3];
  compute_crossings_CPU_direction(image.data(), 1, f, 0, 1, 1);
  EXPECT_EQ(f[0], code(1));
  EXPECT_EQ(f[1], 1.1);
  EXPECT_TRUE(std::isnan(f[2]));
}

// The combined routine must equal two single-direction calls, the vertical one starting 3 * h
// slots after the horizontal one. With h = 0 the vertical results move up to the start offset,
// with no gap left.
TEST(Crossings, BlockPlacesVerticalAfterHorizontalAndSkipsAbsentDirections) {
  Image image = filled(12, 0);
  for (int32_t j = 0; j < 12; ++j) {
    image[size_t(j) + 12 * 4] = 255;        // row 4: horizontal line 1 of 2
    // Column 3 holds ink in rows 0 to 4 and is cleared below that. Row 4 keeps its pixel in column
    // 3, so the horizontal run there stays whole.
    image[3 + 12 * size_t(j)] = j < 5 ? 255 : 0;  // column 3: one run
  }
  for (int32_t h : {0, 2}) {
    std::vector<double> expected(20, kGuard), actual(20, kGuard);
    if (h > 0) compute_crossings_CPU_direction(image.data(), 12, expected.data(), 1, h, 1);
    compute_crossings_CPU_direction(image.data(), 12, expected.data(), 1 + 3 * h, 3, 0);
    compute_crossings_CPU(image.data(), 12, actual.data(), 1, h, 3);
    for (size_t k = 0; k < actual.size(); ++k) EXPECT_SAME(expected[k], actual[k]);
    EXPECT_EQ(actual[0], kGuard);
    // The first slot past the block: 16 for two horizontal and three vertical lines, 10 when there
    // are no horizontal ones.
    EXPECT_EQ(actual[size_t(1 + 3 * h + 9)], kGuard);
  }
  // Zero and negative line counts write nothing, in the combined routine and in the
  // single-direction one.
  std::vector<double> untouched(4, kGuard);
  compute_crossings_CPU(image.data(), 12, untouched.data(), 0, 0, 0);
  compute_crossings_CPU_direction(image.data(), 12, untouched.data(), 0, 0, 1);
  compute_crossings_CPU_direction(image.data(), 12, untouched.data(), 0, -2, 0);
  for (double v : untouched) EXPECT_EQ(v, kGuard);
}

// --- occupancy grid ---------------------------------------------------------

TEST(Grid, FirstBandsTakeTheRemainder) {
  // size 10, grid 3: bands 0-3, 4-6, 7-9 in both directions.
  struct Case { int32_t column, row, cell; };
  // Each case puts one ink pixel next to a band edge. The cell index is row band * 3 + column
  // band, so column 4, row 3 falls in cell 1 and column 0, row 4 in cell 3.
  const Case cases[] = {{3, 3, 0}, {4, 3, 1}, {6, 0, 1}, {7, 0, 2}, {0, 4, 3},
                        {9, 6, 5}, {0, 7, 6}, {9, 9, 8}};
  for (const Case& c : cases) {
    Image image = filled(10, 0);
    image[size_t(c.column) + 10 * size_t(c.row)] = 129;
    double f[11];
    f[0] = f[10] = kGuard;
    compute_2d_histogram_CPU(image.data(), 10, f, 1, 3, 2.0);
    // A cell holds (its share of the ink - 0.5) * scale. With one ink pixel and scale 2 the share
    // is 1 or 0, which gives 1.0 or -1.0.
    for (int32_t k = 0; k < 9; ++k) EXPECT_EQ(f[1 + k], k == c.cell ? 1.0 : -1.0) << k;
    EXPECT_EQ(f[0], kGuard);
    EXPECT_EQ(f[10], kGuard);
  }
  // This 4 by 4 square fills the first cell exactly. If the first band were only 3 wide, ink would
  // spill into the neighbouring cells and they would not all be -1.5.
  Image corner = filled(10, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) corner[size_t(x) + 10 * size_t(y)] = 255;
  double f[9];
  compute_2d_histogram_CPU(corner.data(), 10, f, 0, 3, 3.0);
  EXPECT_EQ(f[0], 1.5);
  for (int k = 1; k < 9; ++k) EXPECT_EQ(f[k], -1.5);
}

// Each of the 16 cells holds 1/16 of the ink, so its value is (0.0625 - 0.5) * 3. A single cell
// holds all of it and gives 0.5 * 3 = 1.5.
TEST(Grid, SharesOfAnAllInkImage) {
  const Image ink = filled(32, 255);
  double f[16];
  compute_2d_histogram_CPU(ink.data(), 32, f, 0, 4, 3.0);
  for (double v : f) EXPECT_EQ(v, -0.4375 * 3.0);
  compute_2d_histogram_CPU(ink.data(), 32, f, 0, 1, 3.0);
  EXPECT_EQ(f[0], 1.5);
}

// Three pixels over five bands: the first three bands get one pixel each and the last two get
// none. Empty cells still receive a value, -0.5, and are not skipped.
TEST(Grid, MoreCellsThanPixelsLeavesEmptyBands) {
  const Image ink = filled(3, 255);
  double f[25];
  compute_2d_histogram_CPU(ink.data(), 3, f, 0, 5, 1.0);
  for (int32_t a = 0; a < 5; ++a)
    for (int32_t b = 0; b < 5; ++b)
      EXPECT_EQ(f[a * 5 + b], a < 3 && b < 3 ? 1 / 9.0 - 0.5 : -0.5) << a << "," << b;
}

// A scale of 0 doesn't hide missing ink: 0 / 0 is NaN, and NaN times 0 stays NaN. With ink
// present, a negative number times 0 gives -0.0, which is why the comparison is by bits. Grid
// sizes of 0 or below write nothing.
TEST(Grid, ZeroScaleAndInklessImages) {
  const Image ink = filled(6, 255), faint = filled(6, 128);
  double f[4];
  compute_2d_histogram_CPU(ink.data(), 6, f, 0, 2, 0.0);
  for (double v : f) EXPECT_SAME(-0.0, v);  // (0.25 - 0.5) * 0
  compute_2d_histogram_CPU(faint.data(), 6, f, 0, 2, 0.0);
  for (double v : f) EXPECT_TRUE(std::isnan(v));
  compute_2d_histogram_CPU(faint.data(), 6, f, 0, 2, 1.0);
  for (double v : f) EXPECT_TRUE(std::isnan(v));
  double untouched[2] = {kGuard, kGuard};
  compute_2d_histogram_CPU(ink.data(), 6, untouched, 0, 0, 1.0);
  compute_2d_histogram_CPU(ink.data(), 6, untouched, 0, -3, 1.0);
  EXPECT_EQ(untouched[0], kGuard);
  EXPECT_EQ(untouched[1], kGuard);
}

TEST(Grid, TotalPassesThroughFloat) {
  // 4097^2 ink pixels exceed 2^24: the total rounds in float, so the one
  // cell's share is not exactly 1.
  const int32_t size = 4097;
  // 4097 * 4097 = 16785409 is odd, and floats of this magnitude are 2 apart, so the total can't be
  // held exactly.
  const Image ink = filled(size, 255);
  double f[1];
  compute_2d_histogram_CPU(ink.data(), size, f, 0, 1, 1.0);
  const int32_t total = size * size;
  const double rounded = double(float(total));
  // Checks the test's own premise: with a size whose square fits a float exactly, the share would
  // be 1 and the test would prove nothing.
  ASSERT_NE(rounded, double(total));
  EXPECT_EQ(f[0], total / rounded - 0.5);
}

// --- feature vector ---------------------------------------------------------

TEST(FeatureVector, ExampleWithEveryBlockOnAndGuardsAroundIt) {
  // One skipped slot, 5 statistics, 3 * (3 + 3) = 18 crossing values and 4 * 4 = 16 grid cells
  // make 40 slots; the other 8 hold guards.
  const Image ink = filled(32, 255);
  std::vector<double> f(48, kGuard);
  get_cc_features(ink.data(), 32, 1, 1, 3, 3, 4, 2.0, f.data());
  EXPECT_EQ(f[0], kGuard);
  EXPECT_EQ(f[1], -0.03125);
  EXPECT_EQ(f[2], -0.03125);
  EXPECT_EQ(f[3], 0.3330078125);
  EXPECT_EQ(f[4], 0.3330078125);
  EXPECT_SAME(0.0, f[5]);
  const double one_run = code(1), middle = 15 / 31.0 * 2.0 - 1.0;
  EXPECT_NEAR(one_run, -2.4, 1e-12);
  // Slots 6 to 8 are the horizontal codes and 15 to 17 the vertical ones. The six slots after each
  // group are first and last centres, equal here because a full line has a single run.
  for (int k : {6, 7, 8, 15, 16, 17}) EXPECT_EQ(f[k], one_run) << k;
  for (int k : {9, 10, 11, 12, 13, 14, 18, 19, 20, 21, 22, 23}) EXPECT_EQ(f[k], middle) << k;
  for (int k = 24; k < 40; ++k) EXPECT_EQ(f[k], -0.4375 * 2.0) << k;
  for (int k = 40; k < 48; ++k) EXPECT_EQ(f[k], kGuard) << k;
}

// The vector is the block routines' outputs laid end to end.
TEST(FeatureVector, LayoutMatchesTheBlockRoutines) {
  Image image = filled(17, 0);
  // A fixed pattern that spreads values on both sides of the ink threshold over the image, so that
  // the blocks get different contents without random input.
  for (size_t k = 0; k < image.size(); ++k) image[k] = uint8_t((k * 37 + k / 17 * 11) % 256);
  struct Case { int32_t skip, stats, h, v, g; };
  // The skip and statistics arguments are flags: 5, -1, -2 and 9 act like 1. A grid of 0 or -1
  // adds no slots. Size 17 leaves a remainder for each positive grid size used here.
  const Case cases[] = {{0, 0, 0, 0, 0}, {5, 0, 0, 0, 0}, {1, 1, 3, 3, 4}, {0, -2, 0, 2, 0},
                        {1, 0, 2, 0, 3},  {0, 1, 0, 0, -1}, {-1, 9, 4, 1, 5}};
  for (const Case& c : cases) {
    // Recomputes the layout independently: s is the skipped slot, d the offset of the grid after
    // statistics and crossings, and length the end of the vector. Both buffers get four more
    // slots, where a write past the end would show.
    const int32_t s = c.skip ? 1 : 0, stats = c.stats ? 5 : 0;
    const int32_t d = s + stats + 3 * (c.h + c.v);
    const int32_t length = c.g > 0 ? d + c.g * c.g : d;
    std::vector<double> expected(size_t(length) + 4, kGuard), actual = expected;
    if (stats) compute_stats_CPU(image.data(), 17, expected.data(), s);
    compute_crossings_CPU(image.data(), 17, expected.data(), s + stats, c.h, c.v);
    compute_2d_histogram_CPU(image.data(), 17, expected.data(), d, c.g, 0.75);
    get_cc_features(image.data(), 17, c.skip, c.stats, c.h, c.v, c.g, 0.75, actual.data());
    for (size_t k = 0; k < actual.size(); ++k)
      EXPECT_SAME(expected[k], actual[k]) << "slot " << k << " of case " << c.h << c.v << c.g;
    if (s) {
      // The skipped slot is reserved but not written; it keeps what the caller had there.
      EXPECT_EQ(actual[0], kGuard);
    }
    for (size_t k = size_t(length); k < actual.size(); ++k) EXPECT_EQ(actual[k], kGuard);
  }
}

TEST(FeatureVector, VerticalLinesOnlyFollowTheStatistics) {
  Image image = filled(8, 0);
  for (int32_t j = 0; j < 8; ++j) image[2 + 8 * size_t(j)] = 255;  // column 2
  std::vector<double> f(13, kGuard);
  get_cc_features(image.data(), 8, 1, 1, 0, 2, 0, 1.0, f.data());
  // c = 6; vertical lines at columns 2 and 5 (8/3 = 2.67, 5.33).
  EXPECT_EQ(f[6], code(1));
  EXPECT_EQ(f[7], -3.0);
  EXPECT_EQ(f[8], centre(0, 7, 8));
  EXPECT_EQ(f[9], 1.1);
  EXPECT_EQ(f[10], centre(0, 7, 8));
  EXPECT_EQ(f[11], -1.1);
  EXPECT_EQ(f[12], kGuard);
}

// --- shape contexts ---------------------------------------------------------

std::vector<float> contexts(const Image& image, int32_t width, int32_t height, int32_t bins,
                            int32_t sectors, int32_t mode,
                            const std::vector<shape_context_point>& points, float start = 0.0f) {
  // One block of bins * sectors cells per point, with an extra cell at each end. The routine adds
  // to what the blocks hold, so start is part of the input, not mere padding.
  std::vector<float> h(points.size() * size_t(bins) * size_t(sectors) + 2, start);
  // Set after the fill, since start would otherwise occupy the two outer cells. The routine gets
  // h.data() + 1, and the returned copy leaves the guards out.
  h.front() = h.back() = kGuardFloat;
  compute_shape_contexts_CPU(image.data(), width, height, bins, sectors, mode, points.data(),
                             int32_t(points.size()), h.data() + 1);
  EXPECT_EQ(h.front(), kGuardFloat);
  EXPECT_EQ(h.back(), kGuardFloat);
  return std::vector<float>(h.begin() + 1, h.end() - 1);
}

void expect_block(const std::vector<float>& expected, const std::vector<float>& actual,
                  size_t from = 0) {
  // Stops this helper before the loop could index past the end of a result that is too short. The
  // offset from selects a later point's block.
  ASSERT_GE(actual.size(), from + expected.size());
  for (size_t k = 0; k < expected.size(); ++k)
    EXPECT_EQ(bits(expected[k]), bits(actual[from + k])) << "cell " << from + k << ": expected "
                                                         << expected[k] << ", got "
                                                         << actual[from + k];
}

// Radius 1 takes in the centre and its four direct neighbours; the corners lie at distance 1.41.
// Each of the five pixels weighs 1/5. Cells are ordered ring * sectors + sector, so the second
// ring starts at index 4. Mode 7 puts everything in ring 0, where the centre and the right
// neighbour share sector 0.
TEST(ShapeContexts, CentreOfASmallDiscInEveryMode) {
  const Image zeros(9, 0);
  const float fifth = 1.0f / 5.0f;
  const std::vector<float> ringed = {fifth, 0, 0, 0, fifth, fifth, fifth, fifth};
  expect_block(ringed, contexts(zeros, 3, 3, 2, 4, 1, {{1, 1, 1}}));
  expect_block(ringed, contexts(zeros, 3, 3, 2, 4, 0, {{1, 1, 1}}));
  expect_block({2.0f / 5.0f, fifth, fifth, fifth, 0, 0, 0, 0},
               contexts(zeros, 3, 3, 2, 4, 7, {{1, 1, 1}}));
}

// The point at the corner sees three pixels: itself, its right neighbour and the one below. Each
// block is divided by its own count, 5 and 3, and the second block starts at cell 2 * 4 = 8.
TEST(ShapeContexts, EachPointHasItsOwnBlock) {
  const Image zeros(9, 0);
  const float third = 1.0f / 3.0f, fifth = 1.0f / 5.0f;
  const auto h = contexts(zeros, 3, 3, 2, 4, 1, {{1, 1, 1}, {0, 0, 1}});
  expect_block({fifth, 0, 0, 0, fifth, fifth, fifth, fifth}, h, 0);
  expect_block({third, 0, 0, 0, third, third, 0, 0}, h, 8);
}

// Six pixels lie within distance 2 of the corner. Those at distance 1 are at half the radius and
// already belong to the outer ring. The diagonal pixel counts in sector 1 with the two straight
// below, giving 3/6, against 2/6 to the right.
TEST(ShapeContexts, WindowIsClippedAtTheImageCorner) {
  const Image zeros(25, 0);
  expect_block({1.0f / 6, 0, 0, 0, 2.0f / 6, 3.0f / 6, 0, 0},
               contexts(zeros, 5, 5, 2, 4, 1, {{0, 0, 2}}));
}

TEST(ShapeContexts, RingOfAPixelStraightToTheRight) {
  // N = 5, R = 16: log rings start at 1/16, 1/8, 1/4, 1/2 of the radius;
  // linear rings are fifths of it.
  const int log_ring[17] = {0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4};
  // Distance 13 gives 13 / 16 * 5 = 4.06 and so ring 4. Distance 16 would give 5, one past the
  // end, and is counted in the last ring.
  const int linear_ring[17] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 4};
  for (int distance = 0; distance <= 16; ++distance) {
    Image image(40 * 3, 255);
    image[size_t(2 + distance) + 40] = 0;  // row 1, point at column 2
    for (int mode : {0, 1}) {
      const auto h = contexts(image, 40, 3, 5, 1, mode, {{2, 1, 16}});
      std::vector<float> expected(5, 0.0f);
      expected[size_t(mode == 0 ? log_ring[distance] : linear_ring[distance])] = 1.0f;
      SCOPED_TRACE(testing::Message() << "distance " << distance << " mode " << mode);
      expect_block(expected, h);
    }
  }
}

// Sectors are centred on the axes and not bounded by them: with four sectors, up-right still
// belongs to sector 0. The diagonals then sit exactly on sector edges, where float rounding
// decides. With y growing downward, sector numbers rise from right to below.
TEST(ShapeContexts, DiagonalsFallWhereTheFloatStepsPutThem) {
  struct Case { int dx, dy, sectors, expected; };
  const Case cases[] = {{1, 1, 4, 1},  {-1, 1, 4, 2},  {-1, -1, 4, 3},  {1, -1, 4, 0},
                        {1, 1, 12, 2}, {-1, 1, 12, 4}, {-1, -1, 12, 8}, {1, -1, 12, 11},
                        {1, 0, 12, 0}, {0, 1, 12, 3},  {-1, 0, 12, 6},  {0, -1, 12, 9}};
  for (const Case& c : cases) {
    // With one zero pixel the count is 1, so the cell it falls in holds exactly 1.0 and names the
    // sector directly.
    Image image(9, 255);
    image[size_t(1 + c.dx) + 3 * size_t(1 + c.dy)] = 0;
    const auto h = contexts(image, 3, 3, 1, c.sectors, 1, {{1, 1, 2}});
    std::vector<float> expected(size_t(c.sectors), 0.0f);
    expected[size_t(c.expected)] = 1.0f;
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy << " of " << c.sectors);
    expect_block(expected, h);
  }
}

// One pixel of value 0 at a chosen offset from the point: a 1x1 image with
// the point placed outside it, so that the window holds only that pixel.
TEST(ShapeContexts, SinglePixelProbesLandWhereTheFloatStepsPutThem) {
  struct Case { int32_t dx, dy, radius, bins, sectors, mode, ring, sector; const char* why; };
  const Case cases[] = {
      {64, 818, 1641, 5, 1, 0, 3, 0, "q is two float steps below 1/2: ring 3 needs a double log2"},
      {827, 620, 1292, 5, 1, 1, 3, 0,
       "the exact distance is just past 4/5 of the radius, the float distance just short"},
      {-3, 0, 5, 1, 11, 1, 0, 5, "straight left is a sector boundary for odd counts"},
      {-3, 0, 5, 1, 1, 1, 0, 0, "theta equals the float 2*pi and wraps to 0"},
      {0, 7, 7, 3, 2, 1, 2, 1, "on the circle, straight down: last linear ring, second half"},
  };
  const Image one(1, 0);
  for (const Case& c : cases) {
    std::vector<float> expected(size_t(c.bins) * size_t(c.sectors), 0.0f);
    expected[size_t(c.ring) * size_t(c.sectors) + size_t(c.sector)] = 1.0f;
    SCOPED_TRACE(c.why);
    expect_block(expected,
                 contexts(one, 1, 1, c.bins, c.sectors, c.mode, {{-c.dx, -c.dy, c.radius}}));
  }
}

// Only the value 0 counts as a point of the shape; even 1 does not. When nothing is counted, the
// block is neither changed nor divided by zero.
TEST(ShapeContexts, ImagesWithoutZeroLeaveTheBlocksAsPassed) {
  for (uint8_t value : {1, 128, 255}) {
    const Image image(16 * 16, value);
    const auto h = contexts(image, 16, 16, 5, 12, 0, {{8, 8, 5}, {0, 15, 16}}, 0.25f);
    for (float v : h) EXPECT_EQ(v, 0.25f);
  }
}

// Cells start at 1. The point and its right neighbour both add 1 to sector 0, making 3, and the
// whole block is then divided by the two counted pixels: 3 / 2 = 1.5 and 1 / 2 = 0.5. The starting
// content is scaled too.
TEST(ShapeContexts, CountsAccumulateOntoWhatTheBlockHeld) {
  Image image(9, 255);
  image[4] = 0;  // the point
  image[5] = 0;  // its right neighbour
  image[0] = 0;  // a corner, outside the disc
  const auto h = contexts(image, 3, 3, 2, 4, 3, {{1, 1, 1}}, 1.0f);
  expect_block({1.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, h);
}

// The window is the point itself and its relative distance is 0 / 0. In modes 0 and 1 the NaN ends
// in the last ring, cell 4 * 2 = 8; in mode 2 the ring is 0 regardless.
TEST(ShapeContexts, RadiusZeroIsNaNDistanceInTheLastRing) {
  const Image image(1, 0);
  std::vector<float> outer(10, 0.0f), inner(10, 0.0f);
  outer[8] = 1.0f;
  inner[0] = 1.0f;
  expect_block(outer, contexts(image, 1, 1, 5, 2, 0, {{0, 0, 0}}));
  expect_block(outer, contexts(image, 1, 1, 5, 2, 1, {{0, 0, 0}}));
  expect_block(inner, contexts(image, 1, 1, 5, 2, 2, {{0, 0, 0}}));
}

// INT_MIN is included because it has no positive counterpart in 32 bits, so code that negates a
// radius must reject it first. A point count of 0 or -5 also leaves the output as it was.
TEST(ShapeContexts, NegativeRadiusAndNoPointsTouchNothing) {
  const Image zeros(16, 0);
  const auto h = contexts(zeros, 4, 4, 2, 2, 0, {{1, 1, -1}, {2, 2, INT_MIN}}, 0.5f);
  for (float v : h) EXPECT_EQ(v, 0.5f);
  float untouched = kGuardFloat;
  const shape_context_point p = {1, 1, 1};
  compute_shape_contexts_CPU(zeros.data(), 4, 4, 1, 1, 0, &p, 0, &untouched);
  compute_shape_contexts_CPU(zeros.data(), 4, 4, 1, 1, 0, &p, -5, &untouched);
  EXPECT_EQ(untouched, kGuardFloat);
}

TEST(ShapeContexts, RowsAndColumnsOfANonSquareImage) {
  Image image(4 * 2, 255);
  image[3 + 4 * 1] = 0;  // column 3, row 1
  // The point at column 2, row 1 sees it to the right; at column 3, row 0
  // straight below.
  const auto h = contexts(image, 4, 2, 1, 4, 1, {{2, 1, 1}, {3, 0, 1}});
  // The second point's block begins at cell 4, and straight below is sector 1, hence cell 5.
  // Mixing up width and height would move the pixel.
  expect_block({1.0f, 0, 0, 0, 0, 1.0f, 0, 0}, h);
}

TEST(ShapeContexts, RefusedSettingsReadAndWriteNothing) {
  // Null image and points: any read would crash.
  struct Case { int32_t bins, sectors, mode; };
  // No rings, no sectors, and 151 logarithmic rings are refused. The limit of 150 belongs to mode
  // 0; the loop at the end bins 151 rings in mode 1.
  const Case cases[] = {{0, 4, 1}, {-1, 4, 1}, {2, 0, 1}, {2, -3, 0}, {151, 1, 0}};
  for (const Case& c : cases) {
    float h[4] = {kGuardFloat, kGuardFloat, kGuardFloat, kGuardFloat};
    compute_shape_contexts_CPU(nullptr, 8, 8, c.bins, c.sectors, c.mode, nullptr, 1, h);
    for (float v : h) EXPECT_EQ(v, kGuardFloat) << c.bins << " " << c.sectors;
  }
  // 150 logarithmic rings and more than 150 linear ones are still binned.
  const Image image(1, 0);
  for (const Case& c : {Case{150, 1, 0}, Case{151, 1, 1}}) {
    std::vector<float> expected(size_t(c.bins), 0.0f);
    expected[0] = 1.0f;
    expect_block(expected, contexts(image, 1, 1, c.bins, 1, c.mode, {{0, 0, 1}}));
  }
}

TEST(ShapeContexts, FarPointsVisitNothingAndNothingOverflows) {
  const Image zeros(16 * 16, 0);
  // 46340 is the largest radius whose square fits in a signed 32-bit integer. The last two windows
  // end right beside the image: one at column -1, the other starting at row 16 of rows 0 to 15.
  const std::vector<shape_context_point> far = {
      {INT_MAX, INT_MAX, 46340}, {INT_MIN, INT_MIN, 46340}, {INT_MAX, 5, 46340},
      {5, INT_MIN, 46340},       {-46341, 3, 46340},        {3, 16 + 46340, 46340}};
  const auto h = contexts(zeros, 16, 16, 3, 4, 0, far, 0.5f);
  for (float v : h) EXPECT_EQ(v, 0.5f);

  // In limits but far from a 1x1 image: the corner is at squared distance
  // 2 * 46340^2, beyond 32 bits and beyond R^2, so it does not count; on
  // the circle it does, in the outer ring, straight to the left.
  const Image one(1, 0);
  const auto h2 = contexts(one, 1, 1, 2, 4, 1, {{46340, 46340, 46340}, {46340, 0, 46340}});
  // Cell 14 is the second block's start 8, plus 4 for the outer ring, plus sector 2 for straight
  // left.
  expect_block({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f, 0}, h2);
}

// --- component dump ---------------------------------------------------------

// Captures what `print` writes to standard output; the library does not
// flush, so the capture does.
template <typename F>
std::string captured_stdout(F print) {
  // Text already buffered must leave before the descriptor is switched, or it would land in the
  // capture.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  dup2(fileno(file), STDOUT_FILENO);
  print();
  // Must come before the descriptor is restored; otherwise the buffered dump would go to the real
  // standard output and the file would stay empty.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  // The duplicated descriptor shares its file position with this one, so after the dump the
  // position is at the end and must be set back before reading.
  std::rewind(file);
  // c is an int so that EOF stays distinct from a byte of value 255.
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(char(c));
  std::fclose(file);
  return text;
}

// Row by row, 0 and 128 print the background text and 200 and 129 the ink text. An empty
// background text leaves just the ink, and a size of 0 or below still writes the leading newline.
TEST(Dump, RowsOfTextsAfterALeadingNewline) {
  const Image image = {0, 200, 129, 128};
  EXPECT_EQ(captured_stdout([&] { print_normalized_cc(image.data(), 2, ".", "#"); }),
            "\n.#\n#.\n");
  EXPECT_EQ(captured_stdout([&] { print_normalized_cc(image.data(), 2, "", "ink "); }),
            "\nink \nink \n");
  EXPECT_EQ(captured_stdout([&] { print_normalized_cc(image.data(), 0, ".", "#"); }), "\n");
  EXPECT_EQ(captured_stdout([&] { print_normalized_cc(image.data(), -4, ".", "#"); }), "\n");
}

// The texts hold printf directives that would read missing arguments or write memory if they were
// used as a format. They must come out literally, apart from each pair "%%", which becomes a
// single "%".
TEST(Dump, TextsAreNeverFormats) {
  const Image image = {255};
  struct Case { const char* ink; const char* written; };
  const Case cases[] = {{"%%", "%"},         {"100%%", "100%"}, {"%s%n%d", "%s%n%d"},
                        {"%%%", "%%"},       {"%", "%"},        {"%%%%x", "%%x"},
                        {"a%%b%c", "a%b%c"}};
  for (const Case& c : cases)
    EXPECT_EQ(captured_stdout([&] { print_normalized_cc(image.data(), 1, "%n", c.ink); }),
              std::string("\n") + c.written + "\n")
        << c.ink;
  EXPECT_EQ(captured_stdout([&] { print_normalized_cc(image.data() + 0, 1, "%n", "%s"); }),
            "\n%s\n");
  const Image background = {0};
  EXPECT_EQ(captured_stdout([&] { print_normalized_cc(background.data(), 1, "%n%%", "#"); }),
            "\n%n%\n");
}

// What a dump must hold, built from the rule: each "%%" (paired from the
// left) written as one "%", a newline first and after each row.
std::string dump_by_the_rule(const Image& image, int32_t size, const std::string& background,
                             const std::string& ink) {
  const auto shown = [](const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      out += text[i];
      // Skips the second sign of a pair, so pairs are matched from the left: "%%%" yields one "%"
      // for the pair and one for the sign left over.
      if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
    }
    return out;
  };
  const std::string b = shown(background), k = shown(ink);
  std::string out = "\n";
  for (int32_t y = 0; y < size; ++y) {
    for (int32_t x = 0; x < size; ++x) out += image[size_t(x + size * y)] > 128 ? k : b;
    out += '\n';
  }
  return out;
}

// Images of several pixels, whose rows are gathered before they are
// written: texts of every length the copies treat apart (none, one
// character, up to 16 and past it, up to 256 characters shown and past it,
// "%%" pairs across those edges), and dumps longer than one gathered piece.
TEST(Dump, TextsOfEveryLengthComeOutWhole) {
  // Smaller sizes read the first size * size bytes of the same buffer, so one picture serves each
  // size up to 75.
  Image image(75 * 75);
  for (size_t k = 0; k < image.size(); ++k) image[k] = uint8_t((k * 37 + k / 7) % 256);
  // The lengths that count are those after "%%" is shortened: 15 letters and a pair show 16
  // characters, 255 and a pair 256, 256 and a pair 257. The loop uses texts[9], the 256 d's, as an
  // ink text, so keep its place when adding entries.
  const std::string texts[] = {"",
                               ".",
                               "%%",
                               "%",
                               "%%%",
                               std::string(16, '#'),
                               std::string(15, 'a') + "%%",
                               std::string(17, 'b'),
                               std::string(255, 'c') + "%%",
                               std::string(256, 'd'),
                               std::string(256, 'e') + "%%",
                               std::string(257, 'f'),
                               std::string(300, '%')};
  // Mostly background of the values next to the ink threshold (127, 128),
  // ink (129, 255) now and then, so that runs of eight background pixels,
  // which an empty background text passes over, end at every place.
  Image sparse(75 * 75);
  const uint8_t near[] = {0, 127, 128, 0, 128, 127};
  for (size_t k = 0; k < sparse.size(); ++k)
    sparse[k] = k % 19 == 5 ? 129 : k % 31 == 0 ? 255 : near[k % 6];
  for (const Image* picture : {&image, &sparse})
    for (int32_t size : {2, 3, 9, 75})
      for (const std::string& background : texts)
        for (const std::string& ink : {std::string("#"), std::string("%%ink"), texts[9]}) {
          const std::string got = captured_stdout(
              [&] { print_normalized_cc(picture->data(), size, background.c_str(), ink.c_str()); });
          // Ends the test at the first mismatch, so the size and text lengths printed are those of
          // the first failing combination.
          ASSERT_EQ(got, dump_by_the_rule(*picture, size, background, ink))
              << "size " << size << ", texts of " << background.size() << " and "
              << ink.size() << " characters" << (picture == &sparse ? ", sparse ink" : "");
        }
}

}  // namespace
