// Collects every benchmark's time per iteration while the console reporter prints the runs, then
// prints each module operation beside its bare host calls as a ratio against the operation's goal,
// and the scaling series with their cost per unit.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

// The aggregates the table reads, beside the library's own "median".
inline constexpr const char* kMinimum = "min";
inline constexpr const char* kMaximum = "max";

struct Comparison {
    std::string operation;  // the table's row label
    std::string module;     // benchmark names
    std::string bare;
    double goal;  // the largest acceptable ratio module / bare; 0 for a row shown for comparison only
};

// One operation measured at several sizes (channels, observers, identifiers).
struct Series {
    std::string operation;
    std::string unit;
    std::string module;  // benchmark name before "/<size>"
    std::string bare;    // empty when the operation has no bare counterpart
    std::vector<int> sizes;
};

struct Timing {
    double median = 0.0;  // nanoseconds per iteration
    double minimum = 0.0;
    double maximum = 0.0;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    // Prints the table of medians, with the ratio of the fastest and the slowest repetitions
    // beside it; returns the benchmark names of the rows that miss their goal or have no result.
    std::vector<std::string> printTable(const std::vector<Comparison>& comparisons) const;
    void printSeries(const std::vector<Series>& series) const;

private:
    const Timing* find(const std::string& name) const;
    std::map<std::string, Timing> timings_;
};

}  // namespace bench
