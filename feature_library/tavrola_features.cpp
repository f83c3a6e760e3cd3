// tavrola_features: component feature routines (placeholder bodies, being filled in).
#include "tavrola_features.h"

extern "C" {

void print_normalized_cc(const uint8_t*, int32_t, const char*, const char*) {}
void compute_stats_CPU(const uint8_t*, int32_t, double*, int32_t) {}
void compute_crossings_CPU_direction(const uint8_t*, int32_t, double*, int32_t, int32_t,
                                     int32_t) {}
void compute_crossings_CPU(const uint8_t*, int32_t, double*, int32_t, int32_t, int32_t) {}
void compute_2d_histogram_CPU(const uint8_t*, int32_t, double*, int32_t, int32_t, double) {}
void get_cc_features(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                     double, double*) {}
void compute_shape_contexts_CPU(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                const shape_context_point*, int32_t, float*) {}
}
