#include "harness.h"

#include "allocations.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#if !defined(_WIN32)
#include <sys/utsname.h>
#include <unistd.h>
#endif
#if !defined(_WIN32) && __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define CONDUVIA_CALLGRIND 1
#endif

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

#if defined(_WIN32)
constexpr bool kCountsModuleAllocations = false;  // conduvia.dll has the operator new of its own runtime
#else
constexpr bool kCountsModuleAllocations = true;
#endif

// A block lasts about this long: short enough that the two sides alternate many times within a
// scheduler's time slice of another process, long enough that reading the clock costs nothing.
constexpr double kBlockNs = 40'000.0;
constexpr int kBlocks = 64;  // pairs of blocks in one repetition

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double blockNs(Case& c, bool moduleSide, int iterations, long* allocations = nullptr) {
    const long before = allocationsSoFar();
    const auto start = Clock::now();
    if (moduleSide)
        c.module(iterations);
    else
        c.bare(iterations);
    const auto end = Clock::now();
    if (allocations) *allocations += allocationsSoFar() - before;
    return std::chrono::duration<double, std::nano>(end - start).count();
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : "; ") + item;
    return text;
}

}  // namespace

Figure measure(const Row& row) {
    Figure figure;
    std::unique_ptr<Case> c = row.make(row.size);
    if (!c->error().empty()) {
        figure.error = c->error();
        c->finish();
        return figure;
    }
    const bool bare = c->hasBare();
    int iterations = 1;
    while (iterations < (1 << 22) && blockNs(*c, true, iterations) < kBlockNs) iterations *= 2;
    for (int i = 0; i < kBlocks / 4; ++i) {  // warm both sides' caches and branch history
        blockNs(*c, true, iterations);
        if (bare) blockNs(*c, false, iterations);
    }
    std::vector<double> modules, bares, ratios;
    countAllocations(true);
    for (int r = 0; r < kRepetitions; ++r) {
        std::vector<double> m, b;
        for (int i = 0; i < kBlocks; ++i) {
            // Module first in even pairs, bare first in odd ones: neither side always follows the other.
            if (bare && (i & 1)) b.push_back(blockNs(*c, false, iterations, &figure.bareAllocations));
            m.push_back(blockNs(*c, true, iterations, &figure.moduleAllocations));
            if (bare && !(i & 1)) b.push_back(blockNs(*c, false, iterations, &figure.bareAllocations));
        }
        modules.push_back(median(m) / iterations);
        if (!bare) continue;
        bares.push_back(median(b) / iterations);
        ratios.push_back(modules.back() / bares.back());
    }
    countAllocations(false);
    figure.moduleNs = median(modules);
    if (bare) {
        figure.bareNs = median(bares);
        figure.ratio = median(ratios);
        figure.fastest = *std::min_element(ratios.begin(), ratios.end());
        figure.slowest = *std::max_element(ratios.begin(), ratios.end());
    }
    const std::vector<std::string> left = c->finish();
    if (!left.empty()) figure.error = "left over: " + joined(left);
    return figure;
}

namespace {

double nanoseconds(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

// The one-minute load average, or -1 where it is not known.
double loadNow() {
#if defined(_WIN32)
    const char* loadFile = "Z:\\proc\\loadavg";  // under wine, drive Z: is the machine's root
#else
    const char* loadFile = "/proc/loadavg";
#endif
    double load = -1.0;
    if (FILE* loadavg = std::fopen(loadFile, "r")) {
        if (std::fscanf(loadavg, "%lf", &load) != 1) load = -1.0;
        std::fclose(loadavg);
    }
    return load;
}

// The value below which a share q of the sorted values lies.
double quantile(const std::vector<double>& sorted, double q) {
    const auto at = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<std::size_t>(at, 1)) - 1];
}

}  // namespace

