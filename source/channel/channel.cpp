// Channel construction, destruction, interface queries and structure discovery.
#include "channel/channel.h"

#include <cmath>

#include "base/hostcontext.h"
#include "base/hostnodes.h"
#include "base/iids.h"
#include "channel/paramtable.h"
#include "platform/platform.h"

namespace Korvane::Conduvia {

namespace {
const double kInitialInputGainAt0 = std::pow(10.0, 2.4);
const double kInitialInputGainAt1 = std::pow(10.0, -2.4);

// Children of the named child of node, as a double; 0 when there is no such child.
double countChildrenOf(IHostNode* node, const char* name) noexcept {
    IHostNode* section = findChild(node, name);
    return section ? static_cast<double>(section->childCount()) : 0.0;
}
}  // namespace

Channel::Channel(IHostNode* node, std::uintptr_t identity) noexcept : hostNode(nullptr), hostChannel(0) {
    hostNode = node;
    hostChannel = identity;
    inputGainAt0 = kInitialInputGainAt0;
    inputGainAt1 = kInitialInputGainAt1;
    if (!hostNode) return;
    if (auto hub = hostService<IChangeHub>(IChangeHub_iid)) hub->registerDependent(hostNode, this);
}

Channel::~Channel() { undoRegistrations(); }

// Every registration this channel still holds with the host is undone, so that the host never
// calls update or onIdle on freed memory.
void Channel::undoRegistrations() noexcept {
    auto hub = hostService<IChangeHub>(IChangeHub_iid);
    if (hub) {
        if (hostNode) hub->unregisterDependent(hostNode, this);
        IHostParameter* parameters[kParamSlotCount];
        int count = 0;
        for (const ParameterSubscription& subscription : subscriptions)
            if (subscription.parameter) parameters[count++] = subscription.parameter;
        unregisterInAddressOrder(parameters, count, hub.get());
        if (meter && meterWatched) hub->unregisterDependent(meter.get(), this);
        if (pannerType && pannerTypeWatched) hub->unregisterDependent(pannerType.get(), this);
    }
    if (idleService && idleHandlerRegistered) idleService->removeIdleHandler(this);
    pannerType.reset();
    meter.reset();
    idleService.reset();
}

tresult Channel::queryInterface(const TUID& iid, void** obj) noexcept {
    if (!obj) return kInvalidArgument;
    if (kIChannelIid == iid) return answerWith(static_cast<IChannel*>(this), obj);
    if (kIIdleHandlerIid == iid) return answerWith(static_cast<IIdleHandler*>(this), obj);
    return FObject::queryInterface(iid, obj);
}

tresult Channel::getHostChannel(void** hostChannelOut) noexcept {
    if (!hostChannelOut) return kInvalidArgument;
    // The identity goes back in the pointer-sized form the plug-in compares; nobody dereferences it.
    *hostChannelOut = reinterpret_cast<void*>(hostChannel);  // NOLINT(performance-no-int-to-ptr)
    return kResultOk;
}

tresult Channel::getReservedObject(void** obj) noexcept {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    return kNotImplemented;
}

tresult Channel::reservedOperation() noexcept { return kNotImplemented; }

void Channel::discoverStructure() noexcept {
    if (!hostNode) return;
    sendCount = countChildrenOf(hostNode, "Sends");
    foldbackCount = countChildrenOf(hostNode, "Foldbacks");
    directRoutingCount = countChildrenOf(hostNode, "DirectRouting");
    readInputGainFactor(0.0, inputGainAt0);
    readInputGainFactor(1.0, inputGainAt1);
}

// The linear factor 10^(dB/20) of the input gain's display text at one end of its range; the
// factor keeps its value when the text cannot be formatted or holds no number.
void Channel::readInputGainFactor(double normalized, double& factor) noexcept {
    char16 text[Kep::Pellacor::kTextLength] = {};
    if (formatParameter(Kep::Pellacor::kInputGain, normalized, text) != kResultOk) return;
    text[Kep::Pellacor::kTextLength - 1] = 0;
    double decibels = 0.0;
    if (Platform::scanDouble(text, &decibels)) factor = std::pow(10.0, decibels / 20.0);
}

void Channel::close() noexcept {
    if (closing) return;  // an observer gave back the last claim from inside onChannelClosed
    Dispatch keep(*this);
    closing = true;
    if (hostNode) {
        if (auto hub = hostService<IChangeHub>(IChangeHub_iid)) hub->unregisterDependent(hostNode, this);
    }
    tellChannelClosed();
    hostNode = nullptr;
    closing = false;
}

}  // namespace Korvane::Conduvia
