// adapthisteq and regionCumulativeDistribution on the full-HD gray picture,
// beside the plain loop, OpenCV's one-thread CLAHE and the floor of tile
// histograms; then the inputs that used to be far from their usual speed.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "frame_bench.h"

#ifdef TAVROLA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace frame_bench {
namespace {

using EqualiseFn = int32_t (*)(const uint8_t*, int32_t, int32_t, double, int32_t, int32_t,
                               uint8_t*);

// Arguments: the clip limit in hundredths, the tiles per axis.
void equalise(benchmark::State& state, EqualiseFn fn) {
  // The division is done in double; in integers 1 / 100 would be 0 and the 0.01 rows would run
  // without their clip limit. An argument of 1 gives 0.01.
  const double clip = state.range(0) / 100.0;
  const int32_t tiles = static_cast<int32_t>(state.range(1));
  std::vector<uint8_t> out(gray().size());
  for (auto _ : state) {
    // The same count goes in for both axes, so an argument of 8 asks for 8 x 8 = 64 tiles. Grids
    // with different counts go through equalise_cliff.
    benchmark::DoNotOptimize(fn(gray().data(), kWidth, kHeight, clip, tiles, tiles, out.data()));
    benchmark::ClobberMemory();
  }
}

#ifdef TAVROLA_HAVE_OPENCV
// OpenCV's clip limit counts in multiples of the mean bin height: 2.56 on
// 256 bins caps a value's share at 0.01, like our clip limit 0.01.
void equalise_opencv(benchmark::State& state) {
  // The setting holds for the whole process. It keeps OpenCV from spreading the work over several
  // cores, which would make its time no fair measure for a single call of ours.
  cv::setNumThreads(1);
  const double clip = state.range(0) / 100.0;
  const int tiles = static_cast<int>(state.range(1));
  // The matrix wraps the gray pixels without copying them. The constructor wants a pointer to
  // non-const data, hence the cast; the matrix is const and serves as input only.
  const cv::Mat in(kHeight, kWidth, CV_8UC1, const_cast<uint8_t*>(gray().data()));
  // The first apply allocates the output; later ones find the right size and type and reuse it, so
  // the allocation does not recur in the loop.
  cv::Mat out;
  cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(clip * 256.0, cv::Size(tiles, tiles));
  for (auto _ : state) {
    clahe->apply(in, out);
    benchmark::ClobberMemory();
  }
}
#endif

// Tile distribution on one tile of the gray image: 240 x 135 (an 8 x 8
// grid's tile of a full-HD image) or 30 x 17 (a 64 x 64 grid's), clip limit
// 0.01. Arguments: the tile's width and height.

using DistributionFn = void (*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                int32_t, double, double*);

// The top left corner of the tile in the third column and third row of an 8 x 8 grid: 2 * 240 =
// 480 and 2 * 135 = 270. distribution and histogram_floor both start here, so they read the same
// pixels.
constexpr int32_t kTileColumn = 480, kTileRow = 270;

void distribution(benchmark::State& state, DistributionFn fn) {
  const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  // One entry for each of the 256 values a pixel can have.
  double mapping[256];
  for (auto _ : state) {
    // The column and row bounds are inclusive, hence the - 1. A 240 x 135 tile covers columns 480
    // to 719 and rows 270 to 404; a 30 x 17 tile covers columns 480 to 509 and rows 270 to 286.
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
  uint32_t tables[8][256];
  // The tables are locals without initial values, and each call must count from zero. Clearing
  // these 8192 bytes is part of the timed floor, and it weighs more on a tile of 30 x 17 = 510
  // pixels than on one of 32,400.
  std::memset(tables, 0, sizeof tables);
  for (int32_t y = row; y < row + h; ++y) {
    const uint8_t* p = gray().data() + static_cast<std::size_t>(y) * kWidth + column;
    int32_t x = 0;
    // The condition keeps the 8-byte load inside the row of the tile. A width of 240 takes 30
    // loads and leaves nothing over; a width of 30 takes 3 loads, and the last 6 pixels go to the
    // loop below.
    for (; x + 8 <= w; x += 8) {
      uint64_t bytes;
      // Copying the bytes makes the load valid at any address; reading through a cast pointer
      // would break the alignment and aliasing rules.
      std::memcpy(&bytes, p + x, 8);
      // Byte k of the load counts in table k. The byte order of the machine decides which pixel
      // meets which table, but not the result, since the tables are added up afterwards.
      for (int k = 0; k < 8; ++k) ++tables[k][(bytes >> (8 * k)) & 255];
    }
    // The left-over pixels can all use table 0, as the sum below does not care which table held a
    // count.
    for (; x < w; ++x) ++tables[0][p[x]];
  }
  // Each total is the sum over the eight tables, and the 256 totals add up to w * h, which is
  // 32,400 for a 240 x 135 tile.
  for (int v = 0; v < 256; ++v) {
    uint32_t sum = 0;
    for (int k = 0; k < 8; ++k) sum += tables[k][v];
    counts[v] = sum;
  }
}

// It counts the same tile as distribution but stops at the counts, with no clipping and no mapping
// to doubles.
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
        // The divisions leave no rest at 1920 x 1080, so the 64 tiles cover each pixel once; the
        // last one starts at column 1680 and row 945.
        tile_histogram(i * (kWidth / 8), j * (kHeight / 8), kWidth / 8, kHeight / 8, counts);
        benchmark::DoNotOptimize(counts);
      }
    std::memcpy(out.data(), gray().data(), out.size());
    benchmark::ClobberMemory();
  }
}
// adapthisteq and regionCumulativeDistribution on the inputs that used to
// be far from their usual speed, each beside the plain loop and OpenCV.

