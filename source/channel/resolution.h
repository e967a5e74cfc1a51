// Parameter resolution: an identifier of the parameter table to the host parameter that holds its
// value, through the channel's cache of watched parameters or a walk of the host's object model.
// Inline, for the value paths that resolve on every call; include it where resolution is used.
#pragma once

#include "base/hostnodes.h"
#include "channel/channel.h"
#include "channel/paramtable.h"

namespace Korvane::Conduvia {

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

inline Owned<IHostParameter> Channel::findHostParameter(int slot) noexcept {
    if (!hostNode) return {};
    const ChannelParamDef& row = paramRowOf(slot);
    IHostNode* target = hostNode;
    if (row.section[0] != 0) {
        target = findChild(hostNode, row.section);
        if (!target) return {};
    }
    if (row.count > 1) {
        target = target->child(static_cast<int32>(gParamSlots[slot].id - row.id));  // the instance's node
        if (!target) return {};
    }
    return Owned<IHostParameter>(target->findMember(row.key));
}

}  // namespace Korvane::Conduvia
