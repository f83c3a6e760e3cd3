// What each library's dispatch reads from the processor, as the dispatch
// itself reads it. frame_view.cpp and features_view.cpp are the only places
// that know where a library keeps its processor checks.
#ifndef TAVROLA_TESTS_DISPATCH_VIEW_H
#define TAVROLA_TESTS_DISPATCH_VIEW_H

struct FrameView {
  bool avx2_kernels;  // the AVX2 kernels of all five routines are taken
  bool pext_kernel;   // the motion detector's pext kernel for sparse grids
};

struct FeaturesView {
  bool popcnt_kernels;  // the kernels built with POPCNT are taken
};

FrameView frame_view();
FeaturesView features_view();

#endif
