// Operations on every cached channel or on the cache itself: the mixer's gain fanned out to the
// channels' observers, and releaseChannel looking a pointer up.
#include <string>
#include <vector>

#include "bench_host.h"
#include "bench_observer.h"
#include "comparisons.h"

namespace bench {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

namespace {

// state.range(0) host channels with a plug-in each, every channel acquired and heard by one
// strip observer.
struct CacheSetting {
    BenchHost bench;
    std::vector<IChannel*> channels;
    std::vector<SumObserver> observers;

    explicit CacheSetting(int count) : observers(static_cast<std::size_t>(count)) {
        hostsim::ChannelShape shape;
        shape.inserts = 1;
        std::vector<hostsim::PluginNode*> plugins;
        for (int c = 0; c < count; ++c)
            plugins.push_back(&bench.host.mixer().addChannel("Audio " + std::to_string(c + 1), shape).addPlugin(0));
        bench.start();
        for (int c = 0; c < count; ++c) {
            channels.push_back(bench.acquire(*plugins[static_cast<std::size_t>(c)]));
            channels.back()->subscribe(&observers[static_cast<std::size_t>(c)], kGroupStrip);
        }
    }
    void finish(benchmark::State& state) {
        double heard = 0.0;
        for (std::size_t c = 0; c < channels.size(); ++c) {
            heard += observers[c].sum;
            channels[c]->unsubscribe(&observers[c]);
        }
        benchmark::DoNotOptimize(heard);
        bench.finish(state);  // terminate gives the claims back
    }
};

}  // namespace

void releaseUncached(benchmark::State& state) {
    CacheSetting setting(static_cast<int>(state.range(0)));
    // Channels acquired, kept alive by a reference of the plug-in and given back: pointers the
    // cache no longer holds, several so that the lookups do not all fall on one bucket.
    constexpr int kKept = 16;
    IChannel* kept[kKept];
    for (int k = 0; k < kKept; ++k) {
        hostsim::HostChannel& extra = setting.bench.host.mixer().addChannel("Kept " + std::to_string(k + 1));
        kept[k] = setting.bench.acquire(extra.addPlugin(0));
        kept[k]->addRef();
        setting.bench.conduvia()->releaseChannel(kept[k]);
    }
    IConduvia* conduvia = opaque(setting.bench.conduvia());
    for (auto _ : state)
        for (IChannel* pointer : kept) benchmark::DoNotOptimize(conduvia->releaseChannel(opaque(pointer)));
    state.SetItemsProcessed(state.iterations() * kKept);
    for (IChannel* pointer : kept) pointer->release();
    setting.finish(state);
}

void mixerGain(benchmark::State& state) {
    CacheSetting setting(static_cast<int>(state.range(0)));
    void* out = nullptr;
    setting.bench.conduvia()->queryInterface(IMixerGainPropertyNotification_iid, &out);
    auto* listener = opaque(static_cast<IMixerGainPropertyNotification*>(out));
    double value = 0.5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        listener->onGainPropertyChanged(value);
    }
    listener->release();
    setting.finish(state);
}

void mixerGainBare(benchmark::State& state) {
    CacheSetting setting(static_cast<int>(state.range(0)));
    std::vector<IChannelObserver*> observers;
    for (auto& observer : setting.observers) observers.push_back(opaque<IChannelObserver>(&observer));
    double value = 0.5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        for (IChannelObserver* observer : observers) {
            ParameterChange change{kMixerGain, value};
            observer->onParametersChanged(1, &change, 1);
        }
    }
    setting.finish(state);
}

}  // namespace bench
