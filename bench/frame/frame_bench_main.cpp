// Speed of the frame routines on full-HD inputs, beside the references each
// is judged against: the plain loop of the same rule, the memory floor
// (reading the inputs once, or memcpy of the output size) and, where OpenCV
// is installed, OpenCV's one-thread CLAHE and the OpenCV pipeline that
// yields the motion detector's figures. Each routine's rows are in a file of
// their own; the run ends with a table of time ratios (medians over the
// repetitions) that gathers the rows every file names.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frame_bench.h"

namespace frame_bench {
namespace {

// Ratio table: keeps the median of the repetitions of every benchmark (or
// its single run without repetitions).

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[name] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration && run.repetitions <= 1) {
        medians_[name] = run.GetAdjustedRealTime();
      }
    }
  }

  void print_ratios() const {
    std::vector<Ratio> ratios;
    for (auto rows : {motion_ratios, equalisation_ratios, binarisation_ratios, boundaries_ratios}) {
      const std::vector<Ratio> more = rows();
      ratios.insert(ratios.end(), more.begin(), more.end());
    }
    std::printf("\n%-60s %10s %10s %8s %8s\n", "time ratio (medians)", "ours us", "ref us", "ratio",
                "target");
    for (const Ratio& r : ratios) {
      const auto n = medians_.find(r.numerator), d = medians_.find(r.denominator);
      if (n == medians_.end() || d == medians_.end()) continue;  // filtered out or no OpenCV
      const double ratio = n->second / d->second;
      char target[32] = "-";
      if (r.target > 0)
        std::snprintf(target, sizeof target, "%s%.3g", ratio <= r.target ? "<=" : "MISS>",
                      r.target);
      std::printf("%-60s %10.1f %10.1f %8.3f %8s\n", r.what, n->second, d->second, ratio, target);
    }
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace
}  // namespace frame_bench

int main(int argc, char** argv) {
  // Five repetitions unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  bool repetitions_given = false;
  for (int i = 1; i < argc; ++i)
    repetitions_given |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
  static char repetitions[] = "--benchmark_repetitions=5";
  static char aggregates_only[] = "--benchmark_display_aggregates_only=true";
  if (!repetitions_given) {
    args.push_back(repetitions);
    args.push_back(aggregates_only);
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
#ifndef TAVROLA_HAVE_OPENCV
  std::printf("OpenCV not found at build time: its references are left out.\n");
#endif
  frame_bench::register_motion();
  frame_bench::register_equalisation();
  frame_bench::register_binarisation();
  frame_bench::register_boundaries();
  frame_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}