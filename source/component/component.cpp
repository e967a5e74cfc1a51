// Component creation, start-up against the host, shutdown and destruction: the one service object
// and its gain listener are made, started and let go here, so a host never keeps a listener that
// outlives it. Guarded by tests/module/component_test.cpp and tests/tsan/refcount_tsan_test.cpp.
#include "component/component.h"

#include <new>

#include "base/iids.h"
#include "channel/channel.h"

namespace Korvane::Conduvia {

Component* gComponent = nullptr;

namespace {
constexpr const char* kMixerName = "KEP Mixer";
}

FUnknown* Component::createInstance(void*) noexcept {
    if (gComponent) {
        gComponent->addRef();  // the singleton again, with a new reference the caller owns
        return gComponent->unknown();
    }
    auto* component = new (std::nothrow) Component();
    if (!component) return nullptr;
    gComponent = component;  // no further reference
    return component->unknown();
}

Component::~Component() {
    // Only this component is forgotten: after ExitDll another may already be the singleton.
    if (gComponent == this) gComponent = nullptr;
    // Released without terminate, or a removal the host refused: asked for, and on a second
    // refusal once more.
    if (listeningToGain) detachGainListener();
    if (listeningToGain) detachGainListener();
    // Entries still present are dropped without closing or releasing: terminate normally empties
    // the cache, and a channel released here would call into a host that may be tearing down.
    gainRoster.leaveAll();  // no channel keeps a pointer to it
    for (auto& [key, entry] : channels) (void)entry.channel.abandon();
    channels.clear();
    channelKeys.clear();
    objectDirectory.reset();
    instanceRegistry.reset();
}

tresult Component::queryInterface(const TUID& iid, void** obj) noexcept {
    if (!obj) return kInvalidArgument;
    if (kIConduviaIid == iid) return answerWith(static_cast<Kep::Pellacor::IConduvia*>(this), obj);
    if (kIProjectNotificationIid == iid) return answerWith(static_cast<IProjectNotification*>(this), obj);
    if (kIMixerGainPropertyNotificationIid == iid)
        return answerWith(static_cast<IMixerGainPropertyNotification*>(this), obj);
    return PluginBase<Component>::queryInterface(iid, obj);
}

tresult Component::initializeComponent() noexcept {
    // A listener from an earlier initialize is removed first, through the directory that found it:
    // the services may not come back, and a host must never keep a listener that outlives us.
    if (listeningToGain) detachGainListener();
    instanceRegistry = hostService<IInstanceRegistry>(IInstanceRegistry_iid);
    if (!instanceRegistry) return kResultFalse;
    objectDirectory = hostService<IHostObjectDirectory>(IHostObjectDirectory_iid);
    if (!objectDirectory) return kResultFalse;
    IHostNode* mixer = findMixer();
    if (!mixer) return kResultOk;  // runs without gain notifications
    if (auto gain = queryOwned<IMixerGainProperty>(mixer, IMixerGainProperty_iid)) {
        gainProperty = std::move(gain);
        listeningToGain = true;
        gainProperty->addListener(static_cast<IMixerGainPropertyNotification*>(this));
    }
    return kResultOk;
}

tresult Component::terminate() noexcept {
    releaseAllChannels();
    detachGainListener();
    instanceRegistry.reset();
    objectDirectory.reset();
    return kResultOk;
}

IHostNode* Component::findMixer() noexcept {
    return objectDirectory ? objectDirectory->findObject(kMixerName, 0) : nullptr;
}

bool Component::detachGainListener() noexcept {
    IHostNode* mixer = findMixer();
    if (gainProperty) {
        // Out first: the host may call back from inside removeListener.
        Owned<IMixerGainProperty> gain = std::move(gainProperty);
        listeningToGain = false;
        // Any answer >= 0 removed it. A refusal (an error code) keeps the listener, and the
        // property with it, for the next detach or the destructor to ask again.
        if (gain->removeListener(static_cast<IMixerGainPropertyNotification*>(this)) < 0 && !gainProperty) {
            gainProperty = std::move(gain);
            listeningToGain = true;
        }
        return mixer != nullptr;
    }
    if (!mixer) return false;
    if (auto gain = queryOwned<IMixerGainProperty>(mixer, IMixerGainProperty_iid)) {
        listeningToGain = false;
        gain->removeListener(static_cast<IMixerGainPropertyNotification*>(this));
    }
    return true;
}

tresult Component::onGainPropertyDetach() noexcept {
    detachGainListener();
    return kResultOk;
}

}  // namespace Korvane::Conduvia
