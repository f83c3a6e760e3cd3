// CC_AgeBoundaries on full-HD label images of every kind beside the plain
// loop, the read of labels and ages, and each kernel this machine runs.
#include <random>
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

using BoundariesFn = int32_t (*)(const int32_t*, const float*, int32_t, int32_t, int32_t, int32_t*,
                                 int32_t*, int32_t*, int32_t*, int32_t*, float*);

// range(0) is the kind of label image, range(1) how many of its first rows
// are used (fewer rows stay in the caches: the kernel's own cost).
void boundaries(benchmark::State& state, BoundariesFn fn) {
  // The kind travels as an integer because benchmark arguments are integers; register_boundaries
  // casts the enumerator to int and this line casts it back. The reference avoids copying the
  // label and age arrays.
  const LabelImage& l = label_image(static_cast<Labels>(state.range(0)));
  const int32_t rows = static_cast<int32_t>(state.range(1));
  // One buffer holds the five integer outputs back to back, each with one entry per label. With
  // 1000 labels they start at entries 0, 1000, 2000, 3000 and 4000. The size follows the label
  // count of the whole image, also when just 100 rows are used, because the same count is passed
  // to the call.
  std::vector<int32_t> ints(5 * static_cast<std::size_t>(l.label_count));
  std::vector<float> ages(l.label_count);
  int32_t* p = ints.data();
  const int32_t n = l.label_count;
  for (auto _ : state) {
    // Shortening the image needs nothing but a smaller row count: the rows lie one after another
    // from the start of the arrays, so 100 rows are the first 100 * kWidth entries of labels and
    // ages.
    benchmark::DoNotOptimize(fn(l.labels.data(), l.ages.data(), kWidth, rows, n, p, p + n,
                                p + 2 * n, p + 3 * n, p + 4 * n, ages.data()));
    benchmark::ClobberMemory();
  }
}

// A narrow image: range(0) columns of 1080 rows, labels 1..range(1) at
// random (every pixel labelled; 16 labels are the narrow family's worst
// case for the gathered figures, 2000 for extents that move at a good share
// of a label's pixels); positive ages.
void boundaries_narrow(benchmark::State& state, BoundariesFn fn) {
  // The images are built here, before the timed loop, and not taken from label_image, whose
  // pictures are used at the full width. With 7 columns and 2000 labels there are 7560 pixels,
  // fewer than 4 for each label on average; with 1 column and 16 labels there are about 67.
  const int32_t width = static_cast<int32_t>(state.range(0));
  const int32_t count = static_cast<int32_t>(state.range(1));
  const std::size_t n = static_cast<std::size_t>(width) * kHeight;
  std::vector<int32_t> labels(n), ints(5 * count);
  std::vector<float> ages(n), min_age(count);
  // The fixed seed gives each function under test the same labels and ages for the same width and
  // count. Without it, a ratio between two of them would compare different inputs.
  std::mt19937 rng(9);
  for (std::size_t i = 0; i < n; ++i) {
    // The remainder runs from 0 to count - 1, so adding 1 keeps the labels within 1..count and
    // leaves out 0. With 16 labels a remainder of 15 gives label 16, the last one the output
    // arrays have room for.
    labels[i] = 1 + static_cast<int32_t>(rng() % count);
    // Ages go from 0 to 99.999 in steps of 0.001, so a draw of 12345 gives 12.345, and NaN does
    // not occur. The label is drawn before the age of the same pixel; swapping the two draws would
    // change the whole image.
    ages[i] = static_cast<float>(rng() % 100000) / 1000.0f;
  }
  int32_t* p = ints.data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(labels.data(), ages.data(), width, kHeight, count, p, p + count,
                                p + 2 * count, p + 3 * count, p + 4 * count, min_age.data()));
    benchmark::ClobberMemory();
  }
}

