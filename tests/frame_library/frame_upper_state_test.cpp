// Every implementation of the frame routines returns with the upper halves
// of the vector registers cleared. While they are left in use, every SSE
// instruction the process runs next, in either library or in the host,
// pays for merging them: the crossing features ran 3.5 times slower after
// a boundaries kernel that left them so. The processor reports the state
// in use through XGETBV with ECX = 1; where it cannot, the tests skip.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "frame_variants.h"

#ifdef TAVROLA_X86
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

#ifdef TAVROLA_X86
__attribute__((target("avx"))) void clear_upper_halves() { _mm256_zeroupper(); }

// The YMM upper halves (bit 2) and the ZMM upper halves of registers 0-15
// (bit 6); ZMM registers 16-31 slow no SSE instruction, and the C library
// leaves them in use on purpose.
unsigned upper_state_in_use() {
  unsigned low, high;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
  return low & ((1u << 2) | (1u << 6));
}

// The report needs AVX and XGETBV with ECX = 1 (CPUID leaf 0xD, subleaf 1,
// EAX bit 2), and must read clear right after clearing (an emulator may
// report the state in use whatever it is).
bool can_read_state_in_use() {
  unsigned a, b, c, d;
  if (!__builtin_cpu_supports("avx") || !__get_cpuid_count(0xd, 1, &a, &b, &c, &d) ||
      (a & 4u) == 0)
    return false;
  clear_upper_halves();
  return upper_state_in_use() == 0;
}
#endif

class UpperState : public testing::TestWithParam<FrameVariant> {
 protected:
  void SetUp() override {
#ifdef TAVROLA_X86
    if (!can_read_state_in_use()) GTEST_SKIP() << "the processor does not report the state in use";
#else
    GTEST_SKIP() << "no upper register halves to leave in use";
#endif
  }
  // Runs the call with the upper halves clear and expects them clear after.
  template <class Call>
  void expect_cleared_after(const char* what, Call call) {
#ifdef TAVROLA_X86
    clear_upper_halves();
    call();
    EXPECT_EQ(upper_state_in_use(), 0u) << what << " left the upper register halves in use";
#else
    (void)what;
    (void)call;
#endif
  }
};
INSTANTIATE_TEST_SUITE_P(EveryVariant, UpperState, testing::ValuesIn(frame_variants()),
                         variant_name);

constexpr int kWidth = 256, kHeight = 48;

std::vector<uint8_t> random_bytes(std::mt19937& rng, std::size_t n) {
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

TEST_P(UpperState, ClearedAfterMotionDistributionEqualisationAndCombine) {
  std::mt19937 rng(11);
  for (int channels : {1, 3}) {
    const std::size_t n = std::size_t{kWidth} * kHeight * channels;
    const std::vector<uint8_t> a = random_bytes(rng, n), b = random_bytes(rng, n);
    double box[4], centre[2], spread[2];
    expect_cleared_after("motion", [&] {
      GetParam().motion(a.data(), b.data(), kWidth, kHeight, channels, 40, 1, box, centre, spread);
    });
  }
  const std::vector<uint8_t> image = random_bytes(rng, std::size_t{kWidth} * kHeight);
  const std::vector<uint8_t> other = random_bytes(rng, image.size());
  std::vector<double> histogram(256);
  expect_cleared_after("distribution", [&] {
    GetParam().distribution(image.data(), kWidth, kHeight, 0, kWidth - 1, 0, kHeight - 1, 0.01,
                            histogram.data());
  });
  std::vector<uint8_t> out(image.size());
  expect_cleared_after("equalisation", [&] {
    GetParam().equalise(image.data(), kWidth, kHeight, 0.01, 4, 3, out.data());
  });
  expect_cleared_after("combine", [&] {
    GetParam().combine(image.data(), other.data(), kWidth, kHeight, 128, out.data());
  });
}

// Each way of the block scan: few labels in runs, a label per pixel, labels
// counting up along the rows, and narrow, short and compact rows.
TEST_P(UpperState, ClearedAfterBoundaries) {
  struct Labelling {
    const char* what;
    int width, count;
    int32_t (*label)(int x, int y, std::mt19937& rng);
  };
  const Labelling labellings[] = {
      {"runs of few labels", kWidth, 4,
       [](int x, int, std::mt19937&) { return int32_t{(x / 9) % 5}; }},
      {"a label per pixel", kWidth, 300,
       [](int, int, std::mt19937& rng) { return static_cast<int32_t>(rng() % 301); }},
      {"labels counting up", kWidth, kWidth, [](int x, int, std::mt19937&) { return x + 1; }},
      {"narrow", 8, 4, [](int x, int y, std::mt19937&) { return int32_t{(x + y) % 5}; }},
      {"short rows", 20, 4, [](int x, int y, std::mt19937&) { return int32_t{(x + y) % 5}; }},
      {"compact rows", 64, 16,
       [](int, int, std::mt19937& rng) { return static_cast<int32_t>(rng() % 17); }},
  };
  std::mt19937 rng(12);
  for (const Labelling& l : labellings) {
    const std::size_t n = std::size_t(l.width) * kHeight, count = std::size_t(l.count);
    std::vector<int32_t> labels(n);
    std::vector<float> ages(n);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < l.width; ++x) {
        labels[std::size_t(y) * l.width + x] = l.label(x, y, rng);
        ages[std::size_t(y) * l.width + x] = static_cast<float>(rng() % 40) / 4.0f;
      }
    std::vector<int32_t> ints(5 * count);
    std::vector<float> min_age(count);
    expect_cleared_after(l.what, [&] {
      GetParam().boundaries(labels.data(), ages.data(), l.width, kHeight, l.count, ints.data(),
                            ints.data() + count, ints.data() + 2 * count, ints.data() + 3 * count,
                            ints.data() + 4 * count, min_age.data());
    });
  }
}

}  // namespace
