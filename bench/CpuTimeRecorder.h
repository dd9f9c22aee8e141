// A console reporter that also keeps each benchmark's CPU time per iteration, so that a benchmark
// program can set results side by side (a path against its floor) once every benchmark has run.
//
// Keeps the median of the repetitions when they are reported as aggregates, else the run itself.
// Called by Google Benchmark on the thread that runs the benchmarks; read after
// RunSpecifiedBenchmarks returns. No lock needed.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vendor::tolvar_vesperine::healthservices::bench {

class CpuTimeRecorder : public benchmark::ConsoleReporter {
  public:
    // A reporter handed to RunSpecifiedBenchmarks does not get the color choice of the flags:
    // colors only on a terminal, so that a saved report stays plain text.
    CpuTimeRecorder() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") median_[name] = Nanoseconds(run);
            } else {
                single_[name] = Nanoseconds(run);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // CPU nanoseconds per iteration of benchmark `name`, when it ran without error.
    std::optional<double> CpuNs(const std::string& name) const {
        if (auto it = median_.find(name); it != median_.end()) return it->second;
        if (auto it = single_.find(name); it != single_.end()) return it->second;
        return std::nullopt;
    }

  private:
    static double Nanoseconds(const Run& run) {
        return run.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }

    std::map<std::string, double> median_;
    std::map<std::string, double> single_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::bench
