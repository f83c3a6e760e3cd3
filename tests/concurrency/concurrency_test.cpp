// Many threads call every export of both libraries at the same time on shared
// read-only inputs, each into outputs of its own; every result must equal the
// one a single thread gets. Run under ThreadSanitizer, this also shows that
// no call touches memory another call uses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tavrola_features.h"
#include "tavrola_lib.h"

namespace {

// Deterministic pseudo-random bytes, so every run sees the same inputs.
struct Noise {
  uint32_t state;
  uint8_t next() {
    // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on every
    // platform.
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of a generator with a power-of-two modulus repeat
    // after very short periods.
    return static_cast<uint8_t>(state >> 24);
  }
};

// Built once and then shared as a const object by all threads, which is why no locking is needed
// around it.
struct Inputs {
  static constexpr int32_t frame_w = 96, frame_h = 72, channels = 3;
  static constexpr int32_t gray_w = 160, gray_h = 120;
  static constexpr int32_t side = 32;
  static constexpr int32_t label_w = 64, label_h = 48, label_count = 12;
  static constexpr int32_t shape_w = 48, shape_h = 40;

  Inputs() {
    // One generator feeds all the images in turn, so adding or removing a draw changes every input
    // filled after it.
    Noise noise{7};
    frame_a.resize(frame_w * frame_h * channels);
    for (auto& b : frame_a) b = noise.next();
    frame_b = frame_a;
    // A moving block in the middle and scattered changes elsewhere.
    for (int32_t y = 20; y < 44; ++y)
      for (int32_t x = 30; x < 60; ++x) frame_b[(x + frame_w * y) * channels + 1] ^= 0x80;
    // The size is 20736 bytes, so 21 of them change. 997 leaves remainder 1 on division by 3, so
    // the hits cycle through the three channels. Flipping one bit moves a byte by exactly 64
    // whatever its value.
    for (size_t i = 0; i < frame_b.size(); i += 997) frame_b[i] ^= 0x40;

    gray.resize(gray_w * gray_h);
    // The shift binds tighter than the xor, so noise of 0 to 63 disturbs just the low six bits of
    // a diagonal gradient. The gradient reaches 159 * 3 + 119 * 2 = 715 and the cast wraps it at
    // 256, giving several ramps.
    for (int32_t y = 0; y < gray_h; ++y)
      for (int32_t x = 0; x < gray_w; ++x)
        gray[x + gray_w * y] = static_cast<uint8_t>((x * 3 + y * 2) ^ noise.next() >> 2);
    binarised.resize(gray.size());
    for (auto& b : binarised) b = (noise.next() & 1) ? 255 : 0;

    component.resize(side * side);
    for (int32_t y = 0; y < side; ++y)
      for (int32_t x = 0; x < side; ++x) {
        // The ring is centred at (15, 17) and keeps squared distances 37 to 143. For example, (25,
        // 17) has 100 and becomes 255, while the centre has 0, falls outside the ring and, as 32 %
        // 7 is 4, becomes 0. Pixel (0, 0) lies on a stripe and becomes 100.
        const int32_t dx = x - 15, dy = y - 17;
        const bool ring = dx * dx + dy * dy < 144 && dx * dx + dy * dy > 36;
        component[x + side * y] = ring ? 255 : (x + y) % 7 == 0 ? 100 : 0;
      }

    labels.resize(label_w * label_h);
    ages.resize(labels.size());
    // Runs of equal labels along the rows, labels above the count and
    // background among them.
    for (int32_t y = 0; y < label_h; ++y)
      for (int32_t x = 0; x < label_w; ++x) {
        // Values run from -2 to 12 in runs of nine pixels, the last run of a row being one pixel.
        // For example, x = 20, y = 5 gives (2 + 5) % 15 - 2 = 5.
        labels[x + label_w * y] = (x / 9 + y) % (label_count + 3) - 2;
        // Quarters from 0 to 63.75 are exact in a float, so the inputs carry no rounding.
        ages[x + label_w * y] = static_cast<float>(noise.next()) / 4.0f;
      }

    shape.resize(shape_w * shape_h);
    for (auto& b : shape) b = (noise.next() & 3) ? 0 : 255;
    // The points cover two opposite corners of the 48 by 40 image, one centre outside it, a zero
    // radius, and one centre used twice, the second time with a radius of 70 that exceeds the
    // image diagonal.
    points = {{10, 10, 6}, {0, 0, 5},   {47, 39, 8},  {24, 20, 12},
              {-3, 5, 4},  {30, 2, 0},  {20, 20, 40}, {24, 20, 70}};
  }

