// tavrola_lib: frame and image routines (placeholder bodies, being filled in).
#include "tavrola_lib.h"

extern "C" {

int32_t speaker_detection_handle_frame(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t,
                                       int32_t, int32_t, double*, double*, double*) {
  return 0;
}
void regionCumulativeDistribution(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, double, double*) {}
int32_t adapthisteq(const uint8_t*, int32_t, int32_t, double, int32_t, int32_t, uint8_t*) {
  return 0;
}
int32_t combine_results(const uint8_t*, const uint8_t*, int32_t, int32_t, uint8_t, uint8_t*) {
  return 0;
}
int32_t CC_AgeBoundaries(const int32_t*, const float*, int32_t, int32_t, int32_t, int32_t*,
                         int32_t*, int32_t*, int32_t*, int32_t*, float*) {
  return 0;
}
}
