// update of a subscribed parameter: the host calls the channel's IDependent::update directly, as
// its hub would. What the channel cannot avoid is identifying the changed object (queryInterface
// for IHostParameter and its release), reading its value and one call per matching observer.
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
    explicit Dispatch(int observerCount) : observers_(static_cast<std::size_t>(observerCount)) {
        if (!ready()) return;
        channel_ = acquireSubscribed(observers_, kGroupSends);
        if (!ready()) return;
        dependent_ = opaque(dependentOf(channel_));
        changed_ = opaque(session().channel().param("Sends", 2, "volume").unknown());
        for (auto& observer : observers_) calls_.push_back(opaque<IChannelObserver>(&observer));
    }
    void module(int iterations) noexcept override {
        for (int i = 0; i < iterations; ++i) dependent_->update(changed_, hostsim::kMessageChanged);
    }
    void bare(int iterations) noexcept override {
        const uint32 tag = 1;
        for (int i = 0; i < iterations; ++i) {
            const Owned<IHostParameter> parameter = queryOwned<IHostParameter>(changed_, IHostParameter_iid);
            ParameterChange change{kThirdSendVolume, static_cast<double>(parameter->normalizedValue())};
            for (IChannelObserver* observer : calls_) observer->onParametersChanged(tag, &change, 1);
        }
    }

private:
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
    std::vector<IChannelObserver*> calls_;
    IChannel* channel_ = nullptr;
    IDependent* dependent_ = nullptr;
    FUnknown* changed_ = nullptr;
};

}  // namespace

std::unique_ptr<Case> dispatch(int observers) { return std::make_unique<Dispatch>(observers); }

}  // namespace bench
