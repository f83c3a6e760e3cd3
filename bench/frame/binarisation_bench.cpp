// combine_results on the full-HD picture beside the plain loop, a memcpy of
// one image and each kernel this machine runs; and calls of a few pixels.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frame_bench.h"

#ifdef TAVROLA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace frame_bench {
namespace {

using CombineFn = int32_t (*)(const uint8_t*, const uint8_t*, int32_t, int32_t, uint8_t, uint8_t*);

// The lambda runs once, on the first call, and later calls hand back a reference to the same
// vector, which lives until the program ends. The threshold is strict: a gray value of 140 becomes
// 0 and 141 becomes 255, so the image holds just these two values.
const std::vector<uint8_t>& binarised() {
  static const std::vector<uint8_t> image = [] {
    std::vector<uint8_t> b = gray();
    for (uint8_t& p : b) p = p > 140 ? 255 : 0;
    return b;
  }();
  return image;
}

// The library entry, the plain loop and each kernel share this loop through one function pointer
// type, so their times differ by the callee alone. The output is allocated before the timed loop
// to keep the allocation out of the figures.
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
  // With a height of 1, the call sees the first width bytes of both images, so 15 x 1 works on the
  // first 15 pixels of the top row.
  const int32_t width = static_cast<int32_t>(state.range(0)),
                height = static_cast<int32_t>(state.range(1));
  std::vector<uint8_t> out(static_cast<std::size_t>(width) * height);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        fn(binarised().data(), gray().data(), width, height, 120, out.data()));
    benchmark::ClobberMemory();
  }
}

void copy_one_image(benchmark::State& state) {
  std::vector<uint8_t> out(gray().size());
  for (auto _ : state) {
    std::memcpy(out.data(), gray().data(), out.size());
    benchmark::ClobberMemory();
  }
}

}  // namespace

void register_binarisation() {
  add("combine/fast", [](benchmark::State& st) { combine(st, ::combine_results); });
  add("combine/plain", [](benchmark::State& st) { combine(st, plain::combine_results); });
  add("combine/memcpy", copy_one_image);
#if defined(__x86_64__)
  // Each kernel this machine runs, called directly.
  add("combine/sse2", [](benchmark::State& st) {
    combine(st, tavrola::frame::sse2::combine_results);
  });
  // The check comes at run time because the build may hold instructions that this processor lacks,
  // and calling such a kernel would stop the program. Without AVX2 the name combine/avx2 is simply
  // not registered.
  if (tavrola::frame::binarisation_uses_avx2())
    add("combine/avx2", [](benchmark::State& st) {
      combine(st, tavrola::frame::avx2::combine_results);
    });
  if (tavrola::frame::binarisation_uses_avx512())
    add("combine/avx512", [](benchmark::State& st) {
      combine(st, tavrola::frame::avx512::combine_results);
    });
#endif
  // All three widths are shorter than one 16-byte vector. The lambdas capture nothing, so the size
  // travels through Args and comes back as range(0) and range(1).
  for (const auto& [w, h] : {std::pair<int, int>{3, 1}, std::pair<int, int>{4, 1},
                             std::pair<int, int>{15, 1}}) {
    const std::string n = "combine/" + std::to_string(w) + "x" + std::to_string(h);
    add((n + "/fast").c_str(), [](benchmark::State& st) {
      combine_small(st, ::combine_results);
    })->Args({w, h});
    add((n + "/plain").c_str(), [](benchmark::State& st) {
      combine_small(st, plain::combine_results);
    })->Args({w, h});
  }
}

// The second and third strings must equal registered names letter for letter, such as
// combine/3x1/fast.
std::vector<Ratio> binarisation_ratios() {
  return {
      {"combine_results vs memcpy of one image", "combine/fast", "combine/memcpy", 1.5},
      {"combine_results vs plain", "combine/fast", "combine/plain", 0.0},
      {"combine_results SSE2 kernel vs AVX2 kernel", "combine/sse2", "combine/avx2", 0.0},
      {"combine_results AVX-512 kernel vs AVX2 kernel", "combine/avx512", "combine/avx2", 0.0},
      {"combine_results AVX-512 kernel vs memcpy of one image", "combine/avx512",
       "combine/memcpy", 1.5},
      {"combine_results AVX-512 kernel vs plain", "combine/avx512", "combine/plain", 0.0},
      {"combine_results 3 x 1 vs plain (a call of nanoseconds)", "combine/3x1/fast",
       "combine/3x1/plain", 1.1},
      {"combine_results 4 x 1 vs plain (a call of nanoseconds)", "combine/4x1/fast",
       "combine/4x1/plain", 1.1},
      {"combine_results 15 x 1 vs plain (a call of nanoseconds)", "combine/15x1/fast",
       "combine/15x1/plain", 1.1},
  };
}

}  // namespace frame_bench
