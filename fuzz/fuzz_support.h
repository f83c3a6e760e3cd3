// Shared helpers of the libFuzzer targets.
//
// Each target reaches its library's variants right before this header, so
// that it can call both the exported function and the plain reference loop
// `plain::<name>` beside it: a frame target includes frame_internal.h and
// defines TAVROLA_FUZZ_VARIANTS as tavrola::frame (it links the library's
// internal static library); a feature target compiles its library's source
// into itself. Every buffer handed to a library
// call is its own heap block of exactly the documented size, so that AddressSanitizer
// reports a read or write even one element past its end.
#ifndef TAVROLA_FUZZ_SUPPORT_H
#define TAVROLA_FUZZ_SUPPORT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// Stand-ins for implementations that a library source does not define (yet).
// A real function with the export's exact parameter types always wins
// overload resolution over these templates, so a target compares against it
// as soon as it exists and leaves the comparison out until then. Besides the
// plain loops, this reaches the portable fallback of a fast path
// (portable::<name>), which the export never takes on a machine whose
// vector unit it can use.
#define TAVROLA_FUZZ_FALLBACK(name) \
  template <class... A>             \
  tavrola_fuzz_absent name(A...) {  \
    return {};                      \
  }
#define TAVROLA_FUZZ_FALLBACKS                           \
  struct tavrola_fuzz_absent {};                         \
  TAVROLA_FUZZ_FALLBACK(speaker_detection_handle_frame)    \
  TAVROLA_FUZZ_FALLBACK(regionCumulativeDistribution)      \
  TAVROLA_FUZZ_FALLBACK(adapthisteq)                       \
  TAVROLA_FUZZ_FALLBACK(combine_results)                   \
  TAVROLA_FUZZ_FALLBACK(CC_AgeBoundaries)                  \
  TAVROLA_FUZZ_FALLBACK(print_normalized_cc)               \
  TAVROLA_FUZZ_FALLBACK(compute_stats_CPU)                 \
  TAVROLA_FUZZ_FALLBACK(compute_crossings_CPU_direction)   \
  TAVROLA_FUZZ_FALLBACK(compute_crossings_CPU)             \
  TAVROLA_FUZZ_FALLBACK(compute_2d_histogram_CPU)          \
  TAVROLA_FUZZ_FALLBACK(get_cc_features)                   \
  TAVROLA_FUZZ_FALLBACK(compute_shape_contexts_CPU)
#ifdef TAVROLA_FUZZ_VARIANTS
// The target includes its library's internal header, which declares the
// variants in TAVROLA_FUZZ_VARIANTS::plain and TAVROLA_FUZZ_VARIANTS::portable.
namespace TAVROLA_FUZZ_VARIANTS {
namespace plain {
TAVROLA_FUZZ_FALLBACKS
}  // namespace plain
namespace portable {
TAVROLA_FUZZ_FALLBACKS
}  // namespace portable
}  // namespace TAVROLA_FUZZ_VARIANTS
#define TAVROLA_FUZZ_PLAIN_NS TAVROLA_FUZZ_VARIANTS::plain
#define TAVROLA_FUZZ_PORTABLE_NS TAVROLA_FUZZ_VARIANTS::portable
#else
// The target compiles its library's source into itself, whose variants sit
// in plain:: and fast::portable:: of an anonymous namespace.
namespace {
namespace plain {
TAVROLA_FUZZ_FALLBACKS
}  // namespace plain
namespace fast {
namespace portable {
TAVROLA_FUZZ_FALLBACKS
}  // namespace portable
}  // namespace fast
}  // namespace
#define TAVROLA_FUZZ_PLAIN_NS plain
#define TAVROLA_FUZZ_PORTABLE_NS fast::portable
#endif
#undef TAVROLA_FUZZ_FALLBACKS
#undef TAVROLA_FUZZ_FALLBACK

