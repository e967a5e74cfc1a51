// Channel lookup and the channel cache: finding the host channel whose inserts hold a plug-in,
// handing out one Channel per host channel, and the notifications that act on every channel.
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
        gainTargets.push_back(GainTarget{channel, gainSerial});
    } catch (...) {
        return nullptr;
    }
    ++cacheVersion;  // the gain list's storage may have moved, also when what follows fails
    try {
        channelKeys.emplace(face, key);
    } catch (...) {
        gainTargets.pop_back();
        return nullptr;
    }
    try {
        channels.emplace(key, ChannelCacheEntry{std::move(created), 1, static_cast<uint32>(gainTargets.size() - 1)});
    } catch (...) {
        gainTargets.pop_back();
        channelKeys.erase(face);
        return nullptr;  // the holder, wherever the failure left it, released the channel
    }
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
    channel->close();
    channel.abandon()->giveBackCacheReference();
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
    dropGainTarget(it->second.gainIndex);
    channels.erase(it);
    channelKeys.erase(key);
    ++cacheVersion;
    closeAndGiveBack(std::move(closing));
    return kResultOk;
}

void Component::releaseAllChannels() noexcept {
    // The entries leave the cache before any channel is closed, so observers that call
    // acquireChannel, releaseChannel or unsubscribe from onChannelClosed see a consistent cache.
    ChannelCache taken;
    taken.swap(channels);
    channelKeys.clear();
    gainTargets.clear();
    ++cacheVersion;
    for (auto& [key, entry] : taken) closeAndGiveBack(std::move(entry.channel));  // each goes before the next closes
}

void Component::dropGainTarget(uint32 index) noexcept {
    if (index + 1 != gainTargets.size()) {
        gainTargets[index] = gainTargets.back();
        const auto key = channelKeys.find(gainTargets[index].channel->channelInterface());
        channels.find(key->second)->second.gainIndex = index;
    }
    gainTargets.pop_back();
}

// Every channel cached when the call began hears the value once, even when observers acquire or
// release channels from inside tellMixerGain: a change of the cache restarts the walk, and the
// channels already told are recognised by their serial.
tresult Component::onGainPropertyChanged(double value) noexcept {
    const uint32 serial = ++gainSerial;
    Channel::FanOut walk;
    for (bool restarted = false;; restarted = true) {
        // The list and its storage change only together with cacheVersion.
        const uint64 version = cacheVersion;
        GainTarget* const targets = gainTargets.data();
        const std::size_t count = gainTargets.size();
        std::size_t i = 0;
        for (; i < count; ++i) {
            // Only a restarted walk meets channels already told.
            if (restarted && targets[i].serial == serial) continue;
            targets[i].serial = serial;
            targets[i].channel->tellMixerGain(value);
            if (version != cacheVersion) break;
        }
        if (i == count) return kResultOk;
    }
}

}  // namespace Korvane::Conduvia
