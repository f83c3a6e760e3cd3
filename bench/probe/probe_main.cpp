// The probe's driver. Usage:
//   probe [--filter TEXT[|TEXT...]] [--all] [--rounds N]
// Checks every registered case's bits, times it (timing.h: shipped, plain
// and usual interleaved, N rounds, medians), and prints the flagged cases:
// over 2x the usual cost per unit, slower than the plain loop (by 10% for
// calls under 100 ns, where the clock and the call itself dominate), or
// leaving the vector registers' upper halves in use. A case flagged by its
// times is measured four more times, afresh, and keeps the median of the
// five measurements, so that a stray slow round neither lists a case nor
// hides one that is slow each time; its line gives the spread of those
// five. --all prints every case. A summary per routine ends the output.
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
  bool any() const { return slower_than_plain || over_usual || upper_state || differs; }
};

void judge_times(const Case& c, const Measurement& m, Verdict& v) {
  const double slack = m.shipped < 100e-9 ? 1.10 : 1.0;
  v.slower_than_plain = c.plain && m.to_plain > slack;
  v.over_usual = c.usual && m.to_usual > 2.0;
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
  if (v.over_usual) s += " over-2x-usual";
  if (v.upper_state) s += " upper-state-in-use";
  if (v.differs) s += " DIFFERS";
  return s;
}

struct Tally {
  int cases = 0, flagged = 0, slower_than_plain = 0, over_usual = 0, upper_state = 0, differ = 0;
  void add(const Verdict& v) {
    ++cases;
    flagged += v.any() && !v.differs;
    slower_than_plain += v.slower_than_plain;
    over_usual += v.over_usual;
    upper_state += v.upper_state;
    differ += v.differs;
  }
};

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
  std::printf("\n%-32s %6s %8s %8s %8s %8s %7s\n", "routine", "cases", "flagged", "/plain",
              "/usual", "upper", "differ");
  for (const std::string& routine : order) {
    const Tally& t = tallies[routine];
    std::printf("%-32s %6d %8d %8d %8d %8d %7d\n", routine.c_str(), t.cases, t.flagged,
                t.slower_than_plain, t.over_usual, t.upper_state, t.differ);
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
  Timer timer(rounds, kBlockSeconds);
  std::vector<std::string> order;
  std::map<std::string, Tally> tallies;
  bool any_wrong = false;
  std::printf("%-32s %-28s %-36s %10s %8s %8s %7s %s\n", "routine", "family", "input", "ns/call",
              "/plain", "/usual", "spread", "flag");
  for (const Maker_entry& m : makers()) {
    Cases list;
    m.maker(list);
    for (const Case& c : list) {
      const std::string name = c.routine + " " + c.family + " " + c.input;
      if (!matches(name, filter)) continue;
      Verdict v;
      v.upper_state = upper_state_left_in_use(c.shipped);
      if (c.plain) c.plain();
      v.differs = c.same && !c.same();
      Measurement t = timer.first(c);
      judge_times(c, t, v);
      double spread = -1;
      if (v.slower_than_plain || v.over_usual) {  // confirm a finding before listing it
        std::vector<Measurement> ms{t};
        while (int(ms.size()) < kMeasurements) ms.push_back(timer.again(c));
        t = combine(ms, c, spread);
        judge_times(c, t, v);
      }
      if (tallies.find(c.routine) == tallies.end()) order.push_back(c.routine);
      tallies[c.routine].add(v);
      any_wrong |= v.differs;
      if (all || v.any()) {
        char spread_text[16] = "";
        if (spread >= 0) std::snprintf(spread_text, sizeof spread_text, "%.0f%%", 100 * spread);
        std::printf("%-32s %-28s %-36s %10.1f %8.3f %8.3f %7s%s\n", c.routine.c_str(),
                    c.family.c_str(), c.input.c_str(), t.shipped * 1e9, t.to_plain, t.to_usual,
                    spread_text, flags(v).c_str());
        std::fflush(stdout);
      }
    }
  }
  print_summary(order, tallies);
  return any_wrong ? 1 : 0;
}
