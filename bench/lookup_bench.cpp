// acquireChannel of a cached channel. The walk runs on every call: the host is asked to confirm
// the instance, find the mixer, and hand out every channel's "Inserts" and every slot's plug-in,
// whose IPlugInstance is queried and released; the cache is consulted once the channel is known.
#include <cstring>
#include <string>

#include "cases.h"

namespace bench {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

namespace {

constexpr int kInserts = 8;

hostsim::ChannelShape withInserts() {
    hostsim::ChannelShape shape;
    shape.inserts = kInserts;
    return shape;
}

// The plug-in looked up: the last slot of the last channel. Set while the host is shaped.
struct Target {
    hostsim::PluginNode* plugin_ = nullptr;
};

IHostNode* findChild(IHostNode* node, const char* name) {
    for (int32 i = 0, n = node->childCount(); i < n; ++i) {
        IHostNode* child = node->child(i);
        if (!child) continue;
        const char* childName = child->name();
        if (childName && std::strcmp(childName, name) == 0) return child;
    }
    return nullptr;
}

class Acquire final : private Target, public Case {
public:
    explicit Acquire(int channels)
        : Case(
              [this, channels](hostsim::Host& host) {
                  // The session's channel has its plug-in in slot 0; the other slots are filled too.
                  for (int s = 1; s < kInserts; ++s) plugin_ = &host.mixer().channel(0).addPlugin(s);
                  for (int c = 1; c < channels; ++c) {
                      auto& channel = host.mixer().addChannel("Audio " + std::to_string(c + 1), withInserts());
                      for (int s = 0; s < kInserts; ++s) plugin_ = &channel.addPlugin(static_cast<std::size_t>(s));
                  }
              },
              withInserts()) {
        if (!ready()) return;
        if (!acquire(*plugin_)) {
            fail("acquireChannel answered null");
            return;
        }  // cached from here on
        service_ = opaque(&service());
        instance_ = opaque(plugin_->instance());
        registry_ = opaque<IInstanceRegistry>(&host().registry());
        directory_ = opaque<IHostObjectDirectory>(&host().directory());
    }
    void module(int iterations) noexcept override {
        for (int i = 0; i < iterations; ++i) keep(service_->acquireChannel(instance_));
    }
    void bare(int iterations) noexcept override {
        for (int i = 0; i < iterations; ++i) {
            IHostNode* found = nullptr;
            if (registry_->lookupInstance(instance_) != 0) {
                IHostNode* channels = findChild(directory_->findObject("KEP Mixer", 0), "Channels");
                for (int32 c = 0, n = channels->childCount(); c < n && !found; ++c) {
                    IHostNode* channel = channels->child(c);
                    IHostNode* inserts = findChild(channel, "Inserts");
                    for (int32 s = 0, slots = inserts->childCount(); s < slots && !found; ++s) {
                        IHostNode* plugIn = inserts->child(s)->child(0);
                        const Owned<IPlugInstance> held = queryOwned<IPlugInstance>(plugIn, IPlugInstance_iid);
                        if (held.get() == instance_) found = channel;
                    }
                }
            }
            keep(found);
        }
    }

private:
    IConduvia* service_ = nullptr;
    IPlugInstance* instance_ = nullptr;
    IInstanceRegistry* registry_ = nullptr;
    IHostObjectDirectory* directory_ = nullptr;
};

}  // namespace

std::unique_ptr<Case> acquireCached(int channels) { return std::make_unique<Acquire>(channels); }

}  // namespace bench
