// The timing and counting harness. Each row's case is built once; its module and bare sides then
// run in alternating short blocks on that one setting, so that a busy spell of the machine falls
// on both alike. A repetition's figure for a side is the median of its blocks; a row's figure is
// the median of kRepetitions repetitions, and its ratio the median of the repetitions' ratios.
// The first pass is the verdict: nothing is measured again.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_host.h"

namespace bench {

inline constexpr int kRepetitions = 7;

struct Row {
    std::string name;   // "mixerGain/4096": the key of figures and of the instruction record
    std::string label;  // the table's text
    std::function<std::unique_ptr<Case>(int)> make;
    int size = 0;        // the argument of make; the unit count of a series
    double goal = 0.0;   // the largest acceptable module / bare; 0: shown for comparison only
    double ownNs = 0.0;  // the largest acceptable module - bare in ns; 0: none
    int counted = 0;     // iterations under callgrind; 0: not in the instruction table
    bool main = false;   // in the short table of the Windows build under wine
    std::string series;  // the scaling table's group ("mixer gain (channels)"); empty: none
    // In the instruction record. A row whose own count follows the heap's addresses (a look-up
    // hashed by pointer that probes on) is counted and shown, not recorded.
    bool recorded = true;
};

// A module row against another module row (releaseChannel at 4096 channels against 8).
struct Scaling {
    std::string label;
    std::string row;
    std::string reference;
    double goal;
};

struct Figure {
    double moduleNs = 0.0;  // per iteration
    double bareNs = 0.0;    // 0 when the case has no bare side
    double ratio = 0.0;     // median of the repetitions' module / bare
    double fastest = 0.0;   // the lowest and highest of those ratios
    double slowest = 0.0;
    long moduleAllocations = 0;  // in the timed blocks of each side (the same number of iterations)
    long bareAllocations = 0;
    std::string error;  // set when the case could not be built or left something behind
};

Figure measure(const Row& row);

// Machine line: date, system, threads, load averages, compiler.
void printMachine(const char* when);

// The time table of rows with a goal or in a series; returns the number of missed goals.
int printTimes(const std::vector<Row>& rows, const std::map<std::string, Figure>& figures,
               const std::vector<Scaling>& scalings, bool verdict);

// Runs every counted row under callgrind (this program again, with --count) and prints the
// table of instructions and L1 data misses per operation. With record set, compares the
// module's instructions per operation with the figures in that file (exit status 1 on a change
// beyond the tolerance); with write set, writes the figures there instead.
int instructions(const std::vector<Row>& rows, const std::string& record, bool write);
// The child's side: each counted row's module and bare loops between callgrind's zero and dump.
int countUnderCallgrind(const std::vector<Row>& rows);

}  // namespace bench
