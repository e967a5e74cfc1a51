// The model's predictions: which host object an identifier resolves to, what each observer must
// hear for an event, and what a channel's end takes with it.
#include <algorithm>

#include "session.h"
#include "table.h"

namespace sequence {

using namespace Korvane::Kep::Pellacor;

hostsim::Parameter* Session::walk(std::size_t hostChannel, std::uint32_t id) {
    const Row* row = rowOf(id);
    if (!row) return nullptr;
    hostsim::Node* target = &host_.mixer().channel(hostChannel).node();
    if (row->section[0] != 0) target = target->childNamed(row->section);
    if (target && row->count > 1) {
        const auto& children = target->children();
        const std::size_t instance = instanceOf(*row, id);
        target = instance < children.size() ? children[instance] : nullptr;
    }
    return target ? target->member(row->key) : nullptr;
}

hostsim::Parameter* Session::resolve(const ChannelModel& channel, std::uint32_t id) {
    if (channel.closed) return nullptr;
    if (hostsim::Parameter* cached = channel.cachedParameter(id)) return cached;
    return walk(channel.hostChannel, id);
}

void Session::expectClosed(const ChannelModel& channel) {
    for (const EntryModel& entry : channel.entries)
        expected_[static_cast<std::size_t>(entry.observer)].push_back(Heard{Heard::Kind::closed, channel.tag, 0, 0, {}});
}

void Session::expectChange(const ChannelModel& channel, std::uint64_t groupMask, std::uint32_t id, double value) {
    for (const EntryModel& entry : channel.entries) {
        if (!(entry.groups & groupMask)) continue;
        expected_[static_cast<std::size_t>(entry.observer)].push_back(
            Heard{Heard::Kind::changed, channel.tag, id, Heard::bits(value), {}});
    }
}

void Session::expectMeterCount(const ChannelModel& channel) {
    const double count = static_cast<double>(channel.meterChannelCount);
    for (int observer : channel.meterObservers)
        expected_[static_cast<std::size_t>(observer)].push_back(
            Heard{Heard::Kind::changed, channel.tag, kMeterChannelCount, Heard::bits(count), {}});
}

// Message 1 from a host object reaches every channel registered with it; the value is the one the
// host will hold when it reports (the parameter's own when not given).
void Session::expectHostChange(hostsim::Parameter& parameter, std::optional<float> newValue) {
    if (!parameter.changeReporting()) return;
    for (auto& owned : model_.channels) {
        ChannelModel& channel = *owned;
        if (!channel.alive()) continue;
        if (channel.meter && channel.meterRegistered && static_cast<hostsim::Parameter*>(channel.meter) == &parameter) {
            channel.meterChannelCount = channel.meter->count();
            expectMeterCount(channel);
            continue;
        }
        if (channel.pannerWatched && channel.pannerType == &parameter) {
            expectChange(channel, kGroupPanner, kPanType, panTypeCode(parameter.integer()));
            continue;
        }
        auto found = channel.subscriptions.find(&parameter);
        if (found == channel.subscriptions.end()) continue;
        const std::uint32_t id = found->second.id;
        expectChange(channel, rowOf(id)->group, id, static_cast<double>(newValue.value_or(parameter.value())));
    }
}

float Session::levelOf(const ChannelModel& channel, std::uint32_t index) {
    if (!channel.meter || index >= channel.meter->count()) return 0.0f;
    const auto& refused = refused_[channel.hostChannel];
    if (std::find(refused.begin(), refused.end(), index) != refused.end()) return 0.0f;
    const auto& levels = levels_[channel.hostChannel];
    return index < levels.size() ? levels[index] : 0.0f;
}

// One idle tick at clock now: every channel with its idle handler registered polls, at most once
// per 25 clock units, and only while open.
void Session::expectIdle(std::uint32_t now) {
    for (auto& owned : model_.channels) {
        ChannelModel& channel = *owned;
        if (!channel.alive() || !channel.idleRegistered || channel.closed) continue;
        const auto sinceLastPoll = static_cast<std::int32_t>(now - channel.lastMeterTime);
        if (sinceLastPoll >= 0 && sinceLastPoll < 25) continue;
        channel.lastMeterTime = now;
        Heard heard{Heard::Kind::levels, channel.tag, 0, 0, {}};
        const std::uint32_t count = std::min<std::uint32_t>(channel.meterChannelCount, 24);
        for (std::uint32_t i = 0; i < count; ++i) heard.levels.push_back(levelOf(channel, i));
        for (int observer : channel.meterObservers) expected_[static_cast<std::size_t>(observer)].push_back(heard);
    }
}

// The last reference went: the channel's destructor undoes every registration and lets go of
// everything it held.
void Session::die(ChannelModel& channel) {
    channel.nodeRegistered = false;
    channel.subscriptions.clear();
    channel.idleRegistered = false;
    channel.idleServiceHeld = false;
    channel.meter = nullptr;
    channel.meterRegistered = false;
    channel.pannerType = nullptr;
    channel.pannerWatched = false;
}

}  // namespace sequence
