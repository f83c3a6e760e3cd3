// The motion detector on full-HD frames beside the plain loop, the memory
// floor (both frames read once) and the OpenCV pipeline that yields the
// same figures; then the hard inputs: other channel counts, wide and narrow
// frames, sparse steps, tiny frames, one value and fades.
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "frame_bench.h"

#ifdef TAVROLA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace frame_bench {
namespace {

using MotionFn = int32_t (*)(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t,
                             int32_t, double*, double*, double*);

// range(0) is the step, range(1) the frames: 0 the picture, 1 the whiteboard.
const MotionFrames& frames_of(const benchmark::State& state) {
  return state.range(1) == 0 ? motion_frames() : whiteboard_frames();
}

void motion(benchmark::State& state, MotionFn fn) {
  const MotionFrames& f = frames_of(state);
  const int step = static_cast<int>(state.range(0));
  double box[4], centre[2], spread[2];
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(f.a.data(), f.b.data(), kWidth, kHeight, 3, kMotionThreshold, step,
                                box, centre, spread));
    benchmark::ClobberMemory();
  }
}

// Both frames read once; at step s only the grid rows (every s-th row, all
// of whose cache lines hold grid pixels at these steps).
void motion_floor(benchmark::State& state) {
  const MotionFrames& f = frames_of(state);
  const int step = static_cast<int>(state.range(0));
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
  cv::setNumThreads(1);
  const MotionFrames& f = frames_of(state);
  const int step = static_cast<int>(state.range(0));
  const cv::Mat full_a(kHeight, kWidth, CV_8UC3, const_cast<uint8_t*>(f.a.data()));
  const cv::Mat full_b(kHeight, kWidth, CV_8UC3, const_cast<uint8_t*>(f.b.data()));
  const cv::Size grid((kWidth + step - 1) / step, (kHeight + step - 1) / step);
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
    cv::threshold(difference, over, kMotionThreshold, 255, cv::THRESH_BINARY);
    cv::split(over, channels);
    cv::bitwise_or(channels[0], channels[1], changed);
    cv::bitwise_or(changed, channels[2], changed);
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

// Hard inputs: other channel counts, wide and narrow
// frames, sparse steps, tiny frames, one value and fades. range(0..4):
// width, height, channels, step, content.

enum MotionContent { kTextured = 0, kRandom = 1, kOneValue = 2, kFadedToBlack = 3 };

// Textured: smooth shading with patches and sensor noise, frame b with
// fresh noise and a moved region; random: every byte at random in both;
// one value: 128 in both; faded to black: frame b all 0.
const MotionFrames& shaped_frames(int width, int height, int channels, int content) {
  static std::map<std::vector<int>, MotionFrames> made;
  MotionFrames& f = made[{width, height, channels, content}];
  if (!f.a.empty()) return f;
  const std::size_t n = static_cast<std::size_t>(width) * height * channels;
  f.a.resize(n);
  f.b.resize(n);
  std::mt19937 rng(static_cast<uint32_t>(width * 7 + height * 3 + channels));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool moved = x * 4 > width && x * 8 < width * 5 && y * 2 > height && y * 6 < height * 5;
      for (int c = 0; c < channels; ++c) {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * channels + c;
        int v = (x / 9 + y / 5 + 40 * c) % 200 + 20;
        if (((x / 120) + (y / 90)) % 3 == 0) v = 255 - v / 2;
        v = std::clamp(v + static_cast<int>(rng() % 7) - 3, 0, 255);
        const int w = moved ? (x / 7 + y / 3 + 90 * c) % 230 : v + static_cast<int>(rng() % 9) - 4;
        f.a[i] = static_cast<uint8_t>(v);
        f.b[i] = static_cast<uint8_t>(std::clamp(w, 0, 255));
        if (content == kRandom) f.a[i] = static_cast<uint8_t>(rng()), f.b[i] = static_cast<uint8_t>(rng());
        if (content == kOneValue) f.a[i] = f.b[i] = 128;
        if (content == kFadedToBlack) f.b[i] = 0;
      }
    }
  }
  return f;
}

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

}  // namespace

