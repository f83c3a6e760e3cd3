// Adaptive equalisation: one call on a fuzzed image with tile counts inside
// and outside the accepted range, compared with the plain loop.
#include "frame_internal.h"
#define TAVROLA_FUZZ_VARIANTS tavrola::frame
#include "fuzz_support.h"

namespace {

int32_t pick_tiles(FuzzedDataProvider& in, int32_t extent) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return fuzz::wild_int(in);
    case 1: return extent + in.ConsumeIntegralInRange<int32_t>(1, 3);  // more tiles than pixels
    // One-pixel tiles only on small images: each tile costs a full mapping.
    case 2: return extent <= 16 ? extent : in.ConsumeIntegralInRange<int32_t>(1, 16);
    default: return in.ConsumeIntegralInRange<int32_t>(1, std::max(1, std::min(extent, 8)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TAVROLA_FUZZ_ANNOUNCE(adapthisteq);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Mostly small images; sometimes a long thin one.
  const bool thin = in.ConsumeIntegralInRange<int>(0, 4) == 0;
  const int32_t width = in.ConsumeIntegralInRange<int32_t>(0, thin ? 1500 : 64);
  const int32_t height = in.ConsumeIntegralInRange<int32_t>(0, thin ? 3 : 64);
  const int32_t tiles_x = pick_tiles(in, width);
  const int32_t tiles_y = pick_tiles(in, height);
  const double clip_limit = fuzz::pick_double(in, 0.0, 0.2);
  const bool in_place = in.ConsumeBool();
  const uint8_t fill = in.ConsumeIntegral<uint8_t>();

  const size_t pixels = static_cast<size_t>(width) * height;
  fuzz::Exact<uint8_t> image(pixels);
  fuzz::fill_pixels(in, image.data(), pixels);
  const bool accepted = tiles_x >= 1 && tiles_y >= 1 && tiles_x <= width && tiles_y <= height;

  fuzz::Exact<uint8_t> got(pixels), want(pixels);
  for (size_t i = 0; i < pixels; ++i) got[i] = want[i] = fill;
  const int32_t rc = adapthisteq(image.data(), width, height, clip_limit, tiles_x, tiles_y,
                                 got.data());

  if (in_place) {
    fuzz::Exact<uint8_t> same = image.clone();
    const int32_t rc_same =
        adapthisteq(same.data(), width, height, clip_limit, tiles_x, tiles_y, same.data());
    if (rc_same != rc) fuzz::fail("in-place result code");
    // Refused calls leave the buffer as it was; accepted ones match the
    // separate-buffer output byte for byte.
    fuzz::expect_same(same, rc == 0 ? got : image, "in-place output");
  }

  if (!TAVROLA_HAVE_PLAIN(adapthisteq)) return 0;
  const int32_t rc_plain = TAVROLA_CALL_PLAIN(adapthisteq, image.data(), width, height,
                                              clip_limit, tiles_x, tiles_y, want.data());
  if (rc != rc_plain) fuzz::fail("result code");
  fuzz::expect_same(got, want, "output");
  if (TAVROLA_HAVE_PORTABLE(adapthisteq)) {
    fuzz::Exact<uint8_t> port(pixels);
    for (size_t i = 0; i < pixels; ++i) port[i] = fill;
    const int32_t rc_port = TAVROLA_CALL_PORTABLE(adapthisteq, image.data(), width, height,
                                                  clip_limit, tiles_x, tiles_y, port.data());
    if (rc_port != rc_plain) fuzz::fail("portable: result code");
    fuzz::expect_same(port, want, "portable: output");
  }
  if (rc != (accepted ? 0 : -1)) fuzz::fail("result code for the tile counts");
  if (!accepted)
    for (size_t i = 0; i < pixels; ++i)
      if (got[i] != fill) fuzz::fail("refused call wrote the output", static_cast<long long>(i));
  return 0;
}
