#pragma once
// A console reporter that also keeps each benchmark's real time per iteration,
// so that a benchmark program can print ratios between its runs (didiz against
// a reference doing the same work) once they are done.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace didiz::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // Time per iteration of the named run, or 0 when it did not run.
  double time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace didiz::bench
