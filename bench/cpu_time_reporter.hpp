// The console reporter of Google Benchmark that also keeps each run's CPU time
// per iteration, steadier than the wall clock on a shared machine, so that a
// benchmark can print the ratio of ours to a peer measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vesk::bench {

class CpuTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      times[run.benchmark_name()] = run.GetAdjustedCPUTime();
      function_times[run.run_name.function_name] = run.GetAdjustedCPUTime();
      function_real_times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::map<std::string, double> times;           // by the run's whole name
  std::map<std::string, double> function_times;  // by the benchmark's function
  // The wall clock's, for what waits on the disk (a flush) as well as computes.
  std::map<std::string, double> function_real_times;
};

}  // namespace vesk::bench