Tail measureTail(const Row& row) {
    constexpr int kCalls = 20'000;
    constexpr int kWarmCalls = 1'000;
    Tail tail;
    std::unique_ptr<Case> c = row.make(row.size);
    if (c->error().empty()) {
        for (int i = 0; i < kWarmCalls; ++i) c->module(1);
        std::vector<double> times(kCalls), clock(kCalls);
        tail.load = loadNow();
        for (int i = 0; i < kCalls; ++i) {
            const auto before = Clock::now();
            const auto start = Clock::now();
            c->module(1);
            const auto end = Clock::now();
            clock[static_cast<std::size_t>(i)] = nanoseconds(start - before);
            times[static_cast<std::size_t>(i)] = nanoseconds(end - start);
        }
        std::sort(times.begin(), times.end());
        tail.p99 = quantile(times, 0.99);
        tail.p999 = quantile(times, 0.999);
        tail.max = times.back();
        tail.clockNs = median(clock);
        tail.calls = kCalls;
    }
    c->finish();
    return tail;
}

namespace {

// The processor as the kernel names it, with its family and model: machines of one kind may carry
// different processors, and the ratios move with them by more than a goal's margin, so a run says
// which it ran on.
std::string processor(const char* cpuinfoFile) {
    std::ifstream cpuinfo(cpuinfoFile);
    std::string line, name, family, model;
    const auto valueOf = [&line] {
        const std::size_t colon = line.find(':');
        const std::size_t start = colon == std::string::npos ? colon : line.find_first_not_of(' ', colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    };
    while (std::getline(cpuinfo, line) && (name.empty() || family.empty() || model.empty())) {
        if (line.rfind("model name", 0) == 0 && name.empty())
            name = valueOf();
        else if (line.rfind("cpu family", 0) == 0 && family.empty())
            family = valueOf();
        else if (line.rfind("model\t", 0) == 0 && model.empty())
            model = valueOf();
    }
    if (name.empty()) return "processor not known here";
    return name + (family.empty() ? "" : " (family " + family + ", model " + model + ")");
}

}  // namespace

void printMachine(const char* when) {
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
    std::string system = "Windows build";
    double load[3] = {-1.0, -1.0, -1.0};
#if !defined(_WIN32)
    utsname machine{};
    uname(&machine);
    system = std::string(machine.sysname) + " " + machine.machine;
    const char* loadFile = "/proc/loadavg";
    const char* cpuinfoFile = "/proc/cpuinfo";
#else
    const char* loadFile = "Z:\\proc\\loadavg";  // under wine, drive Z: is the machine's root
    const char* cpuinfoFile = "Z:\\proc\\cpuinfo";
#endif
    if (FILE* loadavg = std::fopen(loadFile, "r")) {
        if (std::fscanf(loadavg, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1.0;
        std::fclose(loadavg);
    }
    std::printf("%s: %s, %s, %s, %u hardware threads, ", when, date, system.c_str(), processor(cpuinfoFile).c_str(),
                std::thread::hardware_concurrency());
    if (load[0] >= 0.0)
        std::printf("load %.2f %.2f %.2f", load[0], load[1], load[2]);
    else
        std::printf("load not known here");
    std::printf(", compiler %s\n", __VERSION__);
    std::fflush(stdout);
}

int printTimes(const std::vector<Row>& rows, const std::map<std::string, Figure>& figures,
               const std::vector<Scaling>& scalings, bool verdict, const std::string& over) {
    int missed = 0;
    std::printf(
        "\n| operation (%s) | module ns | bare ns | module - bare ns | ratio | lowest-highest | goal | "
        "allocations, module / bare | |\n",
        over.c_str());
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---|\n");
    for (const Row& row : rows) {
        if (row.goal == 0.0 && !row.series.empty()) continue;
        const auto found = figures.find(row.name);
        if (found == figures.end()) continue;
        const Figure& f = found->second;
        if (!f.error.empty()) {
            std::printf("| %s | - | - | - | - | - | - | - | %s |\n", row.label.c_str(), f.error.c_str());
            ++missed;
            continue;
        }
        const double own = f.moduleNs - f.bareNs;
        // In steady state the module allocates nothing of its own: no more than the bare side.
        const bool ok = (row.goal == 0.0 || f.ratio <= row.goal) && (row.ownNs == 0.0 || own <= row.ownNs) &&
                        (!kCountsModuleAllocations || f.moduleAllocations <= f.bareAllocations);
        char allocations[48] = "not counted";
        if (kCountsModuleAllocations)
            std::snprintf(allocations, sizeof allocations, "%ld / %ld", f.moduleAllocations, f.bareAllocations);
        char goal[48] = "-";
        if (row.goal != 0.0 && row.ownNs != 0.0)
            std::snprintf(goal, sizeof goal, "%.2f, %.1f ns", row.goal, row.ownNs);
        else if (row.goal != 0.0)
            std::snprintf(goal, sizeof goal, "%.2f", row.goal);
        const char* outcome = row.goal == 0.0 ? "" : !verdict ? "indication" : ok ? "met" : "MISSED";
        std::printf("| %s | %.1f | %.1f | %.1f | %.2f | %.2f-%.2f | %s | %s | %s |\n", row.label.c_str(), f.moduleNs,
                    f.bareNs, own, f.ratio, f.fastest, f.slowest, goal, allocations, outcome);
        if (verdict && !ok) ++missed;
    }
    for (const Scaling& s : scalings) {
        const auto a = figures.find(s.row);
        const auto b = figures.find(s.reference);
        if (a == figures.end() || b == figures.end()) continue;
        if (!a->second.error.empty() || !b->second.error.empty()) continue;  // counted above
        const double ratio = a->second.moduleNs / b->second.moduleNs;
        const bool ok = ratio <= s.goal;
        std::printf("| %s | %.1f | %.1f | %.1f | %.2f | - | %.2f | %s |\n", s.label.c_str(), a->second.moduleNs,
                    b->second.moduleNs, a->second.moduleNs - b->second.moduleNs, ratio, s.goal,
                    !verdict ? "indication"
                    : ok     ? "met"
                             : "MISSED");
        if (verdict && !ok) ++missed;
    }

    bool header = false;
    for (const Row& row : rows) {
        if (row.series.empty()) continue;
        const auto found = figures.find(row.name);
        if (found == figures.end() || !found->second.error.empty()) continue;
        if (!header) {
            std::printf(
                "\n| scaling (medians) | size | module ns | bare ns | ratio | module ns per unit | bare ns per unit "
                "|\n");
            std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
            header = true;
        }
        const Figure& f = found->second;
        if (f.bareNs > 0.0)
            std::printf("| %s | %d | %.1f | %.1f | %.2f | %.2f | %.2f |\n", row.series.c_str(), row.size, f.moduleNs,
                        f.bareNs, f.ratio, f.moduleNs / row.size, f.bareNs / row.size);
        else
            std::printf("| %s | %d | %.1f | - | - | %.2f | - |\n", row.series.c_str(), row.size, f.moduleNs,
                        f.moduleNs / row.size);
    }
    std::fflush(stdout);
    return missed;
}

void printProcessFigures(const std::vector<Row>& rows, const std::vector<std::string>& tails) {
    for (const Row& row : rows) {
        const Figure f = measure(row);
        std::printf("figure %s %.17g %.17g %.17g %.17g %.17g %ld %ld %s\n", row.name.c_str(), f.moduleNs, f.bareNs,
                    f.ratio, f.fastest, f.slowest, f.moduleAllocations, f.bareAllocations,
                    f.error.empty() ? "-" : f.error.c_str());
        std::fflush(stdout);
    }
    for (const Row& row : rows) {
        if (std::find(tails.begin(), tails.end(), row.name) == tails.end()) continue;
        const Tail t = measureTail(row);
        std::printf("tail %s %.17g %.17g %.17g %.17g %.17g %d\n", row.name.c_str(), t.p99, t.p999, t.max, t.clockNs,
                    t.load, t.calls);
        std::fflush(stdout);
    }
}

#if !defined(_WIN32)

namespace {

constexpr int kLeastProcesses = 5;
constexpr long kAlignment = 64;
constexpr long kPlacementStep = 16;  // the verdict's placements: every multiple of this mod kAlignment

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

long residue(long shift) { return ((shift % kAlignment) + kAlignment) % kAlignment; }

// One child's lines: its figures and tails by row name; false when it failed.
bool runChild(const std::string& command, std::map<std::string, Figure>& figures, std::map<std::string, Tail>& tails) {
    FILE* child = popen(command.c_str(), "r");
    if (!child) return false;
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, child)) {
        std::istringstream line(buffer);
        std::string kind, name;
        line >> kind >> name;
        if (kind == "figure") {
            Figure f;
            std::string error;
            line >> f.moduleNs >> f.bareNs >> f.ratio >> f.fastest >> f.slowest >> f.moduleAllocations >>
                f.bareAllocations;
            std::getline(line >> std::ws, error);
            if (error != "-") f.error = error.empty() ? "no figure" : error;
            figures[name] = f;
        } else if (kind == "tail") {
            Tail t;
            line >> t.p99 >> t.p999 >> t.max >> t.clockNs >> t.load >> t.calls;
            tails[name] = t;
        } else {
            std::fputs(buffer, stderr);  // whatever else the child says is for the reader
        }
    }
    return pclose(child) == 0;
}

// The medians over the processes' figures of one row; lowest and highest are of their ratios.
Figure combined(const std::vector<Figure>& runs) {
    Figure f;
    std::vector<double> modules, bares, ratios;
    for (const Figure& run : runs) {
        if (!run.error.empty() && f.error.empty()) f.error = run.error;
        modules.push_back(run.moduleNs);
        bares.push_back(run.bareNs);
        ratios.push_back(run.ratio);
        f.moduleAllocations += run.moduleAllocations;
        f.bareAllocations += run.bareAllocations;
    }
    if (runs.empty()) {
        f.error = "no process measured it";
        return f;
    }
    f.moduleNs = median(modules);
    f.bareNs = median(bares);
    f.ratio = median(ratios);
    f.fastest = *std::min_element(ratios.begin(), ratios.end());
    f.slowest = *std::max_element(ratios.begin(), ratios.end());
    return f;
}

}  // namespace

int verdictOverProcesses(const std::string& self, const std::vector<std::string>& childArguments,
                         const std::vector<Row>& rows, const std::vector<Scaling>& scalings,
                         const std::vector<Placement>& placements, int processes) {
    int failed = 0;
    std::string arguments;
    for (const std::string& argument : childArguments) arguments += " " + quoted(argument);
    std::printf("the verdict: %d processes, one after another, over %zu placement(s) of the module's code in turn:\n",
                processes, placements.size());
    for (const Placement& p : placements)
        std::printf("  %s: code %+ld bytes from the shipped file's (%ld mod %ld)\n", p.path.c_str(), p.shift,
                    residue(p.shift), kAlignment);
    std::fflush(stdout);
    std::map<std::string, std::vector<Figure>> runs;
    std::map<std::string, std::vector<Tail>> tailRuns;
    for (int n = 0; n < processes; ++n) {
        const Placement& placement = placements[static_cast<std::size_t>(n) % placements.size()];
        const std::string command =
            "CONDUVIA_MODULE=" + quoted(placement.path) + " " + quoted(self) + " --process" + arguments;
        std::map<std::string, Figure> figures;
        std::map<std::string, Tail> tailsOf;
        const double load = loadNow();
        const auto begun = Clock::now();
        const bool ok = runChild(command, figures, tailsOf);
        std::printf("process %d of %d: code at %+ld (%ld mod %ld), %.1f s, load %.2f%s\n", n + 1, processes,
                    placement.shift, residue(placement.shift), kAlignment,
                    std::chrono::duration<double>(Clock::now() - begun).count(), load, ok ? "" : ": FAILED");
        std::fflush(stdout);
        if (!ok) ++failed;
        for (const auto& [name, figure] : figures) runs[name].push_back(figure);
        for (const auto& [name, tail] : tailsOf) tailRuns[name].push_back(tail);
    }
    std::map<std::string, Figure> figures;
    for (const Row& row : rows)
        if (runs.count(row.name)) figures[row.name] = combined(runs[row.name]);
    char over[96];
    std::snprintf(over, sizeof over, "medians of %d processes over %zu placements", processes, placements.size());
    int missed = printTimes(rows, figures, scalings, true, over) + failed;

    if (!tailRuns.empty()) {
        std::printf(
            "\n| per call, each timed alone (an indication, not a verdict) | p99 ns | p99.9 ns | max ns | clock read "
            "ns "
            "| calls | load |\n");
        std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
        for (const Row& row : rows) {
            const auto found = tailRuns.find(row.name);
            if (found == tailRuns.end()) continue;
            std::vector<double> p99, p999, clock, load;
            double most = 0.0;
            int calls = 0;
            for (const Tail& t : found->second) {
                p99.push_back(t.p99);
                p999.push_back(t.p999);
                clock.push_back(t.clockNs);
                load.push_back(t.load);
                most = std::max(most, t.max);
                calls += t.calls;
            }
            std::printf("| %s | %.0f | %.0f | %.0f | %.0f | %d | %.2f-%.2f |\n", row.label.c_str(), median(p99),
                        median(p999), most, median(clock), calls, *std::min_element(load.begin(), load.end()),
                        *std::max_element(load.begin(), load.end()));
        }
        std::printf(
            "p99 and p99.9: medians over the processes; max: the highest of any; each includes one clock read\n");
    }

    std::vector<long> covered;
    for (const Placement& p : placements) covered.push_back(residue(p.shift));
    bool every = true;
    for (long r = 0; r < kAlignment; r += kPlacementStep)
        every = every && std::find(covered.begin(), covered.end(), r) != covered.end();
    if (processes < kLeastProcesses || !every) {
        std::printf("\nno verdict: it takes at least %d processes over placements at every %ld bytes mod %ld\n",
                    kLeastProcesses, kPlacementStep, kAlignment);
        return missed + 1;
    }
    std::printf("\n%s\n", missed ? "goals missed by the medians" : "every goal met by the medians");
    std::fflush(stdout);
    return missed;
}

#else

int verdictOverProcesses(const std::string&, const std::vector<std::string>&, const std::vector<Row>&,
                         const std::vector<Scaling>&, const std::vector<Placement>&, int) {
    std::fprintf(stderr, "the verdict over processes runs natively only\n");
    return 1;
}

#endif

#if defined(CONDUVIA_CALLGRIND)

namespace {

// The module finds a parameter by a table hashed on its address: how often a look-up probes on
// follows where the heap put the host's objects, and that moves with anything allocated before
// (the length of the program's path, say). Each counted row is therefore built on kLayouts heaps,
// scattered differently before the row's setting is made, and its figure is the layout with the
// fewest instructions in the module: the cost of the code path itself, the same on any machine.
constexpr int kLayouts = 8;

// Layout 0 leaves the heap as it is; each other one allocates a pseudo-random mix of small blocks
// and frees about half of them, so that the setting's objects fill the holes in another order.
// The rest are held until the row is done.
class HeapScatter {
public:
    explicit HeapScatter(int layout) {
        std::uint32_t state = 0x9E3779B9u * static_cast<std::uint32_t>(layout);
        const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
        for (int i = 0; layout != 0 && i < 256 + 97 * layout; ++i) {
            void* block = std::malloc(16 + (next() >> 24) * 4);
            if (next() & 0x100)
                std::free(block);
            else
                held_.push_back(block);
        }
    }
    ~HeapScatter() {
        for (void* block : held_) std::free(block);
    }
    HeapScatter(const HeapScatter&) = delete;
    HeapScatter& operator=(const HeapScatter&) = delete;

private:
    std::vector<void*> held_;
};

}  // namespace

int countUnderCallgrind(const std::vector<Row>& rows) {
    if (!RUNNING_ON_VALGRIND) {
        std::fprintf(stderr, "--count runs under callgrind only; use --instructions\n");
        return 2;
    }
    int failed = 0;
    const auto begun = Clock::now();
    for (const Row& row : rows) {
        if (row.counted == 0) continue;
        for (int layout = 0; layout < kLayouts; ++layout) {
            const HeapScatter scatter(layout);
            std::unique_ptr<Case> c = row.make(row.size);
            if (!c->error().empty()) {
                std::fprintf(stderr, "%s: %s\n", row.name.c_str(), c->error().c_str());
                ++failed;
                c->finish();
                break;
            }
            // Once each first, so that the counted runs find warm caches and no first-time work.
            c->module(row.counted);
            if (c->hasBare()) c->bare(row.counted);
            // The request reads the label when it is made: the strings must outlive the statement.
            std::string moduleLabel = row.name, bareLabel = row.name;
            moduleLabel.append("|module|").append(std::to_string(layout));
            bareLabel.append("|bare|").append(std::to_string(layout));
            CALLGRIND_ZERO_STATS;
            c->module(row.counted);
            CALLGRIND_DUMP_STATS_AT(moduleLabel.c_str());
            if (c->hasBare()) {
                CALLGRIND_ZERO_STATS;
                c->bare(row.counted);
                CALLGRIND_DUMP_STATS_AT(bareLabel.c_str());
            }
            const std::vector<std::string> left = c->finish();
            if (!left.empty()) {
                std::fprintf(stderr, "%s: left over: %s\n", row.name.c_str(), joined(left).c_str());
                ++failed;
                break;
            }
        }
        std::fprintf(stderr, "counted %s at %.1f s\n", row.name.c_str(),
                     std::chrono::duration<double>(Clock::now() - begun).count());
    }
    return failed ? 1 : 0;
}

namespace {

// A change of the module's own instructions per operation beyond this fails the record check.
constexpr double kTolerance = 0.03;
// The file whose instructions are the module's own: what it runs itself, not the host's calls.
constexpr const char* kModuleFile = "/conduvia.so";

struct Counts {
    double instructions = 0.0;  // per operation, everything the operation ran
    double own = 0.0;           // of those, the instructions executed in the module file itself
    double l1Misses = 0.0;      // L1 data read and write misses per operation
    double mostOwn = 0.0;       // the module's own instructions in the layout with the most
};

// The self cost of one dump's functions in one object file: "ob=" names the object of the
// functions that follow, a cost line adds to the current function, and the line after "calls="
// is the inclusive cost of a call, already counted in the callee.
double instructionsInObject(std::istream& dump, const std::string& suffix) {
    std::map<std::string, std::string> objects;  // "(3)" to its name
    bool inObject = false, callCost = false;
    double sum = 0.0;
    std::string line;
    while (std::getline(dump, line)) {
        // An object's name comes with the first "ob=" or "cob=" (a call's target) that uses its id.
        const bool object = line.rfind("ob=", 0) == 0, callee = line.rfind("cob=", 0) == 0;
        if (object || callee) {
            const std::string named = line.substr(object ? 3 : 4);
            const std::size_t close = named.find(')');
            std::string name = named;
            if (!named.empty() && named[0] == '(' && close != std::string::npos) {
                const std::string id = named.substr(0, close + 1);
                if (close + 1 < named.size()) objects[id] = named.substr(close + 2);
                name = objects[id];
            }
            if (object)
                inObject = name.size() >= suffix.size() &&
                           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
            continue;
        }
        if (line.rfind("calls=", 0) == 0) {
            callCost = true;
            continue;
        }
        const bool cost = !line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '+' ||
                                            line[0] == '-' || line[0] == '*');
        if (!cost) continue;
        if (std::exchange(callCost, false) || !inObject) continue;
        std::istringstream words(line);
        std::string position;
        double ir = 0.0;
        if (words >> position >> ir) sum += ir;  // Ir is the first event
    }
    return sum;
}

// Reads the dumps callgrind wrote (out.1, out.2, ...): each names its row and side in its trigger.
std::map<std::string, Counts> readDumps(const std::string& out, const std::vector<Row>& rows) {
    std::map<std::string, int> iterations;
    for (const Row& row : rows) iterations[row.name] = row.counted;
    std::map<std::string, Counts> counts;
    for (int n = 1;; ++n) {
        const std::string path = out + "." + std::to_string(n);
        std::ifstream dump(path);
        if (!dump) break;
        std::string line, key;
        std::vector<std::string> events;
        std::vector<double> totals;
        while (std::getline(dump, line)) {
            const std::string trigger = "desc: Trigger: Client Request: ";
            if (line.rfind(trigger, 0) == 0) key = line.substr(trigger.size());
            std::istringstream words(line);
            std::string word;
            words >> word;
            if (word == "events:")
                while (words >> word) events.push_back(word);
            if (word == "totals:") {
                double value = 0.0;
                while (words >> value) totals.push_back(value);
            }
        }
        // "name|side|layout": the row's figure is the layout whose module ran the fewest of its own.
        key = key.substr(0, key.rfind('|'));
        const std::size_t bar = key.rfind('|');
        if (bar == std::string::npos || iterations[key.substr(0, bar)] == 0) continue;
        const double per = iterations[key.substr(0, bar)];
        Counts c;
        for (std::size_t e = 0; e < events.size() && e < totals.size(); ++e) {
            if (events[e] == "Ir") c.instructions = totals[e] / per;
            if (events[e] == "D1mr" || events[e] == "D1mw") c.l1Misses += totals[e] / per;
        }
        std::ifstream again(path);
        c.own = c.mostOwn = instructionsInObject(again, kModuleFile) / per;
        const auto kept = counts.find(key);
        if (kept == counts.end()) {
            counts[key] = c;
            continue;
        }
        c.mostOwn = std::max(c.own, kept->second.mostOwn);
        // The module's side: the fewest of its own, and of layouts tied there the fewest in all, so
        // that the order of the dumps decides nothing (the host's part follows the layout).
        const bool fewer =
            bar + 5 == key.size()
                ? c.instructions < kept->second.instructions  // "|bare"
                : c.own < kept->second.own || (c.own == kept->second.own && c.instructions < kept->second.instructions);
        if (fewer)
            kept->second = c;
        else
            kept->second.mostOwn = c.mostOwn;
    }
    return counts;
}

struct Record {
    std::string compiler;
    std::map<std::string, double> instructions;
    // The largest acceptable module / bare instructions of a row (its third column); none: unchecked.
    std::map<std::string, double> ceilings;
};

Record readRecord(const std::string& path) {
    Record record;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("compiler ", 0) == 0) {
            record.compiler = line.substr(9);
            continue;
        }
        std::istringstream words(line);
        std::string name;
        double value = 0.0, ceiling = 0.0;
        if (!(words >> name >> value)) continue;
        record.instructions[name] = value;
        if (words >> ceiling) record.ceilings[name] = ceiling;
    }
    return record;
}

}  // namespace

