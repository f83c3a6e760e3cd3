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

// Calls per timed block of each of a case's callables (0 where it has none).
struct Blocks {
  int shipped = 0, plain = 0, usual = 0;
};

// The calls that fill about `seconds` per block; the calls warm the case's
// buffers and the branch predictors too.
Blocks calibrate(const Case& c, double seconds);

// One untimed block of each callable, so that a case measured again starts
// warm whatever ran in between.
void warm(const Case& c, const Blocks& blocks);

// `rounds` interleaved rounds of blocks (odd counts give a true median).
Measurement measure(const Case& c, const Blocks& blocks, int rounds);

// Whether f leaves the upper halves of the vector registers in use (read
// from the processor's XINUSE state, after clearing them before the call):
// while they are, every SSE instruction the process runs next, in the
// library or in the host, pays for merging them. False where the processor
// cannot tell.
bool upper_state_left_in_use(const std::function<void()>& f);

double median(std::vector<double> values);

}  // namespace tavrola::probe
