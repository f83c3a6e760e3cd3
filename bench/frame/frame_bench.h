// What the frame library's benchmark files share: the full-HD inputs, made
// once; the memory floor's read; how a file registers its rows; and the rows
// of the closing ratio table. Each routine's file (motion_bench.cpp,
// equalisation_bench.cpp, binarisation_bench.cpp, boundaries_bench.cpp)
// registers its benchmarks and names the ratios it is judged by.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame_internal.h"

namespace frame_bench {

namespace plain = tavrola::frame::plain;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kMotionThreshold = 25;

// A smooth picture with shapes and sensor noise, in `channels` channels.
std::vector<uint8_t> picture(int channels, uint32_t seed);

// The one-channel picture that equalisation and the binarisation merge use.
const std::vector<uint8_t>& gray();

struct MotionFrames {
  std::vector<uint8_t> a, b;
};

// The picture in 3 channels; frame b has fresh sensor noise everywhere
// (below the threshold) and a 480 x 400 region where the speaker moved.
const MotionFrames& motion_frames();

// A whiteboard in a lecture: bright board with a lighting gradient, dark
// marker strokes (the text labels' glyphs), sensor noise, and a speaker who
// steps 18 pixels to the left between the frames.
const MotionFrames& whiteboard_frames();

struct LabelImage {
  std::vector<int32_t> labels;
  std::vector<float> ages;
  int32_t label_count;
};

// The kinds of label image: blobs of 6 to 40 pixels across; text-like
// glyphs of 2- and 3-pixel strokes in lines; a label per pixel (no two
// neighbours in a row alike); 2-pixel runs; about 2000 labels each. Two
// labels alternating pixel by pixel, and labels drawn at random among 3 to
// 8 per pixel (the number of them picked row by row). Then the hard ones:
// labels 1..16 at random, a checkerboard of one label, label = column + 1,
// and blobs whose ages are all NaN. Ages are positive unless said.
enum class Labels { blobs, text, per_pixel, pairs, two_labels, few_labels,
                    random16, checkerboard, by_column, blobs_nan };

const LabelImage& label_image(Labels kind);

// Reads `bytes` bytes once, as fast as the machine reads memory: the floor
// of a routine that must read its inputs.
uint64_t read_once(const void* data, std::size_t bytes);

// Registers a benchmark timed in microseconds of real time.
benchmark::internal::Benchmark* add(const std::string& name, void (*fn)(benchmark::State&));

// A row of the ratio table: the median of `numerator` over that of
// `denominator`, against `target` (0: shown without a target).
struct Ratio {
  const char* what;
  std::string numerator, denominator;
  double target;
};

void register_motion();
void register_equalisation();
void register_binarisation();
void register_boundaries();

std::vector<Ratio> motion_ratios();
std::vector<Ratio> equalisation_ratios();
std::vector<Ratio> binarisation_ratios();
std::vector<Ratio> boundaries_ratios();

}  // namespace frame_bench
