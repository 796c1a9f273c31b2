// What the benchmarks share: a console reporter that keeps the figures of every run, so that a
// program can print its ratio against the baseline it measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchutil {

class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const Key key(run.run_name.function_name, run.run_name.args);
            const auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end()) rates_[key] = rate->second.value;
            if (run.iterations > 0)
                seconds_[key] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
    }

    // Items per second of the run of the function with this argument text ("64" for Arg(64), ""
    // for none); 0 when it did not run, failed or counted no items.
    double Rate(const std::string& function, const std::string& args = "") const {
        return Find(rates_, function, args);
    }
    // Real seconds per iteration of that run; 0 likewise.
    double Seconds(const std::string& function, const std::string& args = "") const {
        return Find(seconds_, function, args);
    }
    // The rate of every run of the function, by argument text.
    std::map<std::string, double> RatesByArgs(const std::string& function) const {
        std::map<std::string, double> rates;
        for (const auto& entry : rates_)
            if (entry.first.first == function) rates[entry.first.second] = entry.second;
        return rates;
    }

private:
    using Key = std::pair<std::string, std::string>;

    static double Find(const std::map<Key, double>& figures, const std::string& function,
                       const std::string& args) {
        const auto found = figures.find(Key(function, args));
        return found == figures.end() ? 0 : found->second;
    }

    std::map<Key, double> rates_;
    std::map<Key, double> seconds_;
};

// "ratio <label>: <measured / baseline> (<measured> vs <baseline> <unit>)", for two rates; nothing
// when either is missing.
inline void PrintRateRatio(const std::string& label, double measured, double baseline, const char* unit) {
    if (measured <= 0 || baseline <= 0) return;
    std::printf("ratio %s: %.3f (%.0f vs %.0f %s)\n", label.c_str(), measured / baseline, measured, baseline,
                unit);
}

} // namespace benchutil
