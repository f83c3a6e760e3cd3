// Component boundaries: one call on a fuzzed label and age image, labels above
// the count included, compared with the plain loop.
#include "frame_internal.h"
#include "fuzz_support.h"

namespace frame = tavrola::frame;

#include <string>

namespace {

struct Arrays {
  Arrays(size_t n, int32_t ifill, float ffill)
      : min_row(n), max_row(n), min_col(n), max_col(n), pixel_count(n), min_age(n) {
    for (size_t i = 0; i < n; ++i) {
      min_row[i] = max_row[i] = min_col[i] = max_col[i] = pixel_count[i] = ifill;
      min_age[i] = ffill;
    }
  }
  fuzz::Exact<int32_t> min_row, max_row, min_col, max_col, pixel_count;
  fuzz::Exact<float> min_age;
};

// Fails unless all six arrays of `got` equal those of `want`; `who` names
// the path under test in the message.
void expect_same_arrays(const Arrays& got, const Arrays& want, const std::string& who) {
  fuzz::expect_same(got.min_row, want.min_row, (who + "min_row").c_str());
  fuzz::expect_same(got.max_row, want.max_row, (who + "max_row").c_str());
  fuzz::expect_same(got.min_col, want.min_col, (who + "min_col").c_str());
  fuzz::expect_same(got.max_col, want.max_col, (who + "max_col").c_str());
  fuzz::expect_same(got.pixel_count, want.pixel_count, (who + "pixel_count").c_str());
  fuzz::expect_same(got.min_age, want.min_age, (who + "min_age").c_str());
}

// Labels: background (0 and below, INT32_MIN included), the components
// 1..label_count, and labels above the count (just above, far above,
// INT32_MAX), which must be skipped. With a count below 1 every label is
// background, the small positive ones included.
int32_t label_from(uint8_t b, int32_t label_count) {
  if (b < 200) return label_count >= 1 ? b % (label_count + 1) : b % 8 - 3;
  switch (b % 8) {
    case 0:
      return -1 - (b >> 3 & 7);
    case 1:
      return std::numeric_limits<int32_t>::min();
    case 2:
      return label_count + 1;  // one past the arrays
    case 3:
      return label_count + 1 + (b & 31);
    case 4:
      return std::numeric_limits<int32_t>::max();
    case 5:
      return label_count;  // the last component, or background
    case 6:
      return label_count > std::numeric_limits<int32_t>::min() ? label_count - 1 : 0;
    default:
      return 0;
  }
}

float age_from(uint8_t b, fuzz::Stream& gen) {
  using L = std::numeric_limits<float>;
  switch (b & 15) {
    case 0:
      return 0.0f;
    case 1:
      return -1.0f;
    case 2:
      return -0.0f;
    case 3:
      return L::quiet_NaN();
    case 4:
      return L::infinity();
    case 5:
      return -L::infinity();
    case 6:
      return (b & 16) ? L::denorm_min() : -L::denorm_min();
    case 7:
      return (b & 16) ? L::max() : L::min();
    default: {
      const uint32_t bits = gen.next();
      float f;
      std::memcpy(&f, &bits, 4);
      return (b & 16) ? f : static_cast<float>(bits % 1000) / 8.0f;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TAVROLA_FUZZ_ANNOUNCE(CC_AgeBoundaries);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  int32_t width = in.ConsumeIntegralInRange<int32_t>(0, 48);
  int32_t height = in.ConsumeIntegralInRange<int32_t>(0, 48);
  if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
    // Rows of one to three full 64-pixel blocks and a part, few of them.
    width = in.ConsumeIntegralInRange<int32_t>(49, 200);
    height = in.ConsumeIntegralInRange<int32_t>(1, 6);
  }
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) {
    // No pixel: a width of any size with no rows (the start values carry
    // it), or rows of no pixels (each row costs the plain loops a step, so
    // their number stays moderate).
    if (in.ConsumeBool())
      width = fuzz::pick_int32(in, 0, 4096, {}, 0), height = 0;
    else
      width = 0, height = fuzz::pick_int32(in, 0, 4096, {}, 0, 1 << 16);
  }
  // Any count from INT32_MIN on: below 1 the arrays hold no entry and none
  // may be written; above, the arrays must hold the count, so it stays small.
  const int32_t label_count =
      fuzz::pick_int32(in, 0, 40, {}, std::numeric_limits<int32_t>::min(), 64);
  const int32_t ifill = in.ConsumeIntegral<int32_t>();
  const float ffill = fuzz::pick_float(in, -5, 5);

  const size_t pixels = static_cast<size_t>(width) * height;
  fuzz::Exact<int32_t> labels(pixels);
  fuzz::Exact<float> ages(pixels);
  // Labels change pixel by pixel, or come in runs of varied lengths (up to
  // 8, or up to 150 from a run's length byte of 192 and more).
  const bool runs = in.ConsumeBool();
  fuzz::Stream gen{in.ConsumeIntegral<uint64_t>() | 1};
  auto next_byte = [&] {
    return in.remaining_bytes() ? in.ConsumeIntegral<uint8_t>() : static_cast<uint8_t>(gen.next());
  };
  int32_t label = 0;
  for (size_t i = 0, left = 0; i < pixels; ++i) {
    if (left == 0) {
      label = label_from(next_byte(), label_count);
      const uint8_t rb = runs ? next_byte() : 0;
      left = rb < 192 ? 1 + (rb & 7) * runs : 1 + rb % 150;
    }
    --left;
    labels[i] = label;
    ages[i] = age_from(next_byte(), gen);
  }

  const size_t entries = label_count > 0 ? static_cast<size_t>(label_count) : 0;
  Arrays got(entries, ifill, ffill), want(entries, ifill, ffill);
  const int32_t rc =
      CC_AgeBoundaries(labels.data(), ages.data(), width, height, label_count, got.min_row.data(),
                       got.max_row.data(), got.min_col.data(), got.max_col.data(),
                       got.pixel_count.data(), got.min_age.data());
  const int32_t rc_plain = frame::plain::CC_AgeBoundaries(
      labels.data(), ages.data(), width, height, label_count, want.min_row.data(),
      want.max_row.data(), want.min_col.data(), want.max_col.data(), want.pixel_count.data(),
      want.min_age.data());
  if (rc != rc_plain) fuzz::fail("result code");
  expect_same_arrays(got, want, "");
  // The portable fallback, which the export skips where it can use AVX2.
  Arrays port(entries, ifill, ffill);
  const int32_t rc_port = frame::portable::CC_AgeBoundaries(
      labels.data(), ages.data(), width, height, label_count, port.min_row.data(),
      port.max_row.data(), port.min_col.data(), port.max_col.data(), port.pixel_count.data(),
      port.min_age.data());
  if (rc_port != rc_plain) fuzz::fail("portable: result code");
  expect_same_arrays(port, want, "portable: ");
  // The run-by-run kernels: SSE2 (every x86-64 processor), NEON (aarch64).
#if defined(__x86_64__) || defined(__aarch64__)
#ifdef __x86_64__
  frame::BoundariesFn* const by_runs = frame::sse2::CC_AgeBoundaries;
#else
  frame::BoundariesFn* const by_runs = frame::neon::CC_AgeBoundaries;
#endif
  Arrays by_run(entries, ifill, ffill);
  const int32_t rc_runs = by_runs(labels.data(), ages.data(), width, height, label_count,
                                  by_run.min_row.data(), by_run.max_row.data(), by_run.min_col.data(),
                                  by_run.max_col.data(), by_run.pixel_count.data(),
                                  by_run.min_age.data());
  if (rc_runs != rc_plain) fuzz::fail("run by run: result code");
  expect_same_arrays(by_run, want, "run by run: ");
#endif
  // The AVX-512 kernel (no dispatch takes it), natively where the
  // processor allows it and built against SIMDe everywhere.
  const auto check_kernel = [&](frame::BoundariesFn* kernel, const char* who) {
    Arrays k(entries, ifill, ffill);
    const int32_t rc_k = kernel(labels.data(), ages.data(), width, height, label_count,
                                k.min_row.data(), k.max_row.data(), k.min_col.data(),
                                k.max_col.data(), k.pixel_count.data(), k.min_age.data());
    if (rc_k != rc_plain) fuzz::fail((std::string(who) + "result code").c_str());
    expect_same_arrays(k, want, who);
  };
#ifdef __x86_64__
  if (frame::boundaries_uses_avx512()) check_kernel(frame::avx512::CC_AgeBoundaries, "avx512: ");
#endif
#ifdef TAVROLA_HAVE_AVX512_SIMDE
  check_kernel(frame::avx512_simde::CC_AgeBoundaries, "avx512 (SIMDe): ");
#endif
  if (rc != 0) fuzz::fail("result code is not 0");
  return 0;
}
