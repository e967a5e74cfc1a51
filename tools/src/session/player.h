// Plays a script on the host's simulated clock.
#pragma once

#include <cstddef>
#include <string>

#include <hostsim/hostsim.h>

#include "files/script_file.h"
#include "reports/report.h"

namespace conduvia_host {

// What the player hands each step to, and tells of each idle tick.
class StepRunner {
public:
    virtual ~StepRunner() = default;
    // Every step, before the player does its own part: it sets the meter's levels and channels
    // itself, as it moves the levels on its clock.
    virtual void perform(const Step& step, std::size_t index) = 0;
    // After each step and each idle tick: cause is "step 3" or "idle".
    virtual void after(Korvane::uint32 at, const std::string& cause) = 0;
};

// Runs the steps in order, each at its time, reporting each before it runs. Between them the
// host's idle loop runs every script.tick clock units (at tick, 2 tick, …), the last time at the
// last step's time; steps at a time run before the idle tick of that time. Moving meter levels
// take their place on each tick, before the idle loop polls.
void play(const Script& script, hostsim::Host& host, StepRunner& runner, Report& report);

}  // namespace conduvia_host
