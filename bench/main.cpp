// The module's operations beside the bare host calls they cannot avoid, measured in one run and
// printed as a table of ratios. Takes Google Benchmark's own options (--benchmark_filter, ...);
// exits non-zero when a ratio misses its goal.
#include <benchmark/benchmark.h>

#include <vector>

#include "comparisons.h"
#include "ratio_table.h"

namespace {

using bench::Comparison;

constexpr double kCacheHitGoal = 2.0;
constexpr double kDispatchGoal = 2.0;
constexpr double kWalkGoal = 1.3;

void registerAll() {
    using namespace bench;
    benchmark::RegisterBenchmark("readParameter/cached", readCached);
    benchmark::RegisterBenchmark("readParameter/cached/bare", readCachedBare);
    benchmark::RegisterBenchmark("readParameter/walk", readWalk);
    benchmark::RegisterBenchmark("readParameter/walk/bare", readWalkBare);
    for (int observers : {1, 16}) {
        benchmark::RegisterBenchmark("update", dispatch)->Arg(observers);
        benchmark::RegisterBenchmark("update/bare", dispatchBare)->Arg(observers);
        benchmark::RegisterBenchmark("update/observerCalls", dispatchObserverCalls)->Arg(observers);
    }
    benchmark::RegisterBenchmark("acquireChannel/cached", acquireCached);
    benchmark::RegisterBenchmark("acquireChannel/cached/bare", acquireCachedBare);
    benchmark::RegisterBenchmark("subscribeAll+unsubscribe", subscribeAll);
    benchmark::RegisterBenchmark("subscribeAll+unsubscribe/bare", subscribeAllBare);
    benchmark::RegisterBenchmark("onIdle/meterPoll", meterPoll);
    benchmark::RegisterBenchmark("onIdle/meterPoll/bare", meterPollBare);
}

const std::vector<Comparison> kComparisons = {
    {"readParameter, subscribed (cache hit)", "readParameter/cached", "readParameter/cached/bare", kCacheHitGoal},
    {"readParameter, unsubscribed (walk)", "readParameter/walk", "readParameter/walk/bare", kWalkGoal},
    {"update -> 1 observer", "update/1", "update/bare/1", kDispatchGoal},
    {"update -> 16 observers", "update/16", "update/bare/16", kDispatchGoal},
    {"update -> 1 observer, vs observer calls", "update/1", "update/observerCalls/1", kDispatchGoal},
    {"update -> 16 observers, vs observer calls", "update/16", "update/observerCalls/16", kDispatchGoal},
    {"acquireChannel, cached, 64 x 8 inserts (walk)", "acquireChannel/cached", "acquireChannel/cached/bare", kWalkGoal},
    {"subscribe all groups + unsubscribe (walks)", "subscribeAll+unsubscribe", "subscribeAll+unsubscribe/bare",
     kWalkGoal},
    {"onIdle poll, 24-channel meter", "onIdle/meterPoll", "onIdle/meterPoll/bare", kDispatchGoal},
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    registerAll();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.printTable(kComparisons) ? 0 : 1;
}
