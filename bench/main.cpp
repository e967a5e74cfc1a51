// The module's operations beside the bare host calls they cannot avoid, measured in one run and
// printed as a table of ratios, then the scaling series. Takes Google Benchmark's own options
// (--benchmark_filter, ...); exits non-zero when a ratio misses its goal in the first run and in
// every repetition of its row (--conduvia_retries=N, 2 by default).
#include <benchmark/benchmark.h>

#include <sys/utsname.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "comparisons.h"
#include "ratio_table.h"

namespace {

using bench::Comparison;
using bench::Series;

// Beside the observer calls alone: update also has to identify the changed object and read its
// value from the host, three host calls that cost more than one observer call.
constexpr double kForComparison = 0.0;

// Repeated runs in random order with the others; the table takes the median and shows the spread.
constexpr int kRepetitions = 7;

double minimum(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }
double maximum(const std::vector<double>& times) { return *std::max_element(times.begin(), times.end()); }

benchmark::internal::Benchmark* add(const char* name, void (*run)(benchmark::State&)) {
    return benchmark::RegisterBenchmark(name, run)
        ->Repetitions(kRepetitions)
        ->ComputeStatistics(bench::kMinimum, minimum)
        ->ComputeStatistics(bench::kMaximum, maximum)
        ->ReportAggregatesOnly(true);
}

constexpr int kChannelCounts[] = {8, 64, 512};
constexpr int kObserverCounts[] = {1, 16, 256};
constexpr int kIdentifierCounts[] = {1, 10, 98};

void registerAll() {
    using namespace bench;
    add("readParameter/cached", readCached);
    add("readParameter/cached/bare", readCachedBare);
    add("readParameter/walk", readWalk);
    add("readParameter/walk/bare", readWalkBare);
    for (int observers : kObserverCounts) {
        add("update", dispatch)->Arg(observers);
        add("update/bare", dispatchBare)->Arg(observers);
        add("update/observerCalls", dispatchObserverCalls)->Arg(observers);
        add("onIdle/meterPoll", meterPoll)->Arg(observers);
        add("onIdle/meterPoll/bare", meterPollBare)->Arg(observers);
    }
    for (int channels : kChannelCounts) {
        add("acquireChannel/cached", acquireCached)->Arg(channels);
        add("acquireChannel/cached/bare", acquireCachedBare)->Arg(channels);
        add("releaseChannel/uncached", releaseUncached)->Arg(channels);
        add("mixerGain", mixerGain)->Arg(channels);
        add("mixerGain/bare", mixerGainBare)->Arg(channels);
    }
    add("mixerGain", mixerGain)->Arg(4096);  // the gain series alone goes on to 4096 channels
    add("mixerGain/bare", mixerGainBare)->Arg(4096);
    for (int identifiers : kIdentifierCounts) {
        add("subscribe-unsubscribe", subscribeGroups)->Arg(identifiers);
        add("subscribe-unsubscribe/bare", subscribeGroupsBare)->Arg(identifiers);
    }
}

const std::vector<Comparison> kComparisons = {
    {"readParameter, subscribed (cache hit)", "readParameter/cached", "readParameter/cached/bare", 1.10},
    {"readParameter, unsubscribed (walk)", "readParameter/walk", "readParameter/walk/bare", 1.08},
    {"update -> 1 observer", "update/1", "update/bare/1", 1.30},
    {"update -> 16 observers", "update/16", "update/bare/16", 1.25},
    {"update -> 1 observer, vs observer calls", "update/1", "update/observerCalls/1", kForComparison},
    {"update -> 16 observers, vs observer calls", "update/16", "update/observerCalls/16", kForComparison},
    {"mixer gain to 64 channels, vs observer calls", "mixerGain/64", "mixerGain/bare/64", 2.0},
    {"subscribe all groups + unsubscribe (walks)", "subscribe-unsubscribe/98", "subscribe-unsubscribe/bare/98", 1.15},
    {"acquireChannel, cached, 64 x 8 inserts (walk)", "acquireChannel/cached/64", "acquireChannel/cached/bare/64",
     1.05},
    {"releaseChannel x 16, 512 cached vs 8 cached", "releaseChannel/uncached/512", "releaseChannel/uncached/8", 1.5},
    {"onIdle poll, 24-channel meter, 1 observer", "onIdle/meterPoll/1", "onIdle/meterPoll/bare/1", 1.05},
};

const std::vector<Series> kSeries = {
    {"acquireChannel, cached", "channels", "acquireChannel/cached", "acquireChannel/cached/bare", {8, 64, 512}},
    {"releaseChannel x 16, not cached", "channels", "releaseChannel/uncached", "", {8, 64, 512}},
    {"mixer gain", "channels", "mixerGain", "mixerGain/bare", {8, 64, 512, 4096}},
    {"update", "observers", "update", "update/bare", {1, 16, 256}},
    {"onIdle meter poll", "observers", "onIdle/meterPoll", "onIdle/meterPoll/bare", {1, 16, 256}},
    {"subscribe + unsubscribe", "identifiers", "subscribe-unsubscribe", "subscribe-unsubscribe/bare", {1, 10, 98}},
};

// "^(a|b)$" for benchmark names, regular-expression characters escaped.
std::string filterFor(const std::vector<std::string>& names) {
    std::string filter = "^(";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) filter += '|';
        for (char c : names[i]) {
            if (std::strchr(".+*?()[]{}|^$\\", c)) filter += '\\';
            filter += c;
        }
    }
    return filter + ")(/repeats:[0-9]+)?$";
}

void printMachine() {
    char when[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    utsname machine{};
    uname(&machine);
    double load[3] = {};
    FILE* loadavg = std::fopen("/proc/loadavg", "r");
    if (loadavg) {
        if (std::fscanf(loadavg, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1.0;
        std::fclose(loadavg);
    }
    std::printf("\n%s, %s %s, %u hardware threads, load %.2f %.2f %.2f, compiler %s\n", when, machine.sysname,
                machine.machine, std::thread::hardware_concurrency(), load[0], load[1], load[2], __VERSION__);
}

}  // namespace

int main(int argc, char** argv) {
    // Repetitions of all benchmarks run in random order, so that a slow spell of the machine falls
    // on module and bare runs alike. Options given on the command line come later and win.
    int retries = 2;
    std::vector<char*> arguments;
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--conduvia_retries=", 19) == 0) {
            retries = std::atoi(argv[i] + 19);
            continue;
        }
        arguments.push_back(argv[i]);
        if (i == 0) arguments.push_back(interleave);
    }
    argc = static_cast<int>(arguments.size());
    argv = arguments.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    registerAll();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printMachine();
    std::vector<std::string> missed = reporter.printTable(kComparisons);
    // A row that misses is measured again, alone: a busy spell of a shared machine only ever slows
    // one run, a real miss stays.
    for (int retry = 1; retry <= retries && !missed.empty(); ++retry) {
        std::printf("\nmeasuring the missed rows again (%d of %d)\n", retry, retries);
        benchmark::RunSpecifiedBenchmarks(&reporter, filterFor(missed));
        printMachine();
        missed = reporter.printTable(kComparisons);
    }
    reporter.printSeries(kSeries);
    benchmark::Shutdown();
    return missed.empty() ? 0 : 1;
}