// A lower bound for boundaries: it goes over the same two arrays and writes no output. At 1920 x
// 1080 that is 8,294,400 bytes of labels and as many of ages; at 100 rows it is 768,000 bytes of
// each. It must take the same arguments as boundaries, or the two would cover different amounts of
// data.
void boundaries_floor(benchmark::State& state) {
  const LabelImage& l = label_image(static_cast<Labels>(state.range(0)));
  const std::size_t pixels = static_cast<std::size_t>(kWidth) * state.range(1);
  for (auto _ : state) {
    // Both results go into one sum that is handed to DoNotOptimize; with the sum unused, the
    // compiler could drop reads whose code it can see.
    uint64_t sum = read_once(l.labels.data(), pixels * sizeof(int32_t));
    sum += read_once(l.ages.data(), pixels * sizeof(float));
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

void register_boundaries() {
  // The strings become part of the benchmark names that boundaries_ratios looks for, so renaming
  // one here means renaming it there as well. A new kind in this table gets the fast, plain and
  // floor rows and, where the processor allows, the AVX2 and AVX-512 rows without further code.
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
      // The full height adds no suffix: blobs gives boundaries/blobs/fast at 1080 rows and
      // boundaries/blobs/rows100/fast at 100.
      const std::string k = std::string("boundaries/") + name + (rows == kHeight ? "" : "/rows100");
      const int arg = static_cast<int>(kind);
      // The short image is kept for blobs and text, so the ten kinds give twelve combinations and
      // 36 benchmarks in this loop. A ratio that names rows100 for another kind would find no
      // benchmark behind it.
      if (rows != kHeight && kind != Labels::blobs && kind != Labels::text) continue;
      add((k + "/fast").c_str(), [](benchmark::State& st) {
        boundaries(st, ::CC_AgeBoundaries);
      })->Args({arg, rows});
      add((k + "/plain").c_str(), [](benchmark::State& st) {
        boundaries(st, plain::CC_AgeBoundaries);
      })->Args({arg, rows});
      // The floor takes no function to test, so it is registered directly, with the same kind and
      // row count as the two rows above it.
      add((k + "/floor").c_str(), boundaries_floor)->Args({arg, rows});
    }
  }
#if defined(__x86_64__)
  // Each kernel this machine runs, called directly: the SSE2 one on blob
  // labels, the AVX2 and AVX-512 ones on every kind of label image.
  add("boundaries/blobs/sse2", [](benchmark::State& st) {
    boundaries(st, tavrola::frame::sse2::CC_AgeBoundaries);
  })->Args({static_cast<int>(Labels::blobs), kHeight});
  // The structured bindings are not captured by the lambdas; the kind reaches boundaries through
  // Args. These rows use the same arguments as the fast and plain ones, so a kernel can be set
  // beside either.
  for (const auto& [name, kind] : label_kinds) {
    const std::string k = std::string("boundaries/") + name;
    const int arg = static_cast<int>(kind);
    // Both checks are made at run time, and a processor with AVX-512 can get both rows. That is
    // what makes the ratios between the two kernels possible on one machine.
    if (tavrola::frame::boundaries_uses_avx2())
      add((k + "/avx2").c_str(), [](benchmark::State& st) {
        boundaries(st, tavrola::frame::avx2::CC_AgeBoundaries);
      })->Args({arg, kHeight});
    if (tavrola::frame::boundaries_uses_avx512())
      add((k + "/avx512").c_str(), [](benchmark::State& st) {
        boundaries(st, tavrola::frame::avx512::CC_AgeBoundaries);
      })->Args({arg, kHeight});
    // What follows in this loop body is for blobs and text alone. A benchmark meant for every kind
    // has to be added above this line.
    if (kind != Labels::blobs && kind != Labels::text) continue;
    // 100 rows, which stay in the caches: the kernels' own cost.
    if (tavrola::frame::boundaries_uses_avx2())
      add((k + "/rows100/avx2").c_str(), [](benchmark::State& st) {
        boundaries(st, tavrola::frame::avx2::CC_AgeBoundaries);
      })->Args({arg, 100});
    if (tavrola::frame::boundaries_uses_avx512())
      add((k + "/rows100/avx512").c_str(), [](benchmark::State& st) {
        boundaries(st, tavrola::frame::avx512::CC_AgeBoundaries);
      })->Args({arg, 100});
  }
#endif
  // This row stands outside the processor guard, so it is registered on other architectures too.
  // Its partner in the ratios, boundaries/blobs/sse2, exists on x86-64 only.
  add("boundaries/blobs/portable", [](benchmark::State& st) {
    boundaries(st, tavrola::frame::portable::CC_AgeBoundaries);
  })->Args({static_cast<int>(Labels::blobs), kHeight});
  const std::pair<int, int> narrow[] = {{1, 16}, {7, 16}, {7, 2000}, {31, 2000}, {65, 2000}};
  for (const auto& [width, count] : narrow) {
    // A count of 16 is left out of the name: {7, 16} becomes boundaries/narrow7 and {7, 2000}
    // becomes boundaries/narrow7/labels2000. The two must differ, since both have the same width.
    const std::string n = "boundaries/narrow" + std::to_string(width) +
                          (count == 16 ? "" : "/labels" + std::to_string(count));
    add((n + "/fast").c_str(), [](benchmark::State& st) {
      boundaries_narrow(st, ::CC_AgeBoundaries);
    })->Args({width, count});
    add((n + "/plain").c_str(), [](benchmark::State& st) {
      boundaries_narrow(st, plain::CC_AgeBoundaries);
    })->Args({width, count});
#if defined(__x86_64__)
    // The kernels get the same width and count as the fast and plain rows, and the fixed seed in
    // boundaries_narrow then gives them the same pixels.
    if (tavrola::frame::boundaries_uses_avx2())
      add((n + "/avx2").c_str(), [](benchmark::State& st) {
        boundaries_narrow(st, tavrola::frame::avx2::CC_AgeBoundaries);
      })->Args({width, count});
    if (tavrola::frame::boundaries_uses_avx512())
      add((n + "/avx512").c_str(), [](benchmark::State& st) {
        boundaries_narrow(st, tavrola::frame::avx512::CC_AgeBoundaries);
      })->Args({width, count});
#endif
  }
}

