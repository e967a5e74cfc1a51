// The module's operations beside the bare host calls they cannot avoid, measured in one run and
// printed as a table of ratios. Takes Google Benchmark's own options (--benchmark_filter, ...);
// exits non-zero when a ratio misses its goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "comparisons.h"
#include "ratio_table.h"

namespace {

using bench::Comparison;

constexpr double kCacheHitGoal = 2.0;
constexpr double kDispatchGoal = 2.0;
constexpr double kWalkGoal = 1.3;
// Beside the observer calls alone: update also has to identify the changed object and read its
// value from the host, three host calls that cost more than one observer call.
constexpr double kForComparison = 0.0;

// Repeated runs, and the fastest of them in the table: on a shared machine other work only ever
// slows a run down, so the minimum is the figure that compares.
constexpr int kRepetitions = 7;

double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

benchmark::internal::Benchmark* add(const char* name, void (*run)(benchmark::State&)) {
    return benchmark::RegisterBenchmark(name, run)
        ->Repetitions(kRepetitions)
        ->ComputeStatistics(bench::kFastest, fastest)
        ->ReportAggregatesOnly(true);
}

void registerAll() {
    using namespace bench;
    add("readParameter/cached", readCached);
    add("readParameter/cached/bare", readCachedBare);
    add("readParameter/walk", readWalk);
    add("readParameter/walk/bare", readWalkBare);
    for (int observers : {1, 16}) {
        add("update", dispatch)->Arg(observers);
        add("update/bare", dispatchBare)->Arg(observers);
        add("update/observerCalls", dispatchObserverCalls)->Arg(observers);
    }
    add("acquireChannel/cached", acquireCached);
    add("acquireChannel/cached/bare", acquireCachedBare);
    add("subscribeAll+unsubscribe", subscribeAll);
    add("subscribeAll+unsubscribe/bare", subscribeAllBare);
    add("onIdle/meterPoll", meterPoll);
    add("onIdle/meterPoll/bare", meterPollBare);
}

const std::vector<Comparison> kComparisons = {
    {"readParameter, subscribed (cache hit)", "readParameter/cached", "readParameter/cached/bare", kCacheHitGoal},
    {"readParameter, unsubscribed (walk)", "readParameter/walk", "readParameter/walk/bare", kWalkGoal},
    {"update -> 1 observer", "update/1", "update/bare/1", kDispatchGoal},
    {"update -> 16 observers", "update/16", "update/bare/16", kDispatchGoal},
    {"update -> 1 observer, vs observer calls", "update/1", "update/observerCalls/1", kForComparison},
    {"update -> 16 observers, vs observer calls", "update/16", "update/observerCalls/16", kForComparison},
    {"acquireChannel, cached, 64 x 8 inserts (walk)", "acquireChannel/cached", "acquireChannel/cached/bare", kWalkGoal},
    {"subscribe all groups + unsubscribe (walks)", "subscribeAll+unsubscribe", "subscribeAll+unsubscribe/bare",
     kWalkGoal},
    {"onIdle poll, 24-channel meter", "onIdle/meterPoll", "onIdle/meterPoll/bare", kDispatchGoal},
};

}  // namespace

int main(int argc, char** argv) {
    // Repetitions of all benchmarks run in random order, so that a slow spell of the machine falls
    // on module and bare runs alike. Options given on the command line come later and win.
    std::vector<char*> arguments(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave);
    argc = static_cast<int>(arguments.size());
    argv = arguments.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    registerAll();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.printTable(kComparisons) ? 0 : 1;
}
