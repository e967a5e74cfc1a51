// Change propagation and meter polling: the host's change messages and idle callbacks, and the
// observer calls the channel makes from inside them.
#include "module_fixture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;
using Kind = hostsim::ObserverCall::Kind;

class Propagation : public ModuleHost {
protected:
    void SetUp() override {
        ModuleHost::SetUp();
        if (HasFatalFailure()) return;
        channel = acquire();
        ASSERT_NE(channel, nullptr);
        dependent = dependentOf(channel);
        ASSERT_NE(dependent, nullptr);
        tag = tagOf(audio());
    }

    hostsim::HostChannel& audio() { return host.mixer().channel("Audio 1"); }
    // Every onParametersChanged of an observer as (identifier, value), checking the tag and count.
    std::vector<std::pair<uint32, double>> heard(const hostsim::RecordingObserver& observer) {
        std::vector<std::pair<uint32, double>> out;
        for (const auto& call : observer.calls()) {
            if (call.kind != Kind::parametersChanged) continue;
            EXPECT_EQ(call.channelTag, tag);
            EXPECT_EQ(call.count, 1);
            for (const auto& change : call.changes) out.emplace_back(change.id, change.value);
        }
        return out;
    }
    using Heard = std::vector<std::pair<uint32, double>>;
    std::size_t polls(const hostsim::RecordingObserver& observer) { return observer.count(Kind::meterLevels); }
    void idleAt(uint32 clock) {
        host.idle().setClock(clock);
        host.idle().tick();
    }

    hostsim::RecordingObserver a, b, c;
    IChannel* channel = nullptr;
    IDependent* dependent = nullptr;
    uint32 tag = 0;
};

// A parameter change reaches the entries whose groups share the bit of the parameter's row, once
// per entry, with the host's float value widened.
TEST_F(Propagation, ParameterChangeReachesEveryEntryWhoseGroupsShareTheRowsBit) {
    ASSERT_EQ(channel->subscribe(&a, kGroupSends), kResultOk);
    ASSERT_EQ(channel->subscribe(&b, kGroupSends | kGroupMeters), kResultOk);
    ASSERT_EQ(channel->subscribe(&c, kGroupStrip), kResultOk);

    audio().param("Sends", 2, "volume").hostSet(0.1f);
    const Heard send{{kSendVolume + 2, static_cast<double>(0.1f)}};
    EXPECT_EQ(heard(a), send);
    EXPECT_EQ(heard(b), send);
    EXPECT_EQ(heard(c), Heard{});
    EXPECT_EQ(send[0].second, 0.10000000149011612);
}

TEST_F(Propagation, AnObserverWithTwoMatchingEntriesHearsTheChangeTwice) {
    ASSERT_EQ(channel->subscribe(&a, kGroupSends), kResultOk);
    ASSERT_EQ(channel->subscribe(&a, kGroupSends | kGroupStrip), kResultOk);
    audio().param("Sends", 0, "on").hostSet(1.0f);
    audio().param("volume").hostSet(0.25f);
    EXPECT_EQ(heard(a), (Heard{{kSendOn, 1.0}, {kSendOn, 1.0}, {kVolume, 0.25}}));
}

TEST_F(Propagation, PanTypeChangeReachesPannerEntriesAsItsCode) {
    ASSERT_EQ(channel->subscribe(&a, kGroupPanner), kResultOk);
    ASSERT_EQ(channel->subscribe(&b, kGroupStrip | kGroupSends), kResultOk);
    hostsim::Parameter& panType = audio().param("Panner", "pannerType");
    for (int32 hostValue : {5, 3, 6, 10, -2, 11}) panType.setInteger(hostValue);
    EXPECT_EQ(
        heard(a),
        (Heard{
            {kPanType, 4.0}, {kPanType, -1.0}, {kPanType, 0.0}, {kPanType, 4.0}, {kPanType, -1.0}, {kPanType, -1.0}}));
    EXPECT_EQ(heard(b), Heard{});
}

// The meter count goes to the meter observers, also one subscribed with exactly kGroupMeters and
// so absent from the observer entries.
TEST_F(Propagation, MeterCountChangeReachesEveryMeterObserver) {
    ASSERT_EQ(channel->subscribe(&a, kGroupMeters), kResultOk);
    ASSERT_EQ(channel->subscribe(&b, kGroupMeters | kGroupStrip), kResultOk);
    ASSERT_EQ(channel->subscribe(&c, kGroupAll & ~kGroupMeters), kResultOk);
    audio().meter().setMeterCount(4);
    EXPECT_EQ(heard(a), (Heard{{kMeterChannelCount, 4.0}}));
    EXPECT_EQ(heard(b), (Heard{{kMeterChannelCount, 4.0}}));
    EXPECT_EQ(heard(c), Heard{});
    double count = 0.0;
    ASSERT_EQ(channel->readParameter(kMeterChannelCount, &count), kResultOk);
    EXPECT_EQ(count, 4.0);
}

