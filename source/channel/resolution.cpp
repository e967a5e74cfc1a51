// Parameter resolution: identifier -> host parameter, through the subscription cache or a walk of
// the host channel's object model. Allocates nothing.
#include "base/hostnodes.h"
#include "channel/channel.h"
#include "channel/paramtable.h"

namespace Korvane::Conduvia {

Owned<IHostParameter> Channel::resolveParameter(uint32 id) noexcept {
    if (!hostNode) return {};
    auto cached = resolvedParameters.find(id);
    if (cached != resolvedParameters.end()) return Owned<IHostParameter>::share(cached->second);
    return findHostParameter(id);  // not cached: only subscribe enters parameters
}

Owned<IHostParameter> Channel::findHostParameter(uint32 id) noexcept {
    const ChannelParamDef* row = findParamDef(id);
    return row ? findHostParameter(*row, id) : Owned<IHostParameter>();
}

Owned<IHostParameter> Channel::findHostParameter(const ChannelParamDef& row, uint32 id) noexcept {
    if (!hostNode) return {};
    IHostNode* target = hostNode;
    if (row.section[0] != 0) {
        target = findChild(hostNode, row.section);
        if (!target) return {};
    }
    if (row.count > 1) {
        target = target->child(static_cast<int32>(id - row.id));  // the instance's node
        if (!target) return {};
    }
    return Owned<IHostParameter>(target->findMember(row.key));
}

}  // namespace Korvane::Conduvia
