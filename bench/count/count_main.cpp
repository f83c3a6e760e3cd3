// count ROUTINE shipped|literal|none
//
// Runs one routine once on its fixed input (count_frame.cpp,
// count_features.cpp) for an instruction counter under qemu-user: the
// routine's count is that of `shipped` or `literal` minus that of `none`,
// which makes the same inputs and skips the call. `count list` names the
// routines. scripts/count-instructions.sh drives it.
#include <cstdio>
#include <cstring>

#include "count.h"

int main(int argc, char** argv) {
  using tavrola::count::Routine;
  std::vector<Routine> routines;
  tavrola::count::add_frame_routines(routines);
  tavrola::count::add_feature_routines(routines);
  if (argc == 2 && !std::strcmp(argv[1], "list")) {
    for (const Routine& r : routines) std::printf("%s\n", r.name.c_str());
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ROUTINE shipped|literal|none, or %s list\n", argv[0], argv[0]);
    return 2;
  }
  for (const Routine& r : routines) {
    if (r.name != argv[1]) continue;
    if (!std::strcmp(argv[2], "shipped")) {
      r.shipped();
    } else if (!std::strcmp(argv[2], "literal")) {
      r.literal();
    } else if (std::strcmp(argv[2], "none")) {
      std::fprintf(stderr, "unknown variant %s\n", argv[2]);
      return 2;
    }
    return 0;
  }
  std::fprintf(stderr, "unknown routine %s\n", argv[1]);
  return 2;
}
