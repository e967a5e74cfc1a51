// The calls a plug-in makes on its audio thread, and the host's callbacks into the module that run
// on the host's own real-time or idle thread, each inside RealtimeSanitizer's real-time context:
// anything in them that can block (allocation, free, lock, blocking system call), in the module
// or in the stand-in host's side of the call, ends the program with the stack of that call.
//
// Condition of every case: the channel was acquired and subscribed beforehand on the main thread,
// as the guide asks; the real-time calls then find everything they need already made. hostsim's
// call log, which builds text for every host call, is off: a real-time host keeps no such log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <conduvia/conduvia.h>
#include <conduvia_kit/session_fixture.h>
#include <hostsim/hostsim.h>

namespace {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

// f as a real-time caller calls it: inside a function marked non-blocking, RealtimeSanitizer's
// real-time context is active on the thread for as long as the call runs.
template <class F>
void realtime(F&& f) [[clang::nonblocking]] {
    f();
}

class Listener final : public IChannelObserver {
public:
    tresult queryInterface(const TUID&, void** obj) noexcept override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() noexcept override { return 1; }
    uint32 release() noexcept override { return 1; }
    tresult onParametersChanged(uint32, const ParameterChange* changes, int32 count) noexcept override {
        for (int32 i = 0; i < count; ++i) last = changes[i].value;
        calls += count;
        return kResultOk;
    }
    tresult onMeterLevels(uint32, const float* levels, int32 count) noexcept override {
        if (count > 0) last = levels[count - 1];
        meterCalls += 1;
        return kResultOk;
    }
    tresult onChannelClosed(uint32) noexcept override { return kResultOk; }

    double last = -1.0;
    int calls = 0;
    int meterCalls = 0;
};

constexpr uint32 kThirdSendVolume = kSendVolume + 2;
constexpr int kObservers = 16;
constexpr int kChannels = 64;
constexpr uint32 kMeterChannels = 24;

// kChannels host channels with a plug-in each; plugins gets those of the channels after the first.
conduvia_kit::SessionSetup quietHost(std::vector<hostsim::PluginNode*>* plugins = nullptr) {
    conduvia_kit::SessionSetup setup;
    setup.shape.meterChannels = kMeterChannels;
    setup.shapeHost = [plugins](hostsim::Host& host) {
        host.log().setRecording(false);
        hostsim::ChannelShape shape;
        shape.inserts = 1;
        for (int c = 1; c < kChannels; ++c) {
            hostsim::PluginNode& plugin = host.mixer().addChannel("Audio " + std::to_string(c + 1), shape).addPlugin(0);
            if (plugins) plugins->push_back(&plugin);
        }
    };
    return setup;
}

// The session's channel, acquired and heard by kObservers observers of every group.
class Realtime : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session_.ready()) << session_.error();
        channel_ = session_.service().acquireChannel(session_.instance());
        ASSERT_NE(channel_, nullptr);
        for (Listener& listener : listeners_) ASSERT_EQ(channel_->subscribe(&listener, kGroupAll), kResultOk);
    }
    void TearDown() override {
        if (channel_) {
            for (Listener& listener : listeners_) channel_->unsubscribe(&listener);
            session_.service().releaseChannel(channel_);
        }
        EXPECT_EQ(session_.finish(), std::vector<std::string>{});
    }
    std::vector<hostsim::PluginNode*> plugins_;  // filled while session_ starts: declared first
    conduvia_kit::Session session_{quietHost(&plugins_)};
    std::vector<Listener> listeners_ = std::vector<Listener>(kObservers);
    IChannel* channel_ = nullptr;
};

TEST_F(Realtime, CachedReadBlocksNowhere) {
    double value = -1.0;
    tresult answer = kResultFalse;
    realtime([&] {
        for (int i = 0; i < 1000; ++i) answer = channel_->readParameter(kThirdSendVolume, &value);
    });
    EXPECT_EQ(answer, kResultOk);
    EXPECT_DOUBLE_EQ(value, session_.channel().param("Sends", 2, "volume").normalizedValue());
}

