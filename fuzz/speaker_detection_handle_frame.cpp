// Motion detector: one call on a fuzzed frame pair, compared with the plain loop.
#include "frame_internal.h"
#define TAVROLA_FUZZ_VARIANTS tavrola::frame
#include "fuzz_support.h"

namespace {

struct Result {
  Result(double fill) : box(4), centre(2), spread(2) {
    for (size_t i = 0; i < 4; ++i) box[i] = fill;
    centre[0] = centre[1] = spread[0] = spread[1] = fill;
  }
  fuzz::Exact<double> box, centre, spread;
  int32_t count = 0;
};

int32_t pick_step(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: return fuzz::wild_int(in);  // may be 0, negative or huge
    case 1: return -in.ConsumeIntegralInRange<int32_t>(0, 3);
    case 2: return std::numeric_limits<int32_t>::max();
    default: return in.ConsumeIntegralInRange<int32_t>(1, 9);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TAVROLA_FUZZ_ANNOUNCE(speaker_detection_handle_frame);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Mostly small frames; sometimes a long thin one, whose tallies outgrow
  // any small fixed buffer and must come from the heap.
  const int shape = in.ConsumeIntegralInRange<int>(0, 5);
  const int32_t long_side = in.ConsumeIntegralInRange<int32_t>(0, 5000);
  const int32_t short_side = in.ConsumeIntegralInRange<int32_t>(0, 3);
  const int32_t usual_width = in.ConsumeIntegralInRange<int32_t>(0, 96);
  const int32_t usual_height = in.ConsumeIntegralInRange<int32_t>(0, 96);
  int32_t width = shape == 0 ? long_side : shape == 1 ? short_side : usual_width;
  int32_t height = shape == 0 ? short_side : shape == 1 ? long_side : usual_height;
  // Usually up to four channels; sometimes many, so that one sample spans a
  // vector register or more, but then on a small frame.
  const bool many_channels = in.ConsumeIntegralInRange<int>(0, 7) == 0;
  const int32_t channels = in.ConsumeIntegralInRange<int32_t>(0, many_channels ? 80 : 4);
  const int32_t threshold = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-2, 257)
                                             : in.ConsumeIntegral<int32_t>();
  if (many_channels) {
    width = std::min(width, 24);
    height = std::min(height, 24);
  }
  const int32_t step = pick_step(in);
  const double fill = fuzz::pick_double(in, -10, 10);

  const size_t bytes = static_cast<size_t>(width) * height * channels;
  fuzz::Exact<uint8_t> a(bytes), b(bytes);
  fuzz::fill_pixels(in, a.data(), bytes);
  if (in.ConsumeBool()) {
    // Mostly equal frames with a few changed bytes: the sparse case.
    std::memcpy(b.data(), a.data(), bytes);
    const int changes = in.ConsumeIntegralInRange<int>(0, 8);
    for (int k = 0; k < changes && bytes > 0; ++k)
      b[in.ConsumeIntegralInRange<size_t>(0, bytes - 1)] = in.ConsumeIntegral<uint8_t>();
  } else {
    fuzz::fill_pixels(in, b.data(), bytes);
  }

  Result got(fill), want(fill);
  got.count = speaker_detection_handle_frame(a.data(), b.data(), width, height, channels,
                                             threshold, step, got.box.data(),
                                             got.centre.data(), got.spread.data());
  if (!TAVROLA_HAVE_PLAIN(speaker_detection_handle_frame)) return 0;
  want.count = TAVROLA_CALL_PLAIN(speaker_detection_handle_frame, a.data(), b.data(), width,
                                  height, channels, threshold, step, want.box.data(),
                                  want.centre.data(), want.spread.data());
  if (got.count != want.count) fuzz::fail("count");
  fuzz::expect_same(got.box, want.box, "box");
  fuzz::expect_same(got.centre, want.centre, "centre");
  fuzz::expect_same(got.spread, want.spread, "spread");
  if (TAVROLA_HAVE_PORTABLE(speaker_detection_handle_frame)) {
    Result port(fill);
    port.count = TAVROLA_CALL_PORTABLE(speaker_detection_handle_frame, a.data(), b.data(), width,
                                       height, channels, threshold, step, port.box.data(),
                                       port.centre.data(), port.spread.data());
    if (port.count != want.count) fuzz::fail("portable: count");
    fuzz::expect_same(port.box, want.box, "portable: box");
    fuzz::expect_same(port.centre, want.centre, "portable: centre");
    fuzz::expect_same(port.spread, want.spread, "portable: spread");
  }

  // A step below 1 is refused with -1 and the outputs of an unchanged frame.
  if (step < 1) {
    const double empty_box[4] = {width + 1.0, -1.0, height + 1.0, -1.0};
    if (got.count != -1) fuzz::fail("step below 1 must return -1");
    for (int i = 0; i < 4; ++i)
      if (!fuzz::same_value(got.box[i], empty_box[i])) fuzz::fail("refused call: box", i);
    for (int i = 0; i < 2; ++i)
      if (got.centre[i] != 0.0 || got.spread[i] != 0.0) fuzz::fail("refused call: centre/spread", i);
  }
  return 0;
}
