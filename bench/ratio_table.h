// Collects every benchmark's time per iteration while the console reporter prints the runs, then
// prints each module operation beside its bare host calls as a ratio against the operation's goal.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

// The aggregate the table reads: the fastest of a benchmark's repetitions.
inline constexpr const char* kFastest = "fastest";

struct Comparison {
    std::string operation;  // the table's row label
    std::string module;     // benchmark names
    std::string bare;
    double goal;  // the largest acceptable ratio module / bare; 0 for a row shown for comparison only
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    // Prints the table; false when a ratio misses its goal or a benchmark has no result.
    bool printTable(const std::vector<Comparison>& comparisons) const;

private:
    std::map<std::string, double> nanoseconds_;  // per iteration; the fastest repetition when repeated
};

}  // namespace bench
