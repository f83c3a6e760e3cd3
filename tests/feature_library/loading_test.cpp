// The built tavrola_features.so as a host meets it: what its dynamic symbol
// table exports, and loading it by file name and calling through dlsym.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "tavrola_features.h"

namespace {

const char kLibraryPath[] = TAVROLA_LIBRARY_DIR "/tavrola_features.so";

const std::set<std::string> kExports = {
    "print_normalized_cc",       "compute_stats_CPU",        "compute_crossings_CPU_direction",
    "compute_crossings_CPU",     "compute_2d_histogram_CPU", "get_cc_features",
    "compute_shape_contexts_CPU"};

// Every symbol the file defines in its dynamic symbol table, by nm type letter.
std::set<std::string> defined_dynamic_symbols(std::set<std::string>* data_symbols) {
  const std::string command = std::string("nm -D --defined-only '") + kLibraryPath + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  std::set<std::string> functions;
  if (pipe == nullptr) return functions;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    if (type == "T" || type == "t" || type == "W" || type == "i")
      functions.insert(name);
    else if (type != "A")  // absolute linker marks carry no code or data
      data_symbols->insert(name);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return functions;
}

TEST(Loading, ExportsExactlyTheSevenFunctions) {
  std::set<std::string> data;
  const std::set<std::string> functions = defined_dynamic_symbols(&data);
  EXPECT_EQ(functions, kExports);
  EXPECT_TRUE(data.empty()) << "unexpected exported data, e.g. " << *data.begin();
}

template <typename F>
F resolve(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  EXPECT_NE(symbol, nullptr) << name << ": " << dlerror();
  return reinterpret_cast<F>(symbol);
}

TEST(Loading, OpensByFileNameAndCallsEveryExport) {
  void* handle = dlopen(kLibraryPath, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();

  const uint8_t image[4] = {255, 0, 0, 255};  // diagonal ink, size 2
  double f[16] = {};

  auto stats = resolve<decltype(&compute_stats_CPU)>(handle, "compute_stats_CPU");
  auto direction = resolve<decltype(&compute_crossings_CPU_direction)>(
      handle, "compute_crossings_CPU_direction");
  auto crossings = resolve<decltype(&compute_crossings_CPU)>(handle, "compute_crossings_CPU");
  auto grid = resolve<decltype(&compute_2d_histogram_CPU)>(handle, "compute_2d_histogram_CPU");
  auto features = resolve<decltype(&get_cc_features)>(handle, "get_cc_features");
  auto contexts =
      resolve<decltype(&compute_shape_contexts_CPU)>(handle, "compute_shape_contexts_CPU");
  auto dump = resolve<decltype(&print_normalized_cc)>(handle, "print_normalized_cc");
  ASSERT_FALSE(testing::Test::HasFailure());

  stats(image, 2, f, 0);
  EXPECT_EQ(f[0], -0.5);  // columns 0 and 1 map to -1 and 0
  EXPECT_EQ(f[2], 0.25);

  direction(image, 2, f, 0, 1, 1);  // row 1: ink at column 1 only
  EXPECT_EQ(f[1], 1.0);

  crossings(image, 2, f, 0, 1, 1);
  EXPECT_EQ(f[4], 1.0);  // first centre of column 1

  grid(image, 2, f, 0, 2, 2.0);
  EXPECT_EQ(f[0], 0.0);
  EXPECT_EQ(f[1], -1.0);

  f[0] = 42.0;
  features(image, 2, 1, 1, 1, 1, 2, 2.0, f);
  EXPECT_EQ(f[0], 42.0);
  EXPECT_EQ(f[1], -0.5);
  EXPECT_EQ(f[14], -1.0);  // grid cell of row band 1, column band 0
  EXPECT_EQ(f[15], 0.0);   // last slot: L = 1 + 5 + 6 + 4 = 16

  const uint8_t zeros[9] = {};
  const shape_context_point point = {1, 1, 1};
  float h[8] = {};
  contexts(zeros, 3, 3, 2, 4, 1, &point, 1, h);
  EXPECT_EQ(h[0], 0.2f);

  dump(image, 2, ".", "#");
  std::fputc('\n', stdout);
  std::fflush(stdout);

  EXPECT_EQ(dlclose(handle), 0);
}

}  // namespace
