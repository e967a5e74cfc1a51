// Channel: one mixer channel of the host, handed to plug-ins as IChannel. Owned by the component's
// cache (one reference); plug-ins extend its life only with addRef. All operations run on the
// calling host thread; only the reference count is atomic. One class, its code split by concern
// (channel, values, subscription, propagation .cpp), each file naming the tests that guard it.
#pragma once

#include <cstdint>
#include <vector>

#include "base/fobject.h"
#include "base/hostnodes.h"
#include "base/owned.h"
#include "channel/gainwalk.h"
#include "channel/grouplists.h"
#include "channel/observerindex.h"
#include "channel/parameterindex.h"
#include "channel/paramtable.h"
#include "conduvia/host.h"
#include "conduvia/ichannel.h"

namespace Korvane::Conduvia {

using Kep::Pellacor::IChannel;
using Kep::Pellacor::IChannelObserver;
using Kep::Pellacor::ParameterDescription;

struct ObserverEntry {
    IChannelObserver* observer;  // borrowed; null marks an entry removed during a walk
    uint64 groups;               // 0 in a removed entry, so that a walk's group test skips it
    // No membership of the observer has a lower serial while this is its first entry: the next
    // serial when the entry was made, or the lower one of an earlier entry of it that left.
    uint64 membershipsFrom;
};

// One watched host parameter, kept in the slot of the identifier it was resolved under: that slot
// is also the identifier's resolution cache. Registered with the hub while parameter is set.
struct ParameterSubscription {
    IHostParameter* parameter = nullptr;  // the address only, no reference; null = not watched
    uint32 memberCount = 0;               // its memberships; it goes when the last one does
};

// One observer counted on one subscription. A subscription's observers are its memberships in
// the order they were made; they count subscriptions, not who hears.
struct Membership {
    IChannelObserver* observer;  // borrowed
    std::uint8_t slot;           // the subscription's slot
    uint64 serial;               // rises with each membership made: the list is in serial order
};

// Sorts parameters by address, the order in which the host has always seen unregistrations come.
// An insertion sort: at most the 98 parameters of one channel, mostly in order already, and a
// fraction of the module file that a general sort would take.
void sortByAddress(IHostParameter** first, IHostParameter** last) noexcept;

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

    // Called by the component. The cache's reference: heldByCache marks the channel's one
    // reference as the cache's; leaveCache takes the mark back and hands cacheReference (that
    // reference) on, for its new holder to release, also inside a host event the channel is
    // dispatching: that event then holds a reference of its own until its end.
    void heldByCache() noexcept { cacheHeld = true; }
    [[nodiscard]] Owned<Channel> leaveCache(Owned<Channel> cacheReference) noexcept;
    void discoverStructure() noexcept;
    // The mixer gain for this channel alone (the component's, when the channel enters the cache):
    // told to its strip and send observers, then stored. Walks over every cached channel go
    // through the GainRoster the channel is a member of.
    void setMixerGain(double value) noexcept {
        tellMixerGain(value);
        mixerGain = value;
        ownGainStamp = roster ? roster->nextStamp() : 0;
    }
    // Unregisters from hostNode, tells every observer entry onChannelClosed, forgets hostNode.
    // removedByHost: the host channel is being removed (message 3), so a refused removal is not
    // asked for again.
    void close(bool removedByHost = false) noexcept;

    IChannel* channelInterface() noexcept { return this; }
    uint32 channelTag() const noexcept { return static_cast<uint32>(hostChannel); }

    // Resolution of an identifier, or of the identifier of a slot, to its host parameter, with
    // one reference, or nothing (channel/resolution.h).
    Owned<IHostParameter> resolveParameter(uint32 id) noexcept;
    Owned<IHostParameter> resolveSlot(int slot) noexcept;
    // The walk of the host's object model for the identifier of a slot, never the cache. Out of
    // line for subscribe's sake (docs/benchmarks.md, performance notes).
    [[gnu::noinline]] Owned<IHostParameter> findHostParameter(int slot) noexcept;

private:
    friend class ChannelProbe;  // white-box invariant checks of the fuzz driver and tests
    friend class GainRoster;

