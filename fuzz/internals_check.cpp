/*
 * Compares the module's private bookkeeping with the sequence model and turns the first
 * disagreement into text. ModuleInternals::check looks at the component first, through
 * ComponentProbe, and then at each living channel through ChannelProbe. Both probes only read, and
 * both return an empty string for agreement or, otherwise, the rule that did not hold, worded as
 * it should be. They expect to run between module calls, when no walk or dispatch is in progress.
 * afterSequence is for the end, once the component and the factory are gone.
 */
#include "internals_check.h"

#include "base/hostcontext.h"
#include "channel/channel.h"
#include "channel/instep.h"
#include "component/component.h"
#include "factory/pluginfactory.h"

namespace Korvane::Conduvia {

// Reads the component's cache.
class ComponentProbe {
public:
    // Walks from the model to the cache, then closes the gap the other way by comparing sizes:
    // finding each claimed channel proves none is missing, and equal counts prove none is extra.
    static std::string compare(const sequence::Session& session) {
        const sequence::Model& model = session.model();
        if ((gComponent != nullptr) != model.componentAlive) return "the component exists while the host holds it";
        // Past the line above, a null component means the model expects none either, so there is
        // nothing more to compare.
        if (!gComponent) return {};
        const ChannelCache& cache = gComponent->channels;
        std::size_t cached = 0;
        for (const auto& channel : model.channels) {
            if (!channel->cached) continue;
            ++cached;
            void* identity = nullptr;
            channel->pointer->getHostChannel(&identity);
            // The cache is keyed by the host channel's identity taken as an integer, so the key is
            // asked of the handed-out pointer itself.
            auto entry = cache.find(reinterpret_cast<std::uintptr_t>(identity));
            if (entry == cache.end()) return "the cache holds each channel the plug-ins claim";
            if (entry->second.channel->channelInterface() != channel->pointer)
                return "the cache holds the channel handed out";
            if (entry->second.useCount != channel->claims) return "useCount counts the claims not given back";
            // Giving a channel back starts from the pointer, so both directions must agree:
            // pointer to key here, key to entry above.
            auto key = gComponent->channelKeys.find(channel->pointer);
            if (key == gComponent->channelKeys.end() || key->second != entry->first)
                return "the reverse index leads from the handed-out pointer to its entry";
            if (!gComponent->gainRoster.holds(*entry->second.channel.get()))
                return "the gain roster holds each cached channel where the channel says";
        }
        const GainRoster& roster = gComponent->gainRoster;
        if (roster.depth != 0 || roster.marked) return "no gain walk is left open between calls";
        // Membership of the claimed channels was tested in the loop; the equal size rules out a
        // member left behind by a channel that is no longer cached.
        if (roster.members.size() != cache.size()) return "the gain roster holds exactly the cached channels";
        for (const GainMember& member : roster.members)
            if (!member.present || member.kept)
                return "between calls every member of the gain roster is a cached channel";
        // While the stale flag is up the record may lag behind the members, so it is compared only
        // when the flag is down.
        if (!roster.stale.load() && !roster.recordMatchesMembers())
            return "the gain record is the cached channels' gain entries unless flagged stale";
        if (gComponent->channelKeys.size() != cache.size())
            return "the reverse index holds exactly the cached channels";
        // With three claimed channels found but four cache entries, the loop passes and only this
        // count shows the fourth.
        return cache.size() == cached ? std::string() : "the cache holds no channel beyond the claimed ones";
    }
};

// Reads one channel's bookkeeping.
class ChannelProbe {
public:
    // The model's channel must be alive, because its pointer is dereferenced at once; check()
    // skips the dead ones. Sizes are compared before elements throughout, which keeps the indexed
    // reads in range.
    static std::string compare(const sequence::ChannelModel& model, sequence::Session& session) {
        const Channel& channel = *static_cast<Channel*>(model.pointer);
        hostsim::HostChannel& host = session.host().mixer().channel(model.hostChannel);
        if (channel.closing || channel.atDispatchEnd != 0 || channel.dispatchDepth != 0)
            return "no walk is left open between calls";
        if (channel.cacheHeld != model.cached) return "cacheHeld tells whether the cache holds the channel";
        if ((channel.roster != nullptr) != model.cached)
            return "a channel reaches the gain roster exactly while cached";
        if (channel.hostNode != (model.closed ? nullptr : host.node().hostNode()))
            return "hostNode is gone exactly when closed";
        if (channel.observers.size() != model.entries.size()) return "one ObserverEntry per subscription with groups";
        for (std::size_t i = 0; i < model.entries.size(); ++i) {
            const ObserverEntry& entry = channel.observers[i];
            if (entry.observer != session.observer(model.entries[i].observer) ||
                entry.groups != model.entries[i].groups)
                return "the observer entries in subscription order";
        }
        if (channel.hearers.size(GroupLists::kMeters) != model.meterObservers.size())
            return "one meter list item per meter subscription";
        for (std::size_t i = 0; i < model.meterObservers.size(); ++i)
            if (channel.hearers.at(GroupLists::kMeters, i) != session.observer(model.meterObservers[i].observer))
                return "the meter observers in order";
        if (!channel.hearersInStep()) return "each group's list holds its entries' observers in order";
        if (!channel.observersIndexed())
            return "the observer index counts each observer's entries and meter subscriptions";
        for (int list = 0; list < GroupLists::kCount; ++list)
            for (std::size_t i = 0; i < channel.hearers.size(list); ++i)
                if (GroupLists::marked(channel.hearers.at(list, i))) return "no observer is left marked between calls";
        if (static_cast<std::size_t>(channel.watched.size()) != model.subscriptions.size())
            return "one ParameterSubscription per watched parameter";
        // Counts the occupied slots while looking each one up by address. If three slots are
        // occupied and the index holds four addresses, every lookup succeeds and the count after
        // the loop reveals the surplus one.
        int subscribed = 0;
        for (int slot = 0; slot < kParamSlotCount; ++slot) {
            const ParameterSubscription& subscription = channel.subscriptions[slot];
            if (!subscription.parameter) continue;
            ++subscribed;
            if (channel.watched.find(subscription.parameter) != slot)
                return "the address index leads to the subscription's slot";
        }
        if (subscribed != channel.watched.size()) return "the address index holds exactly the subscriptions";
        for (const auto& [parameter, subscription] : model.subscriptions) {
            const int slot = channel.subscriptionOf(parameter->hostParameter());
            if (slot == kNoSlot) return "each watched parameter has its ParameterSubscription";
            if (gParamSlots[slot].id != subscription.id)
                return "a ParameterSubscription keeps the identifier it was resolved under";
            if (channel.subscriptions[slot].memberCount != subscription.observers.size())
                return "a ParameterSubscription counts its subscriptions";
            // The memberships of all slots share one list, so i counts only those of this slot.
            // With slots 2, 5, 2 and slot 2 wanted, the first and third items are compared with
            // observers 0 and 1. The test inside the loop catches an extra or misplaced observer,
            // the one after it a missing one.
            std::size_t i = 0;
            for (const Membership& membership : channel.memberships) {
                if (membership.slot != slot) continue;
                if (i >= subscription.observers.size() ||
                    membership.observer != session.observer(subscription.observers[i]))
                    return "the subscription's observers";
                ++i;
            }
            if (i != subscription.observers.size()) return "the subscription's observers";
        }
        // A membership whose slot belongs to no watched parameter is passed over by the loop
        // above; only the total over all subscriptions exposes it.
        if (channel.memberships.size() != [&] {
                std::size_t n = 0;
                for (const auto& entry : model.subscriptions) n += entry.second.observers.size();
                return n;
            }())
            return "one membership per counted subscription";
        if (channel.meter.get() != (model.meter ? model.meter->hostMeter() : nullptr))
            return "the meter held while meter observers exist";
        if (channel.meterWatched != model.meterRegistered) return "meterWatched tells whether the meter is registered";
        if (channel.pannerType.get() != (model.pannerType ? model.pannerType->hostParameter() : nullptr))
            return "the pan type held";
        if (channel.pannerTypeWatched != model.pannerWatched)
            return "pannerTypeWatched tells whether the pan type is registered";
        if (channel.idleHandlerRegistered != model.idleRegistered)
            return "idleHandlerRegistered tells the idle registration";
        if (static_cast<bool>(channel.idleService) != model.idleServiceHeld)
            return "the idle service is kept once fetched";
        if (model.meterCountKnown && channel.meterChannelCount != model.meterChannelCount) return "meterChannelCount";
        if (channel.lastMeterTime != model.lastMeterTime) return "lastMeterTime is the clock of the last poll";
        // Skipped until the model knows the gain. Both sides go through Heard::bits, since a plain
        // == would call a NaN different from itself.
        if (model.mixerGainKnown &&
            sequence::Heard::bits(channel.currentMixerGain()) != sequence::Heard::bits(model.mixerGain))
            return "mixerGain is the last gain-property value";
        return {};
    }
};

}  // namespace Korvane::Conduvia

std::string ModuleInternals::check(sequence::Session& session) {
    using namespace Korvane::Conduvia;
    std::string difference = ComponentProbe::compare(session);
    if (!difference.empty()) return "internals: " + difference;
    for (const auto& channel : session.model().channels) {
        // A dead channel's pointer may no longer be read, so it is left out before the probe casts
        // it.
        if (!channel->alive()) continue;
        difference = ChannelProbe::compare(*channel, session);
        if (!difference.empty()) return "internals: " + difference;
    }
    return {};
}

std::string ModuleInternals::afterSequence(hostsim::Host& host) {
    using namespace Korvane;
    if (Conduvia::gComponent || gFactoryInstance) return "internals: the component and the factory are gone";
    // Must come before the leftovers are counted, or the context the module still holds would be
    // among them.
    gHostContext.reset();  // what unloading the module does
    // Only the first leftover is reported, which is enough to fail the sequence.
    const auto left = host.leftovers(hostsim::ContextHold::counted);
    return left.empty() ? std::string() : "left over with the context let go: " + left.front();
}