// fade: a gradient at a sixteenth of its levels (a frame fading to black);
// faded4, faded1: the picture at 4/16 and 1/16 of its levels, steps of a
// fade of the picture itself.
enum class EqualisationInput {
  // The enumerators travel as integers in the benchmark arguments and in the key of the image
  // cache, and are cast back before use.
  picture,
  flat,
  two_levels,
  checkerboard,
  nearly_flat,
  fade,
  faded4,
  faded1
};

// The input of a cliff row: kind, width and height.
const std::vector<uint8_t>& cliff_image(EqualisationInput kind, int32_t width, int32_t height) {
  static std::map<std::tuple<int, int32_t, int32_t>, std::vector<uint8_t>> images;
  // The lookup inserts an empty vector for a new key, and emptiness then means that the pixels are
  // still to be made. References into a std::map stay valid when other keys are added, so a caller
  // may keep the one it gets. The fast, plain and OpenCV rows of one input thus share the same
  // pixels.
  std::vector<uint8_t>& image = images[{static_cast<int>(kind), width, height}];
  if (!image.empty()) return image;
  const std::vector<uint8_t>& full = gray();
  image.resize(static_cast<std::size_t>(width) * height);
  // The generator is seeded anew for each image, so the pixels do not depend on which images were
  // made before. Only nearly_flat draws from it.
  std::mt19937 rng(11);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t& p = image[static_cast<std::size_t>(y) * width + x];
      switch (kind) {
        case EqualisationInput::picture:
          // The remainders repeat the picture if a larger size is asked for. A smaller size takes
          // the top left corner, such as the first 5 pixels of the first 5 rows for the 5 x 5
          // input.
          p = full[static_cast<std::size_t>(y % kHeight) * kWidth + x % kWidth];
          break;
        case EqualisationInput::flat: p = 117; break;
        // Blocks of 40 x 30 pixels alternate between the two levels: at x = 45, y = 10 the sum is
        // 1 + 0, which is odd, so the pixel is 200; at x = 45, y = 35 it is 2 and the pixel is 40.
        case EqualisationInput::two_levels: p = ((x / 40 + y / 30) % 2) ? 200 : 40; break;
        case EqualisationInput::checkerboard: p = ((x + y) % 2) ? 255 : 0; break;
        // About one pixel in 64 is 118 and the rest are 117, so a tile is almost, but not quite,
        // of one value.
        case EqualisationInput::nearly_flat: p = rng() % 64 == 0 ? 118 : 117; break;
        case EqualisationInput::fade:
          // Before the division the values run from 20 to 219, so the result takes the 13 levels
          // from 1 to 13. At x = 90, y = 50 it is (10 + 10 + 20) / 16 = 2.
          p = static_cast<uint8_t>(((x / 9 + y / 5) % 200 + 20) / 16);
          break;
        case EqualisationInput::faded4:
          // The product is computed in int, so 255 * 4 = 1020 does not wrap before the division. A
          // value of 200 becomes 50, and the highest possible level is 63.
          p = static_cast<uint8_t>(full[static_cast<std::size_t>(y % kHeight) * kWidth + x % kWidth] * 4 / 16);
          break;
        case EqualisationInput::faded1:
          // The division keeps at most 16 levels, 0 to 15; a value of 200 becomes 12.
          p = static_cast<uint8_t>(full[static_cast<std::size_t>(y % kHeight) * kWidth + x % kWidth] / 16);
          break;
      }
    }
  }
  return image;
}

