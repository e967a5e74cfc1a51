// Parameter resolution: an identifier of the parameter table to the host parameter that holds its
// value, through the channel's cache of watched parameters or a walk of the host's object model.
// Header-only, for the value paths that resolve on every call; include it where resolution is used.
// Guarded by tests/module/resolution_test.cpp.
#pragma once

#include "base/hostnodes.h"
#include "channel/channel.h"
#include "channel/paramtable.h"

namespace Korvane::Conduvia {

// The walk for one slot from the channel node (borrowed, not null): the section child by name,
// the instance's child, the member. One reference for the caller, or null. Makes exactly the host
// calls the walk needs, in this order, every time: nothing of the host's structure is remembered.
inline IHostParameter* walkToParameter(IHostNode* channelNode, const SlotWalk& walk) noexcept {
    IHostNode* target = walk.section[0] != 0 ? findChild(channelNode, walk.section) : channelNode;
    if (target && walk.instance >= 0) target = target->child(walk.instance);
    return target ? target->findMember(gParamDefs[walk.row].key) : nullptr;
}

inline Owned<IHostParameter> Channel::resolveParameter(uint32 id) noexcept {
    const int slot = paramSlotOf(id);
    return slot == kNoSlot ? Owned<IHostParameter>() : resolveSlot(slot);
}

inline Owned<IHostParameter> Channel::resolveSlot(int slot) noexcept {
    if (!hostNode) return {};
    // Only subscribe enters parameters in the cache.
    if (IHostParameter* cached = subscriptions[slot].parameter) return Owned<IHostParameter>::share(cached);
    return findHostParameter(slot);
}

}  // namespace Korvane::Conduvia
