/*
 * Walks a script in time order on the host's simulated clock, running the periodic idle ticks that
 * fall between steps. Each step is reported, handed to the runner, then given its meter work here,
 * and the runner hears back after it. Ramps outlive the step that starts them: each tick moves
 * them to the current clock before the idle service polls.
 */
#include "session/player.h"

#include <cmath>
#include <vector>

#include "files/host_paths.h"
#include "text.h"

namespace conduvia_host {

namespace {

float linearLevel(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

// Null once a step has taken the "meter" member away.
hostsim::Meter* meterOf(hostsim::HostChannel& channel) {
    return dynamic_cast<hostsim::Meter*>(channel.node().member("meter"));
}

// Meter levels on their way from a meter step's "levels" to its "to", at most one per meter.
class Ramps {
public:
    void start(hostsim::HostChannel& channel, const Step& step) {
        hostsim::Meter* meter = meterOf(channel);
        if (!meter) return;
        // A new meter step replaces the meter's unfinished ramp; otherwise both would write its
        // levels on each tick.
        std::erase_if(ramps_, [&](const Ramp& ramp) { return ramp.meter == meter; });
        set(*meter, step, 0.0);
        // Keeps a pointer into the script, so its steps must stay in place while it plays.
        if (!step.targetDb.empty()) ramps_.push_back({meter, &step});
    }

    // Moves each ramp to where it is at `now`; one that arrived is done.
    void advance(uint32 now) {
        std::erase_if(ramps_, [&](const Ramp& ramp) {
            // With at 1000 and over 400, a clock of 1100 gives 0.25. When both are zero, 0/0 is
            // NaN and fmin picks 1.0.
            const double fraction = std::fmin(static_cast<double>(now - ramp.step->at) / ramp.step->over, 1.0);
            set(*ramp.meter, *ramp.step, fraction);
            return fraction >= 1.0;
        });
    }

private:
    struct Ramp {
        hostsim::Meter* meter;
        const Step* step;
    };

    static void set(hostsim::Meter& meter, const Step& step, double fraction) {
        for (std::size_t i = 0; i < step.levelsDb.size(); ++i) {
            const double from = step.levelsDb[i];
            const double to = step.targetDb.empty() ? from : step.targetDb[i];
            // Interpolates in decibels, then converts: halfway from -40 to 0 is -20 dB, a level of
            // 0.1.
            meter.setLevel(static_cast<uint32>(i), linearLevel(from + (to - from) * fraction));
        }
    }

    std::vector<Ramp> ramps_;
};

class Player {
public:
    Player(hostsim::Host& host, StepRunner& runner, Report& report) : host_(host), runner_(runner), report_(report) {}

    void play(const Script& script) {
        hostsim::IdleService& idle = host_.idle();
        unsigned long long nextTick = script.tick;
        auto tickBefore = [&](unsigned long long time) {
            // Strictly before `time`: with tick 10, a step at 30 runs first and the tick at 30
            // follows it.
            for (; script.tick != 0 && nextTick < time; nextTick += script.tick) {
                idle.setClock(static_cast<uint32>(nextTick));
                ramps_.advance(idle.clock());
                idle.tick();
                runner_.after(idle.clock(), "idle");
            }
        };
        for (std::size_t i = 0; i < script.steps.size(); ++i) {
            const Step& step = script.steps[i];
            tickBefore(step.at);
            idle.setClock(step.at);
            report_.step(step.at, i, step);
            perform(step, i);
            runner_.after(step.at, format("step %zu", i));
        }
        // Widened before adding 1, so a last step at the uint32 maximum does not wrap to 0.
        if (!script.steps.empty()) tickBefore(static_cast<unsigned long long>(script.steps.back().at) + 1);
    }

private:
    void perform(const Step& step, std::size_t index) {
        hostsim::HostChannel* channel = step.channel.empty() ? nullptr : findChannel(host_.mixer(), step.channel);
        runner_.perform(step, index);
        if (step.action == Action::idle && step.runIdle) {
            hostsim::IdleService& idle = host_.idle();
            ramps_.advance(idle.clock());
            // An extra tick that leaves nextTick alone; the step's own after() call covers it.
            idle.tick();
        }
        if (step.action == Action::meter && channel) ramps_.start(*channel, step);
        if (step.action == Action::meterChannels) {
            if (hostsim::Meter* meter = channel ? meterOf(*channel) : nullptr)
                meter->setMeterCount(static_cast<uint32>(step.integer));
        }
    }

    hostsim::Host& host_;
    StepRunner& runner_;
    Report& report_;
    Ramps ramps_;
};

}  // namespace

void play(const Script& script, hostsim::Host& host, StepRunner& runner, Report& report) {
    Player(host, runner, report).play(script);
}

}  // namespace conduvia_host