    // One host event that may reach observers (update, onIdle, the mixer gain, close). Observers
    // may subscribe and unsubscribe from inside their calls: while an event runs, removals only
    // mark entries and additions are appended past the end of any walk in progress; the end of
    // the outermost event compacts the lists. Nothing is copied or allocated.
    // It also keeps the channel alive, since an observer may give back the last claim: while the
    // cache holds the channel no reference is taken, the outermost event taking one when the cache
    // lets the channel go meanwhile (leaveCache); otherwise the outermost event takes one reference
    // and releases it at its end. Declared first in the event, so that its end,
    // which may delete the channel, comes last.
    class Dispatch {
    public:
        explicit Dispatch(Channel& c) noexcept : channel(c) {
            // The usual event is the outermost one on a channel of the cache: it takes no reference.
            if (c.dispatchDepth++ != 0) return;
            if (!c.cacheHeld) [[unlikely]] {
                c.atDispatchEnd |= kReleaseAtEnd;
                c.addRef();  // by hand: endOfDispatch gives back this or the cache's, one release for either
            }
        }
        // The end has work only when something asked for it.
        ~Dispatch() {
            if (--channel.dispatchDepth == 0 && channel.atDispatchEnd) channel.endOfDispatch();
        }
        Dispatch(const Dispatch&) = delete;
        Dispatch& operator=(const Dispatch&) = delete;

    private:
        Channel& channel;
    };

    // The work the end of the outermost event does, bits of atDispatchEnd.
    static constexpr std::uint8_t kCompactAtEnd = 1;  // entries were marked removed
    static constexpr std::uint8_t kReleaseAtEnd = 2;  // the reference the outermost event took, to give back
    // Compacts the lists when asked, then gives back the reference when asked; may delete the channel.
    [[gnu::noinline]] void endOfDispatch() noexcept;
    void compactLists() noexcept;
    // True while an event may be walking the lists: removals mark entries and the cache's
    // reference waits. (The gain walks read the roster, never these lists.)
    bool walking() const noexcept { return dispatchDepth > 0; }
    // Inside subscribe or unsubscribe, which hold an event of their own but walk no list: whether
    // an event around the call may be walking the lists, so that a removal must only mark.
    bool walkingOutside() const noexcept { return dispatchDepth > 1; }
    // Observer walks, inside an event.
    // Tells the strip and send observers value, in its own event; stores nothing.
    void tellMixerGain(double value) noexcept;
    // The gain readParameter answers: the roster's when a walk stored one after the channel's own.
    double currentMixerGain() const noexcept {
        return roster && roster->gainStamp() > ownGainStamp ? roster->gain() : mixerGain;
    }
    // Out of the roster: the channel keeps the gain it reads now as its own.
    void leaveRoster() noexcept;
    // The calls the mixer gain makes to the live entries (one per gain group of an entry), for the
    // roster's record.
    std::size_t gainListenerCount() const noexcept;
    void appendGainListeners(
        std::vector<GainListener>& record, uint32 member,
        const Kep::Pellacor::ParameterChange (&told)[2]) const noexcept;  // room made by the caller
    void notifyChange(int list, uint32 id, double value) noexcept;        // the observers of one group
    void notifyMeterObservers(uint32 id, double value) noexcept;
    // Message 1 about a parameter: its group's observers hear its value. adopted: the host's answer
    // to the query, not null, with the answer's reference, which this releases. Inside an event.
    [[gnu::noinline]] void parameterChanged(IHostParameter* adopted) noexcept;
    // Message 1 with a meter stored: changed is asked for IHostMeter first.
    [[gnu::noinline]] void changedWithMeter(FUnknown* changed) noexcept;
    // changed answered IHostMeter (adopted, not null, with the answer's reference, which this
    // releases): the meter's change, or a parameter's (the meter's answer is released after the
    // parameter's, at the end, as the host has always seen).
    [[gnu::noinline]] void answeredMeter(FUnknown* changed, IHostMeter* adopted) noexcept;
    // A parameter going away (message 2): its subscription and registration are dropped.
    [[gnu::noinline]] void goingAway(FUnknown* changed) noexcept;
    void notifyMeterLevels(int32 count) noexcept;
    void tellChannelClosed() noexcept;
    static void sendChange(IChannelObserver* observer, uint32 tag, uint32 id, double value) noexcept {
        Kep::Pellacor::ParameterChange change{id, value};  // lives for the duration of the call only
        observer->onParametersChanged(tag, &change, 1);
    }