  std::vector<uint8_t> frame_a, frame_b, gray, binarised, component, shape;
  std::vector<int32_t> labels;
  std::vector<float> ages;
  std::vector<shape_context_point> points;
};

// These constants both size the output vectors and go to the calls as arguments. Changing one in a
// single place would let a call write past its buffer.
constexpr int32_t kDistanceBins = 5, kAngleBins = 12;
constexpr int32_t kHorizontal = 4, kVertical = 3, kGrid = 4;
// 1 + 5 + 3 * 7 + 16 = 43 slots: the skipped one, the statistics, three per scan line, then the
// grid cells.
constexpr int32_t kFeatureLength = 1 + 5 + 3 * (kHorizontal + kVertical) + kGrid * kGrid;

// Everything one round of calls writes. Start values are fixed, so that a
// value a call leaves untouched compares equal too.
struct Outputs {
  // Members are initialised in declaration order, so min_row has to stay declared before the
  // vectors copied from it. The histograms start at zero rather than at a marker because their
  // call adds counts to what is already there.
  explicit Outputs(const Inputs& in)
      : distribution(256, -7.0),
        equalised(in.gray.size(), 3),
        merged(in.gray.size(), 3),
        min_row(Inputs::label_count, -9), max_row(min_row), min_col(min_row), max_col(min_row),
        pixel_count(min_row),
        min_age(Inputs::label_count, -9.0f),
        stats(5, -7.0),
        direction(3 * kHorizontal, -7.0),
        crossings(3 * (kHorizontal + kVertical), -7.0),
        grid(kGrid * kGrid, -7.0),
        features(kFeatureLength, -7.0),
        histograms(in.points.size() * kDistanceBins * kAngleBins, 0.0f) {}