// A changed object that answers both interfaces: as a meter that is not the stored one, and as a
// subscribed parameter. The parameter's change is told, and the host sees the meter answer
// released last, after the parameter's, as the channel asked for them.
class TwoFaced final : public FUnknown {
public:
    TwoFaced(IHostMeter* meter, IHostParameter* parameter) : meter_(meter), parameter_(parameter) {}
    tresult queryInterface(const TUID& iid, void** obj) noexcept override {
        FUnknown* answer = iid == IHostMeter_iid       ? static_cast<FUnknown*>(meter_)
                           : iid == IHostParameter_iid ? static_cast<FUnknown*>(parameter_)
                                                       : nullptr;
        *obj = answer;
        if (!answer) return kNoInterface;
        answer->addRef();
        return kResultOk;
    }
    uint32 addRef() noexcept override { return 1; }
    uint32 release() noexcept override { return 1; }

private:
    IHostMeter* meter_;
    IHostParameter* parameter_;
};

TEST_F(Propagation, AMeterAnswerThatIsNotTheMetersIsReleasedAfterTheParameter) {
    hostsim::Parameter& volume = audio().param("volume");
    volume.hostSet(0.25f);
    ASSERT_EQ(channel->subscribe(&a, kGroupStrip | kGroupMeters), kResultOk);  // the meter is stored
    hostsim::HostChannel& other = host.mixer().addChannel("Other");
    TwoFaced changed(other.meter().hostMeter(), volume.hostParameter());
    host.log().clear();
    dependent->update(&changed, hostsim::kMessageChanged);
    EXPECT_EQ(heard(a), (Heard{{kVolume, 0.25}}));
    EXPECT_EQ(host.log().linesNamed("release"),
              (std::vector<std::string>{"Audio 1/volume.release()", "Other/meter.release()"}))
        << host.log().dump();
}

// Message 2 drops the subscription without telling anyone: the parameter is no longer watched nor
// cached, and a later message 1 from it is not reported. A new subscription resolves it afresh.
TEST_F(Propagation, GoingAwayDropsTheSubscriptionSilently) {
    hostsim::Parameter& volume = audio().param("volume");
    ASSERT_EQ(channel->subscribe(&a, kGroupStrip), kResultOk);
    host.hub().notify(volume, hostsim::kMessageGoingAway);
    EXPECT_TRUE(a.calls().empty());
    EXPECT_FALSE(host.hub().isRegistered(volume, dependent));

    host.log().clear();
    double value = -1.0;
    ASSERT_EQ(channel->readParameter(kVolume, &value), kResultOk);
    EXPECT_EQ(host.log().count("Audio 1", "findMember"), 1u) << "resolved by a walk, not from the cache";

    dependent->update(volume.unknown(), hostsim::kMessageChanged);
    EXPECT_TRUE(a.calls().empty());

    ASSERT_EQ(channel->unsubscribe(&a), kResultOk);
    EXPECT_EQ(host.hub().unregisterCalls(volume, dependent), 1) << "not unregistered twice";
    ASSERT_EQ(channel->subscribe(&a, kGroupStrip), kResultOk);
    EXPECT_EQ(host.hub().registerCalls(volume, dependent), 2);
    volume.hostSet(0.5f);
    EXPECT_EQ(heard(a), (Heard{{kVolume, 0.5}}));
}

// Messages the channel does not act on change nothing: no observer call, no registration undone,
// the channel stays open.
struct Ignored {
    const char* name;
    hostsim::Parameter& (*object)(hostsim::HostChannel&);  // null: the host channel node itself
    int32 message;
};

class IgnoredMessage : public Propagation, public ::testing::WithParamInterface<Ignored> {};

TEST_P(IgnoredMessage, ChangesNothing) {
    ASSERT_EQ(channel->subscribe(&a, kGroupAll), kResultOk);
    const auto registrations = host.hub().registrations();
    FUnknown* changed = GetParam().object ? GetParam().object(audio()).unknown() : audio().node().unknown();
    dependent->update(changed, GetParam().message);

    EXPECT_TRUE(a.calls().empty());
    EXPECT_EQ(host.hub().registrations(), registrations);
    double value = -1.0;
    EXPECT_EQ(channel->readParameter(kVolume, &value), kResultOk) << "still open";
    ASSERT_EQ(channel->unsubscribe(&a), kResultOk);
}