    // Removes the observer's first entry; held: its place in the index (null when absent). from:
    // the lowest serial the observer's memberships may have (0 when it had no entry); last: no
    // entry of the observer is left.
    bool removeFirstObserverEntry(IChannelObserver* observer, ObserverIndex::Held* held, uint64& from,
                                  bool& last) noexcept;
    bool hasLiveMeterObservers() const noexcept;
    void subscribeMeter(IChannelObserver* observer, IChangeHub* hub) noexcept;
    void watchPannerType(IChangeHub* hub) noexcept;
    // One identifier of subscribe's loop, inlined there (docs/benchmarks.md, performance notes).
    [[gnu::always_inline]] inline void watchParameter(int slot, IChannelObserver* observer, IChangeHub* hub) noexcept;
    // The slot of the subscription watching parameter, or kNoSlot.
    int subscriptionOf(const IHostParameter* parameter) const noexcept { return watched.find(parameter); }
    // Takes the subscription of slot out of the tables (its memberships must be gone).
    void forgetSubscription(int slot) noexcept;
    // The parameters of goneAt (by slot; null where none went) into ordered in address order, the
    // order in which the host has always seen their unregistrations come; answers how many. They
    // must still be in the index (watched).
    int orderByAddress(IHostParameter* const (&goneAt)[kParamSlotCount],
                       IHostParameter* (&ordered)[kParamSlotCount]) noexcept;
    // Unregisters the channel from each parameter given, in the order given.
    void unregisterEach(IHostParameter* const* parameters, int count) noexcept;
    void undoRegistrations() noexcept;
    // The invariant checks, for asserts (inline in channel/instep.h, so that a build without
    // asserts carries none). Whether the subscriptions, the address index and the memberships
    // agree, and addressOrder holds every slot once.
    bool subscriptionsInStep() const noexcept;
    // Whether each group's list holds the observers of the live entries with that group, in
    // entry order.
    bool hearersInStep() const noexcept;
    // Whether the index counts each observer's live entries and meter subscriptions.
    bool observersIndexed() const noexcept;
    // The hub this channel registers with: fetched at construction, or by the first subscribe
    // when the host had none then, and kept, so that every registration is undone where it was
    // made even when the host's getService fails later. Null without a hub.
    IChangeHub* hub() noexcept;
    // Undoes the channel's registration with object, once; every answer >= 0 is done. A refusal
    // (an error code) of a registration the channel made (registered) and may ask about again
    // (not going away) is kept in refused, with a reference, for one more try at destruction.
    void unregisterFrom(FUnknown* object, bool registered = true) noexcept;
    // Asks the hub (present) to undo the registration with object: true when the host refused
    // (an error code) and object did not say from inside the call that it is going away.
    bool refusedAndStays(FUnknown* object) noexcept;
    // Object goes away (message 2, or 3 of a host channel): it leaves refused, and a refusal the
    // unregistration in progress is about to answer for it is not kept. Inline up to the search,
    // as both are nearly always empty.
    void wentAway(const FUnknown* object) noexcept {
        if (asking || !refused.empty()) markGone(object);
    }
    void markGone(const FUnknown* object) noexcept;
    // Only the unregistrations under way: the destructor walks refused meanwhile.
    void markAskedGone(const FUnknown* object) noexcept;
    // update with a null object, or from inside the destructor's unregistrations: nothing but
    // whether an object being asked about says it is going away (no event, no reference taken).
    [[gnu::noinline]] void updateWhileTearingDown(FUnknown* changed, int32 message) noexcept;
    // Drops object from refused, releasing the reference: it is registered anew, or going away.
    // Inline up to the search, as refused is nearly always empty.
    void forgetRefused(const FUnknown* object) noexcept {
        if (!refused.empty()) dropRefused(object);
    }
    void dropRefused(const FUnknown* object) noexcept;
    // Keeps object in refused (once), with a reference of its own.
    void keepRefused(FUnknown* object) noexcept;
    void readInputGainFactor(double normalized, double& factor) noexcept;
    // The paths readParameter dispatches to, each out of line (docs/benchmarks.md, performance
    // notes): an unsubscribed identifier's walk, a watched parameter's value (parameter not null;
    // with a reference held for the call), and the values the channel keeps itself (identifiers
    // without a slot).
    [[gnu::noinline]] tresult readByWalk(int slot, double* value) noexcept;
    [[gnu::noinline]] static tresult readWatched(IHostParameter* parameter, double* value) noexcept;
    [[gnu::noinline]] tresult readChannelValue(uint32 id, double* value) noexcept;
    tresult convertValue(uint32 id, double value, double* result,
                         float (IHostValueConverter::*convert)(float)) noexcept;

