// The probe's driver. Usage:
//   probe [--filter SUBSTRING] [--all] [--rounds N]
// Times every registered case (the minimum over rounds, each round long
// enough to be timed, shipped, plain and usual interleaved), checks the bits,
// and prints the flagged cases: over 2x the usual cost per unit, or slower
// than the plain loop (by 10% for calls under 100 ns, where the clock and the
// call itself dominate). --all prints every case. Exit status 1 when any
// case differs from the plain loop, 0 otherwise (flags are findings, not
// failures).
#include "probe.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavrola::probe {

namespace {
std::vector<Maker_entry>& maker_list() {
  static std::vector<Maker_entry> list;
  return list;
}

// Seconds per call of f: the minimum over `rounds` rounds of enough calls to
// fill about 2 ms.
double seconds_per_call(const std::function<void()>& f, int& calls) {
  using clock = std::chrono::steady_clock;
  if (calls == 0) {
    calls = 1;
    for (;;) {
      const auto t0 = clock::now();
      for (int i = 0; i < calls; ++i) f();
      const double s = std::chrono::duration<double>(clock::now() - t0).count();
      if (s > 2e-3 || calls >= (1 << 24)) break;
      calls *= s < 2e-4 ? 10 : 2;
    }
  }
  const auto t0 = clock::now();
  for (int i = 0; i < calls; ++i) f();
  return std::chrono::duration<double>(clock::now() - t0).count() / calls;
}

struct Timing {
  double shipped = 1e30, plain = 1e30, usual = 1e30;
};

Timing time_case(const Case& c, int rounds) {
  Timing t;
  int ns = 0, np = 0, nu = 0;
  for (int r = 0; r < rounds; ++r) {
    t.shipped = std::min(t.shipped, seconds_per_call(c.shipped, ns));
    if (c.plain) t.plain = std::min(t.plain, seconds_per_call(c.plain, np));
    if (c.usual) t.usual = std::min(t.usual, seconds_per_call(c.usual, nu));
  }
  return t;
}

// Why a case is flagged, or an empty string.
std::string verdict(const Case& c, const Timing& t) {
  std::string why;
  const double slack = t.shipped < 100e-9 ? 1.10 : 1.0;
  if (c.plain && t.shipped > slack * t.plain) why += " slower-than-plain";
  if (c.usual && t.shipped / c.units > 2.0 * t.usual / c.usual_units) why += " over-2x-usual";
  return why;
}
}  // namespace

int register_maker(const char* routine, Maker maker) {
  maker_list().push_back({routine, maker});
  return 0;
}
const std::vector<Maker_entry>& makers() { return maker_list(); }

}  // namespace tavrola::probe

int main(int argc, char** argv) {
  using namespace tavrola::probe;
  const char* filter = "";
  bool all = false;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--filter") && i + 1 < argc) {
      filter = argv[++i];
    } else if (!std::strcmp(argv[i], "--all")) {
      all = true;
    } else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--filter SUBSTRING] [--all] [--rounds N]\n", argv[0]);
      return 2;
    }
  }
  int cases = 0, flagged = 0, wrong = 0;
  std::printf("%-32s %-28s %-36s %10s %8s %8s %s\n", "routine", "family", "input", "ns/call",
              "/plain", "/usual", "flag");
  for (const Maker_entry& m : makers()) {
    Cases list;
    m.maker(list);
    for (const Case& c : list) {
      const std::string name = c.routine + " " + c.family + " " + c.input;
      if (name.find(filter) == std::string::npos) continue;
      ++cases;
      c.shipped();
      if (c.plain) c.plain();
      const bool same = !c.same || c.same();
      Timing t = time_case(c, rounds);
      std::string why = verdict(c, t);
      if (!why.empty()) {  // confirm a finding before listing it
        const Timing again = time_case(c, 2 * rounds);
        t.shipped = std::min(t.shipped, again.shipped);
        why = verdict(c, t);
      }
      if (!same) why += " DIFFERS";
      flagged += !why.empty() && same;
      wrong += !same;
      if (all || !why.empty()) {
        const double to_plain = c.plain ? t.shipped / t.plain : 0;
        const double to_usual = c.usual ? (t.shipped / c.units) / (t.usual / c.usual_units) : 0;
        std::printf("%-32s %-28s %-36s %10.1f %8.3f %8.3f%s\n", c.routine.c_str(),
                    c.family.c_str(), c.input.c_str(), t.shipped * 1e9, to_plain, to_usual,
                    why.c_str());
        std::fflush(stdout);
      }
    }
  }
  std::printf("\n%d cases, %d flagged, %d differ from the plain loop\n", cases, flagged, wrong);
  return wrong ? 1 : 0;
}
