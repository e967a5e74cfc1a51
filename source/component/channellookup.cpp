// Channel lookup and the channel cache: finding the host channel whose inserts hold a plug-in,
// handing out one Channel per host channel, and the notifications that act on every channel.
// Guarded by tests/module/channel_lookup_test.cpp and tests/unit/no_allocation_test.cpp.
#include <cassert>
#include <new>

#include "base/hostnodes.h"
#include "base/iids.h"
#include "channel/channel.h"
#include "component/component.h"

namespace Korvane::Conduvia {

// Walks "Channels" -> host channel -> "Inserts" -> slot -> child 0 and compares each plug-in's
// IPlugInstance with instance by pointer. Only the "Inserts" of a host channel are searched.
IHostNode* Component::findHostChannelOf(IHostNode* mixer, IPlugInstance* instance) noexcept {
    IHostNode* channelList = findChild(mixer, "Channels");
    if (!channelList) return nullptr;
    for (int32 c = 0, channelCount = channelList->childCount(); c < channelCount; ++c) {
        IHostNode* hostChannel = channelList->child(c);
        if (!hostChannel) continue;
        IHostNode* inserts = findChild(hostChannel, "Inserts");
        if (!inserts) continue;
        for (int32 s = 0, slotCount = inserts->childCount(); s < slotCount; ++s) {
            IHostNode* slot = inserts->child(s);
            if (!slot) continue;
            IHostNode* plugIn = slot->child(0);
            if (!plugIn) continue;
            if (queryOwned<IPlugInstance>(plugIn, IPlugInstance_iid).get() == instance) return hostChannel;
        }
    }
    return nullptr;
}

IChannel* Component::acquireChannel(IPlugInstance* instance) noexcept {
    if (!instance) return nullptr;
    if (!instanceRegistry || instanceRegistry->lookupInstance(instance) == 0) return nullptr;
    IHostNode* mixer = findMixer();
    if (!mixer) return nullptr;
    IHostNode* hostChannel = findHostChannelOf(mixer, instance);
    if (!hostChannel) return nullptr;

    auto key = reinterpret_cast<std::uintptr_t>(hostChannel);
    if (auto cached = channels.find(key); cached != channels.end()) {
        ++cached->second.useCount;
        return cached->second.channel->channelInterface();
    }

    Owned<Channel> created(new (std::nothrow) Channel(hostChannel, key));  // its one reference is the cache's
    if (!created) return nullptr;
    Channel* channel = created.get();
    // Taken while the channel lives: a failed emplace below destroys it.
    IChannel* const face = channel->channelInterface();
    try {
        channelKeys.emplace(face, key);
    } catch (...) {
        return nullptr;
    }
    try {
        channels.emplace(key, ChannelCacheEntry{std::move(created), 1});
    } catch (...) {
        channelKeys.erase(face);
        return nullptr;  // the holder, wherever the failure left it, released the channel
    }
    // Last, as the roster's member names the live channel: without room the entry goes again.
    if (!gainRoster.join(*channel)) {
        channelKeys.erase(face);
        channels.erase(key);  // releases the channel
        return nullptr;
    }
    assert(cacheInStep());
    channel->heldByCache();
    channel->discoverStructure();
    if (auto gain = queryOwned<IMixerGainProperty>(mixer, IMixerGainProperty_iid)) {
        double value = 2.0;  // the channel's own default when the host writes nothing
        gain->getValue(&value);
        channel->setMixerGain(value);
    }
    return channel->channelInterface();
}

void Component::closeAndGiveBack(Owned<Channel> channel) noexcept {
    Channel& closing = *channel;
    closing.close();
    gainRoster.handOver(closing.leaveCache(std::move(channel)));
}

// The pointer is looked up by its value among the IChannel pointers of the cached channels and
// never called otherwise: an old, closed channel a caller kept alive must not lower the count of
// its successor.
tresult Component::releaseChannel(IChannel* channel) noexcept {
    if (!channel) return kResultFalse;
    const auto key = channelKeys.find(channel);
    if (key == channelKeys.end()) return kResultFalse;
    const auto it = channels.find(key->second);
    if (--it->second.useCount != 0) return kResultOk;
    // Out of the cache before close: an observer that calls back from onChannelClosed finds it gone.
    Owned<Channel> closing = std::move(it->second.channel);
    gainRoster.leave(*closing.get());
    channels.erase(it);
    channelKeys.erase(key);
    assert(cacheInStep());
    closeAndGiveBack(std::move(closing));
    return kResultOk;
}

void Component::releaseAllChannels() noexcept {
    // The entries leave the cache before any channel is closed, so observers that call
    // acquireChannel, releaseChannel or unsubscribe from onChannelClosed see a consistent cache.
    ChannelCache taken;
    taken.swap(channels);
    channelKeys.clear();
    gainRoster.leaveAll();
    for (auto& [key, entry] : taken) closeAndGiveBack(std::move(entry.channel));  // each goes before the next closes
}

// The reverse index lets releaseChannel find an entry by the pointer's value alone, and the roster
// lets the gain walks reach every cached channel: both hold exactly the cache's channels, kept in
// step by acquireChannel, releaseChannel and releaseAllChannels.
bool Component::cacheInStep() const noexcept {
    if (channelKeys.size() != channels.size() || gainRoster.size() != channels.size()) return false;
    for (const auto& [key, entry] : channels) {
        const auto found = channelKeys.find(entry.channel->channelInterface());
        if (found == channelKeys.end() || found->second != key || !gainRoster.holds(*entry.channel.get())) return false;
    }
    return true;
}

tresult Component::onGainPropertyChanged(double value) noexcept { return gainRoster.walk(value); }

}  // namespace Korvane::Conduvia
