// The mixer file: the host channels that the run builds in hostsim and the plug-in's insert slot.
//
// {
//   "gain": 1.0,                                  mixer gain property (optional, 1.0)
//   "plugin": { "channel": "Vocals", "slot": 2 }, where the plug-in sits
//   "channels": [                                 host channels, in mixer order
//     { "name": "Vocals", "inserts": 4, "sends": 8, "foldbacks": 4,
//       "directRoutingOutputs": 8, "meterChannels": 2,
//       "values": { "volume": 0.8, "Sends/0/on": 1 } }   start values by host path, 0 to 1
//   ]
// }
#pragma once

#include <string>
#include <vector>

#include <hostsim/hostsim.h>

#include "files/json_reader.h"

namespace conduvia_host {

struct ChannelSummary {
    std::string name;
    hostsim::ChannelShape shape;
};

// The mixer as built, for the run to report and drive.
struct BuiltMixer {
    std::vector<ChannelSummary> channels;
    hostsim::HostChannel* pluginChannel = nullptr;
    hostsim::PluginNode* plugin = nullptr;
    int pluginSlot = 0;
    double gain = 1.0;
};

// Reads the file and builds its mixer into host; BadFile for anything the file gets wrong.
BuiltMixer buildMixer(const JsonFile& file, hostsim::Host& host);

}  // namespace conduvia_host