hostsim::Parameter& volumeOf(hostsim::HostChannel& c) { return c.param("volume"); }
hostsim::Parameter& meterOf(hostsim::HostChannel& c) { return c.meter(); }
hostsim::Parameter& panTypeOf(hostsim::HostChannel& c) { return c.param("Panner", "pannerType"); }

INSTANTIATE_TEST_SUITE_P(Messages, IgnoredMessage,
                         ::testing::Values(Ignored{"RemovedFromAParameter", volumeOf, hostsim::kMessageChannelRemoved},
                                           Ignored{"UnknownFromAParameter", volumeOf, 7},
                                           Ignored{"ChangedFromTheHostChannel", nullptr, hostsim::kMessageChanged},
                                           Ignored{"GoingAwayFromTheHostChannel", nullptr, hostsim::kMessageGoingAway},
                                           Ignored{"GoingAwayFromTheMeter", meterOf, hostsim::kMessageGoingAway},
                                           Ignored{"GoingAwayFromThePanType", panTypeOf, hostsim::kMessageGoingAway}),
                         [](const auto& info) { return std::string(info.param.name); });

// The host channel's removal closes the channel: every entry hears onChannelClosed once, meter
// polling stops, but the parameters stay watched until their observers leave.
TEST_F(Propagation, HostChannelRemovalClosesTheChannel) {
    ASSERT_EQ(channel->subscribe(&a, kGroupStrip), kResultOk);
    ASSERT_EQ(channel->subscribe(&a, kGroupSends), kResultOk);
    ASSERT_EQ(channel->subscribe(&b, kGroupMeters), kResultOk);
    ASSERT_EQ(channel->subscribe(&c, kGroupMeters | kGroupSends), kResultOk);

    host.mixer().removeChannel(audio());
    EXPECT_EQ(a.count(Kind::channelClosed), 2u);
    EXPECT_EQ(b.count(Kind::channelClosed), 0u) << "meters alone: no entry";
    EXPECT_EQ(c.count(Kind::channelClosed), 1u);
    for (const auto& call : a.calls()) EXPECT_EQ(call.channelTag, tag);
    EXPECT_FALSE(host.hub().isRegistered(audio().node(), dependent));
    EXPECT_EQ(host.hub().unregisterCalls(audio().node(), dependent), 1);

    idleAt(100);
    EXPECT_EQ(polls(b) + polls(c), 0u);
    EXPECT_EQ(host.idle().handlerCount(), 1u) << "the handler stays until the last meter observer leaves";
    audio().param("volume").hostSet(0.75f);
    EXPECT_EQ(heard(a), (Heard{{kVolume, 0.75}}));

    dependent->update(audio().node().unknown(), hostsim::kMessageChannelRemoved);
    EXPECT_EQ(a.count(Kind::channelClosed), 2u) << "a closed channel no longer knows its host node";
}

// The poll runs unless 0 <= now - last < 25 on 32 bits: the first poll waits for 25, a clock that
// steps back (or wraps so that it reads as backwards) polls at once.
struct Throttle {
    const char* name;
    std::vector<uint32> clocks;
    std::vector<std::size_t> pollsAfterEach;
};

class MeterPoll : public Propagation, public ::testing::WithParamInterface<Throttle> {};

