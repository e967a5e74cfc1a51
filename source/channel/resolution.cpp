// Parameter resolution: identifier -> host parameter, through the subscription cache or a walk of
// the host channel's object model. Allocates nothing.
#include "base/hostnodes.h"
#include "channel/channel.h"
#include "channel/paramtable.h"

namespace Korvane::Conduvia {

Owned<IHostParameter> Channel::findHostParameter(int slot) noexcept {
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
