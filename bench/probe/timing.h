// How the probe times a case: the shipped path, the plain loop and the
// usual input in interleaved rounds, each round a block of calls of each in
// an order that rotates from round to round, so that a drift of the clock
// rate or the machine's load falls on all three alike and none always runs
// first; the figures are medians over the rounds. Before every block the
// upper halves of the vector registers are cleared, so that a routine that
// leaves them in use (upper_state_left_in_use) slows no other case's
// figures; that routine is listed itself instead.
#pragma once

#include <functional>
#include <vector>

#include "probe.h"

namespace tavrola::probe {

// One measurement of a case: the median seconds per call of the shipped
// path, and the medians over the rounds of its time over the plain loop's
// and of its cost per unit over the usual input's (0 where the case has no
// plain loop or usual input).
struct Measurement {
  double shipped = 0, to_plain = 0, to_usual = 0;
};

class Timer {
 public:
  // rounds: blocks of each callable per measurement (odd counts give a true
  // median); block_seconds: the length a block is made to fill.
  Timer(int rounds, double block_seconds) : rounds_(rounds), block_seconds_(block_seconds) {}
  // Calibrates the block lengths of a new case (the calls warm its buffers
  // and the branch predictors too), then measures it.
  Measurement first(const Case& c);
  // Measures the case of the last first() again, its blocks warmed again
  // by one untimed block each.
  Measurement again(const Case& c);

 private:
  Measurement measure(const Case& c);
  int rounds_;
  double block_seconds_;
  int shipped_calls_ = 0, plain_calls_ = 0, usual_calls_ = 0;
};

// Whether f leaves the upper halves of the vector registers in use (read
// from the processor's XINUSE state, after clearing them before the call):
// while they are, every SSE instruction the process runs next, in the
// library or in the host, pays for merging them. False where the processor
// cannot tell.
bool upper_state_left_in_use(const std::function<void()>& f);

double median(std::vector<double> values);

}  // namespace tavrola::probe
