// Names for the hostsim objects that mixer and script files refer to.
#pragma once

#include <string>
#include <string_view>

#include <hostsim/hostsim.h>

namespace conduvia_host {

// The host channel of that name, or null.
hostsim::HostChannel* findChannel(hostsim::Mixer& mixer, std::string_view name);
// The channels' names, quoted and separated by commas, for messages.
std::string channelNames(hostsim::Mixer& mixer);

// A host parameter by its path on a host channel, as the files write it: a member of the channel
// node ("volume"), of a section ("Panner/pannerType") or of one instance of a section, counted
// from 0 ("Sends/2/volume"). Null when the channel has no such parameter.
hostsim::Parameter* findParameter(hostsim::HostChannel& channel, std::string_view path);

}  // namespace conduvia_host
