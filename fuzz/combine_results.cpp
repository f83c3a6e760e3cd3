// Binarisation merge: one call, possibly writing over one of its inputs,
// compared with the plain loop.
#include <string>
#include <vector>

#include "frame_internal.h"
#include "fuzz_support.h"

namespace frame = tavrola::frame;

namespace {

// Says which buffer the call writes: a separate one, or one of its own inputs. The fuzz entry
// casts a number drawn from 0 to 2 to this type, so a new enumerator needs that range widened to
// be reached.
enum class Alias { none, first, second };

// Private copies of both inputs plus an output block for one kernel. A call that writes over an
// input destroys it, so each kernel gets its own Run built from the untouched originals.
struct Run {
  Run(const fuzz::Exact<uint8_t>& a, const fuzz::Exact<uint8_t>& b, uint8_t fill)
      : first(a.clone()), second(b.clone()), separate(a.size) {
    // All runs share the same fill, so output bytes that a call leaves alone still compare equal
    // between kernels.
    for (size_t i = 0; i < separate.size; ++i) separate[i] = fill;
  }
  // For first and second this is the very pointer also passed as that input, which makes the call
  // work in place.
  uint8_t* result(Alias alias) {
    return alias == Alias::first    ? first.data()
           : alias == Alias::second ? second.data()
                                    : separate.data();
  }
  const fuzz::Exact<uint8_t>& output(Alias alias) const {
    return alias == Alias::first ? first : alias == Alias::second ? second : separate;
  }
  fuzz::Exact<uint8_t> first, second, separate;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TAVROLA_FUZZ_ANNOUNCE(combine_results);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  int32_t width = in.ConsumeIntegralInRange<int32_t>(0, 96);
  int32_t height = in.ConsumeIntegralInRange<int32_t>(0, 96);
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
    // No pixel: one side 0 or negative (treated as 0), the other anything.
    const int32_t none = fuzz::pick_int32(in, -2, 0, {}, std::numeric_limits<int32_t>::min(), 0);
    // May itself be negative, so both sides can be below zero in one call.
    const int32_t any = fuzz::pick_int32(in, -2, 96);
    if (in.ConsumeBool())
      width = none, height = any;
    else
      width = any, height = none;
  }
  // Every byte value, the ones next to the first image's 128 and the ends
  // (0: no pixel is below it, 255) more often.
  const uint8_t threshold = static_cast<uint8_t>(fuzz::pick_int32(in, 0, 255, {128}, 0, 255));
  const Alias alias = static_cast<Alias>(in.ConsumeIntegralInRange<int>(0, 2));
  const uint8_t fill = in.ConsumeIntegral<uint8_t>();

  // Both signs are tested before multiplying: sides of -2 and -3 would otherwise give a product of
  // 6 pixels instead of none.
  const size_t pixels =
      width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
  fuzz::Exact<uint8_t> first(pixels), second(pixels);
  // Takes at most half of the input bytes still left, so the second image also gets some; a
  // generator seeded from the input supplies the rest.
  fuzz::fill_pixels(in, first.data(), pixels);
  fuzz::fill_pixels(in, second.data(), pixels);

  Run got(first, second, fill), want(first, second, fill);
  const int32_t rc = combine_results(got.first.data(), got.second.data(), width, height, threshold,
                                     got.result(alias));
  const int32_t rc_plain = frame::plain::combine_results(
      want.first.data(), want.second.data(), width, height, threshold, want.result(alias));
  if (rc != rc_plain) fuzz::fail("result code");
  // All three blocks are compared whatever the alias: one holds the result, and a stray write to
  // either of the others shows up as a difference from the plain loop's run.
  fuzz::expect_same(got.first, want.first, "first image / result");
  fuzz::expect_same(got.second, want.second, "second image / result");
  fuzz::expect_same(got.separate, want.separate, "result");
  // The portable fallback, which the export skips where it can use AVX2.
  Run port(first, second, fill);
  const int32_t rc_port = frame::portable::combine_results(
      port.first.data(), port.second.data(), width, height, threshold, port.result(alias));
  if (rc_port != rc_plain) fuzz::fail("portable: result code");
  fuzz::expect_same(port.first, want.first, "portable: first image / result");
  fuzz::expect_same(port.second, want.second, "portable: second image / result");
  fuzz::expect_same(port.separate, want.separate, "portable: result");
#ifdef TAVROLA_X86
  Run sse(first, second, fill);
  // Only the buffers are checked for this kernel; no result code is read.
  frame::sse2::combine_results(sse.first.data(), sse.second.data(), width, height, threshold,
                               sse.result(alias));
  fuzz::expect_same(sse.first, want.first, "sse2: first image / result");
  fuzz::expect_same(sse.second, want.second, "sse2: second image / result");
  fuzz::expect_same(sse.separate, want.separate, "sse2: result");
#endif
  // The AVX-512 kernel, natively where this processor has its subsets, and
  // its SIMDe build everywhere.
  struct Kernel {
    const char* name;
    frame::CombineFn* fn;
  };
  std::vector<Kernel> kernels;
#ifdef TAVROLA_X86
  // Asked at run time, because executing AVX-512 instructions on a processor without them would
  // end the process.
  if (frame::binarisation_uses_avx512())
    kernels.push_back({"avx512", frame::avx512::combine_results});
#endif
#ifdef TAVROLA_HAVE_AVX512_SIMDE
  kernels.push_back({"avx512_simde", frame::avx512_simde::combine_results});
#endif
  for (const Kernel& k : kernels) {
    Run other(first, second, fill);
    k.fn(other.first.data(), other.second.data(), width, height, threshold, other.result(alias));
    const std::string what = k.name;
    // The joined string is a temporary that lives until the end of the full expression, so its
    // pointer stays valid throughout the call.
    fuzz::expect_same(other.first, want.first, (what + ": first image / result").c_str());
    fuzz::expect_same(other.second, want.second, (what + ": second image / result").c_str());
    fuzz::expect_same(other.separate, want.separate, (what + ": result").c_str());
  }
#ifdef __aarch64__
  Run arm(first, second, fill);
  frame::neon::combine_results(arm.first.data(), arm.second.data(), width, height, threshold,
                               arm.result(alias));
  fuzz::expect_same(arm.first, want.first, "neon: first image / result");
  fuzz::expect_same(arm.second, want.second, "neon: second image / result");
  fuzz::expect_same(arm.separate, want.separate, "neon: result");
#endif
  // The code already equals the plain loop's here, so this pins both to 0, for images of no pixels
  // and negative sides too.
  if (rc != 0) fuzz::fail("result code is not 0");
  return 0;
}
