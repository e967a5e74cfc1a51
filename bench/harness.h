// The timing and counting harness. Each row's case is built once; its module and bare sides then
// run in alternating short blocks on that one setting, so that a busy spell of the machine falls
// on both alike. A repetition's figure for a side is the median of its blocks; a process's figure
// for a row is the median of kRepetitions repetitions, and its ratio the median of theirs.
//
// One process is no verdict: where the code sits moves a ratio by more than a goal's margin, and a
// process can fall into a mode of its own. The verdict runs the rows in separate processes (this
// program again, with --process), alternating over module files that place the module's code at
// 0, 16, 32 and 48 bytes mod 64, and judges each row by the median of the processes' figures. The
// procedure is fixed before it starts; nothing is measured again after it.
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

// The per-call times of one operation, each call timed alone: an indication of its worst case.
struct Tail {
    double p99 = 0.0;
    double p999 = 0.0;
    double max = 0.0;
    double clockNs = 0.0;  // the median cost of the clock read around an empty call, included above
    double load = -1.0;    // the one-minute load average when the calls ran
    int calls = 0;
};
Tail measureTail(const Row& row);

// One module file of the verdict: its path and how far its code sits from the shipped file's.
struct Placement {
    std::string path;
    long shift = 0;
};

// The verdict over processes: runs `processes` children (`self` --process ROWS) in turn over the
// placements, alternating, and prints the tables of the medians over them, the lowest and highest
// beside each, and the per-call percentiles the processes measured. Returns the number of missed
// goals (a process that fails counts as one; so does a procedure too small for a verdict).
int verdictOverProcesses(const std::string& self, const std::vector<std::string>& childArguments,
                         const std::vector<Row>& rows, const std::vector<Scaling>& scalings,
                         const std::vector<Placement>& placements, int processes);
// The child's side: measures the wanted rows (and the tails) and prints them as lines the parent reads.
void printProcessFigures(const std::vector<Row>& rows, const std::vector<std::string>& tails);

// Machine line: date, system, threads, load averages, compiler.
void printMachine(const char* when);

// The time table of rows with a goal or in a series; returns the number of missed goals.
// over says what the figures are medians of.
int printTimes(const std::vector<Row>& rows, const std::map<std::string, Figure>& figures,
               const std::vector<Scaling>& scalings, bool verdict, const std::string& over);

// Runs every counted row under callgrind (this program again, with --count) and prints the
// table of instructions and L1 data misses per operation. With record set, compares the
// module's instructions per operation with the figures in that file (exit status 1 on a change
// beyond the tolerance); with write set, writes the figures there instead.
int instructions(const std::vector<Row>& rows, const std::string& record, bool write);
// The child's side: each counted row's module and bare loops between callgrind's zero and dump.
int countUnderCallgrind(const std::vector<Row>& rows);

}  // namespace bench
