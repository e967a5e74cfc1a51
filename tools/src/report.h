// What a run tells its reader, as one call per event. Two forms: text for a person (meter lines
// redrawn in place on a terminal) and JSON lines for scripts and tests.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <conduvia/ichannel.h>

#include "mixer_file.h"
#include "script_file.h"

namespace conduvia_host {

using Korvane::int32;
using Korvane::tresult;
using Korvane::uint32;
using Korvane::uint64;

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
    tresult result = Korvane::kResultOk;
    std::optional<double> value;      // read
    std::optional<std::string> text;  // read: formatParameter of the value
};

// One ParameterChange of an onParametersChanged call.
struct ChangeLine {
    uint32 at = 0;
    uint32 tag = 0;
    int32 count = 0;  // records in the call
    uint32 id = 0;
    std::string title;
    double value = 0.0;
    std::optional<std::string> text;
};

struct MeterLine {
    uint32 at = 0;
    uint32 tag = 0;
    std::vector<float> levels;
};

class Report {
public:
    virtual ~Report() = default;

    // A part of the run begins ("parameters of ...", "session ..."); text only.
    virtual void section(const std::string& title) = 0;
    // One host call of set-up or teardown and its answer.
    virtual void call(const std::string& what, const std::string& result) = 0;
    virtual void mixer(const BuiltMixer& mixer) = 0;
    virtual void channel(const std::string& name, uint32 tag, bool identityMatches) = 0;
    virtual void parameter(const ParameterLine& line) = 0;
    virtual void derived(const DerivedLine& line) = 0;
    // A script step, before anything it causes.
    virtual void step(uint32 at, std::size_t index, const Step& step) = 0;
    virtual void answer(const AnswerLine& line) = 0;
    virtual void change(const ChangeLine& line) = 0;
    virtual void meter(const MeterLine& line) = 0;
    virtual void closed(uint32 at, uint32 tag) = 0;
    // What the module left behind in the host; empty when it undid everything.
    virtual void accounting(const std::vector<std::string>& leftovers) = 0;
};

// terminal: stdout is a terminal, so meter lines overwrite each other.
std::unique_ptr<Report> makeTextReport(std::FILE* out, bool terminal);
std::unique_ptr<Report> makeJsonReport(std::FILE* out);

// The level in dB full scale; minus infinity for 0 and below.
double levelDb(float level);

}  // namespace conduvia_host
