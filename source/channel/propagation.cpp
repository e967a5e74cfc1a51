// Change propagation: the host's update messages and the idle-time meter poll, turned into
// synchronous observer calls on the calling host thread. Nothing here allocates.
// Guarded by tests/module/propagation_test.cpp, observer_reentrancy_test.cpp,
// tests/unit/no_allocation_test.cpp and tests/tsan/two_channels_tsan_test.cpp.
#include <algorithm>
#include <cassert>
#include <utility>

#include "base/hostcontext.h"
#include "base/iids.h"
#include "channel/channel.h"
#include "channel/instep.h"
#include "channel/paramtable.h"

namespace Korvane::Conduvia {

using namespace Kep::Pellacor;

double panTypeCode(int32 hostValue) noexcept {
    static constexpr int8_t kCodes[] = {1, 1, 1, -1, 2, 4, 0, -1, 3, -1, 4};
    if (hostValue < 0 || hostValue >= static_cast<int32>(sizeof kCodes)) return -1.0;
    return kCodes[hostValue];
}

namespace {
// The group list of each slot, a constant table (docs/benchmarks.md, performance notes).
struct SlotLists {
    std::uint8_t lists[kParamSlotCount];
};
constexpr SlotLists makeSlotLists() {
    SlotLists all{};
    for (int slot = 0; slot < kParamSlotCount; ++slot)
        all.lists[slot] = static_cast<std::uint8_t>(groupListOf(gSlotGroups[slot]));
    return all;
}
constexpr SlotLists kSlotLists = makeSlotLists();
}  // namespace

void Channel::compactLists() noexcept {
    std::erase_if(observers, [](const ObserverEntry& e) { return e.observer == nullptr; });
    hearers.compact();
    assert(hearersInStep() && observersIndexed());
}

void Channel::endOfDispatch() noexcept {
    const std::uint8_t work = std::exchange(atDispatchEnd, 0);
    if (work & kCompactAtEnd) compactLists();
    if (work & kReleaseAtEnd) release();  // the last statement: it may delete the channel
}

Owned<Channel> Channel::leaveCache(Owned<Channel> cacheReference) noexcept {
    cacheHeld = false;
    // The events under way took no reference while the cache held the channel: the outermost one
    // takes one now, as it would have outside the cache, and releases it at its end.
    if (walking() && !(atDispatchEnd & kReleaseAtEnd)) {
        atDispatchEnd |= kReleaseAtEnd;
        addRef();  // by hand, as Dispatch takes it: endOfDispatch's one release gives it back
    }
    return cacheReference;
}

void Channel::tellMixerGain(double value) noexcept {
    Dispatch keep(*this);
    const uint32 tag = channelTag();
    for (std::size_t i = 0, n = observers.size(); i < n; ++i) {
        // A copy: the call may append to the list. Groups never change in place; the call may
        // only mark the entry removed, which the second call checks.
        const ObserverEntry entry = observers[i];
        if (!entry.observer) continue;
        if (entry.groups & kGroupStrip) {
            sendChange(entry.observer, tag, kMixerGain, value);
            if (!(entry.groups & kGroupSends) || !observers[i].observer) continue;
        }
        if (entry.groups & kGroupSends) sendChange(entry.observer, tag, kSendMixerGain, value);
    }
}

std::size_t Channel::gainListenerCount() const noexcept {
    std::size_t calls = 0;
    for (const ObserverEntry& e : observers)
        if (e.observer) calls += ((e.groups & kGroupStrip) != 0) + ((e.groups & kGroupSends) != 0);
    return calls;
}

void Channel::appendGainListeners(std::vector<GainListener>& record, uint32 member,
                                  const ParameterChange (&told)[2]) const noexcept {
    for (const ObserverEntry& e : observers) {
        if (!e.observer) continue;
        const bool sends = (e.groups & kGroupSends) != 0;
        if (e.groups & kGroupStrip) record.push_back(GainListener{e.observer, &told[0], channelTag(), member, sends});
        if (sends) record.push_back(GainListener{e.observer, &told[1], channelTag(), member, false});
    }
}

// Inlined into parameterChanged, its only caller (docs/benchmarks.md, performance notes).
[[gnu::always_inline]] inline void Channel::notifyChange(int list, uint32 id, double value) noexcept {
    // One record for every observer of this change: const, so no observer may alter what the
    // next one hears. It lives until the walk ends, longer than each call it is lent to.
    const Kep::Pellacor::ParameterChange change{id, value};
    // Observers appended during the walk lie past the end taken here and hear the next event
    // first. Each is read anew on every pass, since a call may append (moving the lists) or remove
    // (marking the place with GroupLists::removed(), which is called like the others and does nothing).
    const std::size_t end = hearers.size(list);
    for (std::size_t i = 0; i < end; ++i) hearers.at(list, i)->onParametersChanged(channelTag(), &change, 1);
}

void Channel::notifyMeterObservers(uint32 id, double value) noexcept {
    for (std::size_t i = 0, n = hearers.size(GroupLists::kMeters); i < n; ++i)
        sendChange(hearers.at(GroupLists::kMeters, i), channelTag(), id, value);
}

void Channel::notifyMeterLevels(int32 count) noexcept {
    for (std::size_t i = 0, n = hearers.size(GroupLists::kMeters); i < n; ++i)
        hearers.at(GroupLists::kMeters, i)->onMeterLevels(channelTag(), meterLevels, count);
}

void Channel::tellChannelClosed() noexcept {
    for (std::size_t i = 0, n = observers.size(); i < n; ++i)
        if (IChannelObserver* observer = observers[i].observer) observer->onChannelClosed(channelTag());
}

// Out of update (docs/benchmarks.md, performance notes); it owns the host's answer and releases it at its end.
void Channel::parameterChanged(IHostParameter* adopted) noexcept {
    const Owned<IHostParameter> held(adopted);
    IHostParameter* const p = adopted;
    if (p == pannerType.get()) [[unlikely]] {
        notifyChange(groupListOf(kGroupPanner), kPanType, panTypeCode(pannerType->integerValue()));
        return;
    }
    const int slot = subscriptionOf(p);
    if (slot == kNoSlot) [[unlikely]]
        return;
    notifyChange(kSlotLists.lists[slot], gParamSlots[slot].id, static_cast<double>(p->normalizedValue()));
}

// Out of update (docs/benchmarks.md, performance notes). Inside update's event. An object that is
// no meter (a parameter: the usual answer) goes on as it would without a meter stored, to
// parameterChanged as the last call, which the compiler makes a jump.
void Channel::changedWithMeter(FUnknown* changed) noexcept {
    if (auto m = queryOwned<IHostMeter>(changed, IHostMeter_iid)) [[unlikely]]
        return answeredMeter(changed, m.abandon());
    if (auto p = queryOwned<IHostParameter>(changed, IHostParameter_iid)) parameterChanged(p.abandon());
}

void Channel::answeredMeter(FUnknown* changed, IHostMeter* adopted) noexcept {
    const Owned<IHostMeter> m(adopted);
    if (m.get() == meter.get()) {
        meterChannelCount = m->meterCount();
        notifyMeterObservers(kMeterChannelCount, static_cast<double>(meterChannelCount));
        return;
    }
    // m is released after the parameter.
    if (auto p = queryOwned<IHostParameter>(changed, IHostParameter_iid)) parameterChanged(p.abandon());
}

void Channel::update(FUnknown* changed, int32 message) noexcept {
    // A subscribed parameter's change is the message hosts send most: the hints make it the
    // common path (docs/benchmarks.md, performance notes).
    if (!changed || tearingDown) [[unlikely]]
        return updateWhileTearingDown(changed, message);
    Dispatch keep(*this);
    if (changed == hostNode) [[unlikely]] {  // changed is not null: a closed channel's null hostNode never matches
        if (message != kMessageChannelRemoved) return;
        wentAway(changed);  // also when it comes from inside close's own removal
        close(true);
        return;
    }
    if (message == kMessageChanged) [[likely]] {
        // Without a stored meter no answer could match it: the query is not tried.
        if (meter) [[unlikely]]
            return changedWithMeter(changed);
        if (auto p = queryOwned<IHostParameter>(changed, IHostParameter_iid)) parameterChanged(p.abandon());
        return;
    }
    // An object whose removal the host refused, or is refusing now, going away itself: no
    // further call about it.
    if (message == kMessageGoingAway || message == kMessageChannelRemoved) wentAway(changed);
    if (message == kMessageGoingAway) goingAway(changed);
}

void Channel::updateWhileTearingDown(FUnknown* changed, int32 message) noexcept {
    if (!changed || !asking || (message != kMessageGoingAway && message != kMessageChannelRemoved)) return;
    markAskedGone(changed);
    if (message != kMessageGoingAway) return;
    // The answers are the host's objects, alive while they say they are going away; released at once.
    if (auto p = queryOwned<IHostParameter>(changed, IHostParameter_iid)) markAskedGone(p.get());
    if (auto m = queryOwned<IHostMeter>(changed, IHostMeter_iid)) markAskedGone(m.get());
}

// Out of update (docs/benchmarks.md, performance notes). Inside update's event.
void Channel::goingAway(FUnknown* changed) noexcept {
    auto p = queryOwned<IHostParameter>(changed, IHostParameter_iid);
    if (asking || !refused.empty()) {
        markGone(p.get());
        if (auto m = queryOwned<IHostMeter>(changed, IHostMeter_iid)) markGone(m.get());
    }
    // A host that cannot answer the query of an object going away still takes it away: the
    // changed pointer itself is looked for among the watched addresses (only compared), so
    // that no address of a freed parameter stays in the cache.
    const int slot = p ? subscriptionOf(p.get()) : subscriptionOf(reinterpret_cast<const IHostParameter*>(changed));
    if (slot == kNoSlot) return;
    IHostParameter* const leaving = subscriptions[slot].parameter;
    // Forgotten before the host call: from inside it the host may call update again.
    std::erase_if(memberships, [&](const Membership& m) { return m.slot == slot; });
    forgetSubscription(slot);
    assert(subscriptionsInStep());
    // Undone once, here: an object going away is never asked about again.
    unregisterFrom(leaving, false);
}

void Channel::onIdle() noexcept {
    if (tearingDown || !hostNode || !idleService) return;
    Dispatch keep(*this);
    uint32 now = idleService->currentTime();
    auto sinceLastPoll = static_cast<int32>(now - lastMeterTime);  // wraps; a clock stepping back polls
    if (sinceLastPoll >= 0 && sinceLastPoll < static_cast<int32>(kMeterPollInterval)) return;
    lastMeterTime = now;
    // meterLevels holds 24 levels: a host with more meter channels is reported up to 24.
    auto count = static_cast<int32>(std::min<uint32>(meterChannelCount, kMeterLevelCapacity));
    for (int32 i = 0; i < count; ++i) {
        Owned<IHostMeterChannel> channel(meter ? meter->meterChannel(static_cast<uint32>(i)) : nullptr);
        meterLevels[i] = channel ? channel->level() : 0.0f;
    }
    notifyMeterLevels(count);
}

}  // namespace Korvane::Conduvia
