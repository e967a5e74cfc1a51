// The script file: what happens, and when, on the simulated clock of a run.
//
// {
//   "tick": 10,                     the host's idle loop runs every 10 clock units (optional, 10)
//   "steps": [                      in time order; "at" is a clock value
//     { "at": 0,   "do": "write", "id": 0, "value": 0.7, "edit": "begin" },
//     { "at": 60,  "do": "set", "param": "Sends/0/volume", "value": 0.6 },
//     { "at": 300, "do": "removeChannel" }
//   ]
// }
//
// Plug-in steps name a parameter identifier ("id"); host steps name a host path ("param") on a
// host channel ("channel", optional: the plug-in's channel).
#pragma once

#include <string>
#include <vector>

#include <hostsim/hostsim.h>

#include "json_reader.h"

namespace conduvia_host {

enum class Action {
    write,          // plug-in: IChannel::writeParameter(id, value, edit phase)
    read,           // plug-in: IChannel::readParameter(id)
    set,            // host: a parameter's normalized value, as automation or a click does it
    setInteger,     // host: a list parameter's integer value (pannerType)
    meter,          // host: meter levels in dB, one per meter channel, optionally moving to others
    meterChannels,  // host: the number of meter channels
    gain,           // host: the mixer's gain property
    remove,         // host: a parameter goes away
    removeChannel,  // host: the host channel is removed
    idle,           // nothing: the clock runs on to "at"
};

struct Step {
    Korvane::uint32 at = 0;
    Action action = Action::idle;
    std::string name;                         // the "do" text
    hostsim::HostChannel* channel = nullptr;  // host steps
    std::string path;                         // set, setInteger, remove
    hostsim::Parameter* parameter = nullptr;  // the object path names, found when the file is read
    Korvane::uint32 id = 0;                   // write, read
    Korvane::int32 editPhase = 0;             // write
    std::string edit;                         // write: "begin", "perform" or "end"
    double value = 0.0;                       // write, set, gain
    Korvane::int32 integer = 0;               // setInteger, meterChannels
    std::vector<double> levelsDb;             // meter: the levels now
    std::vector<double> targetDb;             // meter: where they move to, in a straight line …
    Korvane::uint32 over = 0;                 // … reached this many clock units later
};

struct Script {
    Korvane::uint32 tick = 10;
    std::vector<Step> steps;
};

// Reads the file and checks it against the built mixer: every channel, host path and identifier
// it names must exist. BadFile otherwise.
Script readScript(const JsonFile& file, hostsim::Mixer& mixer, hostsim::HostChannel& pluginChannel);

}  // namespace conduvia_host
