// Channel: one mixer channel of the host, handed to plug-ins as IChannel.
// Owned by the component's cache (one reference); plug-ins extend its life only with addRef.
// All operations run on the calling host thread; only the reference count is atomic.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "base/fobject.h"
#include "base/owned.h"
#include "conduvia/host.h"
#include "conduvia/ichannel.h"

namespace Korvane::Conduvia {

using Kep::Pellacor::IChannel;
using Kep::Pellacor::IChannelObserver;
using Kep::Pellacor::ParameterDescription;

struct ChannelParamDef;

struct ObserverEntry {
    IChannelObserver* observer;  // borrowed; null marks an entry removed during a walk
    uint64 groups;
};

struct ParameterSubscription {
    uint32 id;                                 // identifier the parameter was resolved under
    uint64 group;                              // the group of id's row, kept so that update needs no lookup
    std::vector<IChannelObserver*> observers;  // borrowed; counts subscriptions, not who hears
};

inline constexpr int kMeterLevelCapacity = 24;
inline constexpr uint32 kMeterPollInterval = 25;

class Channel : public FObject, public IChannel, public IIdleHandler {
public:
    // hostNode is borrowed (null builds a closed channel); hostChannel is the identity reported by
    // getHostChannel. Registers the channel as a dependent of hostNode. One reference, the caller's.
    Channel(IHostNode* hostNode, std::uintptr_t hostChannel) noexcept;

    // FUnknown, on all three sides.
    tresult queryInterface(const TUID& iid, void** obj) noexcept override;
    uint32 addRef() noexcept override { return FObject::addRef(); }
    uint32 release() noexcept override { return FObject::release(); }

    // IDependent: host change messages (1 changed, 2 going away, 3 host channel removed).
    void update(FUnknown* changed, int32 message) noexcept override;
    ~Channel() override;

    // IChannel.
    tresult getHostChannel(void** hostChannelOut) noexcept override;
    tresult describeParameter(uint32 id, ParameterDescription* description) noexcept override;
    tresult readParameter(uint32 id, double* value) noexcept override;
    tresult writeParameter(uint32 id, double value, int32 editPhase) noexcept override;
    tresult formatParameter(uint32 id, double value, char16* text) noexcept override;
    tresult parseParameter(uint32 id, const char16* text, double* value) noexcept override;
    tresult convertValueBackward(uint32 id, double value, double* result) noexcept override;
    tresult convertValueForward(uint32 id, double value, double* result) noexcept override;
    tresult getReservedObject(void** obj) noexcept override;
    tresult reservedOperation() noexcept override;
    tresult subscribe(IChannelObserver* observer, uint64 groups) noexcept override;
    tresult unsubscribe(IChannelObserver* observer) noexcept override;

    // IIdleHandler: polls the meter at most once per kMeterPollInterval clock units.
    void onIdle() noexcept override;

    // Called by the component.
    void discoverStructure() noexcept;
    void setMixerGain(double value) noexcept;
    // Unregisters from hostNode, tells every observer entry onChannelClosed, forgets hostNode.
    void close() noexcept;

    IChannel* channelInterface() noexcept { return this; }
    uint32 channelTag() const noexcept { return static_cast<uint32>(hostChannel); }

    // Resolution of an identifier to its host parameter, with one reference, or nothing.
    Owned<IHostParameter> resolveParameter(uint32 id) noexcept;
    Owned<IHostParameter> findHostParameter(uint32 id) noexcept;
    // The walk for an identifier of row, for callers that hold the row already.
    Owned<IHostParameter> findHostParameter(const ChannelParamDef& row, uint32 id) noexcept;

private:
    friend class ChannelProbe;  // white-box invariant checks of the fuzz driver and tests

    // Keeps the channel alive across an observer walk: an observer may give back the last claim.
    // Written by hand rather than as an Owned: a scoped pin on this object, never empty, never moved.
    class SelfRef {
    public:
        explicit SelfRef(Channel* c) noexcept : channel(c) { channel->addRef(); }
        ~SelfRef() { channel->release(); }
        SelfRef(const SelfRef&) = delete;
        SelfRef& operator=(const SelfRef&) = delete;