// One edit in its three phases, whose changes the host reports from inside the calls and the
// channel hands to every observer.
TEST_F(Realtime, WriteWithItsEditPhasesBlocksNowhere) {
    tresult answers[3] = {};
    realtime([&] {
        for (int i = 0; i < 100; ++i) {
            answers[0] = channel_->writeParameter(kThirdSendVolume, 0.25, kEditBegin);
            answers[1] = channel_->writeParameter(kThirdSendVolume, 0.5, kEditPerform);
            answers[2] = channel_->writeParameter(kThirdSendVolume, 0.75, kEditEnd);
        }
    });
    for (tresult answer : answers) EXPECT_EQ(answer, kResultOk);
    EXPECT_FLOAT_EQ(static_cast<float>(session_.channel().param("Sends", 2, "volume").normalizedValue()), 0.75f);
    EXPECT_DOUBLE_EQ(listeners_.back().last, 0.75);
}

// A change the host makes itself (automation), told by its hub to the channel's update and
// dispatched to every observer.
TEST_F(Realtime, UpdateReachingObserversBlocksNowhere) {
    hostsim::Parameter& volume = session_.channel().param("Sends", 2, "volume");
    realtime([&] {
        for (int i = 0; i < 1000; ++i) volume.setNormalizedValue(0.375f, true);
    });
    for (const Listener& listener : listeners_) {
        EXPECT_EQ(listener.calls, 1000);
        EXPECT_DOUBLE_EQ(listener.last, static_cast<double>(static_cast<float>(0.375)));
    }
}

// The host's idle loop calling the channel's onIdle: each call polls the 24 meter channels and tells every meter
// observer.
TEST_F(Realtime, OnIdleMeterPollBlocksNowhere) {
    hostsim::Meter& meter = session_.channel().meter();
    for (uint32 i = 0; i < kMeterChannels; ++i) meter.setLevel(i, 0.01f * static_cast<float>(i));
    realtime([&] {
        for (uint32 i = 1; i <= 100; ++i) session_.idleAt(25 * i);
    });
    for (const Listener& listener : listeners_) {
        EXPECT_EQ(listener.meterCalls, 100);
        EXPECT_FLOAT_EQ(static_cast<float>(listener.last), 0.23f);
    }
}

// The mixer's gain, as the host's property tells its listener (the service), walked to the strip observers of
// every cached channel.
TEST_F(Realtime, MixerGainWalkBlocksNowhere) {
    std::vector<IChannel*> channels;
    std::vector<Listener> strips(kChannels - 1);
    for (std::size_t c = 0; c < plugins_.size(); ++c) {
        IChannel* channel = session_.service().acquireChannel(plugins_[c]->instance());
        ASSERT_NE(channel, nullptr);
        ASSERT_EQ(channel->subscribe(&strips[c], kGroupStrip), kResultOk);
        channels.push_back(channel);
    }
    hostsim::MixerNode& gain = session_.host().mixer().node();
    ASSERT_EQ(gain.listeners().size(), 1u);
    realtime([&] {
        for (int i = 0; i < 100; ++i) gain.setGain(0.5 - 0.25 * (i & 1));
    });
    for (const Listener& strip : strips) EXPECT_DOUBLE_EQ(strip.last, 0.25);
    EXPECT_DOUBLE_EQ(listeners_.front().last, 0.25);
    for (std::size_t c = 0; c < channels.size(); ++c) {
        channels[c]->unsubscribe(&strips[c]);
        session_.service().releaseChannel(channels[c]);
    }
}

// The suite's own proof: a call that allocates inside conduvia.so, which is not instrumented, ends
// the program in the real-time context. acquireChannel of a channel not yet cached makes its
// channel object: the main thread's call, never a real-time one.
TEST(RealtimeContext, CatchesAnAllocationInsideTheModule) {
    conduvia_kit::Session session(quietHost());
    ASSERT_TRUE(session.ready()) << session.error();
    IPlugInstance* instance = session.instance();
    EXPECT_DEATH(realtime([&] { session.service().acquireChannel(instance); }),
                 "RealtimeSanitizer: unsafe-library-call[^\n]*\n[^\n]*(malloc|calloc|operator new)");
    EXPECT_EQ(session.finish(), std::vector<std::string>{});
}

}  // namespace
