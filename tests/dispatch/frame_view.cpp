// The frame library's processor checks, from its own dispatch predicates.
#include "dispatch_view.h"
#include "frame_internal.h"

FrameView frame_view() {
  using namespace tavrola::frame;
  return {motion_uses_avx2(),       motion_uses_pext(),          tile_distribution_uses_avx2(),
          equalisation_uses_avx2(), binarisation_uses_avx2(),    boundaries_uses_avx2(),
          boundaries_uses_avx512()};
}
