// Component: the module's one service class, a process-wide singleton (gComponent). It keeps two
// host services, the cache of channels handed out, and listens to the mixer's gain property.
// The host must not call it from two threads at once; only its reference count is atomic.
// Guarded by tests/module/component_test.cpp and channel_lookup_test.cpp.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "base/owned.h"
#include "channel/channel.h"
#include "component/pluginbase.h"
#include "conduvia/iconduvia.h"

namespace Korvane::Conduvia {

using Kep::Pellacor::IChannel;

struct ChannelCacheEntry {
    Owned<Channel> channel;  // the component's one reference on the channel; never empty
    uint32 useCount;         // acquireChannel results not yet given back
};

// Keyed by the host channel node's address, as "Channels" hands it out.
using ChannelCache = std::unordered_map<std::uintptr_t, ChannelCacheEntry>;
// The reverse index: the IChannel pointer handed out for each cached channel to its key, so that
// releaseChannel finds its entry by the pointer's value alone, never calling through it.
using ChannelKeys = std::unordered_map<const IChannel*, std::uintptr_t>;

class Component : public PluginBase<Component>,
                  public Kep::Pellacor::IConduvia,
                  public IProjectNotification,
                  public IMixerGainPropertyNotification {
public:
    // The CreateFunction of the module's class: the singleton, with one reference for the caller.
    static FUnknown* createInstance(void* context) noexcept;

    tresult queryInterface(const TUID& iid, void** obj) noexcept override;
    uint32 addRef() noexcept override { return PluginBase::addRef(); }
    uint32 release() noexcept override { return PluginBase::release(); }
    ~Component() override;

    tresult initializeComponent() noexcept override;
    tresult terminate() noexcept override;

    // IConduvia.
    IChannel* acquireChannel(IPlugInstance* instance) noexcept override;
    int32 reserved() noexcept override { return 0; }
    tresult releaseChannel(IChannel* channel) noexcept override;

    // IProjectNotification: only notice 2 acts (it closes every channel).
    void onProjectNotice1() noexcept override {}
    void onProjectNotice2() noexcept override { releaseAllChannels(); }
    void onProjectNotice3() noexcept override {}
    void onProjectNotice4() noexcept override {}
    int32 onProjectNotice5() noexcept override { return 0; }

    // IMixerGainPropertyNotification.
    tresult onGainPropertyChanged(double value) noexcept override;
    tresult onGainPropertyDetach() noexcept override;

    // Closes and releases every cached channel once, whatever its use count, and empties the cache.
    void releaseAllChannels() noexcept;
    // Removes the gain listener; true when the "KEP Mixer" node was found.
    bool detachGainListener() noexcept;

private:
    friend class ComponentProbe;  // white-box invariant checks of the fuzz driver and tests

    Component() noexcept = default;

    IHostNode* findMixer() noexcept;
    static IHostNode* findHostChannelOf(IHostNode* mixer, IPlugInstance* instance) noexcept;
    // Gives a channel taken out of the cache and the roster its last cache duty: close, then the
    // cache's reference, to the roster while a walk still holds the channel as a member.
    void closeAndGiveBack(Owned<Channel> channel) noexcept;
    // Whether the cache, its reverse index and the gain roster hold the same channels (for asserts).
    bool cacheInStep() const noexcept;

    Owned<IInstanceRegistry> instanceRegistry;
    Owned<IHostObjectDirectory> objectDirectory;
    ChannelCache channels;
    ChannelKeys channelKeys;       // exactly the entries of channels
    GainRoster gainRoster;         // exactly the channels of the cache, with their gain observers
    bool listeningToGain = false;  // addListener made and not yet undone
    // The property the listener was added to, kept until it is removed there: a later walk to
    // the mixer may fail, and a host must never keep a listener that outlives the component.
    Owned<IMixerGainProperty> gainProperty;
};

// The singleton; holds no reference. Cleared by the component's destructor and by ExitDll.
extern Component* gComponent;

}  // namespace Korvane::Conduvia
