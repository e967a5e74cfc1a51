// The model's predictions: which host object an identifier resolves to, the walks each event
// makes over a channel's observer lists, and what a channel's end takes with it. Calls are
// matched to the walks as they arrive, so that reactions from inside them are followed exactly.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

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

Walk& Session::beginWalk(ChannelModel& channel, Walk::Trigger trigger, const hostsim::Object* object, Heard heard) {
    Walk walk;
    walk.channel = &channel;
    walk.trigger = trigger;
    walk.object = object;
    walk.heard = std::move(heard);
    walk.event = eventSerial_;
    walks_.push_back(std::move(walk));
    return walks_.back();
}

// The calls a walk makes for one entry of its list.
void Session::addCalls(Walk& walk, const EntryModel& entry, bool added) {
    if (walk.trigger == Walk::Trigger::gain) {
        Heard sends = walk.heard;
        sends.id = kSendMixerGain;
        if (entry.groups & kGroupStrip) walk.calls.push_back({entry.serial, entry.observer, walk.heard, false, added});
        if (entry.groups & kGroupSends) walk.calls.push_back({entry.serial, entry.observer, sends, false, added});
        return;
    }
    // Every entry hears of the close, one subscribed with no group too.
    if (walk.trigger == Walk::Trigger::close || (entry.groups & walk.groupMask))
        walk.calls.push_back({entry.serial, entry.observer, walk.heard, false, added});
}

void Session::fill(Walk& walk) {
    const ChannelModel& channel = *walk.channel;
    if (walk.overMeterObservers) {
        for (const MeterEntryModel& entry : channel.meterObservers)
            walk.calls.push_back({entry.serial, entry.observer, walk.heard, walk.anyLevels, false});
        return;
    }
    for (const EntryModel& entry : channel.entries) addCalls(walk, entry, false);
}

// A reaction added an entry: the channel's walks that have not started yet take it in, except
// the gain's, which tell the entries present when the change began.
void Session::entryAdded(const ChannelModel& channel, const EntryModel& entry) {
    for (Walk& walk : walks_)
        if (walk.channel == &channel && !walk.started && !walk.cancelled && !walk.overMeterObservers &&
            walk.trigger != Walk::Trigger::gain)
            addCalls(walk, entry, true);
}

void Session::meterEntryAdded(const ChannelModel& channel, const MeterEntryModel& entry) {
    for (Walk& walk : walks_)
        if (walk.channel == &channel && !walk.started && !walk.cancelled && walk.overMeterObservers)
            walk.calls.push_back({entry.serial, entry.observer, walk.heard, walk.anyLevels, true});
}

// A reaction wrote a parameter: channels the host has not reached yet read the new value.
void Session::valueChanged(const hostsim::Parameter& parameter, double value) {
    for (Walk& walk : walks_) {
        if (walk.object != &parameter || walk.started || walk.trigger != Walk::Trigger::hostObject) continue;
        walk.heard.valueBits = Heard::bits(value);
        for (ExpectedCall& call : walk.calls) call.heard.valueBits = walk.heard.valueBits;
    }
}

void Session::expectClosed(ChannelModel& channel) {
    fill(beginWalk(channel, Walk::Trigger::close, nullptr, Heard{Heard::Kind::closed, channel.tag, 0, 0, {}}));
}

void Session::expectChange(ChannelModel& channel, const hostsim::Object& object, std::uint64_t registeredAt,
                           std::uint64_t groupMask, std::uint32_t id, double value) {
    Walk& walk = beginWalk(channel, Walk::Trigger::hostObject, &object,
                           Heard{Heard::Kind::changed, channel.tag, id, Heard::bits(value), {}});
    walk.groupMask = groupMask;
    walk.order = registeredAt;
    fill(walk);
}

void Session::expectGain(ChannelModel& channel, double value) {
    fill(beginWalk(channel, Walk::Trigger::gain, nullptr,
                   Heard{Heard::Kind::changed, channel.tag, kMixerGain, Heard::bits(value), {}}));
}

