// Links the installed frame library and loads the feature library by file
// name from the installed library folder.
#include <dlfcn.h>
#include <tavrola_features.h>
#include <tavrola_lib.h>

#include <cstdio>
#include <string>

int main() {
  const uint8_t a[4] = {0, 0, 0, 0};
  const uint8_t b[4] = {0, 0, 0, 9};
  double box[4], centre[2], spread[2];
  const int32_t changed = speaker_detection_handle_frame(a, b, 4, 1, 1, 5, 1, box, centre, spread);
  if (changed != 1 || box[0] != 3.0 || box[1] != 3.0 || centre[0] != 3.0 || spread[0] != 0.0) {
    std::fprintf(stderr, "speaker_detection_handle_frame gave %d\n", changed);
    return 1;
  }

  const std::string path = std::string(TAVROLA_INSTALLED_LIBRARY_DIR) + "/tavrola_features.so";
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "dlopen %s: %s\n", path.c_str(), dlerror());
    return 1;
  }
  auto grid = reinterpret_cast<decltype(&compute_2d_histogram_CPU)>(
      dlsym(handle, "compute_2d_histogram_CPU"));
  if (grid == nullptr) {
    std::fprintf(stderr, "dlsym compute_2d_histogram_CPU: %s\n", dlerror());
    return 1;
  }
  const uint8_t cc[4] = {255, 0, 0, 0};
  double cell = 0.0;
  grid(cc, 2, &cell, 0, 1, 2.0);  // one cell holding all the ink: 0.5 * scale
  dlclose(handle);
  if (cell != 1.0) {
    std::fprintf(stderr, "compute_2d_histogram_CPU gave %g\n", cell);
    return 1;
  }
  std::puts("C++ consumer: ok");
  return 0;
}
