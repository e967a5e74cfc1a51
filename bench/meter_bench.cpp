// One onIdle meter poll: the host's clock read, meterChannel, level and release for each of the
// 24 meter channels, and onMeterLevels on each meter observer. The clock moves 25 units before
// every call, so that each call polls.
#include <vector>

#include "bench_host.h"
#include "bench_observer.h"
#include "comparisons.h"

namespace bench {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

namespace {

constexpr uint32 kMeterChannels = 24;

struct MeterSetting {
    BenchHost bench;
    hostsim::HostChannel& channel = bench.host.mixer().addChannel("Audio 1", shape());
    hostsim::PluginNode& plugin = channel.addPlugin(0);
    std::vector<SumObserver> observers;
    IChannel* channelInterface = nullptr;

    static hostsim::ChannelShape shape() {
        hostsim::ChannelShape meters;
        meters.meterChannels = kMeterChannels;
        return meters;
    }
    explicit MeterSetting(int observerCount) : observers(static_cast<std::size_t>(observerCount)) {
        for (uint32 i = 0; i < kMeterChannels; ++i) channel.meter().setLevel(i, 0.01f * static_cast<float>(i));
        bench.start();
        channelInterface = bench.acquire(plugin);
        for (auto& observer : observers) channelInterface->subscribe(&observer, kGroupMeters);
    }
    void finish(benchmark::State& state) {
        for (auto& observer : observers) {
            benchmark::DoNotOptimize(observer.sum);
            channelInterface->unsubscribe(&observer);
        }
        bench.conduvia()->releaseChannel(channelInterface);
        bench.finish(state);
    }
};

}  // namespace

void meterPoll(benchmark::State& state) {
    MeterSetting setting(static_cast<int>(state.range(0)));
    hostsim::IdleService& clock = setting.bench.host.idle();
    IIdleHandler* handler = opaque(idleHandlerOf(setting.channelInterface));
    for (auto _ : state) {
        clock.advanceClock(25);
        handler->onIdle();
    }
    setting.finish(state);
}

void meterPollBare(benchmark::State& state) {
    MeterSetting setting(static_cast<int>(state.range(0)));
    hostsim::IdleService& clock = setting.bench.host.idle();
    IHostIdleService* idle = opaque<IHostIdleService>(&clock);
    IHostMeter* meter = opaque(setting.channel.meter().hostMeter());
    std::vector<IChannelObserver*> observers;
    for (auto& observer : setting.observers) observers.push_back(opaque<IChannelObserver>(&observer));
    float levels[kMeterChannels];
    for (auto _ : state) {
        clock.advanceClock(25);
        benchmark::DoNotOptimize(idle->currentTime());
        for (uint32 i = 0; i < kMeterChannels; ++i) {
            IHostMeterChannel* channel = meter->meterChannel(i);
            levels[i] = channel->level();
            channel->release();
        }
        for (IChannelObserver* observer : observers)
            observer->onMeterLevels(1, levels, static_cast<int32>(kMeterChannels));
    }
    setting.finish(state);
}

}  // namespace bench
