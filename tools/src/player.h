// Plays a script on the host's simulated clock.
#pragma once

#include <conduvia/ichannel.h>
#include <hostsim/hostsim.h>

#include "report.h"
#include "script_file.h"

namespace conduvia_host {

// Runs the steps in order, each at its time. Between them the host's idle loop runs every
// script.tick clock units (at tick, 2 tick, …), the last time at the last step's time; steps at a
// time run before the idle tick of that time. Moving meter levels take their place on each tick,
// before the idle loop polls. The channel is the plug-in's, still claimed.
void play(const Script& script, hostsim::Host& host, Korvane::Kep::Pellacor::IChannel& channel, Report& report);

}  // namespace conduvia_host
