// conduvia_sweep: every fallible host call of a scenario made to fail in turn, and every allocation
// the module makes itself. A scenario runs once to count its failure points, once more against a
// host that answers S_FALSE for every success it may, then once for each host call in three ways
// (the call fails once in its plain shape, once in its hostile shape, and from it on) and once for
// each of the module's allocations (it fails once), each run from a fresh host and a fresh load of
// the module. A failure point survives when no run at it crashes, leaves a problem or leaves
// anything behind in the host.
//
//   conduvia_sweep [--scenario N] [--stride K] [--part K/M] [--summary FILE]
//
// --scenario runs one scenario (by index, see --list); --stride K sweeps every K-th point (under
// wine); --summary appends "name<TAB>points<TAB>survived<TAB>runs<TAB>allocation points" lines for
// the test command (points include the allocation points).
// To look at one failure: CONDUVIA_SWEEP_TRACE=1 names each run before it starts (a crash ends the
// program), CONDUVIA_SWEEP_POINT=N runs only point N, CONDUVIA_SWEEP_LOG=prefix prints hostsim's
// log of the objects under prefix for a run with problems.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "run.h"

namespace {

using hostsim::FailureMode;
using hostsim::FailureShape;
using sweep::Plan;

struct Variant {
    FailureMode mode;
    FailureShape shape;
    const char* name;
};
constexpr Variant kVariants[] = {
    {FailureMode::once, FailureShape::plain, "once"},
    {FailureMode::once, FailureShape::hostile, "once, hostile"},
    {FailureMode::onward, FailureShape::plain, "from it on"},
};

struct Tally {
    std::uint64_t points = 0;
    std::uint64_t allocationPoints = 0;  // of points, the module's own allocations
    std::uint64_t survived = 0;
    std::uint64_t runs = 0;
    int shown = 0;
};

// Plays one run; its problems, or empty.
std::vector<std::string> play(const sweep::Scenario& scenario, const Plan& plan, std::uint64_t* counted,
                              std::string* failedCall, std::uint64_t* allocations = nullptr) {
    sweep::Run run(plan);
    scenario.play(run, scenario.seed);
    run.finish();
    if (counted) *counted = run.failures().counted();
    if (allocations) *allocations = sweep::moduleAllocationsCounted();
    if (failedCall) *failedCall = run.failures().firstFailure();
    return run.problems();
}

void show(Tally& tally, const std::string& what, const std::vector<std::string>& problems) {
    if (tally.shown++ >= 20) return;
    std::printf("  %s: %s%s\n", what.c_str(), problems.front().c_str(),
                problems.size() > 1 ? (" (and " + std::to_string(problems.size() - 1) + " more)").c_str() : "");
}

// Sweeps the points first, first + stride, ... of one scenario.
Tally sweepOne(const sweep::Scenario& scenario, std::uint64_t first, std::uint64_t stride) {
    Tally tally;
    std::string label = scenario.name;
    if (scenario.seed) {
        label += ' ';
        label += std::to_string(scenario.seed);
    }
    std::uint64_t total = 0, allocations = 0;
    const auto baseline = play(scenario, Plan{}, &total, nullptr, &allocations);
    ++tally.runs;
    if (!baseline.empty()) {
        show(tally, label + ", no failure", baseline);
        return tally;
    }
    // The same fault-free run against a host that answers S_FALSE wherever it may: every check of
    // a fault-free run holds, since S_FALSE is a success.
    Plan answeringFalse;
    answeringFalse.answerFalse = true;
    const auto withFalse = play(scenario, answeringFalse, nullptr, nullptr);
    ++tally.runs;
    if (!withFalse.empty()) {
        show(tally, label + ", no failure, S_FALSE answers", withFalse);
        return tally;
    }
    const char* only = std::getenv("CONDUVIA_SWEEP_POINT");  // one failure point, to look at it
    for (std::uint64_t n = only ? std::strtoull(only, nullptr, 10) : first; n <= total; n += only ? total : stride) {
        ++tally.points;
        bool survived = true;
        for (const Variant& variant : kVariants) {
            // A crash ends the program: with CONDUVIA_SWEEP_TRACE set each run is named first.
            if (std::getenv("CONDUVIA_SWEEP_TRACE"))
                std::fprintf(stderr, "%s: failure point %llu, %s\n", label.c_str(), static_cast<unsigned long long>(n),
                             variant.name);
            std::string call;
            const auto problems = play(scenario, Plan{variant.mode, n, variant.shape}, nullptr, &call);
            if (only) std::printf("  failure point %s, %s: %s\n", only, variant.name, call.c_str());
            ++tally.runs;
            if (problems.empty()) continue;
            survived = false;
            show(tally, label + ", failure point " + std::to_string(n) + " (" + call + ", " + variant.name + ")",
                 problems);
        }
        tally.survived += survived ? 1 : 0;
    }
    // The module's own allocations, each made to fail once; the host works throughout.
    for (std::uint64_t n = first; !only && n <= allocations; n += stride) {
        ++tally.points, ++tally.allocationPoints, ++tally.runs;
        if (std::getenv("CONDUVIA_SWEEP_TRACE"))
            std::fprintf(stderr, "%s: module allocation %llu\n", label.c_str(), static_cast<unsigned long long>(n));
        Plan plan;
        plan.allocationAt = n;
        const auto problems = play(scenario, plan, nullptr, nullptr);
        if (problems.empty()) {
            ++tally.survived;
            continue;
        }
        show(tally, label + ", module allocation " + std::to_string(n), problems);
    }
    std::printf(
        "  %-44s %6llu failure points counted (%llu allocations of the module's), %6llu swept, %6llu survived\n",
        label.c_str(), static_cast<unsigned long long>(total + allocations),
        static_cast<unsigned long long>(allocations), static_cast<unsigned long long>(tally.points),
        static_cast<unsigned long long>(tally.survived));
    return tally;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t stride = 1;
    unsigned long long part = 1, parts = 1;
    int only = -1;
    const char* summary = nullptr;
    const auto all = sweep::scenarios();
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--stride") && i + 1 < argc) {
            stride = std::strtoull(argv[++i], nullptr, 10);
        } else if (!std::strcmp(argv[i], "--scenario") && i + 1 < argc) {
            only = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--part") && i + 1 < argc) {
            // K/M: the points K, K + M, K + 2M, ... (1 <= K <= M), one of M entries run side by side.
            if (std::sscanf(argv[++i], "%llu/%llu", &part, &parts) != 2 || part < 1 || part > parts) return 2;
        } else if (!std::strcmp(argv[i], "--summary") && i + 1 < argc) {
            summary = argv[++i];
        } else if (!std::strcmp(argv[i], "--list")) {
            for (std::size_t k = 0; k < all.size(); ++k)
                std::printf("%zu %s %llu\n", k, all[k].name, static_cast<unsigned long long>(all[k].seed));
            return 0;
        } else {
            std::fprintf(stderr,
                         "usage: conduvia_sweep [--scenario N] [--stride K] [--part K/M] [--summary FILE] [--list]\n");
            return 2;
        }
    }
    if (stride == 0) stride = 1;
    Tally total;
    int scenarios = 0;
    std::FILE* out = summary ? std::fopen(summary, "a") : nullptr;
    for (std::size_t k = 0; k < all.size(); ++k) {
        if (only >= 0 && static_cast<std::size_t>(only) != k) continue;
        const Tally tally = sweepOne(all[k], part, stride * parts);
        ++scenarios;
        total.points += tally.points, total.survived += tally.survived, total.runs += tally.runs;
        total.allocationPoints += tally.allocationPoints;
        total.shown += tally.shown;
        if (out)
            std::fprintf(out, "%s%s%s\t%llu\t%llu\t%llu\t%llu\n", all[k].name, all[k].seed ? " " : "",
                         all[k].seed ? std::to_string(all[k].seed).c_str() : "",
                         static_cast<unsigned long long>(tally.points), static_cast<unsigned long long>(tally.survived),
                         static_cast<unsigned long long>(tally.runs),
                         static_cast<unsigned long long>(tally.allocationPoints));
    }
    if (out) std::fclose(out);
    std::printf(
        "failure sweep: %llu failure points (%llu of them the module's allocations) in %d scenarios swept "
        "(%llu runs), %llu survived\n",
        static_cast<unsigned long long>(total.points), static_cast<unsigned long long>(total.allocationPoints),
        scenarios, static_cast<unsigned long long>(total.runs), static_cast<unsigned long long>(total.survived));
    return total.shown == 0 && total.points == total.survived ? 0 : 1;
}
