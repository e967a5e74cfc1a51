// What a run tells its reader, as one call per event, in the order they happen. Forms: text for a
// person (meter lines redrawn in place on a terminal) and JSON lines for scripts and tests; each
// implements every call and writes nothing the run did not tell it. The events' JSON form is
// documented in tools/README.md.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <conduvia/ichannel.h>

#include "files/mixer_file.h"
#include "files/script_file.h"

namespace conduvia_host {

using Korvane::int32;
using Korvane::tresult;
using Korvane::uint32;
using Korvane::uint64;

// The version of the JSON event stream; raised when an event or field changes meaning or goes.
inline constexpr int kEventFormatVersion = 2;

// The first event of a run.
struct RunHeader {
    std::string program;  // programVersion()
    std::string module;   // the module path as given, or its file name alone when stable
    bool stable = false;  // tags are small stable numbers (1, 2, …) instead of parts of addresses
    bool trace = false;   // trace events follow the steps and set-up calls
};

// One row of the channel's parameter table.
struct ParameterLine {
    uint32 id = 0;
    std::string name;                           // the identifier's name in the interfaces
    tresult described = Korvane::kResultFalse;  // describeParameter
    std::string title, shortTitle, units;
    uint64 group = 0;
    int32 stepCount = 0;
    double defaultValue = 0.0;
    int32 flags = 0;
    tresult read = Korvane::kResultFalse;  // readParameter
    double value = 0.0;
    std::optional<std::string> text;  // formatParameter of the value, when it answers S_OK
};

struct DerivedLine {
    uint32 id = 0;
    std::string name, meaning;
    tresult read = Korvane::kResultFalse;
    double value = 0.0;
};

// The answer of a plug-in step's call, reported after what the call caused.
struct AnswerLine {
    uint32 at = 0;
    std::size_t index = 0;  // of the step
    // The call's result code; for acquire S_OK for a channel and S_FALSE for null. A step on a
    // claim that holds no channel makes no call: called is false.
    tresult result = Korvane::kResultOk;
    bool called = true;
    bool fromHost = false;                     // the answer of a host event's call (terminate, initialize)
    std::optional<double> value;               // read, parse, convert
    std::optional<std::string> text;           // read (formatParameter of the value), format
    std::optional<ParameterLine> description;  // describe
    std::optional<uint32> tag;                 // acquire: the new claim's channel tag
};

// One ParameterChange of an onParametersChanged call.
struct ChangeLine {
    uint32 at = 0;
    std::string observer;  // the script's name for the observer that heard it
    uint32 tag = 0;
    int32 count = 0;  // records in the call
    uint32 id = 0;
    std::string title;
    double value = 0.0;
    std::optional<std::string> text;
};

struct MeterLine {
    uint32 at = 0;
    std::string observer;
    uint32 tag = 0;
    std::vector<float> levels;
};

struct ClosedLine {
    uint32 at = 0;
    std::string observer;
    uint32 tag = 0;
};

// The host calls, from hostsim's call log, that one step, one set-up or teardown call or one idle
// tick caused (addRef and release left out).
struct TraceLine {
    uint32 at = 0;
    std::string cause;  // "step 3", "idle", or the set-up or teardown call
    std::vector<std::string> calls;
};

// The outcome of one check of an expect step.
struct ExpectationLine {
    uint32 at = 0;
    std::size_t index = 0;  // of the step
    std::string place;      // "script.json: /steps/4", for the one-line message on stderr
    std::string what;       // "result", "value", "text", "host value", "heard"
    bool passed = false;
    std::string expected, found;
};

// The last event: how the run ended.
struct StatusLine {
    int exitStatus = 0;            // the program's exit status
    bool loaded = false;           // the module file loaded and had its entry points
    std::optional<bool> clean;     // accounting; none when the module never loaded
    std::size_t expectations = 0;  // checks made by expect steps
    std::size_t failedExpectations = 0;
    std::vector<std::string> problems;  // why the run stopped early, in order
};
class Report {
public:
    virtual ~Report() = default;

    virtual void begin(const RunHeader& header) = 0;
    // A part of the run begins ("parameters of ...", "session ..."); text only.
    virtual void section(const std::string& title) = 0;
    // One host call of set-up or teardown and its answer.
    virtual void call(const std::string& what, const std::string& result) = 0;
    virtual void mixer(const BuiltMixer& mixer) = 0;
    // The plug-in's claim on its channel, acquired at set-up.
    virtual void channel(const std::string& name, uint32 tag, bool identityMatches) = 0;
    virtual void parameter(const ParameterLine& line) = 0;
    virtual void derived(const DerivedLine& line) = 0;
    // A script step, before anything it causes.
    virtual void step(uint32 at, std::size_t index, const Step& step) = 0;
    virtual void answer(const AnswerLine& line) = 0;
    virtual void change(const ChangeLine& line) = 0;
    virtual void meter(const MeterLine& line) = 0;
    virtual void closed(const ClosedLine& line) = 0;
    // Only with --trace; never empty.
    virtual void trace(const TraceLine& line) = 0;
    virtual void expectation(const ExpectationLine& line) = 0;
    // Something the run did differently from what the script says (a step it skipped, and why).
    virtual void note(uint32 at, const std::string& text) = 0;
    // What the module left behind in the host; empty when it undid everything. Not reported when
    // the module never loaded.
    virtual void accounting(const std::vector<std::string>& leftovers) = 0;
    virtual void status(const StatusLine& line) = 0;
};

// terminal: stdout is a terminal, so meter lines overwrite each other and fit in `columns`.
std::unique_ptr<Report> makeTextReport(std::FILE* out, bool terminal, int columns);
std::unique_ptr<Report> makeJsonReport(std::FILE* out);

// The level in dB full scale; minus infinity for 0 and below.
double levelDb(float level);

}  // namespace conduvia_host
