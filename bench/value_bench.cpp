// readParameter and writeParameter: a cache hit costs the host addRef, normalizedValue and release; a walk costs the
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

// The bare walk to the third send's volume: the host calls the module's walk cannot avoid (the name
// search for "Sends" among the channel's children, the instance's child, findMember).
[[gnu::always_inline]] inline Owned<IHostParameter> thirdSendVolume(IHostNode* node) noexcept {
    IHostNode* sends = nullptr;
    for (int32 c = 0, n = node->childCount(); c < n && !sends; ++c) {
        IHostNode* child = node->child(c);
        if (!child) continue;
        const char* name = child->name();
        if (name && std::strcmp(name, "Sends") == 0) sends = child;
    }
    return Owned<IHostParameter>(sends->child(2)->findMember("volume"));
}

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
        if (subscribed_) {
            for (int i = 0; i < iterations; ++i) {
                const Owned<IHostParameter> held = Owned<IHostParameter>::share(parameter_);
                keep(static_cast<double>(held->normalizedValue()));
            }
            return;
        }
        for (int i = 0; i < iterations; ++i) {
            const Owned<IHostParameter> parameter = thirdSendVolume(node_);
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

// writeParameter in its perform phase, unsubscribed (the walk), the host's edit opened once by a
// begin phase: the host is asked whether the edit is open and takes the value, reporting it. No
// dependent of the parameter is registered, so the host's report calls nobody on either side.
class Write final : public Case {
public:
    Write() {
        if (!ready()) return;
        channel_ = opaque(acquire(session().plugin()));
        if (!channel_) {
            fail("acquireChannel answered null");
            return;
        }
        node_ = opaque(session().channel().node().hostNode());
        if (channel_->writeParameter(kThirdSendVolume, 0.5, kEditBegin) != kResultOk) fail("the begin phase failed");
    }
    void module(int iterations) noexcept override {
        for (int i = 0; i < iterations; ++i)
            channel_->writeParameter(kThirdSendVolume, (i & 1) ? 0.25 : 0.75, kEditPerform);
    }
    void bare(int iterations) noexcept override {
        for (int i = 0; i < iterations; ++i) {
            const Owned<IHostParameter> parameter = thirdSendVolume(node_);
            if (!parameter->isEditOpen()) parameter->setEditOpen(true);
            parameter->setNormalizedValue((i & 1) ? 0.25f : 0.75f, true);
        }
    }

private:
    void tearDown() noexcept override {
        channel_->writeParameter(kThirdSendVolume, 0.5, kEditEnd);
        service().releaseChannel(channel_);
    }

    IChannel* channel_ = nullptr;
    IHostNode* node_ = nullptr;
};

}  // namespace

std::unique_ptr<Case> readCached(int) { return std::make_unique<Read>(true); }
std::unique_ptr<Case> readWalk(int) { return std::make_unique<Read>(false); }
std::unique_ptr<Case> writePerform(int) { return std::make_unique<Write>(); }

}  // namespace bench