// Arguments: input kind, width, height, tiles across, tiles down, clip limit
// in millionths.
void equalise_cliff(benchmark::State& state, EqualiseFn fn) {
  const int32_t w = static_cast<int32_t>(state.range(1)), h = static_cast<int32_t>(state.range(2));
  // The image is fetched before the timed loop, so neither its making nor the map lookup counts.
  const std::vector<uint8_t>& in =
      cliff_image(static_cast<EqualisationInput>(state.range(0)), w, h);
  std::vector<uint8_t> out(in.size());
  // Millionths let an integer argument reach limits that the hundredths of equalise cannot
  // express: 10000 gives 0.01 and 1 gives 0.000001.
  const double clip = state.range(5) * 1e-6;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(in.data(), w, h, clip, static_cast<int32_t>(state.range(3)),
                                static_cast<int32_t>(state.range(4)), out.data()));
    benchmark::ClobberMemory();
  }
}

#ifdef TAVROLA_HAVE_OPENCV
// The arguments have the same order and units as in equalise_cliff, so one list serves both. The
// limit is scaled by 256 as in equalise_opencv: 10000 becomes 2.56.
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
  // The start row moves up just far enough for the tile to end inside the frame. A height of 17
  // keeps row 270, while a height of 1080 gives row 0 and the inclusive last row 1079.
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