  // A field added here also has to be compared in same_motion, or a difference in it goes
  // unnoticed.
  struct Motion {
    int32_t count = -9;
    double box[4] = {-7, -7, -7, -7}, centre[2] = {-7, -7}, spread[2] = {-7, -7};
  };
  Motion sparse, dense;  // sampling steps 2 and 1
  int32_t equalise_rc = -9, merge_rc = -9, boundaries_rc = -9;
  std::vector<double> distribution;
  std::vector<uint8_t> equalised, merged;
  std::vector<int32_t> min_row, max_row, min_col, max_col, pixel_count;
  std::vector<float> min_age;
  std::vector<double> stats, direction, crossings, grid, features;
  std::vector<float> histograms;
};

// The calls of one round, every export at least once; `first` rotates their order so that threads
// run different exports against each other.
void run_all(const Inputs& in, Outputs& out, size_t first) {
  // Each call writes fields that no other call reads or writes, so rotating the order cannot
  // change a result. A new call has to keep to this, or rounds with a different start would differ
  // from the reference even without a race.
  const std::vector<std::function<void()>> calls = {
      [&] {
        auto& m = out.sparse;
        m.count = speaker_detection_handle_frame(in.frame_a.data(), in.frame_b.data(),
                                                 Inputs::frame_w, Inputs::frame_h,
                                                 Inputs::channels, 40, 2, m.box, m.centre,
                                                 m.spread);
      },
      [&] {
        auto& m = out.dense;
        m.count = speaker_detection_handle_frame(in.frame_a.data(), in.frame_b.data(),
                                                 Inputs::frame_w, Inputs::frame_h,
                                                 Inputs::channels, 40, 1, m.box, m.centre,
                                                 m.spread);
      },
      [&] {
        regionCumulativeDistribution(in.gray.data(), Inputs::gray_w, Inputs::gray_h, 5, 40, 3,
                                     50, 0.02, out.distribution.data());
      },
      [&] {
        out.equalise_rc = adapthisteq(in.gray.data(), Inputs::gray_w, Inputs::gray_h, 0.01, 4,
                                      3, out.equalised.data());
      },
      [&] {
        out.merge_rc = combine_results(in.binarised.data(), in.gray.data(), Inputs::gray_w,
                                       Inputs::gray_h, 120, out.merged.data());
      },
      [&] {
        out.boundaries_rc = CC_AgeBoundaries(
            in.labels.data(), in.ages.data(), Inputs::label_w, Inputs::label_h,
            Inputs::label_count, out.min_row.data(), out.max_row.data(), out.min_col.data(),
            out.max_col.data(), out.pixel_count.data(), out.min_age.data());
      },
      [&] { print_normalized_cc(in.component.data(), Inputs::side, ".", "%%"); },
      [&] { compute_stats_CPU(in.component.data(), Inputs::side, out.stats.data(), 0); },
      [&] {
        // The 0 is the first slot to write and the final 1 selects horizontal lines; three values
        // per line fill the 12 slots.
        compute_crossings_CPU_direction(in.component.data(), Inputs::side, out.direction.data(),
                                        0, kHorizontal, 1);
      },
      [&] {
        compute_crossings_CPU(in.component.data(), Inputs::side, out.crossings.data(), 0,
                              kHorizontal, kVertical);
      },
      [&] {
        compute_2d_histogram_CPU(in.component.data(), Inputs::side, out.grid.data(), 0, kGrid,
                                 2.0);
      },
      [&] {
        get_cc_features(in.component.data(), Inputs::side, 1, 1, kHorizontal, kVertical, kGrid,
                        2.0, out.features.data());
      },
      [&] {
        compute_shape_contexts_CPU(in.shape.data(), Inputs::shape_w, Inputs::shape_h,
                                   kDistanceBins, kAngleBins, 0, in.points.data(),
                                   static_cast<int32_t>(in.points.size()),
                                   out.histograms.data());
      },
  };
  // There are 13 calls, so first = 15 starts at index 2, runs to the end and wraps round to index
  // 1.
  for (size_t k = 0; k < calls.size(); ++k) calls[(first + k) % calls.size()]();
}

// Comparing bytes is stricter than ==: 0.0 and -0.0 count as different, while a NaN equals a NaN
// with the same bits.
template <class T>
bool same_bits(const T* a, const T* b, size_t n) {
  return std::memcmp(a, b, n * sizeof(T)) == 0;
}
template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  // The size test comes first so that memcmp cannot read past the shorter vector.
  return a.size() == b.size() && same_bits(a.data(), b.data(), a.size());
}

// Names of the outputs that differ from the reference round.
std::vector<std::string> differences(const Outputs& got, const Outputs& want) {
  std::vector<std::string> d;
  auto check = [&](bool same, const char* what) {
    if (!same) d.emplace_back(what);
  };
  // Fields are compared one by one because the struct may have padding after count, whose bytes
  // are unspecified.
  auto same_motion = [](const Outputs::Motion& a, const Outputs::Motion& b) {
    return a.count == b.count && same_bits(a.box, b.box, 4) && same_bits(a.centre, b.centre, 2) &&
           same_bits(a.spread, b.spread, 2);
  };
  check(same_motion(got.sparse, want.sparse) && same_motion(got.dense, want.dense),
        "speaker_detection_handle_frame");
  check(same_bits(got.distribution, want.distribution), "regionCumulativeDistribution");
  check(got.equalise_rc == want.equalise_rc && same_bits(got.equalised, want.equalised),
        "adapthisteq");
  check(got.merge_rc == want.merge_rc && same_bits(got.merged, want.merged), "combine_results");
  check(got.boundaries_rc == want.boundaries_rc && same_bits(got.min_row, want.min_row) &&
            same_bits(got.max_row, want.max_row) && same_bits(got.min_col, want.min_col) &&
            same_bits(got.max_col, want.max_col) &&
            same_bits(got.pixel_count, want.pixel_count) && same_bits(got.min_age, want.min_age),
        "CC_AgeBoundaries");
  check(same_bits(got.stats, want.stats), "compute_stats_CPU");
  check(same_bits(got.direction, want.direction), "compute_crossings_CPU_direction");
  check(same_bits(got.crossings, want.crossings), "compute_crossings_CPU");
  check(same_bits(got.grid, want.grid), "compute_2d_histogram_CPU");
  check(same_bits(got.features, want.features), "get_cc_features");
  check(same_bits(got.histograms, want.histograms), "compute_shape_contexts_CPU");
  return d;
}

