// What the module should hold and show after every step of a sequence, kept by the session as
// it drives the module, from the contract alone. Checks compare the module with it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <conduvia/conduvia.h>
#include <hostsim/hostsim.h>

namespace sequence {

using Korvane::Kep::Pellacor::IChannel;

struct EntryModel {
    int observer;  // index into the session's observers
    std::uint64_t groups;
    std::uint64_t serial;  // names the entry in the walks predicted for it
};

struct MeterEntryModel {
    int observer;
    std::uint64_t serial;
};

struct SubscriptionModel {
    std::uint32_t id;
    std::vector<int> observers;  // one per subscription that counts on the parameter
    std::uint64_t registeredAt;  // the host calls its dependents in the order they registered
};

// One channel object the module handed out, alive or gone.
struct ChannelModel {
    IChannel* pointer = nullptr;  // valid only while alive()
    Korvane::IDependent* dependent = nullptr;
    Korvane::IIdleHandler* idleHandler = nullptr;
    std::size_t hostChannel = 0;  // index into the mixer's channels
    std::uint32_t tag = 0;

    std::uint32_t claims = 0;      // acquireChannel results not given back
    std::uint32_t references = 0;  // addRef calls of the plug-ins not yet released
    bool cached = true;
    bool closed = false;
    bool closeDue = false;  // closed within the current step at a moment the model cannot place
    bool closing = false;   // its close is telling the observers now
    // No claim or reference is left, but the module keeps the channel, still registered, until the
    // walk that holds it ends: its own, or the gain passed to every channel (see Session::letGo).
    bool lingering = false;
    bool nodeRegistered = false;  // with its host channel node, since construction
    bool hubHeld = false;         // the hub it registers with, held from construction on

    double mixerGain = 2.0;
    std::uint64_t mixerGainStamp = 0;  // when mixerGain was set: acquired, or the start of the walk that set it
    bool mixerGainKnown = true;        // false once a reaction may have kept a gain change from it
    double sendCount = 0.0;
    double foldbackCount = 0.0;
    double directRoutingCount = 0.0;

    std::vector<EntryModel> entries;
    std::vector<MeterEntryModel> meterObservers;
    std::map<hostsim::Parameter*, SubscriptionModel> subscriptions;  // each registered
    bool idleServiceHeld = false;
    bool idleRegistered = false;
    hostsim::Meter* meter = nullptr;  // held
    bool meterRegistered = false;
    std::uint64_t meterRegisteredAt = 0;
    std::uint32_t meterChannelCount = 0;
    bool meterCountKnown = true;  // false when two channels shared a meter message with reactions
    std::uint32_t lastMeterTime = 0;
    hostsim::Parameter* pannerType = nullptr;  // held
    bool pannerWatched = false;
    std::uint64_t pannerRegisteredAt = 0;

    bool alive() const { return cached || references > 0; }
    // Still an object in the module, so host events reach it.
    bool exists() const { return alive() || lingering; }
    std::uint32_t expectedCount() const { return (cached ? 1u : 0u) + references; }
    // The parameter the resolution cache holds for id, or null.
    hostsim::Parameter* cachedParameter(std::uint32_t id) const {
        for (const auto& [parameter, subscription] : subscriptions)
            if (subscription.id == id) return parameter;
        return nullptr;
    }
    bool isMeterObserver(int observer) const {
        for (const MeterEntryModel& entry : meterObservers)
            if (entry.observer == observer) return true;
        return false;
    }
};

// The services as the host answers for them during one sequence.
struct Setting {
    hostsim::Availability registry = hostsim::Availability::present;
    hostsim::Availability directory = hostsim::Availability::present;
    hostsim::Availability hub = hostsim::Availability::present;
    hostsim::Availability idle = hostsim::Availability::present;
    bool gainProperty = true;
    bool hubPresent() const { return hub == hostsim::Availability::present; }
    bool idlePresent() const { return idle == hostsim::Availability::present; }
};

struct Model {
    Setting setting;
    bool componentAlive = false;
    bool contextHeld = false;   // the module keeps this host's context process-wide
    bool registryHeld = false;  // services of the last initialize
    bool directoryHeld = false;
    bool listening = false;                               // the component is the mixer's gain listener
    std::vector<std::unique_ptr<ChannelModel>> channels;  // in creation order, gone ones included
    std::uint64_t nextSerial = 1;

    bool initialized() const { return registryHeld && directoryHeld; }
    ChannelModel* cachedFor(std::size_t hostChannel) const {
        for (const auto& channel : channels)
            if (channel->cached && channel->hostChannel == hostChannel) return channel.get();
        return nullptr;
    }
};

}  // namespace sequence
