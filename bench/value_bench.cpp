// readParameter: a cache hit costs the host addRef, normalizedValue and release; a walk costs the
// host the name search for "Sends", the instance's child, findMember, normalizedValue and release.
#include <cstring>

#include "bench_observer.h"
#include "cases.h"

namespace bench {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

namespace {

// The offset is the zero-based send, so it has to agree with the 2 given to param in the
// constructor and to child in bare; otherwise the two sides would time different parameters.
constexpr uint32 kThirdSendVolume = kSendVolume + 2;

// The session's channel, with a plug-in; its third send's volume is read, subscribed or not.
class Read final : public Case {
public:
    explicit Read(bool subscribed) : subscribed_(subscribed) {
        if (!ready()) return;
        channel_ = opaque(acquire(session().plugin()));
        if (!channel_) {
            fail("acquireChannel answered null");
            return;
        }
        // The subscription is what makes the module's read a cache hit; without it the same
        // readParameter call has to walk, so module needs no branch of its own.
        if (subscribed_ && channel_->subscribe(&observer_, kGroupSends) != kResultOk) {
            fail("subscribe failed");
            return;
        }
        hostsim::HostChannel& hostChannel = session().channel();
        parameter_ = opaque(hostChannel.param("Sends", 2, "volume").hostParameter());
        node_ = opaque(hostChannel.node().hostNode());
    }
    void module(int iterations) noexcept override {
        double value = 0.0;
        for (int i = 0; i < iterations; ++i) {
            channel_->readParameter(kThirdSendVolume, &value);
            keep(value);
        }
    }
    void bare(int iterations) noexcept override {
        // Chosen once, outside the loops, so that the test adds nothing to an iteration.
        if (subscribed_) {
            for (int i = 0; i < iterations; ++i) {
                // share takes a reference of its own, which held gives back at the end of the
                // iteration, so the addRef and release pair falls inside the timed loop.
                const Owned<IHostParameter> held = Owned<IHostParameter>::share(parameter_);
                keep(static_cast<double>(held->normalizedValue()));
            }
            return;
        }
        for (int i = 0; i < iterations; ++i) {
            IHostNode* sends = nullptr;
            for (int32 c = 0, n = node_->childCount(); c < n && !sends; ++c) {
                IHostNode* child = node_->child(c);
                if (!child) continue;
                const char* name = child->name();
                if (name && std::strcmp(name, "Sends") == 0) sends = child;
            }
            // Constructed directly, the holder takes over the reference findMember already
            // returned, so this path has a release but no addRef of its own.
            const Owned<IHostParameter> parameter(sends->child(2)->findMember("volume"));
            keep(static_cast<double>(parameter->normalizedValue()));
        }
    }

private:
    void tearDown() noexcept override {
        // Unsubscribing comes first because giving the claim back can destroy the channel.
        if (subscribed_) channel_->unsubscribe(&observer_);
        service().releaseChannel(channel_);
    }

    bool subscribed_;
    SumObserver observer_;
    IChannel* channel_ = nullptr;
    IHostParameter* parameter_ = nullptr;
    IHostNode* node_ = nullptr;
};

}  // namespace

std::unique_ptr<Case> readCached(int) { return std::make_unique<Read>(true); }
std::unique_ptr<Case> readWalk(int) { return std::make_unique<Read>(false); }

}  // namespace bench
