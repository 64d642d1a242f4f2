#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace nivelux::bench {

// The usual table, and the median of each benchmark's repetitions (or its one run, when it ran
// once) kept by name, for a benchmark's own table of ratios printed at the end.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        double wall = 0;  // ms, as each benchmark's unit
        double cpu = 0;
    };

    MedianReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool only_run = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (median || only_run) {
                medians_[run.run_name.function_name] = {run.GetAdjustedRealTime(),
                                                        run.GetAdjustedCPUTime()};
            }
        }
    }

protected:
    // Medians by the benchmark's registered name ("restore/3000x4000").
    const std::map<std::string, Times>& medians() const { return medians_; }

private:
    std::map<std::string, Times> medians_;
};

}  // namespace nivelux::bench
