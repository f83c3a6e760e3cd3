// What each library's dispatch reads from the processor, as the dispatch
// itself reads it. frame_view.cpp and features_view.cpp are the only places
// that know where a library keeps its processor checks.
#ifndef TAVROLA_TESTS_DISPATCH_VIEW_H
#define TAVROLA_TESTS_DISPATCH_VIEW_H

// Per routine: are its AVX2 kernels taken (each routine checks every
// feature its kernels use, so a processor may pass some and not others).
struct FrameView {
  bool motion_avx2;
  bool motion_pext;  // the motion detector's pext kernel for sparse grids
  bool tile_distribution_avx2;
  bool equalisation_avx2;
  bool binarisation_avx2;
  bool boundaries_avx2;
  bool motion_avx512;  // the motion detector's AVX-512 kernel (three channels, step 1)
  bool boundaries_avx512;  // AVX512F, AVX512BW, POPCNT, BMI1, BMI2 and the OS's ZMM state
};

struct FeaturesView {
  bool popcnt_kernels;  // the kernels built with POPCNT (or beyond) are taken
  bool vector_avx512;   // the feature vector takes its AVX-512 kernel
};

FrameView frame_view();
FeaturesView features_view();

#endif
