// Where the demo host's frames come from: a recording (any file FFmpeg's
// libraries decode, sampled by a rule; see demo_video.h), PGM/PPM frames
// all of one size and kind, or the drawn scene; and the progress line it
// prints on standard error while it reads a long recording.
#ifndef TAVROLA_DEMO_INPUT_H
#define TAVROLA_DEMO_INPUT_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "demo_video.h"

namespace demo {

class ProgressLine {
 public:
  ProgressLine(std::string name, double duration);

  // Quiet for the first second, so short files print nothing; then on a
  // terminal one line rewritten four times a second, elsewhere one line
  // every five seconds.
  void update(double position, int samples);
  // Ends the rewritten line on a terminal.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  std::string name_;
  double duration_;
  bool tty_;
  bool shown_ = false;
  Clock::time_point start_ = Clock::now(), last_;
};

struct Source {
  std::string description;
  std::string name;  // for the contact sheet's title
  bool timed = false;
  std::function<bool(Sample&)> next;  // the next sample; false at the end
  ProgressLine* progress = nullptr;   // a recording's, owned by `next`
};

// The source the inputs name: none, the drawn scene; one file that is not
// PGM/PPM, a recording sampled by `sampling` (the default rule when null);
// else PGM/PPM frames, which take no sampling rule. `samples_so_far` gives
// the progress line its count. Throws std::invalid_argument for a wrong
// mix of inputs and options.
Source open_source(const std::vector<std::string>& inputs, const Sampling* sampling,
                   std::function<int()> samples_so_far);

}  // namespace demo

#endif