TEST_P(MeterPoll, PollsAtMostOncePer25ClockUnits) {
    ASSERT_EQ(channel->subscribe(&a, kGroupMeters), kResultOk);
    ASSERT_EQ(channel->subscribe(&b, kGroupMeters | kGroupStrip), kResultOk);
    const Throttle& t = GetParam();
    for (std::size_t i = 0; i < t.clocks.size(); ++i) {
        host.log().clear();
        idleAt(t.clocks[i]);
        EXPECT_EQ(polls(a), t.pollsAfterEach[i]) << "clock " << t.clocks[i];
        EXPECT_EQ(polls(b), t.pollsAfterEach[i]) << "clock " << t.clocks[i];
        const bool polled = polls(a) > (i == 0 ? 0 : t.pollsAfterEach[i - 1]);
        EXPECT_EQ(host.log().count("", "meterChannel"), polled ? 2u : 0u) << "clock " << t.clocks[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, MeterPoll,
    ::testing::Values(Throttle{"FirstPollsAt30And60", {10, 30, 40, 60}, {0, 1, 1, 2}},
                      Throttle{"WaitsFor25FromZero", {0, 24, 25, 49, 50}, {0, 0, 1, 1, 2}},
                      Throttle{"WrapsOn32Bits", {0xFFFFFFF0u, 5, 9}, {1, 1, 2}},
                      Throttle{"ClockSteppingBackPolls", {1000, 5, 6}, {1, 2, 2}},
                      Throttle{"HalfTheRangeAwayReadsAsBackwards", {0x80000000u, 0x80000018u, 0x80000019u}, {1, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Propagation, PollReadsEveryMeterChannelAndARefusedOneReadsZero) {
    hostsim::Meter& meter = audio().meter();
    meter.setMeterCount(3);
    meter.setLevel(0, 0.5f);
    meter.setLevel(1, 0.75f);
    meter.setLevel(2, 0.125f);
    meter.refuseChannel(1);
    ASSERT_EQ(channel->subscribe(&a, kGroupMeters), kResultOk);
    ASSERT_EQ(channel->subscribe(&b, kGroupMeters), kResultOk);

    idleAt(30);
    for (const auto* observer : {&a, &b}) {
        ASSERT_EQ(polls(*observer), 1u);
        const auto& call = observer->calls().back();
        EXPECT_EQ(call.channelTag, tag);
        EXPECT_EQ(call.count, 3);
        EXPECT_EQ(call.levels, (std::vector<float>{0.5f, 0.0f, 0.125f}));
    }
    EXPECT_EQ(meter.channel(0).extraReferences(), 0) << "each meter channel released after its level";
    EXPECT_EQ(meter.channel(2).extraReferences(), 0);
}

TEST_F(Propagation, PollWithoutMeterChannelsStillTellsTheMeterObservers) {
    audio().meter().setMeterCount(0);
    ASSERT_EQ(channel->subscribe(&a, kGroupMeters), kResultOk);
    idleAt(30);
    ASSERT_EQ(polls(a), 1u);
    EXPECT_EQ(a.calls().back().count, 0);
    EXPECT_EQ(host.log().count("", "meterChannel"), 0u);
}

// The level buffer holds 24: a meter with 32 channels is polled for the first 24 and reported with
// count 24, while the channel count itself reads 32.
class WideMeter : public Propagation {
protected:
    hostsim::ChannelShape channelShape() override {
        hostsim::ChannelShape shape;
        shape.meterChannels = 32;
        return shape;
    }
};

TEST_F(WideMeter, PollReadsAndReportsAtMost24Levels) {
    hostsim::Meter& meter = audio().meter();
    std::vector<float> expected;
    for (uint32 i = 0; i < 32; ++i) {
        meter.setLevel(i, static_cast<float>(i + 1) / 64.0f);
        if (i < 24) expected.push_back(static_cast<float>(i + 1) / 64.0f);
    }
    ASSERT_EQ(channel->subscribe(&a, kGroupMeters), kResultOk);
    double count = 0.0;
    ASSERT_EQ(channel->readParameter(kMeterChannelCount, &count), kResultOk);
    EXPECT_EQ(count, 32.0);

    host.log().clear();
    idleAt(30);
    ASSERT_EQ(polls(a), 1u);
    EXPECT_EQ(a.calls().back().count, 24);
    EXPECT_EQ(a.calls().back().levels, expected);
    const auto asked = host.log().linesNamed("meterChannel");
    ASSERT_EQ(asked.size(), 24u);
    EXPECT_EQ(asked.back(), "Audio 1/meter.meterChannel(23)");

    meter.setMeterCount(40);
    EXPECT_EQ(heard(a), (Heard{{kMeterChannelCount, 40.0}}));
    idleAt(60);
    EXPECT_EQ(a.calls().back().count, 24);
}

// The meter can be absent while the count is not: the meter observer left, the "meter" member then
// went, and a new meter observer found none. The poll then asks no meter and reports zeros, not the
// levels of the last poll.
TEST_F(Propagation, PollWithoutAMeterButWithACountReportsZeros) {
    hostsim::Meter& meter = audio().meter();
    meter.setLevel(0, 0.5f);
    meter.setLevel(1, 0.75f);
    ASSERT_EQ(channel->subscribe(&a, kGroupMeters), kResultOk);
    idleAt(30);
    ASSERT_EQ(a.calls().back().levels, (std::vector<float>{0.5f, 0.75f}));
    ASSERT_EQ(channel->unsubscribe(&a), kResultFalse);

    ASSERT_TRUE(audio().node().removeMember("meter"));
    ASSERT_EQ(channel->subscribe(&a, kGroupMeters), kResultOk);
    double count = 0.0;
    ASSERT_EQ(channel->readParameter(kMeterChannelCount, &count), kResultOk);
    EXPECT_EQ(count, 2.0) << "the count keeps its value";

    host.log().clear();
    idleAt(60);
    ASSERT_EQ(polls(a), 2u);
    EXPECT_EQ(a.calls().back().count, 2);
    EXPECT_EQ(a.calls().back().levels, (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(host.log().linesUnder("Audio 1/meter"), std::vector<std::string>{});
}

}  // namespace
