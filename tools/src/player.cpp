/*
 * Drives a script against the host and the plug-in's channel by setting the idle clock by hand, so
 * no real time passes. Player::play alternates idle ticks and steps, perform carries out one step,
 * and Ramps moves meter levels from tick to tick. Within a tick the order is clock, ramps, idle
 * loop, trace callback, so the idle loop finds the levels of that moment. Ramps keeps pointers
 * into the script's steps, which therefore have to stay in place until play returns.
 */
#include "player.h"

#include <cmath>
#include <vector>

#include "probe.h"
#include "text.h"

namespace conduvia_host {

namespace {

// An amplitude ratio: 0 dB gives 1.0, -20 dB gives 0.1 and -6 dB about 0.5.
float linearLevel(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

// Null once a step has taken the "meter" member away.
hostsim::Meter* meterOf(hostsim::HostChannel& channel) {
    // A member of another type also gives null here, so callers test for it before each use.
    return dynamic_cast<hostsim::Meter*>(channel.node().member("meter"));
}

// Meter levels on their way from a meter step's "levels" to its "to", at most one per meter.
class Ramps {
public:
    void start(const Step& step) {
        hostsim::Meter* meter = meterOf(*step.channel);
        if (!meter) return;
        // A new step on the same meter ends the ramp under way, even when it has no target of its
        // own; otherwise the old ramp would overwrite the new levels on the next tick.
        std::erase_if(ramps_, [&](const Ramp& ramp) { return ramp.meter == meter; });
        set(*meter, step, 0.0);
        if (!step.targetDb.empty()) ramps_.push_back({meter, &step});
    }

    // Moves each ramp to where it is at `now`; one that arrived is done.
    void advance(uint32 now) {
        // The predicate does the work as well as the choice: it sets the levels first, so a ramp
        // writes its final value before it is erased.
        std::erase_if(ramps_, [&](const Ramp& ramp) {
            // A step at 100 with over 50 stands at 0.4 when now is 120. The difference cannot
            // wrap, because a step starts its ramp before the first tick at or after its time.
            // Were over 0, fmin would turn the infinite or NaN quotient into 1.0, and the ramp
            // would arrive on its first tick.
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

    // Interpolates in dB and converts last: halfway from -60 to 0 is -30 dB, about 0.032. A target
    // list, when given, needs an entry for each level.
    static void set(hostsim::Meter& meter, const Step& step, double fraction) {
        for (std::size_t i = 0; i < step.levelsDb.size(); ++i) {
            const double from = step.levelsDb[i];
            const double to = step.targetDb.empty() ? from : step.targetDb[i];
            meter.setLevel(static_cast<uint32>(i), linearLevel(from + (to - from) * fraction));
        }
    }

    std::vector<Ramp> ramps_;
};

class Player {
public:
    Player(hostsim::Host& host, IChannel& channel, Report& report, const Traced& traced)
        : host_(host), channel_(channel), report_(report), traced_(traced) {}

    void play(const Script& script) {
        hostsim::IdleService& idle = host_.idle();
        // The first tick falls at script.tick, not at 0. The wide type lets the count run past the
        // 32-bit clock's range without wrapping.
        unsigned long long nextTick = script.tick;
        auto tickBefore = [&](unsigned long long time) {
            // Strictly less, so a tick due at a step's own time waits until that step has run.
            // With tick 10 and steps at 0 and 25, the order is step, 10, 20, step. script.tick has
            // to be above 0, or the loop would not end.
            for (; nextTick < time; nextTick += script.tick) {
                idle.setClock(static_cast<uint32>(nextTick));
                ramps_.advance(idle.clock());
                idle.tick();
                traced_(idle.clock(), "idle");
            }
        };
        for (std::size_t i = 0; i < script.steps.size(); ++i) {
            const Step& step = script.steps[i];
            tickBefore(step.at);
            idle.setClock(step.at);
            // Reported before it is performed, so that what the step causes follows it in the
            // output.
            report_.step(step.at, i, step);
            perform(step, i);
            traced_(step.at, format("step %zu", i));
        }
        // The added 1 lets in the tick at the last step's own time; widening first keeps the sum
        // from wrapping at the largest uint32.
        if (!script.steps.empty()) tickBefore(static_cast<unsigned long long>(script.steps.back().at) + 1);
    }

private:
    void perform(const Step& step, std::size_t index) {
        const uint32 now = host_.idle().clock();
        switch (step.action) {
            case Action::write: {
                AnswerLine answer;
                answer.at = now;
                answer.index = index;
                answer.result = channel_.writeParameter(step.id, step.value, step.editPhase);
                report_.answer(answer);
            }
                return;
            case Action::read: {
                double value = 0.0;
                AnswerLine answer;
                answer.at = now;
                answer.index = index;
                answer.result = channel_.readParameter(step.id, &value);
                // The value and its text are filled in only for a successful read; otherwise the
                // answer carries the result alone.
                if (answer.result == Korvane::kResultOk) {
                    answer.value = value;
                    answer.text = valueText(channel_, step.id, value);
                }
                report_.answer(answer);
                return;
            }
            case Action::set:
                // Set and setInteger change the host's parameter directly, without going through
                // the plug-in's channel.
                step.parameter->hostSet(static_cast<float>(step.value));
                return;
            case Action::setInteger:
                step.parameter->setInteger(step.integer);
                return;
            case Action::meter:
                ramps_.start(step);
                return;
            case Action::meterChannels:
                if (hostsim::Meter* meter = meterOf(*step.channel))
                    meter->setMeterCount(static_cast<uint32>(step.integer));
                return;
            case Action::gain:
                host_.mixer().setGain(step.value);
                return;
            case Action::remove:
                step.parameter->remove();
                return;
            case Action::removeChannel:
                host_.mixer().removeChannel(*step.channel);
                return;
            // Nothing to do, but its time still counts: the loop in play ticks up to it, so a
            // closing idle step lengthens the session.
            case Action::idle:
                return;
        }
    }

    hostsim::Host& host_;
    IChannel& channel_;
    Report& report_;
    const Traced& traced_;
    Ramps ramps_;
};

}  // namespace

void play(const Script& script, hostsim::Host& host, IChannel& channel, Report& report, const Traced& traced) {
    Player(host, channel, report, traced).play(script);
}

}  // namespace conduvia_host
