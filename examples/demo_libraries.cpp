// Opening the two libraries by file name and looking up their exports.
#include "demo_libraries.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace demo {

namespace {

void* open_library(const std::string& folder, const char* file_name) {
  // A name without a slash makes dlopen search the loader's own paths; with a folder in front it
  // opens exactly that file.
  const std::string path = folder.empty() ? file_name : folder + "/" + file_name;
  // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL keeps
  // the exports out of symbol lookup for libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  return handle;
}

template <typename Function>
void resolve(void* handle, const char* name, Function& function) {
  // Clears any older error, so that the text read after a failed dlsym belongs to this lookup.
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) throw std::runtime_error(std::string("dlsym ") + name + ": " + dlerror());
  function = reinterpret_cast<Function>(symbol);
}

}  // namespace

// Closes in the reverse order of opening. The null tests cover a load that threw halfway. The
// function pointers must not be called after this.
Libraries::~Libraries() {
  if (feature_handle != nullptr) dlclose(feature_handle);
  if (frame_handle != nullptr) dlclose(frame_handle);
}

std::string library_folder(const std::string& given) {
  if (!given.empty()) return given;
  if (const char* env = std::getenv("TAVROLA_LIBRARY_PATH"); env != nullptr && *env != '\0') {
    const std::string list = env;
    // "/a:/b" gives "/a"; without a colon find returns npos and the whole value is taken. A
    // leading colon gives "", which means the loader's search.
    return list.substr(0, list.find(':'));
  }
#ifdef TAVROLA_LIBRARY_DIR
  if (std::filesystem::exists(std::string(TAVROLA_LIBRARY_DIR) + "/tavrola_lib.so")) {
    return TAVROLA_LIBRARY_DIR;
  }
#endif
  return "";
}

void load(Libraries& libs, const std::string& folder) {
  // Each handle is stored as soon as it is opened, so the destructor closes it if a later step
  // throws. Pass a fresh Libraries: handles already present are overwritten, not closed.
  libs.frame_handle = open_library(folder, "tavrola_lib.so");
  libs.feature_handle = open_library(folder, "tavrola_features.so");
  resolve(libs.frame_handle, "speaker_detection_handle_frame", libs.motion);
  resolve(libs.frame_handle, "regionCumulativeDistribution", libs.tile_distribution);
  resolve(libs.frame_handle, "adapthisteq", libs.equalise);
  resolve(libs.frame_handle, "combine_results", libs.merge);
  resolve(libs.frame_handle, "CC_AgeBoundaries", libs.boundaries);
  resolve(libs.feature_handle, "print_normalized_cc", libs.dump);
  resolve(libs.feature_handle, "compute_stats_CPU", libs.stats);
  resolve(libs.feature_handle, "compute_crossings_CPU_direction", libs.crossings_direction);
  resolve(libs.feature_handle, "compute_crossings_CPU", libs.crossings);
  resolve(libs.feature_handle, "compute_2d_histogram_CPU", libs.grid);
  resolve(libs.feature_handle, "get_cc_features", libs.features);
  resolve(libs.feature_handle, "compute_shape_contexts_CPU", libs.shape_contexts);
}

}  // namespace demo