void register_equalisation_cliffs() {
  using In = EqualisationInput;
  // The sizes are 64-bit because they go into the benchmark arguments as they are. The clip limit
  // is in millionths, unlike the hundredths of Grid in register_equalisation. The flag says
  // whether an OpenCV row is wanted.
  struct Cliff {
    const char* name;
    In kind;
    int64_t width, height, tiles_x, tiles_y, clip;
    bool opencv;
  };
  // The grids test tiles of awkward shape: 100 x 100 does not divide 1920 or 1080 evenly, 1920 x 1
  // makes tiles one pixel wide and 1080 tall, and 240 x 8 makes tiles of 8 x 135. A row with false
  // has no OpenCV benchmark, so the flag must be set before a ratio can name one.
  const Cliff cliffs[] = {
      {"tiles100", In::picture, kWidth, kHeight, 100, 100, 10000, true},
      {"tiles1920x1", In::picture, kWidth, kHeight, 1920, 1, 10000, true},
      {"tiles240x8", In::picture, kWidth, kHeight, 240, 8, 10000, true},
      {"flat_clip1e-6", In::flat, kWidth, kHeight, 8, 8, 1, true},
      {"picture_clip1e-6", In::picture, kWidth, kHeight, 8, 8, 1, false},
      {"fade_clip1e-6", In::fade, kWidth, kHeight, 8, 8, 1, true},
      {"fade_clip0.01", In::fade, kWidth, kHeight, 8, 8, 10000, false},
      {"faded4_clip1e-6", In::faded4, kWidth, kHeight, 8, 8, 1, false},
      {"faded4_clip0.01", In::faded4, kWidth, kHeight, 8, 8, 10000, false},
      {"faded1_clip1e-6", In::faded1, kWidth, kHeight, 8, 8, 1, false},
      {"faded4_tiles64_clip1e-6", In::faded4, kWidth, kHeight, 64, 64, 1, false},
      {"nearly_flat", In::nearly_flat, kWidth, kHeight, 8, 8, 10000, true},
      {"two_levels", In::two_levels, kWidth, kHeight, 8, 8, 10000, true},
      {"checkerboard_clip0", In::checkerboard, kWidth, kHeight, 8, 8, 0, true},
      {"narrow1x1080", In::picture, 1, kHeight, 1, 1, 10000, false},
      {"narrow2x1080", In::picture, 2, kHeight, 1, 1, 10000, false},
      {"tiny5x5", In::picture, 5, 5, 1, 1, 0, false},
  };
  for (const Cliff& c : cliffs) {
    const std::string n = std::string("adapthisteq/") + c.name;
    // The order must match the reads in equalise_cliff and equalise_cliff_opencv: kind at 0, then
    // width, height, tiles across, tiles down and clip limit at 5. All six are integers, so the
    // compiler would not notice two of them swapped.
    const std::vector<int64_t> args = {static_cast<int64_t>(c.kind), c.width, c.height,
                                       c.tiles_x, c.tiles_y, c.clip};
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
    // The arguments 1 and 8 are those of adapthisteq/clip0.01, so this row can be set beside the
    // fast and plain rows of that name.
    equalise(st, tavrola::frame::sse2::adapthisteq);
  })->Args({1, 8});