namespace fuzz {

// Calls ns::<name> with the exact parameter types of the export `Sig`.
template <class Sig>
struct Reference;
template <class R, class... A>
struct Reference<R(A...)> {
  template <class F>
  static constexpr bool exists = !std::is_class_v<std::invoke_result_t<F, A...>>;
  template <class F>
  static constexpr bool present(F) {
    return exists<F>;
  }
  template <class F>
  static R call(F f, A... a) {
    if constexpr (exists<F>) {
      return f(a...);
    } else {
      return R();
    }
  }
};

#define TAVROLA_IMPL(ns, name) ([](auto... a) { return ns::name(a...); })
// True when the library source defines ns::<name> (plain or fast::portable).
#define TAVROLA_HAVE(ns, name) (::fuzz::Reference<decltype(::name)>::present(TAVROLA_IMPL(ns, name)))
// ns::<name>(args...), or a default value when it does not exist.
#define TAVROLA_CALL(ns, name, ...) \
  (::fuzz::Reference<decltype(::name)>::call(TAVROLA_IMPL(ns, name), __VA_ARGS__))
#define TAVROLA_HAVE_PLAIN(name) TAVROLA_HAVE(TAVROLA_FUZZ_PLAIN_NS, name)
#define TAVROLA_CALL_PLAIN(name, ...) TAVROLA_CALL(TAVROLA_FUZZ_PLAIN_NS, name, __VA_ARGS__)
#define TAVROLA_HAVE_PORTABLE(name) TAVROLA_HAVE(TAVROLA_FUZZ_PORTABLE_NS, name)
#define TAVROLA_CALL_PORTABLE(name, ...) TAVROLA_CALL(TAVROLA_FUZZ_PORTABLE_NS, name, __VA_ARGS__)

// Says on standard error, once per run, what the export is compared with.
#define TAVROLA_FUZZ_ANNOUNCE(name)                                                          \
  std::fprintf(stderr, "fuzz: " #name ": %s, %s\n",                                        \
               TAVROLA_HAVE_PLAIN(name) ? "compared with plain::" #name                    \
                                        : "no plain::" #name " yet, the export runs alone", \
               TAVROLA_HAVE_PORTABLE(name) ? "portable::" #name " compared too"             \
                                           : "no portable fallback")

[[noreturn]] inline void fail(const char* what, long long index = -1) {
  std::fprintf(stderr, "\nFUZZ MISMATCH: %s (element %lld)\n", what, index);
  std::fflush(stderr);
  std::abort();
}

// A heap block of exactly n elements (n may be 0: new T[0] still gives a
// distinct block with no accessible element).
template <class T>
struct Exact {
  explicit Exact(size_t n) : size(n), block(new T[n]) {}
  T* data() { return block.get(); }
  const T* data() const { return block.get(); }
  T& operator[](size_t i) { return block[i]; }
  const T& operator[](size_t i) const { return block[i]; }
  Exact clone() const {
    Exact copy(size);
    if (size) std::memcpy(copy.data(), data(), size * sizeof(T));
    return copy;
  }
  size_t size;
  std::unique_ptr<T[]> block;
};

inline bool same_value(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  uint64_t ua, ub;
  std::memcpy(&ua, &a, 8);
  std::memcpy(&ub, &b, 8);
  return ua == ub;
}
inline bool same_value(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  uint32_t ua, ub;
  std::memcpy(&ua, &a, 4);
  std::memcpy(&ub, &b, 4);
  return ua == ub;
}
template <class T>
std::enable_if_t<std::is_integral_v<T>, bool> same_value(T a, T b) {
  return a == b;
}

template <class T>
void expect_same(const Exact<T>& got, const Exact<T>& want, const char* what) {
  for (size_t i = 0; i < want.size; ++i)
    if (!same_value(got[i], want[i])) fail(what, static_cast<long long>(i));
}

// Small deterministic generator for the bytes the fuzzer input runs short of.
struct Stream {
  uint64_t state;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 11);
  }
};

// Pixel contents chosen so that the thresholds the routines test (0, 128,
// 129, 255) are hit often, not only by chance.
enum class Pixels { raw, binary, levels, constant };

inline void fill_pixels(FuzzedDataProvider& in, uint8_t* p, size_t n) {
  const Pixels mode = static_cast<Pixels>(in.ConsumeIntegralInRange<int>(0, 3));
  static const uint8_t levels[] = {0, 1, 127, 128, 129, 200, 254, 255};
  const uint8_t constant = in.ConsumeIntegral<uint8_t>();
  Stream gen{in.ConsumeIntegral<uint64_t>() | 1};
  std::vector<uint8_t> given = in.ConsumeBytes<uint8_t>(std::min<size_t>(n, in.remaining_bytes() / 2));
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = i < given.size() ? given[i] : static_cast<uint8_t>(gen.next());
    switch (mode) {
      case Pixels::raw: p[i] = b; break;
      case Pixels::binary: p[i] = (b & 1) ? 255 : 0; break;
      case Pixels::levels: p[i] = levels[b & 7]; break;
      case Pixels::constant: p[i] = constant; break;
    }
  }
}

// A 64-bit value that is often one of the boundary cases a routine treats
// specially (0, negative, not-a-number, infinite) and otherwise arbitrary.
inline double pick_double(FuzzedDataProvider& in, double lo, double hi) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return 0.0;
    case 1: return -in.ConsumeFloatingPointInRange<double>(0.0, 2.0);
    case 2: return std::numeric_limits<double>::quiet_NaN();
    case 3: return std::numeric_limits<double>::infinity();
    case 4: return in.ConsumeFloatingPoint<double>();
    default: return in.ConsumeFloatingPointInRange<double>(lo, hi);
  }
}

// Side of a component image: mostly up to `usual`, sometimes up to 160 so
// that rows span several vector registers.
inline int32_t pick_side(FuzzedDataProvider& in, int32_t least, int32_t usual) {
  const int32_t most = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? 160 : usual;
  return in.ConsumeIntegralInRange<int32_t>(least, most);
}

// One of the values a caller may pass by mistake where a count is expected.
inline int32_t wild_int(FuzzedDataProvider& in) {
  static const int32_t cases[] = {0, -1, -2, std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max(), 1 << 20};
  if (in.ConsumeBool()) return cases[in.ConsumeIntegralInRange<size_t>(0, 5)];
  return in.ConsumeIntegral<int32_t>();
}

}  // namespace fuzz

#endif  // TAVROLA_FUZZ_SUPPORT_H