// Sends standard output to /dev/null while alive: the component dump runs in
// every round, and only its freedom from races is of interest here.
class SilencedStdout {
 public:
  SilencedStdout() {
    // Text already buffered has to reach the real output before the descriptor is redirected.
    std::fflush(stdout);
    // The redirection acts on the whole process, so the object has to outlive all threads that
    // print.
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~SilencedStdout() {
    // Without this flush, dump text still in the buffer would appear on the restored output.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  // Owned duplicate of the original standard output, held open until the destructor puts it back.
  int saved_;
};

TEST(Concurrency, EveryExportAtOnceGivesTheSingleThreadedResults) {
  const Inputs in;
  // hardware_concurrency may return 0 when the count is unknown; that and small machines give 8
  // threads, 12 stays 12, and 64 becomes 16.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 8u, 16u);
  constexpr int kRounds = 3;

  // One list per thread, allocated before any starts, lets each thread append to its own without a
  // lock.
  std::vector<std::vector<std::string>> found(threads);
  Outputs reference(in);
  {
    SilencedStdout quiet;
    // Runs before any thread exists; afterwards the reference is just read.
    run_all(in, reference, 0);

    std::atomic<unsigned> ready{0};
    std::vector<std::thread> pool;
    // The lambda takes t by value, since the loop goes on changing it while threads run.
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < threads) std::this_thread::yield();  // start together
        for (int round = 0; round < kRounds; ++round) {
          // Fresh outputs each round restore the start values; reused histograms would accumulate
          // the counts of earlier rounds.
          Outputs mine(in);
          // Thread 3 in round 2 starts at call 5, so neighbouring threads begin with different
          // exports and each thread shifts by one per round.
          run_all(in, mine, t + static_cast<size_t>(round));
          for (auto& what : differences(mine, reference))
            found[t].push_back("thread " + std::to_string(t) + ", round " +
                               std::to_string(round) + ": " + what);
        }
      });
    // Joining here keeps the output silenced until the last dump has ended and makes found ready
    // to read.
    for (auto& thread : pool) thread.join();
  }
  // The reference round did real work, so equal results mean something.
  EXPECT_GT(reference.sparse.count, 0);
  // Step 1 samples more pixels than step 2, so it has to count more changes.
  EXPECT_GT(reference.dense.count, reference.sparse.count);
  // The codes started at -9, so 0 also shows that the call ran.
  EXPECT_EQ(reference.equalise_rc, 0);
  EXPECT_EQ(reference.boundaries_rc, 0);
  EXPECT_GT(*std::max_element(reference.pixel_count.begin(), reference.pixel_count.end()), 0);
  EXPECT_EQ(reference.features[0], -7.0);  // the skipped slot
  EXPECT_NE(reference.features[kFeatureLength - 1], -7.0);
  EXPECT_NE(*std::max_element(reference.histograms.begin(), reference.histograms.end()), 0.0f);
  // Mismatches are reported once standard output is restored, as the test framework prints them
  // there. ADD_FAILURE does not stop the test, so all of them are listed.
  for (const auto& list : found)
    for (const auto& what : list) ADD_FAILURE() << what << " differs from the single-threaded call";
}

}  // namespace
