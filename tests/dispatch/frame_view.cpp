// The frame library's processor checks, from its source.
#include "dispatch_view.h"
#include "tavrola_lib.cpp"

FrameView frame_view() {
#ifdef TAVROLA_X86
  const bool avx2 = fast::cpu_has_avx2();
  return {avx2, avx2 && fast::avx2::cpu_has_fast_pext()};
#else
  return {false, false};
#endif
}
