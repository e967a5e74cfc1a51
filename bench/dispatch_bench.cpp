// update of a subscribed parameter: the host calls the channel's IDependent::update directly, as
// its hub would. What the channel cannot avoid is identifying the changed object (queryInterface
// for IHostParameter and its release), reading its value and one call per matching observer.
// With an observer of every group the channel stores the meter, and then asks the changed object
// for IHostMeter first: the bare side asks too, and releases what it is given.
#include <vector>

#include "bench_observer.h"
#include "cases.h"

namespace bench {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

namespace {

constexpr uint32 kThirdSendVolume = kSendVolume + 2;

class Dispatch final : public Case {
public:
    Dispatch(int observerCount, uint64 groups)
        : observers_(static_cast<std::size_t>(observerCount)), meterFirst_((groups & kGroupMeters) != 0) {
        if (!ready()) return;
        channel_ = acquireSubscribed(observers_, groups);
        if (!ready()) return;
        dependent_ = opaque(dependentOf(channel_));
        changed_ = opaque(session().channel().param("Sends", 2, "volume").unknown());
        for (auto& observer : observers_) calls_.push_back(opaque<IChannelObserver>(&observer));
    }
    void module(int iterations) noexcept override {
        for (int i = 0; i < iterations; ++i) dependent_->update(changed_, hostsim::kMessageChanged);
    }
    void bare(int iterations) noexcept override {
        // One loop of each kind, so that the rows without a meter carry no test of it.
        if (meterFirst_)
            calls<true>(iterations);
        else
            calls<false>(iterations);
    }

private:
    template <bool meterFirst>
    void calls(int iterations) noexcept {
        const uint32 tag = 1;
        for (int i = 0; i < iterations; ++i) {
            Owned<IHostMeter> meter;  // released after the parameter, as the channel does
            if constexpr (meterFirst) meter = queryOwned<IHostMeter>(changed_, IHostMeter_iid);
            const Owned<IHostParameter> parameter = queryOwned<IHostParameter>(changed_, IHostParameter_iid);
            ParameterChange change{kThirdSendVolume, static_cast<double>(parameter->normalizedValue())};
            for (IChannelObserver* observer : calls_) observer->onParametersChanged(tag, &change, 1);
        }
    }
    void tearDown() noexcept override {
        if (!channel_) return;
        double heard = 0.0;
        for (auto& observer : observers_) {
            heard += observer.sum;
            channel_->unsubscribe(&observer);
        }
        keep(heard);
        service().releaseChannel(channel_);
    }

    std::vector<SumObserver> observers_;
    bool meterFirst_;
    std::vector<IChannelObserver*> calls_;
    IChannel* channel_ = nullptr;
    IDependent* dependent_ = nullptr;
    FUnknown* changed_ = nullptr;
};

}  // namespace

std::unique_ptr<Case> dispatch(int observers) { return std::make_unique<Dispatch>(observers, kGroupSends); }
std::unique_ptr<Case> dispatchToAll(int observers) { return std::make_unique<Dispatch>(observers, kGroupAll); }

}  // namespace bench