void register_motion() {
  for (int frames : {0, 1}) {
    for (int step : {1, 4}) {
      const std::string s = std::string(frames == 0 ? "motion" : "motion/whiteboard") + "/step" +
                            std::to_string(step);
      add((s + "/fast").c_str(), [](benchmark::State& st) {
        motion(st, ::speaker_detection_handle_frame);
      })->Args({step, frames});
      add((s + "/plain").c_str(), [](benchmark::State& st) {
        motion(st, plain::speaker_detection_handle_frame);
      })->Args({step, frames});
      add((s + "/floor").c_str(), motion_floor)->Args({step, frames});
#if defined(__x86_64__)
      // The SSE2 kernel that x86-64 processors without AVX2 take.
      add((s + "/sse2").c_str(), [](benchmark::State& st) {
        motion(st, tavrola::frame::sse2::speaker_detection_handle_frame);
      })->Args({step, frames});
      // The AVX-512 kernel beside the AVX2 one, each called directly, where
      // this machine runs both (three channels at step 1 is the grid it has
      // a kernel of its own for).
      if (step == 1 && tavrola::frame::motion_uses_avx512()) {
        add((s + "/avx512").c_str(), [](benchmark::State& st) {
          motion(st, tavrola::frame::avx512::speaker_detection_handle_frame);
        })->Args({step, frames});
        add((s + "/avx2").c_str(), [](benchmark::State& st) {
          motion(st, tavrola::frame::avx2::speaker_detection_handle_frame);
        })->Args({step, frames});
      }
#endif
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
    const std::vector<int64_t> args = {m.width, m.height, m.channels, m.step, m.content};
    add((std::string(m.name) + "/fast").c_str(), [](benchmark::State& st) {
      motion_shaped(st, ::speaker_detection_handle_frame);
    })->Args(args);
    if (m.plain)
      add((std::string(m.name) + "/plain").c_str(), [](benchmark::State& st) {
        motion_shaped(st, plain::speaker_detection_handle_frame);
      })->Args(args);
#ifdef TAVROLA_HAVE_OPENCV
    if (m.opencv) add((std::string(m.name) + "/opencv").c_str(), motion_opencv_shaped)->Args(args);
#endif
  }
}

std::vector<Ratio> motion_ratios() {
  return {
      {"motion step 1 vs memory floor", "motion/step1/fast", "motion/step1/floor", 1.3},
      {"motion step 4 vs memory floor", "motion/step4/fast", "motion/step4/floor", 1.5},
      {"motion step 1 vs OpenCV pipeline", "motion/step1/fast", "motion/step1/opencv", 0.2},
      {"motion step 4 vs OpenCV pipeline", "motion/step4/fast", "motion/step4/opencv", 0.2},
      {"motion step 1 vs plain", "motion/step1/fast", "motion/step1/plain", 0.0},
      {"motion step 4 vs plain", "motion/step4/fast", "motion/step4/plain", 0.0},
      {"motion step 1 SSE2 kernel vs plain", "motion/step1/sse2", "motion/step1/plain", 0.0},
      {"motion step 1 SSE2 kernel vs shipped", "motion/step1/sse2", "motion/step1/fast", 0.0},
      {"motion step 4 SSE2 kernel vs plain", "motion/step4/sse2", "motion/step4/plain", 0.0},
      {"motion step 4 SSE2 kernel vs shipped", "motion/step4/sse2", "motion/step4/fast", 0.0},
      {"motion step 1 AVX-512 kernel vs AVX2 kernel", "motion/step1/avx512",
       "motion/step1/avx2", 0.0},
      {"motion step 1 AVX-512 kernel vs memory floor", "motion/step1/avx512",
       "motion/step1/floor", 1.3},
      {"motion step 1 AVX-512 kernel vs plain", "motion/step1/avx512", "motion/step1/plain", 0.0},
      {"motion whiteboard step 1 vs memory floor", "motion/whiteboard/step1/fast",
       "motion/whiteboard/step1/floor", 1.3},
      {"motion whiteboard step 1 AVX-512 kernel vs AVX2 kernel",
       "motion/whiteboard/step1/avx512", "motion/whiteboard/step1/avx2", 0.0},
      {"motion whiteboard step 1 AVX-512 kernel vs memory floor",
       "motion/whiteboard/step1/avx512", "motion/whiteboard/step1/floor", 1.3},
      {"motion whiteboard step 1 AVX-512 kernel vs plain", "motion/whiteboard/step1/avx512",
       "motion/whiteboard/step1/plain", 0.0},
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
  };
}

}  // namespace frame_bench