#endif
  struct Tile {
    const char* name;
    int64_t width, height, clip;
  };
  // The clip limit is part of the name where two rows share a size. The 30 x 17 rows need it for
  // another reason as well: register_equalisation has its own region/tile30x17 rows, at 0.01.
  for (const Tile& t : {Tile{"column1x1080", 1, kHeight, 10000},
                        Tile{"column1x1080/clip0", 1, kHeight, 0},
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

}  // namespace

void register_equalisation() {
  // adapthisteq: 8 x 8 tiles at clip limits 0 and 0.01, then finer grids at
  // 0.01.
  struct Grid {
    const char* name;
    // The clip limit is in hundredths, as equalise reads it, so 1 stands for 0.01.
    int clip, tiles;
  };
  // Finer grids shift the work from pixels to tiles: 8 x 8 gives 64 tiles of 32,400 pixels, while
  // 128 x 128 gives 16,384 tiles of about 127 pixels, fewer than the 256 values of a histogram.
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
  // It takes no arguments because its 8 x 8 grid is fixed, so it is a floor for the two 8 x 8 rows
  // and not for the finer grids.
  add("adapthisteq/clip0.01/floor", equalise_floor);
  for (const auto& [w, h] : {std::pair<int, int>{240, 135}, std::pair<int, int>{30, 17}}) {
    const std::string n = "region/tile" + std::to_string(w) + "x" + std::to_string(h);
    add((n + "/fast").c_str(), [](benchmark::State& st) {
      distribution(st, ::regionCumulativeDistribution);
    })->Args({w, h});
    add((n + "/plain").c_str(), [](benchmark::State& st) {
      distribution(st, plain::regionCumulativeDistribution);
    })->Args({w, h});
    // The floor gets the same size as the rows beside it and counts the same tile, so the ratio
    // shows what clipping and mapping add to the histogram.
    add((n + "/floor").c_str(), histogram_floor)->Args({w, h});
    // The portable path, which processors without AVX2 take, timed here.
    add((n + "/portable").c_str(), [](benchmark::State& st) {
      distribution(st, tavrola::frame::portable::regionCumulativeDistribution);
    })->Args({w, h});
  }
  // The cliff rows share the prefixes adapthisteq/ and region/ with the rows above, so a new name
  // in either function must differ from those in the other.
  register_equalisation_cliffs();
}

// Rows against OpenCV or plain compare two programs on one input: a limit of 0.28 lets the fast
// path take 2.8 ms where OpenCV takes 10. Rows against the picture have the fast path on both
// sides with different inputs, and so show how far its time depends on the data. The OpenCV names
// are registered only in builds with that library, and the SSE2 one only on x86.
std::vector<Ratio> equalisation_ratios() {
  return {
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
      {"regionCumulativeDistribution 240x135 vs plain", "region/tile240x135/fast",
       "region/tile240x135/plain", 1.0},
      {"regionCumulativeDistribution 240x135 vs 8-table histogram", "region/tile240x135/fast",
       "region/tile240x135/floor", 1.05},
      {"regionCumulativeDistribution 30x17 vs plain", "region/tile30x17/fast",
       "region/tile30x17/plain", 0.8},
      {"regionCumulativeDistribution 30x17 vs 8-table histogram", "region/tile30x17/fast",
       "region/tile30x17/floor", 0.0},
      {"regionCumulativeDistribution 240x135 portable path vs plain", "region/tile240x135/portable",
       "region/tile240x135/plain", 0.0},
      {"regionCumulativeDistribution 240x135 portable path vs shipped", "region/tile240x135/portable",
       "region/tile240x135/fast", 0.0},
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
       "adapthisteq/clip0.01/fast", 1.0},
      {"adapthisteq fade to black, clip 1e-6 vs the picture", "adapthisteq/fade_clip1e-6/fast",
       "adapthisteq/clip0.01/fast", 1.0},
      {"adapthisteq fade to black, clip 1e-6 vs OpenCV CLAHE (1 thread)",
       "adapthisteq/fade_clip1e-6/fast", "adapthisteq/fade_clip1e-6/opencv", 1.0},
      {"adapthisteq fade to black, clip 0.01 vs the picture", "adapthisteq/fade_clip0.01/fast",
       "adapthisteq/clip0.01/fast", 1.0},
      {"adapthisteq picture at 4/16, clip 1e-6 vs the picture at 1e-6",
       "adapthisteq/faded4_clip1e-6/fast", "adapthisteq/picture_clip1e-6/fast", 1.0},
      {"adapthisteq picture at 1/16, clip 1e-6 vs the picture at 1e-6",
       "adapthisteq/faded1_clip1e-6/fast", "adapthisteq/picture_clip1e-6/fast", 1.0},
      {"adapthisteq picture at 4/16, clip 0.01 vs the picture", "adapthisteq/faded4_clip0.01/fast",
       "adapthisteq/clip0.01/fast", 1.0},
      {"adapthisteq picture at 4/16, 64x64 tiles clip 1e-6 vs the picture",
       "adapthisteq/faded4_tiles64_clip1e-6/fast", "adapthisteq/tiles64/fast", 1.0},
      {"adapthisteq picture at 1e-6 vs the picture at 0.01", "adapthisteq/picture_clip1e-6/fast",
       "adapthisteq/clip0.01/fast", 0.0},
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
      {"regionCumulativeDistribution 1x1080 column, clip 0, vs plain",
       "region/column1x1080/clip0/fast", "region/column1x1080/clip0/plain", 1.0},
      {"regionCumulativeDistribution 30x17 clip 1e-6 vs clip 0", "region/tile30x17/clip1e-6/fast",
       "region/tile30x17/clip0/fast", 1.5},
      {"regionCumulativeDistribution 30x17 clip 1e-6 vs plain", "region/tile30x17/clip1e-6/fast",
       "region/tile30x17/clip1e-6/plain", 1.0},
  };
}

}  // namespace frame_bench
