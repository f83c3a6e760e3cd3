// The probe's timing: calibrated blocks of calls, interleaved in rotating
// order, medians over rounds; and the check of the vector registers' upper
// halves after a call.
#include "timing.h"

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TAVROLA_PROBE_X86 1
#endif

namespace tavrola::probe {

namespace {

#if TAVROLA_PROBE_X86
__attribute__((target("avx"))) void clear_upper_halves() { _mm256_zeroupper(); }

// The YMM upper halves (bit 2) and the ZMM upper halves of registers 0-15
// (bit 6); the ZMM registers 16-31 (bit 7) slow no SSE instruction and
// the C library leaves them in use on purpose.
unsigned upper_state_in_use() {
  unsigned low, high;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
  return low & ((1u << 2) | (1u << 6));
}

// XGETBV with ECX = 1 reports which register state is in use where the
// processor says it has it (CPUID leaf 0xD, subleaf 1, EAX bit 2);
// clearing the upper halves needs AVX; and the report must read clear
// right after clearing (an emulator may report the state in use whatever
// it is).
bool can_read_state_in_use() {
  static const bool can = [] {
    unsigned a, b, c, d;
    if (!__builtin_cpu_supports("avx") || !__get_cpuid_count(0xd, 1, &a, &b, &c, &d) ||
        (a & 4u) == 0)
      return false;
    clear_upper_halves();
    return upper_state_in_use() == 0;
  }();
  return can;
}
#endif

void clear_upper() {
#if TAVROLA_PROBE_X86
  if (can_read_state_in_use()) clear_upper_halves();
#endif
}

// Seconds per call of `calls` calls of f, timed as one block.
double block(const std::function<void()>& f, int calls) {
  using clock = std::chrono::steady_clock;
  clear_upper();
  const auto t0 = clock::now();
  for (int i = 0; i < calls; ++i) f();
  return std::chrono::duration<double>(clock::now() - t0).count() / calls;
}

// The number of calls of f that fills about `seconds`.
int calls_filling(const std::function<void()>& f, double seconds) {
  int calls = 1;
  for (;;) {
    const double s = block(f, calls) * calls;
    if (s > seconds || calls >= (1 << 24)) return calls;
    calls = s < seconds / 10 ? calls * 10 : calls * 2;
  }
}

}  // namespace

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const size_t n = values.size();
  std::nth_element(values.begin(), values.begin() + n / 2, values.end());
  const double upper = values[n / 2];
  if (n % 2) return upper;
  return (upper + *std::max_element(values.begin(), values.begin() + n / 2)) / 2;
}

Blocks calibrate(const Case& c, double seconds) {
  Blocks b;
  b.shipped = calls_filling(c.shipped, seconds);
  if (c.plain) b.plain = calls_filling(c.plain, seconds);
  if (c.usual) b.usual = calls_filling(c.usual, seconds);
  return b;
}

void warm(const Case& c, const Blocks& b) {
  block(c.shipped, b.shipped);
  if (c.plain) block(c.plain, b.plain);
  if (c.usual) block(c.usual, b.usual);
}

Measurement measure(const Case& c, const Blocks& b, int rounds) {
  std::vector<double> shipped, to_plain, to_usual;
  for (int r = 0; r < rounds; ++r) {
    double s = 0, p = 0, u = 0;
    // Round r starts with callable r mod 3 and goes round from there.
    for (int k = 0; k < 3; ++k) {
      switch ((r + k) % 3) {
        case 0:
          s = block(c.shipped, b.shipped);
          break;
        case 1:
          if (c.plain) p = block(c.plain, b.plain);
          break;
        case 2:
          if (c.usual) u = block(c.usual, b.usual);
          break;
      }
    }
    shipped.push_back(s);
    if (c.plain) to_plain.push_back(s / p);
    if (c.usual) to_usual.push_back((s / c.units) / (u / c.usual_units));
  }
  return {median(shipped), median(to_plain), median(to_usual)};
}

bool upper_state_left_in_use(const std::function<void()>& f) {
#if TAVROLA_PROBE_X86
  if (!can_read_state_in_use()) return false;
  clear_upper_halves();
  f();
  return upper_state_in_use() != 0;
#else
  (void)f;
  return false;
#endif
}

}  // namespace tavrola::probe