    private:
        Channel* channel;
    };

    // Observer walks. Observers may subscribe and unsubscribe from inside their calls: while a walk
    // runs, removals only mark entries and additions are appended past the walk's end; the outermost
    // walk compacts the lists. Nothing is copied or allocated.
    void beginWalk() noexcept { ++walkDepth; }
    void endWalk() noexcept;
    void notifyChange(uint64 groupMask, uint32 id, double value) noexcept;  // entries sharing a bit
    void notifyMeterObservers(uint32 id, double value) noexcept;
    void notifyMeterLevels(int32 count) noexcept;
    void tellChannelClosed() noexcept;
    static void sendChange(IChannelObserver* observer, uint32 tag, uint32 id, double value) noexcept;

    bool removeFirstObserverEntry(IChannelObserver* observer) noexcept;
    bool removeFirstMeterObserver(IChannelObserver* observer) noexcept;
    bool hasMeterObserver(IChannelObserver* observer) const noexcept;
    bool hasLiveMeterObservers() const noexcept;
    bool subscribeMeter(IChannelObserver* observer, IChangeHub* hub) noexcept;
    void watchPannerType(IChangeHub* hub) noexcept;
    bool watchParameter(uint32 id, const ChannelParamDef& row, IChannelObserver* observer, IChangeHub* hub) noexcept;
    void forgetSubscription(std::map<IHostParameter*, ParameterSubscription>::iterator entry) noexcept;
    void undoRegistrations() noexcept;
    // The hub this channel registers with: fetched at construction, or by the first subscribe
    // when the host had none then, and kept, so that every registration is undone where it was
    // made even when the host's getService fails later. Null without a hub.
    IChangeHub* hub() noexcept;
    // Unregisters from object; a removal the host did not confirm is tried again at destruction.
    void unregisterFrom(FUnknown* object) noexcept;
    void readInputGainFactor(double normalized, double& factor) noexcept;
    tresult convertValue(uint32 id, double value, double* result,
                         float (IHostValueConverter::*convert)(float)) noexcept;

    IHostNode* hostNode;         // borrowed; null once closed
    std::uintptr_t hostChannel;  // identity only, never dereferenced
    double mixerGain = 2.0;
    double sendCount = 8.0;
    double directRoutingCount = 8.0;
    double foldbackCount = 4.0;
    double inputGainAt0;
    double inputGainAt1;
    std::vector<ObserverEntry> observers;
    std::map<IHostParameter*, ParameterSubscription> parameterSubscriptions;  // registered with each key
    std::vector<IChannelObserver*> meterObservers;                            // null = removed mid-walk
    std::unordered_map<uint32, IHostParameter*> resolvedParameters;           // same pairs, by identifier
    Owned<IChangeHub> changeHub;
    Owned<IHostIdleService> idleService;
    uint32 lastMeterTime = 0;
    Owned<IHostMeter> meter;
    float meterLevels[kMeterLevelCapacity];
    uint32 meterChannelCount = 0;
    Owned<IHostParameter> pannerType;
    // Nodes of the two maps above given back by unsubscribe, reused by the next subscribe: a
    // subscription with every group makes and frees some three hundred allocations otherwise.
    // Bounded by the table's 98 identifiers.
    std::vector<decltype(parameterSubscriptions)::node_type> spareSubscriptions;
    std::vector<decltype(resolvedParameters)::node_type> spareResolutions;

    // Bookkeeping of the registrations this channel holds, undone at destruction.
    bool meterWatched = false;
    bool pannerTypeWatched = false;
    bool idleHandlerRegistered = false;
    bool closing = false;
    bool tearingDown = false;  // the destructor runs: host calls from inside it find nothing to do
    // Objects whose unregisterDependent the host did not answer S_OK; bounded by what the channel
    // ever registered with.
    std::vector<FUnknown*> unconfirmed;
    int walkDepth = 0;
    bool entriesMarked = false;  // a walk marked entries removed: the outermost walk compacts
};

// The pan-type code of the host's "pannerType" integer value; -1 for values without a code.
double panTypeCode(int32 hostValue) noexcept;

}  // namespace Korvane::Conduvia
