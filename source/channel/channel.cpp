// Channel construction, destruction, interface queries and structure discovery. The destructor
// undoes every registration the channel still holds, so that the host never calls freed memory.
// Guarded by tests/module/channel_object_test.cpp, subscription_test.cpp (DestroyedWhileSubscribed),
// host_answers_test.cpp and hostile_order_test.cpp.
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
    for (int slot = 0; slot < kParamSlotCount; ++slot) addressOrder[slot] = static_cast<std::uint8_t>(slot);
    if (!hostNode) return;
    changeHub = hostService<IChangeHub>(IChangeHub_iid);
    if (changeHub) changeHub->registerDependent(hostNode, this);
}

Channel::~Channel() { undoRegistrations(); }

IChangeHub* Channel::hub() noexcept {
    if (!changeHub) changeHub = hostService<IChangeHub>(IChangeHub_iid);
    return changeHub.get();
}

void Channel::unregisterFrom(FUnknown* object, bool registered) noexcept {
    if (!changeHub || !object) return;
    if (!registered) {
        changeHub->unregisterDependent(object, this);
        return;
    }
    if (refusedAndStays(object)) keepRefused(object);
}

// The call is recorded before it is made: from inside it the host may say that object is going
// away (update, wentAway), and then its refusal names an address the host may free.
bool Channel::refusedAndStays(FUnknown* object) noexcept {
    Asking call{object, asking};
    asking = &call;
    const bool refusedNow = changeHub->unregisterDependent(object, this) < 0;
    asking = call.outer;
    return refusedNow && call.object;
}

void Channel::markAskedGone(const FUnknown* object) noexcept {
    if (!object) return;
    for (Asking* call = asking; call; call = call->outer)
        if (call->object == object) call->object = nullptr;
}

void Channel::markGone(const FUnknown* object) noexcept {
    markAskedGone(object);
    forgetRefused(object);
}

void Channel::keepRefused(FUnknown* object) noexcept {
    for (const Owned<FUnknown>& kept : refused)
        if (kept.get() == object) return;
    try {
        refused.push_back(Owned<FUnknown>::share(object));
    } catch (...) {}  // out of memory: no second try
}

void Channel::dropRefused(const FUnknown* object) noexcept {
    if (!object) return;
    std::erase_if(refused, [&](const Owned<FUnknown>& kept) { return kept.get() == object; });
}

// Every registration this channel still holds with the host is undone, so that the host never
// calls update or onIdle on freed memory. This is the last chance: a removal the host refuses
// now (an error code) is asked for once more at once, unless the object said from inside the
// refusal that it is going away, and one it refused before is asked for once more; every answer
// >= 0 is done. The host may call update or onIdle from inside the unregistrations: tearingDown
// makes those calls return at once, before they could take a reference on an object being
// destroyed, having noted only an object going away.
void Channel::undoRegistrations() noexcept {
    tearingDown = true;
    if (changeHub) {
        auto undo = [this](FUnknown* object) {
            if (refusedAndStays(object)) changeHub->unregisterDependent(object, this);
        };
        if (hostNode) undo(hostNode);
        IHostParameter* parameters[kParamSlotCount];
        int count = 0;
        for (const ParameterSubscription& subscription : subscriptions)
            if (subscription.parameter) parameters[count++] = subscription.parameter;
        sortByAddress(parameters, parameters + count);
        for (int i = 0; i < count; ++i) undo(parameters[i]);
        if (meter && meterWatched) undo(meter.get());
        if (pannerType && pannerTypeWatched) undo(pannerType.get());
        for (const Owned<FUnknown>& kept : refused) changeHub->unregisterDependent(kept.get(), this);
    }
    refused.clear();
    if (idleService && idleHandlerRegistered && idleService->removeIdleHandler(this) < 0)
        idleService->removeIdleHandler(this);
    pannerType.reset();
    meter.reset();
    idleService.reset();
    changeHub.reset();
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

void Channel::close(bool removedByHost) noexcept {
    if (closing) return;  // an observer gave back the last claim from inside onChannelClosed
    Dispatch keep(*this);
    closing = true;
    // A host channel being removed is never asked about again, whatever the host answered.
    if (hostNode) unregisterFrom(hostNode, !removedByHost);
    tellChannelClosed();
    hostNode = nullptr;
    closing = false;
}

}  // namespace Korvane::Conduvia
