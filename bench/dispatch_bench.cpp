// update of a subscribed parameter: the host calls the channel's IDependent::update directly, as
// its hub would. What the channel cannot avoid is identifying the changed object (queryInterface
// for IHostParameter and its release), reading its value and one call per matching observer.
#include <vector>

#include "bench_host.h"
#include "bench_observer.h"
#include "comparisons.h"

namespace bench {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

namespace {

constexpr uint32 kThirdSendVolume = kSendVolume + 2;

struct DispatchSetting {
    BenchHost bench;
    hostsim::HostChannel& channel = bench.host.mixer().addChannel("Audio 1");
    hostsim::PluginNode& plugin = channel.addPlugin(0);
    hostsim::Parameter& parameter = channel.param("Sends", 2, "volume");
    std::vector<SumObserver> observers;
    IChannel* channelInterface = nullptr;

    explicit DispatchSetting(int observerCount) : observers(static_cast<std::size_t>(observerCount)) {
        bench.start();
        channelInterface = bench.acquire(plugin);
        for (auto& observer : observers) channelInterface->subscribe(&observer, kGroupSends);
    }
    void finish(benchmark::State& state) {
        double heard = 0.0;
        for (auto& observer : observers) {
            heard += observer.sum;
            channelInterface->unsubscribe(&observer);
        }
        benchmark::DoNotOptimize(heard);
        bench.conduvia()->releaseChannel(channelInterface);
        bench.finish(state);
    }
};

}  // namespace

void dispatch(benchmark::State& state) {
    DispatchSetting setting(static_cast<int>(state.range(0)));
    IDependent* dependent = opaque(dependentOf(setting.channelInterface));
    FUnknown* changed = opaque(setting.parameter.unknown());
    for (auto _ : state) dependent->update(changed, hostsim::kMessageChanged);
    setting.finish(state);
}

void dispatchBare(benchmark::State& state) {
    DispatchSetting setting(static_cast<int>(state.range(0)));
    FUnknown* changed = opaque(setting.parameter.unknown());
    std::vector<IChannelObserver*> observers;
    for (auto& observer : setting.observers) observers.push_back(opaque<IChannelObserver>(&observer));
    const uint32 tag = 1;
    for (auto _ : state) {
        void* out = nullptr;
        changed->queryInterface(IHostParameter_iid, &out);
        auto* parameter = static_cast<IHostParameter*>(out);
        ParameterChange change{kThirdSendVolume, static_cast<double>(parameter->normalizedValue())};
        for (IChannelObserver* observer : observers) observer->onParametersChanged(tag, &change, 1);
        parameter->release();
    }
    setting.finish(state);
}

void dispatchObserverCalls(benchmark::State& state) {
    DispatchSetting setting(static_cast<int>(state.range(0)));
    std::vector<IChannelObserver*> observers;
    for (auto& observer : setting.observers) observers.push_back(opaque<IChannelObserver>(&observer));
    const uint32 tag = 1;
    double value = 0.5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        ParameterChange change{kThirdSendVolume, value};
        for (IChannelObserver* observer : observers) observer->onParametersChanged(tag, &change, 1);
    }
    setting.finish(state);
}

}  // namespace bench
