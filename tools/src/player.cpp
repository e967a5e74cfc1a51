#include "player.h"

#include <cmath>

#include "probe.h"

namespace conduvia_host {

namespace {

float linearLevel(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

// Null once a step has taken the "meter" member away.
hostsim::Meter* meterOf(hostsim::HostChannel& channel) {
    return dynamic_cast<hostsim::Meter*>(channel.node().member("meter"));
}

void perform(const Step& step, std::size_t index, hostsim::Host& host, IChannel& channel, Report& report) {
    const uint32 now = host.idle().clock();
    switch (step.action) {
    case Action::write:
        report.answer({now, index, channel.writeParameter(step.id, step.value, step.editPhase), {}, {}});
        return;
    case Action::read: {
        double value = 0.0;
        AnswerLine answer{now, index, channel.readParameter(step.id, &value), {}, {}};
        if (answer.result == Korvane::kResultOk) {
            answer.value = value;
            answer.text = valueText(channel, step.id, value);
        }
        report.answer(answer);
        return;
    }
    case Action::set: step.parameter->hostSet(static_cast<float>(step.value)); return;
    case Action::setInteger: step.parameter->setInteger(step.integer); return;
    case Action::meter:
        if (hostsim::Meter* meter = meterOf(*step.channel))
            for (std::size_t i = 0; i < step.levelsDb.size(); ++i)
                meter->setLevel(static_cast<uint32>(i), linearLevel(step.levelsDb[i]));
        return;
    case Action::meterChannels:
        if (hostsim::Meter* meter = meterOf(*step.channel)) meter->setMeterCount(static_cast<uint32>(step.integer));
        return;
    case Action::gain: host.mixer().setGain(step.value); return;
    case Action::remove: step.parameter->remove(); return;
    case Action::removeChannel: host.mixer().removeChannel(*step.channel); return;
    case Action::idle: return;
    }
}

}  // namespace

void play(const Script& script, hostsim::Host& host, IChannel& channel, Report& report) {
    hostsim::IdleService& idle = host.idle();
    unsigned long long nextTick = script.tick;
    auto tickBefore = [&](unsigned long long time) {
        for (; nextTick < time; nextTick += script.tick) {
            idle.setClock(static_cast<uint32>(nextTick));
            idle.tick();
        }
    };
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        const Step& step = script.steps[i];
        tickBefore(step.at);
        idle.setClock(step.at);
        report.step(step.at, i, step);
        perform(step, i, host, channel, report);
    }
    if (!script.steps.empty()) tickBefore(static_cast<unsigned long long>(script.steps.back().at) + 1);
}

}  // namespace conduvia_host
