// The probe's driver. Usage:
//   probe [--filter TEXT[|TEXT...]] [--all] [--rounds N]
// Checks every registered case's bits, times it (timing.h: shipped, plain
// and usual interleaved, N rounds, medians), and prints the flagged cases:
// over 2x the usual cost per unit, slower than the plain loop (by 10% for
// calls under 100 ns, where the clock and the call itself dominate), or
// leaving the vector registers' upper halves in use. A case flagged by its
// times is measured four more times and keeps the median of the five
// measurements, so that a stray slow spell of the machine neither lists a
// case nor hides one that is slow each time: the routine's flagged cases
// are measured again in turn, after all its cases, so that the five fall
// seconds apart. Its line gives the spread of the five. A case is slower
// than the plain loop only where all five find it so; one slower by its
// median alone is printed as plain-within-noise and not counted. --all
// prints every case; a routine's lines come once its cases are measured. A
// summary per routine ends the output.
// Exit status 1 when any case differs from the plain loop, 0 otherwise
// (flags are findings, not failures).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "probe.h"
#include "timing.h"

namespace tavrola::probe {

namespace {
std::vector<Maker_entry>& maker_list() {
  static std::vector<Maker_entry> list;
  return list;
}

constexpr int kMeasurements = 5;  // of a case flagged by its first measurement
constexpr double kBlockSeconds = 1e-3;

struct Verdict {
  bool slower_than_plain = false, over_usual = false, upper_state = false, differs = false;
  // Slower than the plain loop by the median, but not in every measurement:
  // a difference the probe cannot tell from the machine's own (the five
  // measurements of one case spread by 2-20% on a quiet machine). Printed
  // and tallied apart, not counted as a finding.
  bool plain_within_noise = false;
  bool any() const { return slower_than_plain || over_usual || upper_state || differs; }
};

double plain_slack(const Measurement& m) { return m.shipped < 100e-9 ? 1.10 : 1.0; }

void judge_times(const Case& c, const Measurement& m, Verdict& v) {
  v.slower_than_plain = c.plain && m.to_plain > plain_slack(m);
  v.over_usual = c.usual && m.to_usual > 2.0;
}

// After all measurements of a case: slower than the plain loop only where
// each of them found it so.
void confirm_slower(const std::vector<Measurement>& ms, Verdict& v) {
  if (!v.slower_than_plain || ms.size() < 2) return;
  for (const Measurement& m : ms)
    if (m.to_plain <= plain_slack(m)) {
      v.slower_than_plain = false;
      v.plain_within_noise = true;
      return;
    }
}

// The median of each figure over the measurements, and the half range of
// the ratio to the plain loop (or to the usual input) relative to it.
Measurement combine(const std::vector<Measurement>& ms, const Case& c, double& spread) {
  std::vector<double> shipped, to_plain, to_usual;
  for (const Measurement& m : ms) {
    shipped.push_back(m.shipped);
    to_plain.push_back(m.to_plain);
    to_usual.push_back(m.to_usual);
  }
  const Measurement m{median(shipped), median(to_plain), median(to_usual)};
  const std::vector<double>& ratio = c.plain ? to_plain : to_usual;
  const double mid = c.plain ? m.to_plain : m.to_usual;
  const auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
  spread = mid > 0 ? (*hi - *lo) / 2 / mid : 0;
  return m;
}

std::string flags(const Verdict& v) {
  std::string s;
  if (v.slower_than_plain) s += " slower-than-plain";
  if (v.plain_within_noise) s += " (plain-within-noise)";
  if (v.over_usual) s += " over-2x-usual";
  if (v.upper_state) s += " upper-state-in-use";
  if (v.differs) s += " DIFFERS";
  return s;
}

struct Tally {
  int cases = 0, flagged = 0, slower_than_plain = 0, over_usual = 0, upper_state = 0, differ = 0;
  int within_noise = 0;
  void add(const Verdict& v) {
    ++cases;
    within_noise += v.plain_within_noise;
    flagged += v.any() && !v.differs;
    slower_than_plain += v.slower_than_plain;
    over_usual += v.over_usual;
    upper_state += v.upper_state;
    differ += v.differs;
  }
};

// A case, how its blocks are made and what its measurements found.
struct Result {
  const Case* c = nullptr;
  Verdict verdict;
  Blocks blocks;
  std::vector<Measurement> measurements;
  Measurement figures;  // the first measurement, or the medians of all
  double spread = -1;   // where measured again
};

void print_line(const Result& r) {
  const Case& c = *r.c;
  char spread[16] = "";
  if (r.spread >= 0) std::snprintf(spread, sizeof spread, "%.0f%%", 100 * r.spread);
  std::printf("%-32s %-28s %-36s %10.1f %8.3f %8.3f %7s%s\n", c.routine.c_str(), c.family.c_str(),
              c.input.c_str(), r.figures.shipped * 1e9, r.figures.to_plain, r.figures.to_usual,
              spread, flags(r.verdict).c_str());
  std::fflush(stdout);
}

bool matches(const std::string& name, const std::string& filter) {
  size_t from = 0;
  for (;;) {
    const size_t bar = filter.find('|', from);
    const std::string part = filter.substr(from, bar == std::string::npos ? bar : bar - from);
    if (name.find(part) != std::string::npos) return true;
    if (bar == std::string::npos) return false;
    from = bar + 1;
  }
}

void print_summary(const std::vector<std::string>& order, std::map<std::string, Tally>& tallies) {
  Tally total;
  std::printf("\n%-32s %6s %8s %8s %8s %8s %7s %7s\n", "routine", "cases", "flagged", "/plain",
              "/usual", "upper", "differ", "~plain");
  for (const std::string& routine : order) {
    const Tally& t = tallies[routine];
    std::printf("%-32s %6d %8d %8d %8d %8d %7d %7d\n", routine.c_str(), t.cases, t.flagged,
                t.slower_than_plain, t.over_usual, t.upper_state, t.differ, t.within_noise);
    total.cases += t.cases;
    total.flagged += t.flagged;
    total.differ += t.differ;
  }
  std::printf("\n%d cases, %d flagged, %d differ from the plain loop\n", total.cases, total.flagged,
              total.differ);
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
      std::fprintf(stderr, "usage: %s [--filter TEXT[|TEXT...]] [--all] [--rounds N]\n", argv[0]);
      return 2;
    }
  }
  std::vector<std::string> order;
  std::map<std::string, Tally> tallies;
  bool any_wrong = false;
  std::printf("%-32s %-28s %-36s %10s %8s %8s %7s %s\n", "routine", "family", "input", "ns/call",
              "/plain", "/usual", "spread", "flag");
  for (const Maker_entry& m : makers()) {
    Cases list;
    m.maker(list);
    std::vector<Result> results;
    for (const Case& c : list) {
      if (!matches(c.routine + " " + c.family + " " + c.input, filter)) continue;
      Result r;
      r.c = &c;
      r.verdict.upper_state = upper_state_left_in_use(c.shipped);
      if (c.plain) c.plain();
      r.verdict.differs = c.same && !c.same();
      r.blocks = calibrate(c, kBlockSeconds);
      r.measurements.push_back(measure(c, r.blocks, rounds));
      r.figures = r.measurements.back();
      judge_times(c, r.figures, r.verdict);
      results.push_back(std::move(r));
    }
    // Confirm the findings, each case's measurements spaced by the others'.
    for (int pass = 1; pass < kMeasurements; ++pass)
      for (Result& r : results)
        if (r.verdict.slower_than_plain || r.verdict.over_usual) {
          warm(*r.c, r.blocks);
          r.measurements.push_back(measure(*r.c, r.blocks, rounds));
        }
    for (Result& r : results) {
      const Case& c = *r.c;
      if (r.measurements.size() > 1) {
        r.figures = combine(r.measurements, c, r.spread);
        judge_times(c, r.figures, r.verdict);
        confirm_slower(r.measurements, r.verdict);
      }
      if (tallies.find(c.routine) == tallies.end()) order.push_back(c.routine);
      tallies[c.routine].add(r.verdict);
      any_wrong |= r.verdict.differs;
      if (all || r.verdict.any() || r.verdict.plain_within_noise) print_line(r);
    }
  }
  print_summary(order, tallies);
  return any_wrong ? 1 : 0;
}
