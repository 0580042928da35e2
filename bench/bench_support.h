//===- bench/bench_support.h - What the benchmark programs share -*- C++ -*-===//
//
// InitializeInterleaved starts Google Benchmark with random interleaving on, so that a benchmark
// and its baseline share the machine's ups and downs; flags given on the command line come after
// it and win.
//
// TCounterReporter prints as the console reporter does and keeps each run's counters by
// benchmark name (with MediansOnly, only the median aggregates of repeated runs), so that main()
// can print ratios of ours to the baseline: Find(counter, name prefix).
//===----------------------------------------------------------------------===//
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace benchsupport {

inline void InitializeInterleaved(int argc, char** argv) {
  std::vector<char*> args = {argv[0],
                             const_cast<char*>("--benchmark_enable_random_interleaving=true")};
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
}

class TCounterReporter : public benchmark::ConsoleReporter {
 public:
  explicit TCounterReporter(bool MediansOnly = false) : mediansOnly_(MediansOnly) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      if (mediansOnly_ && (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median"))
        continue;
      for (const auto& [name, counter] : r.counters) counters_[name][r.benchmark_name()] = counter;
    }
  }

  // The counter of the first benchmark (in name order) whose name begins with Prefix; 0 when
  // there is none.
  double Find(const std::string& Counter, const std::string& Prefix) const {
    auto counter = counters_.find(Counter);
    if (counter == counters_.end()) return 0;
    for (const auto& [name, value] : counter->second)
      if (name.rfind(Prefix, 0) == 0) return value;
    return 0;
  }

 private:
  bool mediansOnly_;
  std::map<std::string, std::map<std::string, double>> counters_;
};

}  // namespace benchsupport
