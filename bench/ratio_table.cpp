#include "ratio_table.h"

#include <cstdio>

namespace bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) continue;
        const bool repeated = run.repetitions > 1;
        if (repeated && !(run.run_type == Run::RT_Aggregate && run.aggregate_name == kFastest)) continue;
        const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        const auto& name = run.run_name;  // without the repetition suffix
        nanoseconds_[name.args.empty() ? name.function_name : name.function_name + "/" + name.args] = seconds * 1e9;
    }
}

bool RatioReporter::printTable(const std::vector<Comparison>& comparisons) const {
    std::printf("\n%-44s %12s %12s %7s %6s\n", "operation", "module ns", "bare ns", "ratio", "goal");
    bool met = true;
    for (const Comparison& row : comparisons) {
        const auto module = nanoseconds_.find(row.module);
        const auto bare = nanoseconds_.find(row.bare);
        if (module == nanoseconds_.end() || bare == nanoseconds_.end()) {
            std::printf("%-44s %12s %12s %7s %6s  no result\n", row.operation.c_str(), "-", "-", "-", "");
            met = false;
            continue;
        }
        const double ratio = module->second / bare->second;
        if (row.goal == 0.0) {
            std::printf("%-44s %12.1f %12.1f %6.2fx %6s\n", row.operation.c_str(), module->second, bare->second, ratio,
                        "-");
            continue;
        }
        const bool ok = ratio <= row.goal;
        met = met && ok;
        std::printf("%-44s %12.1f %12.1f %6.2fx %5.1fx  %s\n", row.operation.c_str(), module->second, bare->second,
                    ratio, row.goal, ok ? "met" : "MISSED");
    }
    return met;
}

}  // namespace bench
