// Shared helpers of the libFuzzer targets.
//
// Each target includes its library's internal header (frame_internal.h or
// features_internal.h) and links the library's internal static library and
// exports, so that it can call the exported function, the plain reference
// loop `plain::<name>` and the portable fallback `portable::<name>` side by
// side. Every buffer handed to a library call is its own heap block of
// exactly the documented size, so that AddressSanitizer reports a read or
// write even one element past its end.
#ifndef TAVROLA_FUZZ_SUPPORT_H
#define TAVROLA_FUZZ_SUPPORT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace fuzz {

// Says on standard error, once per run, what the export is compared with.
#define TAVROLA_FUZZ_ANNOUNCE(name) \
  std::fprintf(stderr, "fuzz: " #name ": compared with plain::" #name " and portable::" #name "\n")
// The same for a feature target, with the build its export runs here.
#define TAVROLA_FUZZ_ANNOUNCE_BUILD(name, operation)                                  \
  std::fprintf(stderr,                                                                \
               "fuzz: " #name ": compared with plain::" #name " and portable::" #name \
               ", the export runs the %s build\n",                                    \
               tavrola::features::variant_name(                                       \
                   tavrola::features::chosen_variant(tavrola::features::Operation::operation)))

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
  std::vector<uint8_t> given =
      in.ConsumeBytes<uint8_t>(std::min<size_t>(n, in.remaining_bytes() / 2));
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = i < given.size() ? given[i] : static_cast<uint8_t>(gen.next());
    switch (mode) {
      case Pixels::raw:
        p[i] = b;
        break;
      case Pixels::binary:
        p[i] = (b & 1) ? 255 : 0;
        break;
      case Pixels::levels:
        p[i] = levels[b & 7];
        break;
      case Pixels::constant:
        p[i] = constant;
        break;
    }
  }
}

// Scalar arguments. Every count, threshold, step, bin count, mode,
// coordinate and the like is drawn over its type's whole range: often one of
// the values where code changes behaviour (the type's limits, 0, +-1 and
// their neighbours, plus the limits the header names, `marks`, each with its
// neighbours), otherwise an ordinary value of [lo, hi]. Values outside
// [least, most] are never returned: those bounds are what the caller keeps
// (a count whose buffer would not fit, say), and they and their neighbours
// count as edge values too.
inline int32_t pick_int32(FuzzedDataProvider& in, int32_t lo, int32_t hi,
                          std::initializer_list<int64_t> marks = {},
                          int32_t least = std::numeric_limits<int32_t>::min(),
                          int32_t most = std::numeric_limits<int32_t>::max()) {
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  int64_t edges[64];
  size_t n = 0;
  auto add = [&](int64_t v) {
    if (v >= least && v <= most && n < sizeof edges / sizeof edges[0]) edges[n++] = v;
  };
  for (int64_t v : {kMin, kMin + 1, int64_t{-2}, int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{2},
                    kMax - 1, kMax})
    add(v);
  for (int64_t v : {int64_t{least}, int64_t{least} + 1, int64_t{most} - 1, int64_t{most}}) add(v);
  for (int64_t m : marks)
    for (int64_t v : {m - 1, m, m + 1}) add(v);
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
    case 1:
    case 2:
      if (n > 0) return static_cast<int32_t>(edges[in.ConsumeIntegralInRange<size_t>(0, n - 1)]);
      [[fallthrough]];
    case 3:
      return in.ConsumeIntegralInRange<int32_t>(least, most);  // anything allowed
    default: {
      const int32_t a = std::max(lo, least), b = std::min(hi, most);
      return a <= b ? in.ConsumeIntegralInRange<int32_t>(a, b)
                    : in.ConsumeIntegralInRange<int32_t>(least, most);
    }
  }
}

// A switch tested for nonzero: 0, 1, or any other value of the type.
inline int32_t pick_switch(FuzzedDataProvider& in) { return pick_int32(in, 0, 1); }

