// The script file: what happens, and when, on the simulated clock of a run, and what must come of
// it. Its format is documented in tools/README.md and checked by tools/schemas/script.schema.json.
//
// {
//   "tick": 10,                     the host's idle loop runs every 10 clock units (optional, 10)
//   "steps": [                      in time order; "at" is a clock value
//     { "at": 0,   "do": "write", "id": 0, "value": 0.7, "edit": "begin" },
//     { "at": 0,   "do": "expect", "result": "S_OK", "heard": { "ids": [0] },
//       "inside": [ { "call": 1, "observer": "main", "steps": [     made from inside that call
//         { "at": 0, "do": "read", "id": 22000 }, { "at": 0, "do": "expect", "result": "S_OK" } ] } ] },
//     { "at": 60,  "do": "set", "param": "Sends/0/volume", "value": 0.6 },
//     { "at": 300, "do": "removeChannel" }
//   ]
// }
//
// Plug-in steps name a parameter identifier ("id") and act through a claim ("claim", optional:
// "main", the one of the set-up); host steps name a host path ("param") on a host channel
// ("channel", optional: the plug-in's channel).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <hostsim/hostsim.h>

#include "files/json_reader.h"
#include "files/step_kinds.h"

namespace conduvia_host {

// What an expect step checks; each part is optional, and at least one is there.
struct Heard {
    std::optional<std::string> observer;  // none: every observer
    std::optional<int> changes;           // ParameterChange records of onParametersChanged
    std::optional<std::vector<Korvane::uint32>> ids;
    std::optional<std::vector<double>> values;
    std::optional<int> meters;  // onMeterLevels calls
    std::optional<int> closed;  // onChannelClosed calls
};

struct Step;

// Steps the plug-in made from inside one observer call of the step before the expect step: the
// replay makes them from inside the same call, each checked like a step of the file's own list.
struct InsideCall {
    std::size_t call = 1;                 // the call's number among those the step caused, from 1
    std::optional<std::string> observer;  // whose call it is
    std::vector<Step> steps;              // plug-in steps and their expect steps
    std::string place;                    // "script.json: /steps/4/inside/0", for messages
};

struct Expectation {
    std::optional<std::string> result;  // of the last plug-in call: "S_OK", "S_FALSE" …
    std::optional<double> value;        // of the last plug-in call, or of the host parameter "param"
    double within = 1e-6;               // how far a value may be from the expected one
    std::optional<std::string> text;    // of the last plug-in call
    std::optional<bool> channel;        // of the last acquire: whether it gave a channel
    std::string path;                   // "param": the value checked is this host value …
    std::string channelName;            // … on this host channel
    std::optional<Heard> heard;
    std::vector<InsideCall> inside;  // only on the first expect step after the step it checks
};

struct Step {
    Korvane::uint32 at = 0;
    Action action = Action::idle;
    std::string name;   // the "do" text
    std::string place;  // "script.json: /steps/4", for messages
    // Host steps: the channel by name, as a channel that an earlier step adds exists only once it
    // ran; the run finds it and the parameter path names on it when the step runs.
    std::string channel;
    std::string path;  // set, setInteger, remove, expect
    // The parameter path names, found when the file is read unless an earlier step adds its
    // channel; it stays the same object when a step removes it.
    hostsim::Parameter* parameter = nullptr;
    std::string claim = "main";     // plug-in steps
    std::string observer = "main";  // subscribe, unsubscribe
    std::string plugin = "main";    // acquire, addPlugin, movePlugin
    Korvane::uint64 groups = 0;     // subscribe
    Korvane::uint32 id = 0;         // plug-in steps on a parameter
    Korvane::int32 editPhase = 0;   // write
    std::string edit;               // write: "begin", "perform" or "end"; convert: "forward" or "backward"
    double value = 0.0;             // write, set, gain, format, convert
    std::string text;               // parse; addChannel: the new channel's name; skipped: why
    Korvane::int32 integer = 0;     // setInteger, meterChannels, notice, addPlugin/movePlugin: the slot
    hostsim::ChannelShape shape;    // addChannel
    std::vector<double> levelsDb;   // meter: the levels now
    std::vector<double> targetDb;   // meter: where they move to, in a straight line …
    Korvane::uint32 over = 0;       // … reached this many clock units later
    Expectation expectation;        // expect
    bool runIdle = false;           // idle: one pass of the host's idle loop at "at"
};

struct Script {
    Korvane::uint32 tick = 10;
    // "setup": "recorded" (a recording): the run only loads and initializes the module; the steps
    // hold every plug-in call, the first acquire and subscribe included.
    bool recordedSetup = false;
    // "recording": {"unfinished": true}: the host ended before the recorder settled the file; the
    // steps are the session up to the recorder's last write.
    bool unfinished = false;
    std::vector<Step> steps;
};

// Reads the file and checks it against the built mixer: every channel, host path, identifier,
// claim and observer it names must exist at its step (channels and plug-ins that earlier steps
// add count). BadFile otherwise. With `adapt` (the built-in script played on a mixer file of the
// user's) a step that does not fit becomes a skipped step that says why, and so do the expect
// steps right after it.
Script readScript(const JsonFile& file, hostsim::Mixer& mixer, hostsim::HostChannel& pluginChannel, bool adapt);

}  // namespace conduvia_host