void Session::expectMeterCount(ChannelModel& channel, std::uint32_t count) {
    Walk& walk = beginWalk(
        channel, Walk::Trigger::hostObject, channel.meter,
        Heard{Heard::Kind::changed, channel.tag, kMeterChannelCount, Heard::bits(static_cast<double>(count)), {}});
    walk.overMeterObservers = true;
    walk.effect = Walk::Effect::meterCount;
    walk.value = count;
    walk.order = channel.meterRegisteredAt;
    fill(walk);
}

// Message 1 from a host object reaches every channel registered with it; the values are the ones
// the host will hold when it reports (the parameter's own when not given).
void Session::expectHostChange(hostsim::Parameter& parameter, std::optional<float> newValue,
                               std::optional<Korvane::int32> newInteger) {
    if (!parameter.changeReporting()) return;
    newEvent();
    for (auto& owned : model_.channels) {
        ChannelModel& channel = *owned;
        if (!channel.exists()) continue;
        if (channel.meter && channel.meterRegistered && static_cast<hostsim::Parameter*>(channel.meter) == &parameter) {
            expectMeterCount(channel, channel.meter->count());
            continue;
        }
        if (channel.pannerWatched && channel.pannerType == &parameter) {
            expectChange(channel, parameter, channel.pannerRegisteredAt, kGroupPanner, kPanType,
                         panTypeCode(newInteger.value_or(parameter.integer())));
            continue;
        }
        auto found = channel.subscriptions.find(&parameter);
        if (found == channel.subscriptions.end()) continue;
        const std::uint32_t id = found->second.id;
        expectChange(channel, parameter, found->second.registeredAt, rowOf(id)->group, id,
                     static_cast<double>(newValue.value_or(parameter.value())));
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
    newEvent();
    for (auto& owned : model_.channels) {
        ChannelModel& channel = *owned;
        if (!channel.alive() || !channel.idleRegistered || channel.closed) continue;
        const auto sinceLastPoll = static_cast<std::int32_t>(now - channel.lastMeterTime);
        if (sinceLastPoll >= 0 && sinceLastPoll < 25) continue;
        Heard heard{Heard::Kind::levels, channel.tag, 0, 0, {}};
        const std::uint32_t count = std::min<std::uint32_t>(channel.meterChannelCount, 24);
        for (std::uint32_t i = 0; i < count; ++i) heard.levels.push_back(levelOf(channel, i));
        Walk& walk = beginWalk(channel, Walk::Trigger::idle, nullptr, std::move(heard));
        walk.overMeterObservers = true;
        walk.anyLevels = !channel.meterCountKnown;
        walk.effect = Walk::Effect::poll;
        walk.value = now;
        fill(walk);
    }
}

// A call arrived: it is the next call of a walk of its channel. Walks of a later event come first,
// as such an event starts from inside a call of an earlier one and runs to its end before that
// one goes on; within an event the walk under way, then the others in the host's order.
void Session::arrived(int observer, const Heard& heard) {
    endLingering();
    calling_.push_back(nullptr);
    Walk* best = nullptr;
    auto before = [](const Walk& a, const Walk& b) {
        if (a.event != b.event) return a.event > b.event;
        if (a.started != b.started) return a.started;
        return a.order < b.order;
    };
    for (Walk& walk : walks_) {
        if (walk.cancelled || walk.finished() || walk.channel->tag != heard.tag) continue;
        if (!walk.calls[walk.next].matches(observer, heard)) continue;
        if (!best || before(walk, *best)) best = &walk;
    }
    if (best) {
        ++best->next;
        best->started = true;
        calling_.back() = best->channel;
        return;
    }
    std::string what = "observer " + std::to_string(observer) + " hears only predicted calls, not " + describe(heard) +
                       "; the walks of this step:";
    for (Walk& walk : walks_) {
        char head[80];
        std::snprintf(head, sizeof head,
                      " [channel %p trigger %d %s%s next %zu/%zu:", static_cast<void*>(walk.channel->pointer),
                      static_cast<int>(walk.trigger), walk.cancelled ? "cancelled " : "", walk.started ? "started" : "",
                      walk.next, walk.calls.size());
        what += head;
        for (const ExpectedCall& call : walk.calls)
            what += " o" + std::to_string(call.observer) + (call.removed ? "x" : "") + (call.added ? "+" : "");
        what += "]";
    }
    expect(false, what.c_str());
}

std::string Session::describe(const Heard& heard) {
    double value;
    std::memcpy(&value, &heard.valueBits, sizeof value);
    char text[96];
    std::snprintf(text, sizeof text, "%s tag %08x id %u value %g",
                  heard.kind == Heard::Kind::changed  ? "change"
                  : heard.kind == Heard::Kind::levels ? "levels"
                                                      : "closed",
                  heard.tag, heard.id, value);
    return text;
}

// An entry left a list: walks that have not reached it yet do not call it.
void Session::entryRemoved(const ChannelModel& channel, std::uint64_t serial) {
    for (Walk& walk : walks_) {
        if (walk.channel != &channel) continue;
        for (std::size_t i = walk.next; i < walk.calls.size(); ++i)
            if (walk.calls[i].entry == serial) walk.calls[i].removed = true;
    }
}

// The channel stopped being reachable by trigger (and object): its walks not yet begun never will.
void Session::cancelWalks(const ChannelModel& channel, Walk::Trigger trigger, const hostsim::Object* object) {
    for (Walk& walk : walks_)
        if (walk.channel == &channel && walk.trigger == trigger && (!object || walk.object == object) && !walk.started)
            walk.cancelled = true;
}

void Session::cancelEvent(std::uint64_t event) {
    for (Walk& walk : walks_)
        if (walk.event == event) walk.cancelled = true;
}

// Every walk made its calls; what the module changed in them is taken over.
bool Session::settle() {
    bool complete = true;
    for (Walk& walk : walks_) {
        if (walk.cancelled || (!walk.finished() && walk.passedSilently())) continue;
        if (!walk.finished() && complete) {
            const ExpectedCall& missing = walk.calls[walk.next];
            const std::string what =
                "observer " + std::to_string(missing.observer) + " hears the predicted " + describe(missing.heard);
            complete = expect(false, what.c_str());
        }
        if (walk.effect == Walk::Effect::meterCount) {
            walk.channel->meterChannelCount = walk.value;
            walk.channel->meterCountKnown = true;
        }
        if (walk.effect == Walk::Effect::poll) walk.channel->lastMeterTime = walk.value;
    }
    walks_.clear();
    return complete;
}

void Session::returned() { calling_.pop_back(); }

// The module keeps a channel alive through its own walks, and every channel through the gain's
// walk over all of them; the last release waits for their end.
void Session::letGo(ChannelModel& channel) {
    if (gainDepth_ > 0 || walkHolds(channel)) {
        channel.lingering = true;
        return;
    }
    die(channel);
}

bool Session::walkHolds(const ChannelModel& channel) {
    if (std::find(calling_.begin(), calling_.end(), &channel) != calling_.end()) return true;
    for (Walk& walk : walks_)
        if (walk.channel == &channel && walk.started && !walk.cancelled && !walk.finished()) return true;
    return false;
}

void Session::endLingering() {
    for (auto& channel : model_.channels) {
        if (!channel->lingering || gainDepth_ > 0 || walkHolds(*channel)) continue;
        channel->lingering = false;
        die(*channel);
    }
}

// The last reference went: the channel's destructor undoes every registration and lets go of
// everything it held.
void Session::die(ChannelModel& channel) {
    for (Walk& walk : walks_)
        if (walk.channel == &channel && !walk.started) walk.cancelled = true;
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