    // What every host event reads first, together at the start of the object.
    IHostNode* hostNode;             // borrowed; null once closed
    std::uintptr_t hostChannel;      // identity only, never dereferenced
    int dispatchDepth = 0;           // host events in progress (see Dispatch)
    std::uint8_t atDispatchEnd = 0;  // kCompactAtEnd, kReleaseAtEnd: what the outermost event's end does
    bool cacheHeld = false;          // the channel's reference is the cache's
    bool closing = false;
    bool tearingDown = false;  // the destructor runs: host calls from inside it find nothing to do
    std::vector<ObserverEntry> observers;
    double mixerGain = 2.0;
    double sendCount = 8.0;
    double directRoutingCount = 8.0;
    double foldbackCount = 4.0;
    double inputGainAt0;
    double inputGainAt1;
    Owned<IChangeHub> changeHub;
    Owned<IHostIdleService> idleService;
    uint32 lastMeterTime = 0;
    Owned<IHostMeter> meter;
    float meterLevels[kMeterLevelCapacity];
    uint32 meterChannelCount = 0;
    Owned<IHostParameter> pannerType;
    // Room for one membership per identifier is made at the first subscribe; it stays, so that
    // later subscriptions of that size allocate nothing.
    std::vector<Membership> memberships;
    // The serial of the next membership. unboundFrom: the lowest serial of memberships that may
    // have no entry of their observer to bound them (an observer's last entry left while some of
    // its memberships stayed, or while its subscribe was still making them); unsubscribe looks
    // from there at the latest. subscribing: the subscribes under way on this thread.
    uint64 membershipSerial = 0;
    uint64 unboundFrom = ~uint64{0};
    int subscribing = 0;
    // The room the subscribes under way reserved (an entry and memberships each): a subscribe made
    // from inside their host calls reserves beyond it, so that none of them has to allocate after
    // a host call. Their whole reservations, used or not: a nested one may take a little more.
    std::size_t entriesOwed = 0;
    std::size_t membershipsOwed = 0;
    // One subscribe's reservation among the owed room, from its reservation to its end.
    class Owing {
    public:
        Owing(Channel& c, std::size_t memberships) noexcept : channel(c), members(memberships) {
            ++c.entriesOwed;
            c.membershipsOwed += memberships;
        }
        ~Owing() {
            --channel.entriesOwed;
            channel.membershipsOwed -= members;
        }
        Owing(const Owing&) = delete;
        Owing& operator=(const Owing&) = delete;

    private:
        Channel& channel;
        std::size_t members;
    };

    // Bookkeeping of the registrations this channel holds, undone at destruction.
    bool meterWatched = false;
    bool pannerTypeWatched = false;
    bool idleHandlerRegistered = false;
    // Objects whose unregisterDependent the host refused with an error code, each held with a
    // reference of its own until the destructor asks once more; bounded by what the channel ever
    // registered with. One that says it is going away leaves without another call.
    std::vector<Owned<FUnknown>> refused;
    // The unregistrations under way whose refusal may be kept, innermost first, each on the stack
    // of its call (refusedAndStays): the host may say from inside one that its object is going
    // away, which clears object, so that the refusal answered after it is not kept.
    struct Asking {
        const FUnknown* object;
        Asking* outer;
    };
    Asking* asking = nullptr;

    // The roster of the cache's walks while the cache holds the channel (set and cleared by the
    // roster, on the component's thread), the channel's place in it, and the stamp of mixerGain.
    GainRoster* roster = nullptr;
    uint32 rosterIndex = 0;
    uint64 ownGainStamp = 0;

    ParameterSubscription subscriptions[kParamSlotCount];
    ParameterIndex watched;  // the subscriptions by parameter address
    // Every slot once, in the address order their parameters had when the channel last let them
    // go: a host hands out the same parameters again, so that the next unsubscribe finds them in
    // order with one pass and sorts only when the order no longer holds (orderByAddress).
    std::uint8_t addressOrder[kParamSlotCount];

    // The observers of each group, in the order of their entries, and the meter observers: what
    // the walks of a parameter's change and of the meter call.
    GroupLists hearers;
    // What each observer holds here (entries, meter subscriptions), by address: subscribe and
    // unsubscribe look an observer up without a pass over the others.
    ObserverIndex observerIndex;
};

// The pan-type code of the host's "pannerType" integer value; -1 for values without a code.
double panTypeCode(int32 hostValue) noexcept;

}  // namespace Korvane::Conduvia