// Edge values shared by the floating-point pickers: zeros of both signs,
// the smallest and largest denormals, the smallest normal, +-1, the largest
// finite values, the infinities and not-a-numbers of both signs.
template <class F>
F pick_float_value(FuzzedDataProvider& in, F lo, F hi, std::initializer_list<F> marks) {
  using L = std::numeric_limits<F>;
  const F edges[] = {F(0),
                     -F(0),
                     L::denorm_min(),
                     -L::denorm_min(),
                     L::min() - L::denorm_min(),
                     L::min(),
                     -L::min(),
                     F(1),
                     F(-1),
                     L::max(),
                     L::lowest(),
                     L::infinity(),
                     -L::infinity(),
                     L::quiet_NaN(),
                     -L::quiet_NaN()};
  constexpr size_t kEdges = sizeof edges / sizeof edges[0];
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
    case 1: {
      const size_t k = in.ConsumeIntegralInRange<size_t>(0, kEdges + marks.size() - 1);
      return k < kEdges ? edges[k] : marks.begin()[k - kEdges];
    }
    case 2: {
      // A mark or its neighbour one unit in the last place away.
      if (marks.size() == 0) return in.ConsumeFloatingPoint<F>();
      const F m = marks.begin()[in.ConsumeIntegralInRange<size_t>(0, marks.size() - 1)];
      switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
          return std::nextafter(m, -L::infinity());
        case 1:
          return std::nextafter(m, L::infinity());
        default:
          return m;
      }
    }
    case 3: {
      // Any bit pattern: every exponent, sign and payload.
      using Bits = std::conditional_t<sizeof(F) == 8, uint64_t, uint32_t>;
      const Bits bits = in.ConsumeIntegral<Bits>();
      F f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
    default:
      return in.ConsumeFloatingPointInRange<F>(lo, hi);
  }
}

// A double argument (a clip limit, a scale, a fill value): edge values,
// `marks` and their neighbours, any bit pattern, or an ordinary value of
// [lo, hi].
inline double pick_double(FuzzedDataProvider& in, double lo, double hi,
                          std::initializer_list<double> marks = {}) {
  return pick_float_value<double>(in, lo, hi, marks);
}

inline float pick_float(FuzzedDataProvider& in, float lo, float hi,
                        std::initializer_list<float> marks = {}) {
  return pick_float_value<float>(in, lo, hi, marks);
}

// Side of a component image: mostly up to `usual`, sometimes up to 160 so
// that rows span several vector registers.
inline int32_t pick_side(FuzzedDataProvider& in, int32_t least, int32_t usual) {
  const int32_t most = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? 160 : usual;
  return in.ConsumeIntegralInRange<int32_t>(least, most);
}

// One of the values a caller may pass by mistake where a count is expected.
inline int32_t wild_int(FuzzedDataProvider& in) { return pick_int32(in, -4, 1 << 20); }

// The slots a feature block routine may write: `count` doubles from
// features[first] on, `first` formed in 64 bits from the call's offset and
// counts, so that it can lie anywhere an int32 offset reaches. Only the
// block and `kGuard` slots on each side of it are real memory; features()
// is the pointer the call gets, which may lie far outside that memory (an
// offset near INT32_MAX or INT32_MIN stands for a block at the end of a long
// vector, or a pointer into the middle of one). A call that forms a block's
// address in 32 bits, or writes a slot next to it, then lands in a guard
// slot or outside the block, where AddressSanitizer or the guard check sees it.
struct FeatureSlots {
  static constexpr size_t kGuard = 2;
  FeatureSlots(int64_t first, size_t count, double fill)
      : first(first), count(count), fill(fill), slots(count + 2 * kGuard) {
    for (size_t i = 0; i < slots.size; ++i) slots[i] = fill;
  }
  // features[first - kGuard] is slots[0]. The address is computed as an
  // integer: in C++ terms it need not point into any array.
  double* features() {
    const uintptr_t zero = reinterpret_cast<uintptr_t>(slots.data());
    return reinterpret_cast<double*>(
        zero - static_cast<uintptr_t>(first - static_cast<int64_t>(kGuard)) * sizeof(double));
  }
  double& operator[](size_t k) { return slots[kGuard + k]; }  // slot k of the block
  // Fails unless the guard slots still hold the fill value.
  void expect_guards(const char* what) const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (!same_value(slots[i], fill)) fail(what, static_cast<long long>(i) - kGuard);
      if (!same_value(slots[kGuard + count + i], fill))
        fail(what, static_cast<long long>(count + i));
    }
  }
  int64_t first;
  size_t count;
  double fill;
  Exact<double> slots;
};

}  // namespace fuzz

#endif  // TAVROLA_FUZZ_SUPPORT_H
