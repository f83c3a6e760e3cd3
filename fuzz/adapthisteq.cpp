// Adaptive equalisation: one call on a fuzzed image with tile counts inside
// and outside the accepted range, compared with the plain loop.
#include "frame_internal.h"
#include "fuzz_support.h"

namespace frame = tavrola::frame;

namespace {

// Any int32: below 1, above the extent (refused without a write), the
// extent itself and its neighbours (one-pixel tiles), or a few tiles.
int32_t pick_tiles(FuzzedDataProvider& in, int32_t extent) {
  return fuzz::pick_int32(in, 1, std::max(1, std::min(extent, 8)), {extent});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TAVROLA_FUZZ_ANNOUNCE(adapthisteq);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Mostly small images; sometimes a long thin one.
  const int shape = in.ConsumeIntegralInRange<int>(0, 9);
  const bool thin = shape < 2;
  int32_t width = in.ConsumeIntegralInRange<int32_t>(0, thin ? 1500 : 64);
  int32_t height = in.ConsumeIntegralInRange<int32_t>(0, thin ? 3 : 64);
  if (shape == 2) {
    // An image of no pixels with one side at any size: every grid is refused.
    const int32_t any = fuzz::pick_int32(in, 0, 4096, {}, 0);
    if (in.ConsumeBool())
      width = any, height = 0;
    else
      width = 0, height = any;
  }
  const int32_t tiles_x = pick_tiles(in, width);
  const int32_t tiles_y = pick_tiles(in, height);
  const double clip_limit = fuzz::pick_double(in, 0.0, 0.2, {1.0 / 256, 1.0});
  const bool in_place = in.ConsumeBool();
  const uint8_t fill = in.ConsumeIntegral<uint8_t>();

  const size_t pixels = static_cast<size_t>(width) * height;
  fuzz::Exact<uint8_t> image(pixels);
  fuzz::fill_pixels(in, image.data(), pixels);
  const bool accepted = tiles_x >= 1 && tiles_y >= 1 && tiles_x <= width && tiles_y <= height;

  fuzz::Exact<uint8_t> got(pixels), want(pixels);
  for (size_t i = 0; i < pixels; ++i) got[i] = want[i] = fill;
  const int32_t rc =
      adapthisteq(image.data(), width, height, clip_limit, tiles_x, tiles_y, got.data());

  if (in_place) {
    fuzz::Exact<uint8_t> same = image.clone();
    const int32_t rc_same =
        adapthisteq(same.data(), width, height, clip_limit, tiles_x, tiles_y, same.data());
    if (rc_same != rc) fuzz::fail("in-place result code");
    // Refused calls leave the buffer as it was; accepted ones match the
    // separate-buffer output byte for byte.
    fuzz::expect_same(same, rc == 0 ? got : image, "in-place output");
  }

  const int32_t rc_plain = frame::plain::adapthisteq(image.data(), width, height, clip_limit,
                                                     tiles_x, tiles_y, want.data());
  if (rc != rc_plain) fuzz::fail("result code");
  fuzz::expect_same(got, want, "output");
  // The portable fallback, which the export skips where it can use AVX2.
  fuzz::Exact<uint8_t> port(pixels);
  for (size_t i = 0; i < pixels; ++i) port[i] = fill;
  const int32_t rc_port = frame::portable::adapthisteq(image.data(), width, height, clip_limit,
                                                       tiles_x, tiles_y, port.data());
  if (rc_port != rc_plain) fuzz::fail("portable: result code");
  fuzz::expect_same(port, want, "portable: output");
#if defined(__x86_64__) || defined(__i386__)
  // The SSE2 kernel, which x86-64 processors without AVX2 take.
  fuzz::Exact<uint8_t> sse(pixels);
  for (size_t i = 0; i < pixels; ++i) sse[i] = fill;
  const int32_t rc_sse = frame::sse2::adapthisteq(image.data(), width, height, clip_limit, tiles_x,
                                                  tiles_y, sse.data());
  if (rc_sse != rc_plain) fuzz::fail("sse2: result code");
  fuzz::expect_same(sse, want, "sse2: output");
#endif
#ifdef __aarch64__
  // The NEON kernel, which the export takes on aarch64.
  fuzz::Exact<uint8_t> arm(pixels);
  for (size_t i = 0; i < pixels; ++i) arm[i] = fill;
  const int32_t rc_arm = frame::neon::adapthisteq(image.data(), width, height, clip_limit, tiles_x,
                                                  tiles_y, arm.data());
  if (rc_arm != rc_plain) fuzz::fail("neon: result code");
  fuzz::expect_same(arm, want, "neon: output");
#endif
  if (rc != (accepted ? 0 : -1)) fuzz::fail("result code for the tile counts");
  if (!accepted)
    for (size_t i = 0; i < pixels; ++i)
      if (got[i] != fill) fuzz::fail("refused call wrote the output", static_cast<long long>(i));
  return 0;
}
