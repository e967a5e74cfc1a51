// Operations on every cached channel or on the cache itself: the mixer's gain fanned out to the
// channels' observers, and releaseChannel looking a pointer up.
#include <string>
#include <vector>

#include "bench_observer.h"
#include "cases.h"

namespace bench {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

namespace {

// Filled while the host is shaped, before Case's session starts the service: a base built first.
struct PluginList {
    std::vector<hostsim::PluginNode*> plugins_;
};

// `count` host channels with a plug-in each (the session's own the first), every channel
// acquired and heard by one strip observer.
class Cached : private PluginList, public Case {
public:
    explicit Cached(int count)
        : Case([this, count](hostsim::Host& host) {
              hostsim::ChannelShape shape;
              shape.inserts = 1;
              for (int c = 1; c < count; ++c)
                  plugins_.push_back(&host.mixer().addChannel("Audio " + std::to_string(c + 1), shape).addPlugin(0));
          }),
          observers_(static_cast<std::size_t>(count)) {
        if (!ready()) return;
        plugins_.insert(plugins_.begin(), &session().plugin());
        for (std::size_t c = 0; c < plugins_.size(); ++c) {
            IChannel* channel = acquire(*plugins_[c]);
            if (!channel) {
                fail("acquireChannel answered null");
                return;
            }
            channels_.push_back(channel);
            if (channel->subscribe(&observers_[c], kGroupStrip) != kResultOk) {
                fail("subscribe failed");
                return;
            }
        }
    }

protected:
    void tearDown() noexcept override {
        double heard = 0.0;
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            heard += observers_[c].sum;
            channels_[c]->unsubscribe(&observers_[c]);
        }
        keep(heard);  // terminate gives the claims back
    }

    std::vector<SumObserver> observers_;
    std::vector<IChannel*> channels_;
};

class Release final : public Cached {
public:
    explicit Release(int count) : Cached(count) {
        if (!ready()) return;
        // Channels acquired, kept alive by a reference of the plug-in and given back: pointers
        // the cache no longer holds, several so that the lookups do not all fall on one bucket.
        for (int k = 0; k < kKept; ++k) {
            hostsim::HostChannel& extra = host().mixer().addChannel("Kept " + std::to_string(k + 1));
            IChannel* claimed = acquire(extra.addPlugin(0));
            if (!claimed) {
                fail("acquireChannel answered null");
                return;
            }
            kept_[k] = Owned<IChannel>::share(claimed);
            service().releaseChannel(claimed);
        }
        service_ = opaque(&service());
    }
    void module(int iterations) noexcept override {
        for (int i = 0; i < iterations; ++i)
            for (const Owned<IChannel>& pointer : kept_) keep(service_->releaseChannel(opaque(pointer.get())));
    }
    void bare(int) noexcept override {}
    bool hasBare() const noexcept override { return false; }

private:
    void tearDown() noexcept override {
        for (Owned<IChannel>& pointer : kept_) pointer.reset();
        Cached::tearDown();
    }

    static constexpr int kKept = 16;
    Owned<IChannel> kept_[kKept];
    IConduvia* service_ = nullptr;
};

class Gain final : public Cached {
public:
    explicit Gain(int count) : Cached(count) {
        if (!ready()) return;
        held_ = queryOwned<IMixerGainPropertyNotification>(&service(), IMixerGainPropertyNotification_iid);
        if (!held_) {
            fail("no IMixerGainPropertyNotification");
            return;
        }
        listener_ = opaque(held_.get());
        // Each observer is told with its own channel's tag, as the module must tell it: the
        // channel's number here stands for it.
        for (std::size_t c = 0; c < observers_.size(); ++c)
            calls_.push_back({opaque<IChannelObserver>(&observers_[c]), static_cast<uint32>(c + 1)});
    }
    void module(int iterations) noexcept override {
        for (int i = 0; i < iterations; ++i) listener_->onGainPropertyChanged(value(i));
    }
    void bare(int iterations) noexcept override {
        for (int i = 0; i < iterations; ++i) {
            const ParameterChange change{kMixerGain, value(i)};
            for (const Call& call : calls_) call.observer->onParametersChanged(call.tag, &change, 1);
        }
    }

private:
    // Without a branch: a choice by i's parity mispredicts on the side whose calls between two
    // iterations outrun the predictor's history (the module's walk), and the figure then measures
    // the loop around the call, not the call.
    static double value(int i) noexcept { return 0.5 - 0.25 * (i & 1); }
    void tearDown() noexcept override {
        held_.reset();
        Cached::tearDown();
    }

    struct Call {
        IChannelObserver* observer;
        uint32 tag;
    };
    Owned<IMixerGainPropertyNotification> held_;
    IMixerGainPropertyNotification* listener_ = nullptr;  // held_'s, as the loop calls it
    std::vector<Call> calls_;
};

}  // namespace

std::unique_ptr<Case> releaseUncached(int channels) { return std::make_unique<Release>(channels); }
std::unique_ptr<Case> mixerGain(int channels) { return std::make_unique<Gain>(channels); }

}  // namespace bench