// The last number bounds the time of the first benchmark over that of the second: at 1.0 the first
// may take as long as the second, at 2.0 twice as long. The row of NaN ages against blobs has the
// fast path on both sides, so it measures the effect of the data and not of the code. Rows that
// name a kernel have figures only where that kernel was registered.
std::vector<Ratio> boundaries_ratios() {
  return {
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
      {"CC_AgeBoundaries 7 x 1080, labels 1..2000, vs plain", "boundaries/narrow7/labels2000/fast",
       "boundaries/narrow7/labels2000/plain", 1.0},
      {"CC_AgeBoundaries 31 x 1080, labels 1..2000, vs plain",
       "boundaries/narrow31/labels2000/fast", "boundaries/narrow31/labels2000/plain", 1.0},
      {"CC_AgeBoundaries 65 x 1080, labels 1..2000, vs plain",
       "boundaries/narrow65/labels2000/fast", "boundaries/narrow65/labels2000/plain", 1.0},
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
      {"CC_AgeBoundaries blobs, 100 rows, AVX-512 kernel vs AVX2 kernel",
       "boundaries/blobs/rows100/avx512", "boundaries/blobs/rows100/avx2", 0.0},
      {"CC_AgeBoundaries text, 100 rows, AVX-512 kernel vs AVX2 kernel",
       "boundaries/text/rows100/avx512", "boundaries/text/rows100/avx2", 0.0},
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
      {"CC_AgeBoundaries 1 x 1080, AVX-512 kernel vs AVX2 kernel", "boundaries/narrow1/avx512",
       "boundaries/narrow1/avx2", 0.0},
      {"CC_AgeBoundaries 7 x 1080, AVX-512 kernel vs AVX2 kernel", "boundaries/narrow7/avx512",
       "boundaries/narrow7/avx2", 0.0},
      {"CC_AgeBoundaries blobs, portable path vs SSE2 kernel", "boundaries/blobs/portable",
       "boundaries/blobs/sse2", 0.0},
  };
}

}  // namespace frame_bench
