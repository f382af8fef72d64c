#pragma once

// Prints, under the usual table, the ratio of each named pair of benchmarks measured in the same run: the
// machine is shared, so only figures taken side by side are compared.

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace quillop::bench {

struct RatioPair {
    std::string label;
    std::string measured;  // benchmark name
    std::string reference; // benchmark name
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::vector<RatioPair> pairs) : pairs_(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const {
        for (const RatioPair& pair : pairs_) {
            const double measured = median(pair.measured);
            const double reference = median(pair.reference);
            if (measured > 0 && reference > 0) {
                std::printf("%s: %s / %s = %.2f\n", pair.label.c_str(), pair.measured.c_str(), pair.reference.c_str(),
                            measured / reference);
            }
        }
    }

private:
    double median(const std::string& name) const {
        const auto it = times_.find(name);
        if (it == times_.end() || it->second.empty()) {
            return 0.0;
        }
        std::vector<double> values = it->second;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    std::vector<RatioPair> pairs_;
    std::map<std::string, std::vector<double>> times_;
};

// Runs the registered benchmarks, then prints the ratios of `pairs`.
inline int runWithRatios(int argc, char** argv, std::vector<RatioPair> pairs) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}

} // namespace quillop::bench
