// The exported C functions of tavrola_lib.so (contracts in tavrola_lib.h).
// Each only forwards to its dispatching entry in tavrola::frame, which runs
// the variant cpu.cpp picks for this machine.
#include "frame_internal.h"
#include "tavrola_lib.h"

extern "C" {

// C linkage leaves the symbol unmangled and gives this function a separate identity from the C++
// one of the same name and parameters in tavrola::frame.
int32_t speaker_detection_handle_frame(const uint8_t* frame_a, const uint8_t* frame_b,
                                       int32_t width, int32_t height, int32_t channels,
                                       int32_t threshold, int32_t step, double* box, double* centre,
                                       double* spread) {
  // The qualified name matters: unqualified, the call would find this export itself and recurse
  // without end.
  return tavrola::frame::speaker_detection_handle_frame(frame_a, frame_b, width, height, channels,
                                                        threshold, step, box, centre, spread);
}

// Has no return value, so a caller gets no status back, unlike with the int32_t exports.
void regionCumulativeDistribution(const uint8_t* image, int32_t width, int32_t height,
                                  int32_t first_column, int32_t last_column, int32_t first_row,
                                  int32_t last_row, double clip_limit, double* distribution) {
  tavrola::frame::regionCumulativeDistribution(image, width, height, first_column, last_column,
                                               first_row, last_row, clip_limit, distribution);
}

int32_t adapthisteq(const uint8_t* image, int32_t width, int32_t height, double clip_limit,
                    int32_t tiles_x, int32_t tiles_y, uint8_t* output) {
  // Picks the overload-free entry that takes no Heap, so a C caller has no say in the allocator.
  return tavrola::frame::adapthisteq(image, width, height, clip_limit, tiles_x, tiles_y, output);
}

// The threshold is narrowed to a byte at the call, before the body runs: an int of 300 arrives as
// 44.
int32_t combine_results(const uint8_t* first_image, const uint8_t* second_image, int32_t width,
                        int32_t height, uint8_t threshold, uint8_t* result) {
  return tavrola::frame::combine_results(first_image, second_image, width, height, threshold,
                                         result);
}

int32_t CC_AgeBoundaries(const int32_t* labels, const float* ages, int32_t width, int32_t height,
                         int32_t label_count, int32_t* min_row, int32_t* max_row, int32_t* min_col,
                         int32_t* max_col, int32_t* pixel_count, float* min_age) {
  // Five of the output pointers share the type int32_t*, so two swapped here would still compile;
  // keep the order of BoundariesFn.
  return tavrola::frame::CC_AgeBoundaries(labels, ages, width, height, label_count, min_row,
                                          max_row, min_col, max_col, pixel_count, min_age);
}

}  // extern "C"
