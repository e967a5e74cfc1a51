/*
 * Compares what the model predicts with what the simulated host recorded and what the live
 * channels answer. Each check returns an empty string on agreement, or else a text for the first
 * mismatch it meets, mostly worded as the rule that should have held. The checks share no state,
 * but the one on channels calls into the module, while those on registrations and references only
 * read the model and the host's books.
 */
#include "checks.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

namespace sequence {

using namespace Korvane;

std::string observersDiffer(const std::vector<std::unique_ptr<SequenceObserver>>& observers) {
    for (const auto& observer : observers) {
        if (observer->unexpectedCalls() != 0) return "the channel never calls an observer's FUnknown slots";
        if (observer->malformedCalls() != 0) return "one record per change and at most 24 levels";
    }
    return {};
}

std::string registrationsDiffer(const Model& model, hostsim::Host& host) {
    using Pair = std::pair<const hostsim::Object*, const IDependent*>;
    std::vector<Pair> predicted;
    std::size_t handlers = 0;
    for (const auto& owned : model.channels) {
        const ChannelModel& channel = *owned;
        // A channel that is no longer alive predicts nothing, so a registration it left behind
        // shows up as a surplus pair.
        if (!channel.alive()) continue;
        if (channel.nodeRegistered)
            predicted.emplace_back(&host.mixer().channel(channel.hostChannel).node(), channel.dependent);
        for (const auto& [parameter, subscription] : channel.subscriptions)
            predicted.emplace_back(parameter, channel.dependent);
        if (channel.meterRegistered) predicted.emplace_back(channel.meter, channel.dependent);
        if (channel.pannerWatched) predicted.emplace_back(channel.pannerType, channel.dependent);
        // Ends the pass for channels without an idle handler, so a prediction added below this
        // line would miss them.
        if (!channel.idleRegistered) continue;
        ++handlers;
        if (!host.idle().isRegistered(channel.idleHandler)) return "the channel's idle handler is registered";
    }
    std::vector<Pair> registered = host.hub().activePairs();
    // Sorting takes the order of registration out of the comparison, but duplicates still count: a
    // pair registered twice and predicted once gives "2 registered, 1 predicted".
    std::sort(predicted.begin(), predicted.end());
    std::sort(registered.begin(), registered.end());
    if (registered != predicted)
        return "the registrations with the hub are the model's (" + std::to_string(registered.size()) +
               " registered, " + std::to_string(predicted.size()) + " predicted)";
    // The predicted handlers were each found above, so a differing total, such as 3 against 2,
    // points to one the model does not know.
    if (host.idle().handlerCount() != handlers) return "no idle handler beyond the model's";
    return {};
}

std::string referencesDiffer(const Model& model, const hostsim::Host& host) {
    std::map<std::string, std::int64_t> held;
    if (model.contextHeld) held["context"] = 1;
    if (model.registryHeld) held["registry"] = 1;
    if (model.directoryHeld) held["directory"] = 1;
    if (model.listening) held["KEP Mixer"] = 1;  // the gain property the listener was added to
    for (const auto& owned : model.channels) {
        const ChannelModel& channel = *owned;
        if (!channel.alive()) continue;
        // Shared services add up over the channels: two live channels that both hold the idle
        // service predict 2 under one label.
        if (channel.idleServiceHeld) ++held["idle"];
        if (channel.hubHeld) ++held["hub"];
        if (channel.meter) ++held[channel.meter->label()];
        if (channel.pannerType) ++held[channel.pannerType->label()];
    }
    for (const hostsim::Outstanding& outstanding : host.outstandingReferences(hostsim::ContextHold::counted)) {
        auto found = held.find(outstanding.label);
        // A label the model does not name is expected at 0, so an unforeseen reference fails too.
        // With 2 predicted on the hub and 3 reported, the text reads "the module holds 2
        // references on hub, not 3".
        const std::int64_t expected = found == held.end() ? 0 : found->second;
        if (outstanding.extraReferences != expected)
            return "the module holds " + std::to_string(expected) + " references on " + outstanding.label + ", not " +
                   std::to_string(outstanding.extraReferences);
        // Matched labels are struck off, so what remains after the loop are predictions the host
        // did not list at all. This needs one entry per label from the host, as a second one would
        // be compared with 0.
        if (found != held.end()) held.erase(found);
    }
    if (!held.empty()) return "the module holds its reference on " + held.begin()->first;
    if (!host.accountingErrors().empty())
        return "no over-release, no call through a garbage pointer and none about a gone object: " +
               host.accountingErrors().front();
    return {};
}

std::string channelsDiffer(const Model& model, hostsim::Host& host) {
    for (const auto& owned : model.channels) {
        const ChannelModel& channel = *owned;
        // The pointer is called only for channels the model counts as alive.
        if (!channel.alive()) continue;
        // The count read without changing it: the plug-in's own addRef and release, their answers.
        const uint32 raised = channel.pointer->addRef();
        const uint32 count = channel.pointer->release();
        // With an expected count of 2, addRef must answer 3 and release 2; the pair leaves the
        // count as it was.
        if (raised != channel.expectedCount() + 1 || count != channel.expectedCount())
            return "a channel's count is the cache's reference plus the plug-ins' references";
        void* identity = nullptr;
        if (channel.pointer->getHostChannel(&identity) != kResultOk ||
            identity != host.mixer().channel(channel.hostChannel).identity())
            return "getHostChannel reports the host channel node";
        // The gain a channel reads, which no host call gives: what the model says the walks left.
        if (channel.closed || channel.closeDue || !channel.mixerGainKnown) continue;
        double gain = 0.0;
        // The result is tested first, so the initial 0.0 cannot pass for a gain that was read.
        if (channel.pointer->readParameter(Kep::Pellacor::kMixerGain, &gain) != kResultOk ||
            Heard::bits(gain) != Heard::bits(channel.mixerGain))
            return "an open channel reads the mixer gain the model predicts";
    }
    return {};
}

}  // namespace sequence
