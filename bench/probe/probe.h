// The probe: a sweep of the inputs a host plausibly sends, for every export.
// Each routine's file registers its cases with TAVROLA_PROBE; the driver
// (probe_main.cpp) times every case against the plain loop on the same
// input and against the routine's like-for-like usual input, checks the
// results bit for bit, and lists every case that runs over twice its usual
// cost per unit of work, slower than the plain loop, or that returns with
// the vector registers' upper halves in use (timing.h says how it times).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavrola::probe {

// One input of one family. The callables own their buffers (capture them by
// shared_ptr or by value); each may be called many times.
struct Case {
  std::string routine;  // the export, e.g. "adapthisteq"
  std::string family;   // what kind of input, e.g. "many tiles"
  std::string input;    // this input, e.g. "1920x1080, 100x100 tiles"
  double units = 1;     // work in this input (pixels, samples, points...)
  std::function<void()> shipped;  // the shipped path (the dispatching entry)
  std::function<void()> plain;    // the plain rule on the same input
  // After shipped and plain have each run once: true when their outputs are
  // the same bits.
  std::function<bool()> same;
  // The like-for-like usual input (the same bytes in other channels, the
  // other scan direction, the neighbouring size...) and its units; empty
  // when the case is itself the usual one.
  std::function<void()> usual;
  double usual_units = 1;
};

using Cases = std::vector<Case>;
using Maker = void (*)(Cases&);

// Called by TAVROLA_PROBE at static initialisation: the driver asks every
// registered maker for its cases.
int register_maker(const char* routine, Maker maker);
struct Maker_entry {
  const char* routine;
  Maker maker;
};
const std::vector<Maker_entry>& makers();

}  // namespace tavrola::probe

// TAVROLA_PROBE(adapthisteq) { cases.push_back(...); }
#define TAVROLA_PROBE(name)                                                         \
  static void tavrola_probe_##name(::tavrola::probe::Cases& cases);                 \
  static const int tavrola_probe_registered_##name =                                \
      ::tavrola::probe::register_maker(#name, &tavrola_probe_##name);              \
  static void tavrola_probe_##name(::tavrola::probe::Cases& cases)
