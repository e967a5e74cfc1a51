/*
 * Collects the aggregate timings of Google Benchmark runs while still passing them to the console,
 * then prints them as module against bare tables. ReportRuns fills timings_, and both tables read
 * it through find, so they have to be printed after the benchmarks have run. Ratios against goals
 * and the scaling figures rest on medians; the minimum and maximum serve only the spread column.
 */
#include "ratio_table.h"

#include <cstdio>

namespace bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // Single repetitions are skipped, so a benchmark run without aggregates leaves no entry
        // and shows as "no result".
        if (run.error_occurred || run.run_type != Run::RT_Aggregate) continue;
        // The adjusted time is in the run's own unit and the multiplier is that unit's count per
        // second: 2.5 us / 1e6 * 1e9 = 2500 ns.
        const double nanoseconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        const auto& name = run.run_name;  // without the repetition suffix
        std::string key = name.function_name;
        if (!name.args.empty()) key.append("/").append(name.args);
        // Median, minimum and maximum arrive as separate runs and meet in one entry under the
        // shared key.
        Timing& timing = timings_[key];
        if (run.aggregate_name == "median") timing.median = nanoseconds;
        if (run.aggregate_name == kMinimum) timing.minimum = nanoseconds;
        if (run.aggregate_name == kMaximum) timing.maximum = nanoseconds;
    }
}

const Timing* RatioReporter::find(const std::string& name) const {
    const auto found = timings_.find(name);
    // An entry without a positive median counts as absent, which also keeps a zero out of the
    // divisions by the bare median.
    return found == timings_.end() || found->second.median <= 0.0 ? nullptr : &found->second;
}

std::vector<std::string> RatioReporter::printTable(const std::vector<Comparison>& comparisons) const {
    std::printf("\n%-52s %11s %11s %7s %15s %6s\n", "operation (medians)", "module ns", "bare ns", "ratio",
                "fastest-slowest", "goal");
    std::vector<std::string> missed;
    for (const Comparison& row : comparisons) {
        const Timing* module = find(row.module);
        const Timing* bare = find(row.bare);
        if (!module || !bare) {
            std::printf("%-52s %11s %11s %7s %15s %6s  no result\n", row.operation.c_str(), "-", "-", "-", "-", "");
            // A comparison without a result counts as missed even when it has no goal.
            missed.push_back(row.module);
            missed.push_back(row.bare);
            continue;
        }
        const double ratio = module->median / bare->median;
        char spread[32];
        // Pairs minimum with minimum and maximum with maximum, so the second figure can be the
        // lower: 100-120 ns against 50-80 ns gives 2.00-1.50.
        std::snprintf(spread, sizeof spread, "%.2f-%.2f", module->minimum / bare->minimum,
                      module->maximum / bare->maximum);
        std::printf("%-52s %11.1f %11.1f %6.2fx %15s", row.operation.c_str(), module->median, bare->median, ratio,
                    spread);
        if (row.goal == 0.0) {
            std::printf(" %6s\n", "-");
            continue;
        }
        // The unrounded ratio is compared, so 1.104 against a goal of 1.10 prints as 1.10x and is
        // missed.
        const bool ok = ratio <= row.goal;
        std::printf(" %5.2fx  %s\n", row.goal, ok ? "met" : "MISSED");
        if (ok) continue;
        missed.push_back(row.module);
        missed.push_back(row.bare);
    }
    return missed;
}

void RatioReporter::printSeries(const std::vector<Series>& series) const {
    std::printf("\n%-40s %7s %11s %11s %7s %13s\n", "scaling (medians)", "size", "module ns", "bare ns", "ratio",
                "module ns/unit");
    for (const Series& s : series) {
        for (int size : s.sizes) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "/%d", size);
            const Timing* module = find(std::string(s.module).append(suffix));
            // Null both for a series that names no bare side and for one whose bare run gave no
            // result; the row then shows dashes.
            const Timing* bare = s.bare.empty() ? nullptr : find(std::string(s.bare).append(suffix));
            char label[96];
            std::snprintf(label, sizeof label, "%s (%s)", s.operation.c_str(), s.unit.c_str());
            if (!module) {
                std::printf("%-40s %7d %11s\n", label, size, "no result");
                continue;
            }
            if (bare)
                std::printf("%-40s %7d %11.1f %11.1f %6.2fx %13.2f\n", label, size, module->median, bare->median,
                            module->median / bare->median, module->median / size);
            else
                std::printf("%-40s %7d %11.1f %11s %7s %13.2f\n", label, size, module->median, "-", "-",
                            module->median / size);
        }
    }
}

}  // namespace bench