int instructions(const std::vector<Row>& rows, const std::string& record, bool write) {
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        std::perror("readlink /proc/self/exe");
        return 2;
    }
    char folder[] = "/tmp/conduvia-callgrind-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string out = std::string(folder) + "/out";
    // Fixed cache sizes, so that the miss counts do not depend on the machine's caches.
    const std::string command =
        "valgrind --tool=callgrind --cache-sim=yes --I1=32768,8,64 --D1=32768,8,64 "
        "--LL=8388608,16,64 --callgrind-out-file=" +
        out + " '" + self + "' --count > " + folder + "/valgrind.log 2>&1";
    const int status = std::system(command.c_str());
    if (status != 0) {
        std::fprintf(stderr, "callgrind run failed (%d): %s\n(log: %s/valgrind.log)\n", status, command.c_str(),
                     folder);
        return 2;
    }
    const std::map<std::string, Counts> counts = readDumps(out, rows);
    std::filesystem::remove_all(folder);
    // Writing keeps the ceilings: they are goals, set by hand, not measurements.
    const Record recorded = readRecord(record);
    const bool checking = !write && !record.empty();

    std::printf(
        "\n| instructions and L1 data misses per operation (callgrind, the fewest of %d heap layouts) | module "
        "instr | of those in conduvia.so | most in a layout | bare instr | ratio | module L1d misses | bare L1d "
        "misses |%s\n",
        kLayouts, checking ? " recorded conduvia.so instr | change | ratio ceiling | |" : "");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|%s\n", checking ? "---:|---:|---:|---|" : "");
    int changed = 0, missing = 0, over = 0;
    std::ostringstream figures;
    for (const Row& row : rows) {
        if (row.counted == 0) continue;
        const auto m = counts.find(row.name + "|module");
        if (m == counts.end()) {
            std::printf("| %s | no result |\n", row.label.c_str());
            ++missing;
            continue;
        }
        const auto b = counts.find(row.name + "|bare");
        const bool bare = b != counts.end();
        std::printf("| %s | %.1f | %.1f | %.1f |", row.label.c_str(), m->second.instructions, m->second.own,
                    m->second.mostOwn);
        if (bare)
            std::printf(" %.1f | %.2f |", b->second.instructions, m->second.instructions / b->second.instructions);
        else
            std::printf(" - | - |");
        std::printf(" %.2f |", m->second.l1Misses);
        if (bare)
            std::printf(" %.2f |", b->second.l1Misses);
        else
            std::printf(" - |");
        if (checking && !row.recorded) {
            std::printf(" - | not recorded: follows the heap's addresses |");
        } else if (checking) {
            const auto r = recorded.instructions.find(row.name);
            if (r == recorded.instructions.end()) {
                std::printf(" - | not recorded |");
                ++changed;
            } else {
                const double change = m->second.own / r->second - 1.0;
                const bool moved = std::fabs(change) > kTolerance;
                std::printf(" %.1f | %+.1f%%%s |", r->second, change * 100.0, moved ? " CHANGED" : "");
                if (moved) ++changed;
            }
        }
        const auto ceiling = recorded.ceilings.find(row.name);
        if (checking) {
            if (ceiling == recorded.ceilings.end() || !bare) {
                std::printf(" - | |");
            } else {
                // The host's instructions inside the module's calls follow the program's code and heap
                // layout (two builds differing only by an unrelated row moved a total by up to 3%,
                // docs/benchmarks.md): a ratio fails beyond the record's tolerance above its ceiling.
                const bool above =
                    m->second.instructions / b->second.instructions > ceiling->second * (1.0 + kTolerance);
                std::printf(" %.2f | %s |", ceiling->second, above ? "ABOVE" : "within");
                if (above) ++over;
            }
        }
        std::printf("\n");
        if (!row.recorded) continue;
        char line[160];
        if (ceiling != recorded.ceilings.end())
            std::snprintf(line, sizeof line, "%s %.1f %.2f\n", row.name.c_str(), m->second.own, ceiling->second);
        else
            std::snprintf(line, sizeof line, "%s %.1f\n", row.name.c_str(), m->second.own);
        figures << line;
    }
    std::fflush(stdout);
    if (missing) return 1;
    if (write) {
        std::ofstream file(record);
        file << "# The instructions per operation that run in conduvia.so itself (the host's calls excluded), under\n"
                "# callgrind, the fewest of "
             << kLayouts
             << " heap layouts, for the build of the bench preset (build/bench: conduvia.so\n"
                "# Release, loaded by conduvia_bench). ./build.sh test fails when one moves by more than "
             << kTolerance * 100.0
             << "%. They depend on the compiler and\n"
                "# flags: after a change meant to move them, or with another compiler, refresh them with\n"
                "#   ./build.sh instructions --write\n"
                "# The third column, where a row has one, is the ceiling of its ratio: the module's instructions\n"
                "# over the bare side's, both totals, in the layouts shown. The check fails more than the\n"
                "# tolerance above it; --write\n"
                "# keeps it (docs/benchmarks.md, performance notes, says where each stands and why).\n"
                "compiler "
             << __VERSION__ << "\n"
             << figures.str();
        std::printf("wrote %s\n", record.c_str());
        return file ? 0 : 2;
    }
    if (!checking) return 0;
    if (recorded.compiler != __VERSION__)
        std::printf("the figures in %s were recorded with compiler %s; this build's is %s\n", record.c_str(),
                    recorded.compiler.c_str(), __VERSION__);
    if (over)
        std::printf(
            "%d row(s) more than %.0f%% above the ceiling of their instruction ratio in %s: a regression, find it\n",
            over, kTolerance * 100.0, record.c_str());
    if (changed) {
        std::printf(
            "%d row(s) moved by more than %.0f%% from %s. A regression: find it. A change meant to move\n"
            "them, or another compiler: refresh the figures with ./build.sh instructions --write\n",
            changed, kTolerance * 100.0, record.c_str());
    }
    if (over || changed) return 1;
    std::printf("instructions per operation within %.0f%% of %s, every ratio within %.0f%% of its ceiling\n",
                kTolerance * 100.0, record.c_str(), kTolerance * 100.0);
    return 0;
}

#else

int countUnderCallgrind(const std::vector<Row>&) {
    std::fprintf(stderr, "this build counts no instructions (no callgrind)\n");
    return 2;
}
int instructions(const std::vector<Row>&, const std::string&, bool) { return countUnderCallgrind({}); }

#endif

}  // namespace bench
