// Motion detector: one call on a fuzzed frame pair, compared with the plain loop.
#include <string>
#include <vector>

#include "frame_internal.h"
#include "fuzz_support.h"

namespace frame = tavrola::frame;

namespace {

struct Result {
  Result(double fill) : box(4), centre(2), spread(2) {
    for (size_t i = 0; i < 4; ++i) box[i] = fill;
    centre[0] = centre[1] = spread[0] = spread[1] = fill;
  }
  fuzz::Exact<double> box, centre, spread;
  int32_t count = 0;
};

// Any int32: below 1 (refused), 1, the sparse steps the vector paths take
// (2 to 32), the steps where a sample spans 64 bytes, steps past the frame.
int32_t pick_step(FuzzedDataProvider& in, int32_t width, int32_t height) {
  return fuzz::pick_int32(in, 1, 9, {32, 64, 65, width, height});
}

void expect_unchanged(const Result& r, int32_t width, int32_t height, const char* what) {
  const double empty_box[4] = {static_cast<double>(int64_t{width} + 1), -1.0,
                               static_cast<double>(int64_t{height} + 1), -1.0};
  for (int i = 0; i < 4; ++i)
    if (!fuzz::same_value(r.box[i], empty_box[i])) fuzz::fail(what, i);
  for (int i = 0; i < 2; ++i)
    if (!fuzz::same_value(r.centre[i], 0.0) || !fuzz::same_value(r.spread[i], 0.0))
      fuzz::fail(what, 4 + i);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TAVROLA_FUZZ_ANNOUNCE(speaker_detection_handle_frame);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Mostly small frames; sometimes a long thin one, whose tallies outgrow
  // any small fixed buffer and must come from the heap; sometimes a frame
  // of no bytes with one side at any size, INT32_MAX included.
  const int shape = in.ConsumeIntegralInRange<int>(0, 7);
  const int32_t long_side = in.ConsumeIntegralInRange<int32_t>(0, 5000);
  const int32_t short_side = in.ConsumeIntegralInRange<int32_t>(0, 3);
  const int32_t usual_width = in.ConsumeIntegralInRange<int32_t>(0, 96);
  const int32_t usual_height = in.ConsumeIntegralInRange<int32_t>(0, 96);
  int32_t width = shape == 0 ? long_side : shape == 1 ? short_side : usual_width;
  int32_t height = shape == 0 ? short_side : shape == 1 ? long_side : usual_height;
  if (shape == 7) {
    const int32_t any = fuzz::pick_int32(in, 0, 1 << 24, {1 << 23}, 0);
    if (in.ConsumeBool())
      width = any, height = 0;
    else
      width = 0, height = any;
  }
  // Usually up to four channels; sometimes many, so that one sample spans a
  // vector register or more, but then on a small frame; sometimes none or a
  // negative count, which reads nothing.
  const int channel_kind = in.ConsumeIntegralInRange<int>(0, 7);
  const bool many_channels = channel_kind == 0;
  int32_t channels = channel_kind == 1
                         ? fuzz::pick_int32(in, -3, 0, {}, std::numeric_limits<int32_t>::min(), 0)
                         : in.ConsumeIntegralInRange<int32_t>(0, many_channels ? 80 : 4);
  // With no bytes in the frame, any count of channels.
  if (shape == 7) channels = fuzz::pick_int32(in, 0, 4);
  const int32_t threshold = fuzz::pick_int32(in, -2, 257, {0, 254, 255});
  if (many_channels) {
    width = std::min(width, 24);
    height = std::min(height, 24);
  }
  const int32_t step = pick_step(in, width, height);
  const double fill = fuzz::pick_double(in, -10, 10);

  const size_t bytes =
      channels > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) * channels : 0;
  fuzz::Exact<uint8_t> a(bytes), b(bytes);
  fuzz::fill_pixels(in, a.data(), bytes);
  if (in.ConsumeBool()) {
    // Mostly equal frames with a few changed bytes: the sparse case.
    if (bytes) std::memcpy(b.data(), a.data(), bytes);
    const int changes = in.ConsumeIntegralInRange<int>(0, 8);
    for (int k = 0; k < changes && bytes > 0; ++k)
      b[in.ConsumeIntegralInRange<size_t>(0, bytes - 1)] = in.ConsumeIntegral<uint8_t>();
  } else {
    fuzz::fill_pixels(in, b.data(), bytes);
  }

  Result got(fill), want(fill);
  got.count =
      speaker_detection_handle_frame(a.data(), b.data(), width, height, channels, threshold, step,
                                     got.box.data(), got.centre.data(), got.spread.data());
  want.count = frame::plain::speaker_detection_handle_frame(
      a.data(), b.data(), width, height, channels, threshold, step, want.box.data(),
      want.centre.data(), want.spread.data());
  if (got.count != want.count) fuzz::fail("count");
  fuzz::expect_same(got.box, want.box, "box");
  fuzz::expect_same(got.centre, want.centre, "centre");
  fuzz::expect_same(got.spread, want.spread, "spread");
  // The kernels the export skips here: the portable fallback, the kernels
  // of processors without AVX2 or AVX-512, and the AVX-512 kernels (natively
  // where this processor has them, and their SIMDe build everywhere).
  struct Kernel {
    const char* name;
    frame::MotionFn* fn;
  };
  std::vector<Kernel> kernels = {{"portable", frame::portable::speaker_detection_handle_frame}};
#ifdef TAVROLA_X86
  if (frame::motion_uses_sse2()) kernels.push_back({"sse2", frame::sse2::speaker_detection_handle_frame});
  if (frame::motion_uses_avx2()) kernels.push_back({"avx2", frame::avx2::speaker_detection_handle_frame});
  if (frame::motion_uses_avx512())
    kernels.push_back({"avx512", frame::avx512::speaker_detection_handle_frame});
#endif
#ifdef TAVROLA_HAVE_AVX512_SIMDE
  kernels.push_back({"avx512_simde", frame::avx512_simde::speaker_detection_handle_frame});
#endif
#ifdef __aarch64__
  kernels.push_back({"neon", frame::neon::speaker_detection_handle_frame});
#endif
  for (const Kernel& k : kernels) {
    Result other(fill);
    other.count = k.fn(a.data(), b.data(), width, height, channels, threshold, step,
                       other.box.data(), other.centre.data(), other.spread.data());
    const std::string what = k.name;
    if (other.count != want.count) fuzz::fail((what + ": count").c_str());
    fuzz::expect_same(other.box, want.box, (what + ": box").c_str());
    fuzz::expect_same(other.centre, want.centre, (what + ": centre").c_str());
    fuzz::expect_same(other.spread, want.spread, (what + ": spread").c_str());
  }

  // A step below 1 is refused with -1 and the outputs of an unchanged frame;
  // so are calls that can change no sample; a negative threshold changes
  // every grid sample.
  if (step < 1) {
    if (got.count != -1) fuzz::fail("step below 1 must return -1");
    expect_unchanged(got, width, height, "refused call");
  } else if (width == 0 || height == 0 || channels <= 0 || threshold >= 255) {
    if (got.count != 0) fuzz::fail("no sample can change: count");
    expect_unchanged(got, width, height, "no sample can change");
  } else if (threshold < 0) {
    const int64_t samples = (int64_t{width} - 1) / step + 1,
                  rows = (int64_t{height} - 1) / step + 1;
    if (got.count != samples * rows) fuzz::fail("negative threshold: every sample changes");
  }
  return 0;
}
