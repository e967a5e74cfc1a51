// The invariants the channel's structures keep in step, each stated once beside its reason; for
// the asserts (checked in the sanitizer builds) and the fuzz driver's probe. Inline, so that a
// module built without asserts carries none of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel/channel.h"

namespace Korvane::Conduvia {

// The resolution cache, the address index and the memberships describe one set of watched
// parameters: update finds a subscription by address, resolution by slot, and unsubscribe counts
// the memberships down to the last, when the channel unregisters. Each subscription is in the
// index under its slot, the index holds nothing else, and each counts exactly its memberships.
inline bool Channel::subscriptionsInStep() const noexcept {
    int subscribed = 0;
    uint32 members[kParamSlotCount] = {};
    for (const Membership& membership : memberships) ++members[membership.slot];
    for (int slot = 0; slot < kParamSlotCount; ++slot) {
        const ParameterSubscription& subscription = subscriptions[slot];
        if (members[slot] != subscription.memberCount) return false;
        if (!subscription.parameter) {
            if (subscription.memberCount != 0) return false;
            continue;
        }
        ++subscribed;
        if (subscription.memberCount == 0 || watched.find(subscription.parameter) != slot) return false;
    }
    bool inOrder[kParamSlotCount] = {};  // addressOrder holds every slot once
    for (const std::uint8_t slot : addressOrder) {
        if (slot >= kParamSlotCount || inOrder[slot]) return false;
        inOrder[slot] = true;
    }
    return subscribed == watched.size();
}

// A change walks its group's list, not the entries, so each list must name the observers of the
// live entries of its group, in entry order (marked ones aside).
inline bool Channel::hearersInStep() const noexcept {
    for (uint64 bits = GroupLists::kEntryGroups; bits; bits &= bits - 1) {
        const int list = groupListOf(bits);
        std::size_t at = 0;
        const auto nextLive = [&]() -> IChannelObserver* {
            while (at < hearers.size(list))
                if (IChannelObserver* observer = hearers.at(list, at++); !GroupLists::marked(observer)) return observer;
            return nullptr;
        };
        for (const ObserverEntry& entry : observers)
            if (entry.observer && (entry.groups & bits & -bits) && nextLive() != entry.observer) return false;
        if (nextLive()) return false;
    }
    return true;
}

// subscribe and unsubscribe find an observer's entries and meter subscriptions from the end until
// the index's counts of them are found: each observer's counts must be its live entries and its
// occurrences in the meters list (marks aside), and no observer holding either may be missing.
inline bool Channel::observersIndexed() const noexcept {
    std::size_t indexed = 0;  // the entries and meter subscriptions the index counts
    for (const ObserverIndex::Held& held : observerIndex.all()) {
        if (!held.observer) continue;
        uint32 entries = 0;
        uint32 meters = 0;
        for (const ObserverEntry& entry : observers) entries += entry.observer == held.observer;
        for (std::size_t i = 0; i < hearers.size(GroupLists::kMeters); ++i)
            meters += hearers.at(GroupLists::kMeters, i) == held.observer;
        if (entries != held.entries || meters != held.meters) return false;
        indexed += entries + meters;
    }
    // None beside them: no live entry or meter subscription of an observer missing from the index.
    for (const ObserverEntry& entry : observers) indexed -= entry.observer != nullptr;
    for (std::size_t i = 0; i < hearers.size(GroupLists::kMeters); ++i)
        indexed -= !GroupLists::marked(hearers.at(GroupLists::kMeters, i));
    return indexed == 0;
}

}  // namespace Korvane::Conduvia
