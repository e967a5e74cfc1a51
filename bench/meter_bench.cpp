// One onIdle meter poll: the host's clock read, meterChannel, level and release for each of the
// 24 meter channels, and onMeterLevels on each meter observer. The clock moves 25 units before
// every call, so that each call polls.
#include <vector>

#include "bench_observer.h"
#include "cases.h"

namespace bench {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

namespace {

constexpr uint32 kMeterChannels = 24;

hostsim::ChannelShape withMeters() {
    hostsim::ChannelShape meters;
    meters.meterChannels = kMeterChannels;
    return meters;
}

class MeterPoll final : public Case {
public:
    // The vector gets its full size here and must not grow later, because calls_ keeps a pointer
    // to each of its elements.
    explicit MeterPoll(int observerCount)
        : Case({}, withMeters()), observers_(static_cast<std::size_t>(observerCount)) {
        if (!ready()) return;
        hostsim::Meter& meter = session().channel().meter();
        // Gives each channel its own level, from 0.00 on channel 0 to 0.23 on channel 23.
        for (uint32 i = 0; i < kMeterChannels; ++i) meter.setLevel(i, 0.01f * static_cast<float>(i));
        channel_ = acquireSubscribed(observers_, kGroupMeters);
        // Checked again because the subscription can fail as well; the handler must not be asked
        // of a channel that was not obtained.
        if (!ready()) return;
        handler_ = opaque(idleHandlerOf(channel_));
        idle_ = opaque<IHostIdleService>(&host().idle());
        meter_ = opaque(meter.hostMeter());
        for (auto& observer : observers_) calls_.push_back(opaque<IChannelObserver>(&observer));
    }
    void module(int iterations) noexcept override {
        hostsim::IdleService& clock = host().idle();
        for (int i = 0; i < iterations; ++i) {
            clock.advanceClock(25);
            handler_->onIdle();
        }
    }
    // Reads the 24 levels once per iteration and hands the same array to each observer, so 16
    // observers cost 24 level reads and 16 calls. The clock is advanced here too, so that its cost
    // falls on both sides of the ratio.
    void bare(int iterations) noexcept override {
        hostsim::IdleService& clock = host().idle();
        float levels[kMeterChannels];
        for (int i = 0; i < iterations; ++i) {
            clock.advanceClock(25);
            keep(idle_->currentTime());
            for (uint32 c = 0; c < kMeterChannels; ++c) {
                // Owned gives the meter channel back at the end of each pass, which puts the
                // release in the timed work.
                const Owned<IHostMeterChannel> channel(meter_->meterChannel(c));
                levels[c] = channel->level();
            }
            for (IChannelObserver* observer : calls_)
                observer->onMeterLevels(1, levels, static_cast<int32>(kMeterChannels));
        }
    }

private:
    // channel_ is still null when the constructor returned early, and then there is nothing to
    // undo. Otherwise each observer is unsubscribed before the channel is released.
    void tearDown() noexcept override {
        if (!channel_) return;
        for (auto& observer : observers_) {
            keep(observer.sum);
            channel_->unsubscribe(&observer);
        }
        service().releaseChannel(channel_);
    }

    std::vector<SumObserver> observers_;
    std::vector<IChannelObserver*> calls_;
    IChannel* channel_ = nullptr;
    IIdleHandler* handler_ = nullptr;
    IHostIdleService* idle_ = nullptr;
    IHostMeter* meter_ = nullptr;
};

}  // namespace

std::unique_ptr<Case> meterPoll(int observers) { return std::make_unique<MeterPoll>(observers); }

}  // namespace bench
