// readParameter: a cache hit costs the host addRef, normalizedValue and release; a walk costs the
// host the name search for "Sends", the instance's child, findMember, normalizedValue and release.
#include <cstring>

#include "bench_host.h"
#include "bench_observer.h"
#include "comparisons.h"

namespace bench {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

namespace {

constexpr uint32 kThirdSendVolume = kSendVolume + 2;

// One standard channel with a plug-in; its third send's volume is read.
struct ReadSetting {
    BenchHost bench;
    hostsim::HostChannel& channel = bench.host.mixer().addChannel("Audio 1");
    hostsim::PluginNode& plugin = channel.addPlugin(0);
    IChannel* channelInterface = nullptr;

    ReadSetting() {
        bench.start();
        channelInterface = bench.acquire(plugin);
    }
    IHostParameter* parameter() { return channel.param("Sends", 2, "volume").hostParameter(); }
    void finish(benchmark::State& state) {
        bench.conduvia()->releaseChannel(channelInterface);
        bench.finish(state);
    }
};

}  // namespace

void readCached(benchmark::State& state) {
    ReadSetting setting;
    SumObserver observer;
    IChannel* channel = opaque(setting.channelInterface);
    channel->subscribe(&observer, kGroupSends);
    double value = 0.0;
    for (auto _ : state) {
        channel->readParameter(kThirdSendVolume, &value);
        benchmark::DoNotOptimize(value);
    }
    channel->unsubscribe(&observer);
    setting.finish(state);
}

void readCachedBare(benchmark::State& state) {
    ReadSetting setting;
    IHostParameter* parameter = opaque(setting.parameter());
    double value = 0.0;
    for (auto _ : state) {
        parameter->addRef();
        value = static_cast<double>(parameter->normalizedValue());
        parameter->release();
        benchmark::DoNotOptimize(value);
    }
    setting.finish(state);
}

void readWalk(benchmark::State& state) {
    ReadSetting setting;
    IChannel* channel = opaque(setting.channelInterface);
    double value = 0.0;
    for (auto _ : state) {
        channel->readParameter(kThirdSendVolume, &value);
        benchmark::DoNotOptimize(value);
    }
    setting.finish(state);
}

void readWalkBare(benchmark::State& state) {
    ReadSetting setting;
    IHostNode* node = opaque(setting.channel.node().hostNode());
    double value = 0.0;
    for (auto _ : state) {
        IHostNode* sends = nullptr;
        for (int32 i = 0, n = node->childCount(); i < n && !sends; ++i) {
            IHostNode* child = node->child(i);
            if (!child) continue;
            const char* name = child->name();
            if (name && std::strcmp(name, "Sends") == 0) sends = child;
        }
        IHostParameter* parameter = sends->child(2)->findMember("volume");
        value = static_cast<double>(parameter->normalizedValue());
        parameter->release();
        benchmark::DoNotOptimize(value);
    }
    setting.finish(state);
}

}  // namespace bench
