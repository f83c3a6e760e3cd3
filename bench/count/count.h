// The counting driver's routines: each makes its fixed input once and runs
// either the shipped path (the dispatching entry, which takes whatever kernel
// the processor model selects) or the literal loop of the rule, exactly once.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavrola::count {

struct Routine {
  std::string name;
  std::function<void()> shipped;
  std::function<void()> literal;
};

void add_frame_routines(std::vector<Routine>& routines);
void add_feature_routines(std::vector<Routine>& routines);

}  // namespace tavrola::count
