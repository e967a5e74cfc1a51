// Plays a script on the host's simulated clock.
#pragma once

#include <functional>
#include <string>

#include <conduvia/ichannel.h>
#include <hostsim/hostsim.h>

#include "report.h"
#include "script_file.h"

namespace conduvia_host {

// Runs the steps in order, each at its time. Between them the host's idle loop runs every
// script.tick clock units (at tick, 2 tick, …), the last time at the last step's time; steps at a
// time run before the idle tick of that time. Moving meter levels take their place on each tick,
// before the idle loop polls. The channel is the plug-in's, still claimed.
// traced(at, cause) runs after each step and each idle tick, for the host calls they caused.
using Traced = std::function<void(Korvane::uint32 at, const std::string& cause)>;
void play(const Script& script, hostsim::Host& host, Korvane::Kep::Pellacor::IChannel& channel, Report& report,
          const Traced& traced);

}  // namespace conduvia_host
