// The built tavrola_lib.so as a host sees it: exactly the five routines in
// its dynamic symbol table, and each one reachable through dlopen/dlsym.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tavrola_lib.h"

namespace {

// TAVROLA_LIBRARY_DIR must expand to a string literal, since it is joined to the file name at
// compile time.
const char kLibrary[] = TAVROLA_LIBRARY_DIR "/tavrola_lib.so";

const std::set<std::string> kExports = {"speaker_detection_handle_frame",
                                        "regionCumulativeDistribution", "adapthisteq",
                                        "combine_results", "CC_AgeBoundaries"};

// Defined function symbols of the dynamic symbol table (nm -D types T, W and
// i), apart from the ELF init/fini hooks, which are not callable exports.
std::set<std::string> exported_functions(const std::string& path) {
  // Error text from nm joins the same pipe, so the exit status checked at the end is what tells a
  // failed run from an empty table.
  const std::string command = "nm -D --defined-only '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  // The empty set cannot equal kExports, so a failed popen still fails the test.
  if (pipe == nullptr) return {};
  std::set<std::string> functions;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    if (type != "T" && type != "W" && type != "i") continue;
    if (name == "_init" || name == "_fini") continue;
    // Cuts a symbol version suffix: "f@@V1" becomes "f". Without an '@', find gives npos and the
    // whole name stays.
    functions.insert(name.substr(0, name.find('@')));
  }
  EXPECT_EQ(pclose(pipe), 0) << "nm failed on " << path;
  return functions;
}

TEST(FrameExports, DynamicSymbolTableHoldsExactlyTheFiveRoutines) {
  EXPECT_EQ(exported_functions(kLibrary), kExports);
}

// F can't be deduced and must be named by the caller. A missing symbol is recorded as a failure
// but null is still returned, so callers must check before calling through the result.
template <class F>
F resolve(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  EXPECT_NE(symbol, nullptr) << name << ": " << dlerror();
  return reinterpret_cast<F>(symbol);
}

TEST(FrameExports, LoadsByFileNameAndEveryRoutineRuns) {
  // RTLD_NOW binds undefined functions here, so an unresolved one fails the load instead of a
  // later call.
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();

  // decltype only reads the header's declaration, so the test needs no link-time reference to the
  // routine.
  auto motion =
      resolve<decltype(&speaker_detection_handle_frame)>(handle, "speaker_detection_handle_frame");
  auto distribution =
      resolve<decltype(&regionCumulativeDistribution)>(handle, "regionCumulativeDistribution");
  auto equalise = resolve<decltype(&adapthisteq)>(handle, "adapthisteq");
  auto combine = resolve<decltype(&combine_results)>(handle, "combine_results");
  auto boundaries = resolve<decltype(&CC_AgeBoundaries)>(handle, "CC_AgeBoundaries");
  // Stops before a null pointer from resolve could be called.
  ASSERT_FALSE(testing::Test::HasFailure());

  const uint8_t a[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t b[8] = {9, 0, 0, 0, 0, 0, 0, 9};
  double box[4], centre[2], spread[2];
  // Only the first and last pixels differ by more than 5: columns 0 and 3 average 1.5, and rows 0
  // and 1 each lie 0.5 from their mean.
  EXPECT_EQ(motion(a, b, 4, 2, 1, 5, 1, box, centre, spread), 2);
  EXPECT_EQ(centre[0], 1.5);
  EXPECT_EQ(spread[1], 0.5);

  const uint8_t tile[2] = {10, 100};
  std::vector<double> mapping(256);
  distribution(tile, 2, 1, 0, 1, 0, 0, 0.25, mapping.data());
  EXPECT_EQ(mapping[50], 0.5);

  const uint8_t row[4] = {0, 100, 50, 200};
  uint8_t equalised[4];
  // Two tiles of two pixels: 0 covers half of its tile, and 255 * 0.5 = 127.5 comes out as 128.
  EXPECT_EQ(equalise(row, 4, 1, 0.0, 2, 1, equalised), 0);
  EXPECT_EQ(std::vector<uint8_t>(equalised, equalised + 4),
            (std::vector<uint8_t>{128, 255, 128, 255}));

  const uint8_t first[3] = {128, 129, 0}, second[3] = {10, 10, 50};
  uint8_t merged[3];
  // The last pixel's second value sits exactly on the threshold of 50 and yields 0.
  EXPECT_EQ(combine(first, second, 3, 1, 50, merged), 0);
  EXPECT_EQ(std::vector<uint8_t>(merged, merged + 3), (std::vector<uint8_t>{255, 0, 0}));

  const int32_t labels[4] = {0, 1, 1, 0};
  const float ages[4] = {0, 3, 2, 0};
  int32_t min_row, max_row, min_col, max_col, count;
  float min_age;
  // With one label, each output array needs one element, so plain variables serve.
  EXPECT_EQ(
      boundaries(labels, ages, 2, 2, 1, &min_row, &max_row, &min_col, &max_col, &count, &min_age),
      0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(min_age, 2.0f);
  EXPECT_EQ(min_col, 0);
  EXPECT_EQ(max_col, 1);

  EXPECT_EQ(dlclose(handle), 0);
}

}  // namespace
