// The module's operations beside the bare host calls they cannot avoid, as ratios against their
// goals, then the scaling series; the module is the shipped file, loaded as a host loads it.
// Natively the verdict is the median over separate processes of this program (--process), run in
// turn over module files that place the module's code differently: the exit status is 1 when a
// median misses its goal. The procedure is fixed before it starts; nothing is measured again.
//
//   conduvia_bench [--module FILE=SHIFT]... [--processes N]
//                                     every row, in N processes (default 8) alternating over the
//                                     module files (default: the built one), each SHIFT bytes of
//                                     code from the shipped file's; the machine's load before and after
//   conduvia_bench --main             the main rows only (the Windows build under wine: in this process,
//                                     an indication)
//   conduvia_bench --filter TEXT      the rows whose name contains TEXT
//   conduvia_bench --process          one process's figures, as lines for the verdict to read
//   conduvia_bench --instructions [--check FILE | --write FILE]
//                                     instructions and L1 data misses per operation under callgrind,
//                                     checked against or written to the record FILE
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <conduvia_kit/module_loader.h>

#include "cases.h"
#include "harness.h"

namespace {

using bench::Row;
using bench::Scaling;

std::string sized(const char* name, int size) { return std::string(name) + "/" + std::to_string(size); }
std::string observersText(int count) { return std::to_string(count) + (count == 1 ? " observer" : " observers"); }

std::vector<Row> rows() {
    using namespace bench;
    std::vector<Row> all;
    all.push_back(
        {"readParameter/cached", "readParameter, subscribed (cache hit)", readCached, 0, 1.10, 2.0, 2000, true, ""});
    all.push_back({"readParameter/walk", "readParameter, unsubscribed (walk)", readWalk, 0, 1.08, 0.0, 500, true, ""});
    all.push_back({"writeParameter/perform", "writeParameter, perform phase, unsubscribed (walk)", writePerform, 0, 0.0,
                   0.0, 0, false, ""});
    for (int observers : {1, 16, 256}) {
        const double goal = observers == 1 ? 1.20 : observers == 16 ? 1.12 : 0.0;
        all.push_back({sized("update", observers), "update -> " + observersText(observers), dispatch, observers, goal,
                       0.0, observers == 256 ? 0 : 1000, observers == 1, "update (observers)"});
    }
    all.push_back(
        {"update/all/1", "update, observer of every group, meter stored", dispatchToAll, 1, 0.0, 0.0, 1000, false, ""});
    for (int channels : {8, 64, 512, 4096}) {
        const std::string n = std::to_string(channels);
        all.push_back({sized("mixerGain", channels), "mixer gain to " + n + " channels, vs observer calls", mixerGain,
                       channels, 1.30, 0.0, channels <= 64 ? 2000 / channels : 0, channels == 64,
                       "mixer gain (channels)"});
    }
    all.push_back({"subscribe/98", "subscribe all groups + unsubscribe (walks)", subscribeGroups, 98, 1.10, 0.0, 20,
                   true, "subscribe + unsubscribe (identifiers)"});
    for (int identifiers : {1, 10})
        all.push_back({sized("subscribe", identifiers), "subscribe + unsubscribe", subscribeGroups, identifiers, 0.0,
                       0.0, 0, false, "subscribe + unsubscribe (identifiers)"});
    for (int kth : {1, 8, 64})
        all.push_back({sized("subscribe/kth", kth),
                       "subscribe one identifier + unsubscribe, observer " + std::to_string(kth), subscribeKth, kth,
                       0.0, 0.0, 200, false, "subscribe one identifier, the k-th observer (k)"});
    for (int channels : {8, 64, 512, 4096})
        all.push_back({sized("subscribe/channels", channels), "subscribe all + unsubscribe", subscribeAmongChannels,
                       channels, 0.0, 0.0, 0, false, "subscribe all + unsubscribe, one of (channels)"});
    for (int channels : {8, 64, 512, 4096}) {
        all.push_back({sized("acquireChannel/cached", channels),
                       "acquireChannel, cached, " + std::to_string(channels) + " x 8 inserts (walk)", acquireCached,
                       channels, channels == 64 ? 1.05 : 0.0, 0.0, channels == 64 ? 5 : 0, channels == 64,
                       "acquireChannel, cached (channels)"});
    }
    for (int channels : {8, 64, 512, 4096})
        all.push_back({sized("releaseChannel", channels), "releaseChannel x 16, not cached", releaseUncached, channels,
                       0.0, 0.0, channels == 8 ? 200 : 0, false, "releaseChannel x 16, not cached (channels)", false});
    for (int observers : {1, 16, 256}) {
        all.push_back({sized("meterPoll", observers), "onIdle poll, 24-channel meter, " + observersText(observers),
                       meterPoll, observers, observers == 1 ? 1.03 : 0.0, 0.0, observers == 1 ? 500 : 0, observers == 1,
                       "onIdle meter poll (observers)"});
    }
    return all;
}

const std::vector<Scaling> kScalings = {
    {"releaseChannel x 16, 4096 cached vs 8 cached", "releaseChannel/4096", "releaseChannel/8", 1.20},
};

// The operations a plug-in or host calls on a real-time thread (tests/realtime): their per-call
// percentiles are shown beside the medians.
const std::vector<std::string> kTails = {"readParameter/cached", "writeParameter/perform", "update/1",   "update/16",
                                         "mixerGain/64",         "mixerGain/4096",         "meterPoll/1"};

bool wanted(const Row& row, bool mainOnly, const char* filter) {
    if (mainOnly && !row.main) return false;
    return !filter || row.name.find(filter) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    bool mainOnly = false, count = false, counting = false, write = false, process = false;
    const char* filter = nullptr;
    std::string record;
    std::vector<std::string> passedOn;  // the row selection, for the verdict's processes
    std::vector<bench::Placement> placements;
    constexpr int kDefaultProcesses = 8;
    int processes = kDefaultProcesses;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--main") {
            mainOnly = true;
            passedOn.push_back(a);
        } else if (a == "--count") {
            count = true;
        } else if (a == "--instructions") {
            counting = true;
        } else if (a == "--process") {
            process = true;
        } else if ((a == "--check" || a == "--write") && i + 1 < argc) {
            write = a == "--write";
            record = argv[++i];
        } else if (a == "--filter" && i + 1 < argc) {
            filter = argv[++i];
            passedOn.insert(passedOn.end(), {a, filter});
        } else if (a == "--module" && i + 1 < argc) {
            const std::string value = argv[++i];
            const std::size_t equals = value.rfind('=');
            placements.push_back({value.substr(0, equals), equals == std::string::npos
                                                               ? 0
                                                               : std::strtol(value.c_str() + equals + 1, nullptr, 10)});
        } else if (a == "--processes" && i + 1 < argc) {
            processes = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--main] [--filter TEXT] [--module FILE=SHIFT]... [--processes N] | --process | "
                         "--instructions [--check FILE | --write FILE]\n",
                         argv[0]);
            return 2;
        }
    }
    std::vector<Row> all = rows();
    for (Row& row : all)
        if (!wanted(row, mainOnly, filter)) row.counted = 0;  // neither counted nor timed
    if (count) return bench::countUnderCallgrind(all);
    if (counting) return bench::instructions(all, record, write);
    std::vector<Row> timed;
    for (const Row& row : all)
        if (wanted(row, mainOnly, filter)) timed.push_back(row);
    if (process) {
        bench::printProcessFigures(timed, kTails);
        return 0;
    }

#if defined(_WIN32)
    std::printf("the Windows build, conduvia.dll: timings are an indication, not a verdict\n");
    if (!placements.empty() || processes != kDefaultProcesses)
        std::printf("--module and --processes are for the native verdict: this build measures in this process\n");
    bench::printMachine("start");
    std::map<std::string, bench::Figure> figures;
    for (const Row& row : timed) figures[row.name] = bench::measure(row);
    bench::printMachine("end");
    char over[64];
    std::snprintf(over, sizeof over, "medians of %d, one process", bench::kRepetitions);
    return bench::printTimes(all, figures, kScalings, false, over) ? 1 : 0;  // only a case that failed to run
#else
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        std::perror("readlink /proc/self/exe");
        return 2;
    }
    if (placements.empty()) placements.push_back({ModuleFile::defaultPath(), 0});
    bench::printMachine("start");
    const int missed = bench::verdictOverProcesses(self, passedOn, all, kScalings, placements, processes);
    bench::printMachine("end");
    return missed ? 1 : 0;
#endif
}
