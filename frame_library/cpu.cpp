// The CPU's features and, per operation, the answer to "may its
// AVX2 kernels run here": each predicate checks every feature the kernels of
// its operation use, and those kernels' target attributes
// (TAVROLA_TARGET_* in frame_internal.h) list exactly what it checks.
#include "frame_internal.h"

namespace tavrola::frame {
namespace {

#ifdef TAVROLA_X86
// Whether the operating system saves the SSE, AVX and the three AVX-512
// parts of the register state on a switch (XCR0 bits 1, 2 and 5 to 7).
// Asked only once the compiler runtime has seen AVX-512F, which it reports
// only with OSXSAVE set, so xgetbv cannot fault here; and only by the
// AVX-512 predicates, since it costs some 60 cycles here (the other
// predicates' reads are a few loads).
bool os_saves_zmm() {
  uint32_t low, high;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  (void)high;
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
  f.avx512vbmi = __builtin_cpu_supports("avx512vbmi");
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
bool motion_uses_avx512() {
#ifdef TAVROLA_X86
  const CpuFeatures f = cpu_features();
  return has_avx2_and_popcnt(f) && f.avx512f && f.avx512bw && f.avx512vbmi && os_saves_zmm();
#else
  return false;
#endif
}
bool boundaries_uses_avx512() {
#ifdef TAVROLA_X86
  const CpuFeatures f = cpu_features();
  return has_avx2_and_popcnt(f) && f.avx512f && f.avx512bw && f.bmi && f.bmi2 && os_saves_zmm();
#else
  return false;
#endif
}
bool binarisation_uses_avx512() {
#ifdef TAVROLA_X86
  const CpuFeatures f = cpu_features();
  return f.avx2 && f.avx512f && f.avx512bw && os_saves_zmm();
#else
  return false;
#endif
}

}  // namespace tavrola::frame
