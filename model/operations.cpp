// Operations on one channel and on the cache, shared by the steps and by the observers'
// reactions: each predicts the answer and the new state from the model, makes the call and
// compares. Predictions that a reaction could change are made before the call, state that the
// module changes after its walk is changed after it.
#include <algorithm>

#include "session.h"
#include "table.h"

namespace sequence {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

void Session::doSubscribe(ChannelModel& channel, int observer, std::uint64_t groups) {
    note("  subscribe(observer %d, 0x%llx) on channel %p", observer, static_cast<unsigned long long>(groups),
         static_cast<void*>(channel.pointer));
    const bool duplicate = std::any_of(channel.entries.begin(), channel.entries.end(), [&](const EntryModel& e) {
        return e.observer == observer && e.groups == groups;
    });
    const tresult result = channel.pointer->subscribe(this->observer(observer), groups);
    // A channel closed somewhere within this step may or may not be closed yet: its answer decides.
    const bool open = channel.closeDue ? result == kResultOk : !channel.closed;
    if (!open || duplicate) {
        expect(result == kResultFalse, "subscribe answers S_FALSE on a closed channel or for the same groups again");
        return;
    }
    if (!expect(result == kResultOk, "subscribe answers S_OK")) return;
    hostsim::Node& node = host_.mixer().channel(channel.hostChannel).node();
    const bool hub = model_.setting.hubPresent();
    if ((groups & kGroupMeters) && !channel.isMeterObserver(observer)) {
        const bool first = channel.meterObservers.empty();
        channel.meterObservers.push_back({observer, model_.nextSerial++});
        meterEntryAdded(channel, channel.meterObservers.back());
        if (first) {
            if (!channel.idleServiceHeld) channel.idleServiceHeld = model_.setting.idlePresent();
            if (channel.idleServiceHeld) channel.idleRegistered = true;
            channel.meter = dynamic_cast<hostsim::Meter*>(node.member("meter"));
            channel.meterRegistered = channel.meter && hub;
            channel.meterRegisteredAt = model_.nextSerial++;
            if (channel.meter) {
                channel.meterChannelCount = channel.meter->count();
                channel.meterCountKnown = true;
            }
        }
        if (groups == kGroupMeters) return;
    }
    channel.entries.push_back({observer, groups, model_.nextSerial++});
    entryAdded(channel, channel.entries.back());
    if (!hub) return;
    if (groups & kGroupPanner) {
        hostsim::Node* panner = node.childNamed("Panner");
        hostsim::Parameter* found = panner ? panner->member("pannerType") : nullptr;
        // Registering a pair the host holds already changes nothing, its place in the order included.
        if (found && (found != channel.pannerType || !channel.pannerWatched))
            channel.pannerRegisteredAt = model_.nextSerial++;
        channel.pannerType = found;
        channel.pannerWatched = found != nullptr;
    }
    for (std::uint32_t id : tableIdentifiers()) {
        if (!(rowOf(id)->group & groups)) continue;
        hostsim::Parameter* parameter = resolve(channel, id);
        if (!parameter) continue;
        auto [subscription, added] = channel.subscriptions.try_emplace(parameter, SubscriptionModel{id, {}, 0});
        if (added) subscription->second.registeredAt = model_.nextSerial++;
        subscription->second.observers.push_back(observer);
    }
}

void Session::doUnsubscribe(ChannelModel& channel, int observer) {
    note("  unsubscribe(observer %d) on channel %p", observer, static_cast<void*>(channel.pointer));
    auto entry = std::find_if(channel.entries.begin(), channel.entries.end(),
                              [&](const EntryModel& e) { return e.observer == observer; });
    const bool removed = entry != channel.entries.end();
    if (removed) {
        entryRemoved(channel, entry->serial);
        channel.entries.erase(entry);
    }
    auto meterEntry = std::find_if(channel.meterObservers.begin(), channel.meterObservers.end(),
                                   [&](const MeterEntryModel& e) { return e.observer == observer; });
    if (meterEntry != channel.meterObservers.end()) {
        entryRemoved(channel, meterEntry->serial);
        channel.meterObservers.erase(meterEntry);
        if (channel.meterObservers.empty()) {
            if (model_.setting.idlePresent()) {
                channel.idleRegistered = false;
                cancelWalks(channel, Walk::Trigger::idle);
            }
            if (channel.meterRegistered) cancelWalks(channel, Walk::Trigger::hostObject, channel.meter);
            channel.meter = nullptr;
            channel.meterRegistered = false;
        }
    }
    if (model_.setting.hubPresent() && channel.pannerWatched) {
        channel.pannerWatched = false;
        cancelWalks(channel, Walk::Trigger::hostObject, channel.pannerType);
    }
    for (auto it = channel.subscriptions.begin(); it != channel.subscriptions.end();) {
        auto& list = it->second.observers;
        auto at = std::find(list.begin(), list.end(), observer);
        if (at != list.end()) list.erase(at);
        if (!list.empty()) {
            ++it;
            continue;
        }
        cancelWalks(channel, Walk::Trigger::hostObject, it->first);
        it = channel.subscriptions.erase(it);
    }
    const tresult result = channel.pointer->unsubscribe(this->observer(observer));
    expect(result == (removed ? kResultOk : kResultFalse), "unsubscribe answers S_OK when it removed an entry");
}

// Gives back one claim; the last one takes the channel out of the cache before closing it.
void Session::doRelease(ChannelModel& channel) {
    note("  releaseChannel(%p), %u claims", static_cast<void*>(channel.pointer), channel.claims);
    const bool held = channel.cached && channel.claims > 0;
    bool closes = false;
    if (held && --channel.claims == 0) {
        channel.cached = false;
        cancelWalks(channel, Walk::Trigger::gain);  // out of the cache before the gain reached it
        // Given back from inside the channel's own closing: that close goes on, no second begins.
        closes = !channel.closing;
        if (closes) {
            newEvent();
            channel.closing = true;
            channel.nodeRegistered = false;
            expectClosed(channel);
        }
    }
    const tresult result = conduvia_->releaseChannel(channel.pointer);
    if (closes) {
        channel.closing = false;
        channel.closed = true;
        cancelWalks(channel, Walk::Trigger::idle);  // a closed channel's onIdle returns at once
    }
    if (!channel.alive()) letGo(channel);
    expect(result == (held ? kResultOk : kResultFalse), "releaseChannel answers S_OK for a claim the cache holds");
}

void Session::doRead(ChannelModel& channel, std::uint32_t id) {
    note("  readParameter(%u) on channel %p", id, static_cast<void*>(channel.pointer));
    double value = -12345.0;
    const tresult result = channel.pointer->readParameter(id, &value);
    if (channel.closeDue) return;  // either answer is right
    if (channel.closed) {
        expect(result == kResultFalse, "a closed channel reads nothing");
        return;
    }
    double predicted = 0.0;
    bool known = true;
    switch (id) {
        case kMixerGain:
        case kSendMixerGain:
        case kFoldbackMixerGain:
            if (!channel.mixerGainKnown) return;
            predicted = channel.mixerGain;
            break;
        case kSendCount:
            predicted = channel.sendCount;
            break;
        case kDirectRoutingCount:
            predicted = channel.directRoutingCount;
            break;
        case kFoldbackCount:
            predicted = channel.foldbackCount;
            break;
        case kMeterChannelCount:
            if (!channel.meterCountKnown) return;
            predicted = static_cast<double>(channel.meterChannelCount);
            break;
        case kInputGainAt0:
        case kInputGainAt1:
            expect(result == kResultOk, "the input-gain factors are always answered");
            return;
        case kPanType:
            known = channel.pannerType != nullptr;
            if (known) predicted = panTypeCode(channel.pannerType->integer());
            break;
        default:
            if (hostsim::Parameter* parameter = resolve(channel, id))
                predicted = static_cast<double>(parameter->value());
            else
                known = false;
    }
    if (!known) {
        expect(result == kResultFalse, "readParameter answers S_FALSE for what does not resolve");
        return;
    }
    if (reactionDepth_ > 0) {
        // From inside a walk a value may be read before the walk stores it (the mixer gain).
        expect(result == kResultOk, "readParameter answers S_OK");
        return;
    }
    expect(result == kResultOk && Heard::bits(value) == Heard::bits(predicted),
           "readParameter gives the predicted value");
}

void Session::doWrite(ChannelModel& channel, std::uint32_t id, double value, int32 phase) {
    note("  writeParameter(%u, %g, %d) on channel %p", id, value, phase, static_cast<void*>(channel.pointer));
    hostsim::Parameter* parameter = resolve(channel, id);  // a channel closing in this step counts as open
    const bool acts = parameter && phase >= 0 && phase <= 2;
    const float narrowed = static_cast<float>(value);
    // The host stores the value and reports it to every channel that watches the parameter.
    std::uint64_t event = 0;
    if (acts) {
        expectHostChange(*parameter, narrowed);
        event = eventSerial_;
    }
    const tresult result = channel.pointer->writeParameter(id, value, phase);
    if (channel.closeDue) {
        // Closed already or not yet: the answer tells, and a write that did not happen reported nothing.
        if (acts && result != kResultOk) cancelEvent(event);
        if (acts && result == kResultOk) valueChanged(*parameter, static_cast<double>(narrowed));
        return;
    }
    if (!expect(result == (parameter ? kResultOk : kResultFalse), "writeParameter answers S_OK when it resolves"))
        return;
    if (!acts) return;
    // Channels the host had not reached yet in an event under way read the new value.
    valueChanged(*parameter, static_cast<double>(narrowed));
    if (reacted_) return;  // a reaction may have written the parameter again
    expect(Heard::bits(static_cast<double>(parameter->value())) == Heard::bits(static_cast<double>(narrowed)),
           "writeParameter hands the host the value narrowed to float");
    expect(parameter->editOpen() == (phase != 2), "phases 0 and 1 leave an edit open, phase 2 closes it");
}

// releaseAllChannels: every cached channel leaves the cache first, then each is closed in the
// cache's order, which the model does not know. By terminate or by the second project notice.
void Session::releaseAll(bool terminating) {
    std::vector<ChannelModel*> closing;
    newEvent();
    for (auto& owned : model_.channels) {
        ChannelModel& channel = *owned;
        if (!channel.cached) continue;
        channel.cached = false;
        channel.claims = 0;
        channel.nodeRegistered = false;
        channel.closeDue = true;
        expectClosed(channel);
        closing.push_back(&channel);
    }
    if (terminating)
        expect(startup_.terminate() == kResultOk, "terminate answers S_OK");
    else
        notices_->onProjectNotice2();
    for (ChannelModel* channel : closing) {
        channel->closeDue = false;
        channel->closed = true;
        if (!channel->alive()) die(*channel);
    }
}

void Session::react(SequenceObserver& observer) { doReact(observer.reaction(), observer.index()); }

// Only the removals of a destruction: the channel the dependent stands for is gone for the model
// (no claim, no reference) and the object is not its host channel node, which its close let go.
// A dependent pointer may name a new channel at the same address: a live one is never dying.
void Session::unregistering(const hostsim::Object* object, const IDependent* dependent) {
    if (hubReaction_.times <= 0) return;
    const ChannelModel* dying = nullptr;
    for (const auto& channel : model_.channels) {
        if (channel->dependent != dependent) continue;
        if (channel->alive()) return;
        dying = channel.get();
    }
    if (!dying || object == &host_.mixer().channel(dying->hostChannel).node()) return;
    doReact(hubReaction_, kTheHub);
}

void Session::doReact(Reaction& reaction, int who) {
    if (reaction.times <= 0 || reactionDepth_ >= 2 || !failure_.empty()) return;
    --reaction.times;
    reacted_ = true;
    if (reaction.channel >= model_.channels.size()) return;
    ChannelModel& channel = *model_.channels[reaction.channel];
    if (!channel.alive()) return;
    ++reactionDepth_;
    if (who == kTheHub)
        note(" the hub reacts");
    else
        note(" observer %d reacts", who);
    switch (reaction.what) {
        case Reaction::What::none:
            break;
        case Reaction::What::subscribe:
            doSubscribe(channel, reaction.target, reaction.groups);
            break;
        case Reaction::What::unsubscribe:
            doUnsubscribe(channel, reaction.target);
            break;
        case Reaction::What::releaseChannel:
            doRelease(channel);
            break;
        case Reaction::What::read:
            doRead(channel, reaction.id);
            break;
        case Reaction::What::write:
            doWrite(channel, reaction.id, reaction.value, kEditPerform);
            break;
        case Reaction::What::holdAndRelease:
            Owned<IChannel>::share(channel.pointer).reset();  // a reference taken and given back
            break;
        case Reaction::What::gainChange:
            doGainChange(reaction.value);
            break;
        case Reaction::What::acquire:
            doAcquire(reaction.plugin);
            break;
    }
    --reactionDepth_;
}

}  // namespace sequence
