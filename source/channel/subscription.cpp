// Observer subscription: registering the channel with every host object it must watch for an
// observer's groups, and undoing it. May be called from inside an observer call (see Channel::Dispatch).
// Guarded by tests/module/subscription_test.cpp, observer_reentrancy_test.cpp,
// hostile_order_test.cpp and the failure sweep (tests/sweep).
#include <algorithm>
#include <bit>
#include <cassert>
#include <functional>
#include <utility>

#include "base/hostcontext.h"
#include "base/hostnodes.h"
#include "base/iids.h"
#include "channel/channel.h"
#include "channel/instep.h"
#include "channel/paramtable.h"
#include "channel/resolution.h"

namespace Korvane::Conduvia {

using namespace Kep::Pellacor;

void sortByAddress(IHostParameter** first, IHostParameter** last) noexcept {
    const std::less<IHostParameter*> before;  // a total order over pointers
    for (IHostParameter** next = first; next != last; ++next) {
        IHostParameter* const moving = *next;
        IHostParameter** at = next;
        for (; at != first && before(moving, at[-1]); --at) *at = at[-1];
        *at = moving;
    }
}

bool Channel::hasLiveMeterObservers() const noexcept { return hearers.hasLive(GroupLists::kMeters); }

bool Channel::removeFirstObserverEntry(IChannelObserver* observer, ObserverIndex::Held* held, uint64& from,
                                       bool& last) noexcept {
    from = 0;
    last = true;
    if (!held || held->entries == 0) return false;
    // The observer's entries from the end until the index's count of them is found, the first
    // last: only what lies after its first entry is passed over, which the erase moves anyway.
    // Each group's list holds the observer once for each of its entries with the group.
    uint32 inList[GroupLists::kCount] = {};
    ObserverEntry* first = observers.data() + observers.size();
    ObserverEntry* next = nullptr;
    for (uint32 left = held->entries; left;) {
        ObserverEntry* const entry = --first;
        if (entry->observer != observer) continue;
        --left;
        for (uint64 bits = entry->groups & GroupLists::kEntryGroups; bits; bits &= bits - 1)
            ++inList[groupListOf(bits)];
        if (left) next = entry;
    }
    --held->entries;
    // The bound passes to the observer's next entry. While a subscribe may still be making the
    // observer's memberships, those to come are bound by unboundFrom.
    from = first->membershipsFrom;
    last = next == nullptr;
    if (next) next->membershipsFrom = std::min(next->membershipsFrom, from);
    if (subscribing) unboundFrom = std::min(unboundFrom, from);
    const bool heardGain = (first->groups & kGainGroups) != 0;
    // The entry's occurrence in each of its groups' lists is the first there: the lists follow
    // the entries' order.
    hearers.removeFromGroups(observer, first->groups, inList, walkingOutside());
    if (walkingOutside()) {
        *first = ObserverEntry{nullptr, 0, 0};  // an event may be walking the list: mark, compact when it ends
        atDispatchEnd |= kCompactAtEnd;
    } else {
        observers.erase(observers.begin() + (first - observers.data()));
    }
    if (heardGain && roster) roster->listenerRemoved(*this, observer);
    return true;
}

namespace {
// Up to this many parameters let go by one unsubscribe are sorted by insertion as they come;
// beyond, the address order kept from the last time orders them (orderByAddress).
constexpr int kFewGone = 16;

// Makes room for extra more elements, growing the capacity at least twofold as push_back would.
// False when memory ran out (the vector unchanged).
template <typename Vector>
bool reserveMore(Vector& vector, std::size_t extra) noexcept {
    const std::size_t needed = vector.size() + extra;
    if (vector.capacity() >= needed) return true;
    try {
        vector.reserve(std::max(needed, 2 * vector.capacity()));
    } catch (...) {
        return false;
    }
    return true;
}

// The first membership of serial from or later, found from the end with a doubling step: only the
// memberships after it are passed over (about twice their number), the leaving observer's own and
// those of the observers after it, which the removal reads anyway.
std::vector<Membership>::iterator firstMembershipFrom(std::vector<Membership>& memberships, uint64 from) noexcept {
    const auto end = memberships.end();
    const std::size_t size = memberships.size();
    std::size_t back = 1;
    while (back <= size && end[-static_cast<std::ptrdiff_t>(back)].serial >= from) back *= 2;
    // end - back (when there) is before the first; end - back / 2 is not.
    const auto low = back <= size ? end - static_cast<std::ptrdiff_t>(back - 1) : memberships.begin();
    return std::partition_point(low, end - static_cast<std::ptrdiff_t>(back / 2),
                                [from](const Membership& m) { return m.serial < from; });
}
}  // namespace

// Adds a meter observer; the first one registers the idle handler and fetches the meter. The room
// for it is reserved (subscribe), so nothing here runs out of memory.
void Channel::subscribeMeter(IChannelObserver* observer, IChangeHub* hub) noexcept {
    bool first = !hasLiveMeterObservers();
    hearers.append(GroupLists::kMeters, observer);
    if (!first) return;
    if (!idleService) idleService = hostService<IHostIdleService>(IHostIdleService_iid);
    // Each flag is set before its host call: the host may call back into the channel from inside
    // it, and an observer there may undo what the call is doing (or close the channel).
    if (idleService) {
        idleHandlerRegistered = true;
        idleService->addIdleHandler(this);
    }
    // The observer may have left from inside addIdleHandler already.
    if (!hostNode || !hasLiveMeterObservers()) return;
    // A meter still watched (registered after its observers left, from inside a host call) is
    // let go where it was registered before it is replaced.
    if (meter && meterWatched) {
        meterWatched = false;
        unregisterFrom(meter.get());
    }
    Owned<IHostParameter> member(hostNode->findMember("meter"));
    meter = queryOwned<IHostMeter>(member.get(), IHostMeter_iid);
    meterWatched = false;
    if (!meter) return;
    if (hub) {
        meterWatched = true;
        forgetRefused(meter.get());  // one registration again, undone where this one is
        hub->registerDependent(meter.get(), this);
    }
    if (meter) meterChannelCount = meter->meterCount();
    return;
}

void Channel::watchPannerType(IChangeHub* hub) noexcept {
    IHostNode* panner = findChild(hostNode, "Panner");
    Owned<IHostParameter> found(panner ? panner->findMember("pannerType") : nullptr);
    // A different object replaces the old one: drop the old registration before letting it go.
    if (pannerType && pannerTypeWatched && found.get() != pannerType.get()) {
        pannerTypeWatched = false;
        unregisterFrom(pannerType.get());
    }
    pannerType = std::move(found);
    if (pannerType) {
        pannerTypeWatched = true;
        forgetRefused(pannerType.get());
        hub->registerDependent(pannerType.get(), this);
    }
}

int Channel::orderByAddress(IHostParameter* const (&goneAt)[kParamSlotCount],
                            IHostParameter* (&ordered)[kParamSlotCount]) noexcept {
    // Addresses as numbers, the order std::less gives pointers here: no parameter is at 0, so
    // the first needs no test of its own.
    const auto address = [](const IHostParameter* parameter) { return reinterpret_cast<std::uintptr_t>(parameter); };
    int count = 0;
    bool inOrder = true;
    std::uintptr_t previous = 0;
    for (const std::uint8_t slot : addressOrder) {
        IHostParameter* const parameter = goneAt[slot];
        if (!parameter) continue;
        inOrder &= previous < address(parameter);  // an and, where a branch would cost each step
        previous = address(parameter);
        ordered[count++] = parameter;
    }
    if (inOrder) return count;
    // The gone slots take, at the places they held in addressOrder, the order just found: it
    // stays a permutation of the slots. The index still holds the gone parameters here.
    sortByAddress(ordered, ordered + count);
    int next = 0;
    for (std::uint8_t& slot : addressOrder)
        if (goneAt[slot]) slot = static_cast<std::uint8_t>(watched.find(ordered[next++]));
    return count;
}

// unregisterFrom for each, with the hub and the pointers known present. One record of the call
// under way serves the whole loop (refusedAndStays makes one a call), so that each parameter
// costs only the store of its address.
void Channel::unregisterEach(IHostParameter* const* parameters, int count) noexcept {
    IChangeHub* const hub = changeHub.get();
    if (!hub) return;
    Asking call{nullptr, asking};
    asking = &call;
    for (int i = 0; i < count; ++i) {
        call.object = parameters[i];
        if (hub->unregisterDependent(parameters[i], this) < 0 && call.object) keepRefused(parameters[i]);
    }
    asking = call.outer;
}

// Resolves the identifier of slot and counts the observer on the subscription of its parameter,
// registering the channel with the parameter the first time. The room for the membership is
// reserved (subscribe), so nothing here runs out of memory.
void Channel::watchParameter(int slot, IChannelObserver* observer, IChangeHub* hub) noexcept {
    // resolveParameter, with the slot at hand: the cache first, then the walk. Only the address is
    // kept, not the reference.
    IHostParameter* parameter = subscriptions[slot].parameter;
    if (!parameter) parameter = findHostParameter(slot).get();
    if (!parameter) return;
    // Found: a cached identifier's parameter, or one another identifier resolved to. Otherwise it
    // is entered in the index under slot here, a new subscription.
    const int existing = watched.findOrInsert(parameter, slot);
    const int subscribed = existing != kNoSlot ? existing : slot;
    memberships.push_back(Membership{observer, static_cast<std::uint8_t>(subscribed), membershipSerial++});
    ++subscriptions[subscribed].memberCount;
    if (existing != kNoSlot) return;
    subscriptions[slot].parameter = parameter;
    forgetRefused(parameter);
    // A registration the host refuses (an error code) leaves an address the host never promised
    // to report going away: unless a call from inside dropped it already, the parameter is not
    // watched, as if it had not resolved.
    if (hub->registerDependent(parameter, this) >= 0 || subscriptions[slot].parameter != parameter) return;
    std::erase_if(memberships, [&](const Membership& m) { return m.slot == slot; });
    forgetSubscription(slot);
}

void Channel::forgetSubscription(int slot) noexcept {
    watched.erase(subscriptions[slot].parameter);
    subscriptions[slot] = ParameterSubscription{};
}

tresult Channel::subscribe(IChannelObserver* observer, uint64 groups) noexcept {
    if (!observer) return kInvalidArgument;  // it would be called through on the next change
    if (!hostNode) return kResultFalse;
    // An exact duplicate is among the observer's own entries: searched from the end until the
    // index's count of them is found, never over the entries of the observers before them.
    const ObserverIndex::Held* const held = observerIndex.find(observer);
    const ObserverEntry* entry = observers.data() + observers.size();
    for (uint32 left = held ? held->entries : 0; left;) {
        if ((--entry)->observer != observer) continue;
        if (entry->groups == groups) return kResultFalse;
        --left;
    }

    // The host may report a change from inside a registration, and an observer may give back the
    // last claim there: the channel lives until this call ends.
    Dispatch keep(*this);
    IChangeHub* hub = this->hub();
    const ObserverIndex::Held* const known = groups & kGroupMeters ? observerIndex.find(observer) : nullptr;
    const bool meters = (groups & kGroupMeters) && !(known && known->meters);
    // The room for everything this subscribe may add is taken before anything changes: a failure
    // leaves the channel as it was, and once the observer is recorded nothing can run out. A
    // subscribe from inside this one's host calls takes its room beyond this one's (the owed room).
    const std::size_t slots = identifiersInGroups(groups);
    if (!hearers.makeRoom() || !reserveMore(observers, 1 + entriesOwed) ||
        !reserveMore(memberships, slots + membershipsOwed) || !observerIndex.makeRoom())
        return kResultFalse;
    Owing owing(*this, slots);
    // An observer already among the meter observers goes straight on to its observer entry. Each
    // count goes up with its list, before the host calls that may undo it.
    if (meters) {
        ++observerIndex.enter(observer).meters;
        subscribeMeter(observer, hub);
        if (groups == kGroupMeters) return kResultOk;  // meters alone record no observer entry
    }
    observers.push_back({observer, groups, membershipSerial});
    ++observerIndex.enter(observer).entries;
    hearers.appendToGroups(observer, groups);
    if ((groups & kGainGroups) && roster) roster->listenerAdded();
    if (!hub) return kResultOk;
    ++subscribing;
    if (groups & kGroupPanner) watchPannerType(hub);
    // One group: its own run of the order, rather than a test of every identifier. One loop for
    // both, so that watchParameter is inlined once.
    const uint64 table = groups & paramtable_detail::kTableGroups;
    const bool one = std::has_single_bit(table);
    const int bit = one ? std::countr_zero(table) : 0;
    const std::uint8_t* const order = one ? groupOrderBegin(bit) : gSubscribeOrder;
    const auto count = static_cast<int>(one ? groupOrderEnd(bit) - order : kParamSlotCount);
    for (int i = 0; i < count; ++i)
        if (one || ((groups >> gSubscribeOrderGroupBits[i]) & 1)) watchParameter(order[i], observer, hub);
    --subscribing;
    assert(subscriptionsInStep() && hearersInStep() && observersIndexed());
    return kResultOk;
}

// Every state change is made before the host call that follows it: from inside a removal the
// host may report a change or a parameter going away, and observers may unsubscribe there.
tresult Channel::unsubscribe(IChannelObserver* observer) noexcept {
    Dispatch keep(*this);  // as in subscribe: a removal's call back may give back the last claim
    uint64 from = 0;
    bool last = true;
    ObserverIndex::Held* held = observerIndex.find(observer);
    const bool removed = removeFirstObserverEntry(observer, held, from, last);
    IChangeHub* hub = changeHub.get();
    if (!hub) {
        // hub() asks the host, and a subscribe from inside that call may move the index's places:
        // the observer's is looked up again.
        hub = this->hub();
        held = observerIndex.find(observer);
    }

    bool meterLeft = false;  // one occurrence among the meter observers leaves
    if (held && held->meters) {
        hearers.remove(GroupLists::kMeters, observer, held->meters--, walkingOutside());
        if (walkingOutside()) atDispatchEnd |= kCompactAtEnd;
        meterLeft = true;
    }
    if (meterLeft && !hasLiveMeterObservers()) {
        if (auto idle = hostService<IHostIdleService>(IHostIdleService_iid)) {
            // Any answer >= 0 removed it; a refusal (an error code) is asked for once more at
            // destruction, through the idle service the channel keeps.
            idleHandlerRegistered = idle->removeIdleHandler(this) < 0;
        }
        const bool watchedMeter = std::exchange(meterWatched, false);
        Owned<IHostMeter> leaving = std::move(meter);  // meterChannelCount keeps its value
        if (hub && leaving) unregisterFrom(leaving.get(), watchedMeter);
    }
    // Dropped on every call, whatever the leaving observer's groups; pannerType stays held.
    if (hub && pannerType) unregisterFrom(pannerType.get(), std::exchange(pannerTypeWatched, false));
    // One membership of the observer leaves each subscription that has one; subscriptions left
    // without members go, and the host hears of them once the tables are final.
    IHostParameter* goneAt[kParamSlotCount] = {};
    bool left[kParamSlotCount] = {};
    std::uint8_t goneSlots[kFewGone];  // the first gone slots, all of them when they are few
    int goneCount = 0;
    // Only from the lowest serial the observer's memberships may have: the memberships of the
    // observers before it are not looked at.
    from = std::min(from, unboundFrom);
    const auto first = firstMembershipFrom(memberships, from);
    bool stays = false;  // a membership of the observer stays (a second one on a subscription)
    const auto kept = std::remove_if(first, memberships.end(), [&](const Membership& m) {
        if (m.observer != observer) return false;
        if (left[m.slot]) {
            stays = true;
            return false;
        }
        left[m.slot] = true;
        ParameterSubscription& subscription = subscriptions[m.slot];
        if (--subscription.memberCount == 0) {
            goneAt[m.slot] = std::exchange(subscription.parameter, nullptr);
            if (goneCount < kFewGone) goneSlots[goneCount] = m.slot;
            ++goneCount;
        }
        return true;
    });
    memberships.erase(kept, memberships.end());
    // Those that stay of an observer without an entry are bound by unboundFrom from now on.
    if (stays && last) unboundFrom = std::min(unboundFrom, from);
    if (memberships.empty()) unboundFrom = ~uint64{0};
    // A few are sorted as they are; many take the address order found the last time, in one
    // pass over every slot.
    IHostParameter* gone[kParamSlotCount];
    if (goneCount > kFewGone) {
        goneCount = orderByAddress(goneAt, gone);
    } else {
        for (int i = 0; i < goneCount; ++i) gone[i] = goneAt[goneSlots[i]];
        sortByAddress(gone, gone + goneCount);
    }
    // Clearing writes all 256 places of the index (2 KiB) at once, while an erase probes and
    // shifts the few members of one run: past about 16 parameters the clear is the cheaper way
    // to empty it (the last observer of many groups left), below that the erases are.
    if (goneCount > kFewGone && goneCount == watched.size()) {
        watched.clear();
    } else {
        for (int i = 0; i < goneCount; ++i) watched.erase(gone[i]);
    }
    assert(subscriptionsInStep() && hearersInStep() && observersIndexed());
    if (hub) unregisterEach(gone, goneCount);
    return removed ? kResultOk : kResultFalse;
}

}  // namespace Korvane::Conduvia
