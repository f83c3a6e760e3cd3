// The two tavrola libraries as the demo host sees them: opened by file name
// with dlopen, every export it calls looked up with dlsym, as a real host
// does. Nothing is linked at build time; the headers give only the types.
#ifndef TAVROLA_DEMO_LIBRARIES_H
#define TAVROLA_DEMO_LIBRARIES_H

#include <string>

#include "tavrola_features.h"
#include "tavrola_lib.h"

namespace demo {

struct Libraries {
  void* frame_handle = nullptr;
  void* feature_handle = nullptr;
  decltype(&speaker_detection_handle_frame) motion = nullptr;
  decltype(&regionCumulativeDistribution) tile_distribution = nullptr;
  decltype(&adapthisteq) equalise = nullptr;
  decltype(&combine_results) merge = nullptr;
  decltype(&CC_AgeBoundaries) boundaries = nullptr;
  decltype(&print_normalized_cc) dump = nullptr;
  decltype(&compute_stats_CPU) stats = nullptr;
  decltype(&compute_crossings_CPU_direction) crossings_direction = nullptr;
  decltype(&compute_crossings_CPU) crossings = nullptr;
  decltype(&compute_2d_histogram_CPU) grid = nullptr;
  decltype(&get_cc_features) features = nullptr;
  decltype(&compute_shape_contexts_CPU) shape_contexts = nullptr;

  Libraries() = default;
  Libraries(const Libraries&) = delete;
  Libraries& operator=(const Libraries&) = delete;
  ~Libraries();
};

// The folder holding the libraries: the one given, else the first folder of
// TAVROLA_LIBRARY_PATH, else the build tree's library folder, else none
// (the dynamic loader's own search by plain file name).
std::string library_folder(const std::string& given);

// Opens both libraries from `folder` ("" for the loader's search) and looks
// up every export; throws std::runtime_error naming what failed.
void load(Libraries& libs, const std::string& folder);

}  // namespace demo

#endif
