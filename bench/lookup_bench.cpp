// acquireChannel of a cached channel. The walk runs on every call: the host is asked to confirm
// the instance, find the mixer, and hand out every channel's "Inserts" and every slot's plug-in,
// whose IPlugInstance is queried and released; the cache is consulted once the channel is known.
#include <cstring>

#include "bench_host.h"
#include "comparisons.h"

namespace bench {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

namespace {

constexpr int kInserts = 8;

struct LookupSetting {
    BenchHost bench;
    hostsim::PluginNode* plugin = nullptr;  // the last slot of the last channel

    explicit LookupSetting(int channels) {
        hostsim::ChannelShape shape;
        shape.inserts = kInserts;
        for (int c = 0; c < channels; ++c) {
            auto& channel = bench.host.mixer().addChannel("Audio " + std::to_string(c + 1), shape);
            for (int s = 0; s < kInserts; ++s) plugin = &channel.addPlugin(static_cast<std::size_t>(s));
        }
        bench.start();
        bench.acquire(*plugin);  // cached from here on; terminate gives the claims back
    }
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

}  // namespace

void acquireCached(benchmark::State& state) {
    LookupSetting setting(static_cast<int>(state.range(0)));
    IConduvia* conduvia = opaque(setting.bench.conduvia());
    IPlugInstance* instance = opaque(setting.plugin->instance());
    for (auto _ : state) benchmark::DoNotOptimize(conduvia->acquireChannel(instance));
    setting.bench.finish(state);
}

void acquireCachedBare(benchmark::State& state) {
    LookupSetting setting(static_cast<int>(state.range(0)));
    IInstanceRegistry* registry = opaque<IInstanceRegistry>(&setting.bench.host.registry());
    IHostObjectDirectory* directory = opaque<IHostObjectDirectory>(&setting.bench.host.directory());
    IPlugInstance* instance = opaque(setting.plugin->instance());
    for (auto _ : state) {
        IHostNode* found = nullptr;
        if (registry->lookupInstance(instance) != 0) {
            IHostNode* channels = findChild(directory->findObject("KEP Mixer", 0), "Channels");
            for (int32 c = 0, n = channels->childCount(); c < n && !found; ++c) {
                IHostNode* channel = channels->child(c);
                IHostNode* inserts = findChild(channel, "Inserts");
                for (int32 s = 0, slots = inserts->childCount(); s < slots && !found; ++s) {
                    IHostNode* plugIn = inserts->child(s)->child(0);
                    void* out = nullptr;
                    plugIn->queryInterface(IPlugInstance_iid, &out);
                    if (out == instance) found = channel;
                    static_cast<IPlugInstance*>(out)->release();
                }
            }
        }
        benchmark::DoNotOptimize(found);
    }
    setting.bench.finish(state);
}

}  // namespace bench
