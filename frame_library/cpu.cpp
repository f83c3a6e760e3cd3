// The CPU's features and, per operation, the answer to "may its
// AVX2 kernels run here": each predicate checks every feature the kernels of
// its operation use, and those kernels' target attributes
// (TAVROLA_TARGET_* in frame_internal.h) list exactly what it checks.
#include "frame_internal.h"

#ifdef TAVROLA_X86
#include <cpuid.h>
#endif

namespace tavrola::frame {
namespace {

#ifdef TAVROLA_X86
// Whether the OS has enabled XSAVE and saves the SSE, AVX, opmask and both
// halves of the ZMM state (XCR0 bits 1, 2, 5, 6, 7): without them an
// AVX-512 instruction faults or its registers are lost on a switch.
bool os_saves_zmm() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0) return false;
  uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (low & 0xE6u) == 0xE6u;
}
#endif

CpuFeatures read_features() {
  CpuFeatures f;
#ifdef TAVROLA_X86
  __builtin_cpu_init();
  f.avx2 = __builtin_cpu_supports("avx2");
  f.popcnt = __builtin_cpu_supports("popcnt");
  f.bmi = __builtin_cpu_supports("bmi");
  f.bmi2 = __builtin_cpu_supports("bmi2");
  f.slow_pext = __builtin_cpu_is("znver1") || __builtin_cpu_is("znver2");
  f.sse2 = __builtin_cpu_supports("sse2");
  f.avx512f = __builtin_cpu_supports("avx512f");
  f.avx512bw = __builtin_cpu_supports("avx512bw");
  f.zmm_state = os_saves_zmm();
#endif
  return f;
}

}  // namespace

// Read on every call rather than cached: a cached copy would be state of the
// library's own, and its first-use guard a lock. The reads are a few loads
// from the record the compiler runtime fills when the library is loaded.
CpuFeatures cpu_features() { return read_features(); }

// Each predicate reads the features once: a read is a few loads, plus the
// two vendor-model checks, and the dispatch asks on every call.
namespace {
bool has_avx2_and_popcnt(const CpuFeatures& f) { return f.avx2 && f.popcnt; }
}  // namespace

bool motion_uses_avx2() { return has_avx2_and_popcnt(cpu_features()); }
bool motion_uses_pext() {
  const CpuFeatures f = cpu_features();
  return has_avx2_and_popcnt(f) && f.bmi2 && !f.slow_pext;
}
bool motion_uses_sse2() { return cpu_features().sse2; }
bool tile_distribution_uses_avx2() { return cpu_features().avx2; }
bool equalisation_uses_avx2() { return cpu_features().avx2; }
bool equalisation_uses_sse2() { return cpu_features().sse2; }
bool binarisation_uses_avx2() { return cpu_features().avx2; }
bool boundaries_uses_avx2() { return has_avx2_and_popcnt(cpu_features()); }
bool boundaries_uses_avx512() {
  const CpuFeatures f = cpu_features();
  return f.avx512f && f.avx512bw && f.popcnt && f.bmi && f.bmi2 && f.zmm_state;
}

}  // namespace tavrola::frame
