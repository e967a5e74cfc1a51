// Observer subscription seen from the host: which host objects the channel registers with for an
// observer's groups, how long it stays registered, and what subscribe and unsubscribe answer.
#include "module_fixture.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;
using Kind = hostsim::ObserverCall::Kind;

constexpr uint64 kParameterGroups = kGroupAll & ~kGroupMeters;

// Every parameter object under a node, its own members first.
void collectParameters(hostsim::Node& node, std::vector<hostsim::Parameter*>& out) {
    for (const auto& [key, parameter] : node.members()) out.push_back(parameter);
    for (hostsim::Node* child : node.children())
        if (child) collectParameters(*child, out);
}

class Subscription : public ModuleHost {
protected:
    void SetUp() override {
        ModuleHost::SetUp();
        if (HasFatalFailure()) return;
        channel = acquire();
        ASSERT_NE(channel, nullptr);
        dependent = dependentOf(channel);
        idleHandler = idleHandlerOf(channel);
        ASSERT_NE(dependent, nullptr);
        ASSERT_NE(idleHandler, nullptr);
    }

    hostsim::HostChannel& audio() { return host.mixer().channel("Audio 1"); }
    bool watched(hostsim::Parameter& parameter) { return host.hub().isRegistered(parameter, dependent); }
    std::size_t parameterRegistrations() {
        std::size_t n = host.hub().registrationCount();
        return host.hub().isRegistered(audio().node(), dependent) ? n - 1 : n;
    }
    std::size_t closedCalls(const hostsim::RecordingObserver& o) { return o.count(Kind::channelClosed); }
    double read(uint32 id) {
        double value = -1.0;
        EXPECT_EQ(channel->readParameter(id, &value), kResultOk) << id;
        return value;
    }

    // Outlive TearDown, which closes the channel and so calls every observer still subscribed.
    hostsim::RecordingObserver o, other;
    IChannel* channel = nullptr;
    IDependent* dependent = nullptr;
    IIdleHandler* idleHandler = nullptr;
};

TEST_F(Subscription, SameObserverWithTheSameGroupsTwiceChangesNothing) {
    hostsim::Parameter& volume = audio().param("volume");
    EXPECT_EQ(channel->subscribe(&o, 0x9), kResultOk);
    EXPECT_EQ(channel->subscribe(&o, 0x9), kResultFalse);
    EXPECT_EQ(host.hub().registerCalls(volume, dependent), 1);

    // One entry only: closing tells it once.
    ASSERT_EQ(conduvia->releaseChannel(channel), kResultOk);
    EXPECT_EQ(closedCalls(o), 1u);
}

// Entries are removed one per unsubscribe, whatever their groups; a parameter stays watched as long
// as one subscription that took it in is left.
TEST_F(Subscription, EachUnsubscribeRemovesOneEntryAndParametersStayWatchedUntilTheLastTakesThemOut) {
    hostsim::Parameter& volume = audio().param("volume");
    hostsim::Parameter& sendVolume = audio().param("Sends", 2, "volume");
    ASSERT_EQ(channel->subscribe(&o, 0x9), kResultOk);
    ASSERT_EQ(channel->subscribe(&o, 0x8), kResultOk);
    EXPECT_EQ(host.hub().registerCalls(sendVolume, dependent), 1) << "registered once, counted twice";

    EXPECT_EQ(channel->unsubscribe(&o), kResultOk);
    EXPECT_FALSE(watched(volume)) << "only the first entry took in the strip";
    EXPECT_TRUE(watched(sendVolume));
    volume.hostSet(0.3f);
    sendVolume.hostSet(0.4f);
    ASSERT_EQ(o.changes().size(), 1u) << "the entry left is {o, 0x8}";
    EXPECT_EQ(o.changes()[0].id, kSendVolume + 2);

    EXPECT_EQ(channel->unsubscribe(&o), kResultOk);
    EXPECT_FALSE(watched(sendVolume));
    EXPECT_EQ(host.hub().unregisterCalls(sendVolume, dependent), 1);
    EXPECT_EQ(parameterRegistrations(), 0u);
    EXPECT_EQ(channel->unsubscribe(&o), kResultFalse);
}

TEST_F(Subscription, EveryObserverOfAGroupCountsOnTheParametersItTookIn) {
    hostsim::Parameter& volume = audio().param("volume");
    ASSERT_EQ(channel->subscribe(&o, kGroupStrip), kResultOk);
    ASSERT_EQ(channel->subscribe(&other, kGroupStrip), kResultOk);
    EXPECT_EQ(host.hub().registerCalls(volume, dependent), 1);

    EXPECT_EQ(channel->unsubscribe(&o), kResultOk);
    EXPECT_TRUE(watched(volume));
    volume.hostSet(0.6f);
    EXPECT_EQ(o.changes().size(), 0u);
    EXPECT_EQ(other.changes().size(), 1u);

    EXPECT_EQ(channel->unsubscribe(&other), kResultOk);
    EXPECT_FALSE(watched(volume));
    EXPECT_EQ(host.hub().unregisterCalls(volume, dependent), 1);
}

// Each unsubscribe takes one membership per subscription of the leaving observer, whichever of its
// subscribes made it and wherever they stand among the other observer's: o's two entries around
// other's, other leaving in the middle or last. After each step the strip volume and a send
// volume are watched exactly while some observer's memberships count on them.
TEST_F(Subscription, UnsubscribeFindsTheLeavingObserversMembershipsAmongOthers) {
    hostsim::Parameter& volume = audio().param("volume");
    hostsim::Parameter& sendVolume = audio().param("Sends", 2, "volume");
    struct Step {
        bool subscribe;
        bool byO;  // o, else other
        uint64 groups;
        bool strip, sends;  // watched afterwards
    };
    const std::vector<std::vector<Step>> cases = {
        {{true, true, 0x9, true, true},
         {true, false, 0x1, true, true},
         {true, true, 0x8, true, true},
         {false, true, 0, true, true},
         {false, true, 0, true, false},
         {false, false, 0, false, false}},
        {{true, true, 0x8, false, true},
         {true, false, 0x9, true, true},
         {true, true, 0x9, true, true},
         {false, false, 0, true, true},
         {false, true, 0, false, true},
         {false, true, 0, false, false}},
        {{true, false, 0x8, false, true},
         {true, true, 0x1, true, true},
         {true, true, 0x8, true, true},
         {false, true, 0, false, true},
         {false, false, 0, false, false},
         {false, true, 0, false, false}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        for (std::size_t i = 0; i < cases[c].size(); ++i) {
            const Step& step = cases[c][i];
            hostsim::RecordingObserver* who = step.byO ? &o : &other;
            if (step.subscribe)
                ASSERT_EQ(channel->subscribe(who, step.groups), kResultOk) << c << "/" << i;
            else
                EXPECT_EQ(channel->unsubscribe(who), kResultOk) << c << "/" << i;
            EXPECT_EQ(watched(volume), step.strip) << "case " << c << ", step " << i;
            EXPECT_EQ(watched(sendVolume), step.sends) << "case " << c << ", step " << i;
        }
        EXPECT_EQ(parameterRegistrations(), 0u) << c;
    }
}

// Forty observers with two entries each, the second ones after all the first ones and in the
// reverse order, leaving once each in a scrambled order: the index that finds an observer's own
// entries grows past its first size, and each unsubscribe takes out the observer's first entry,
// its place in the strip's list and its meter subscription. The second entries stay, heard in
// their own order and answered as duplicates; the last meter subscription out ends the watch.
// (Each unsubscribe also takes one membership per subscription: the send's only one.)
TEST_F(Subscription, AmongManyObserversUnsubscribeTakesEachOnesFirstEntry) {
    constexpr int kMany = 40;
    static hostsim::RecordingObserver many[kMany];  // outlive TearDown, which tells those left
    std::vector<int> heard;
    for (int i = 0; i < kMany; ++i) {
        many[i].clear();
        many[i].setCallback([&heard, i](const hostsim::ObserverCall& call) {
            if (call.kind == Kind::parametersChanged && call.changes[0].id == kVolume) heard.push_back(i);
        });
    }
    for (int i = 0; i < kMany; ++i) ASSERT_EQ(channel->subscribe(&many[i], kGroupStrip | kGroupMeters), kResultOk);
    for (int i = kMany - 1; i >= 0; --i) ASSERT_EQ(channel->subscribe(&many[i], kGroupStrip | kGroupSends), kResultOk);
    for (int i = 0; i < kMany; ++i) EXPECT_EQ(channel->unsubscribe(&many[i * 7 % kMany]), kResultOk);
    EXPECT_FALSE(host.idle().isRegistered(idleHandler)) << "every meter subscription left";

    audio().param("volume").hostSet(0.3f);
    audio().param("Sends", 2, "volume").hostSet(0.4f);
    std::vector<int> reversed(kMany);
    for (int i = 0; i < kMany; ++i) reversed[i] = kMany - 1 - i;
    EXPECT_EQ(heard, reversed) << "once each, in the order of the entries left";
    for (int i = 0; i < kMany; ++i) {
        EXPECT_EQ(many[i].changes().size(), 1u) << i << ": the send's one membership left with the first entry";
        EXPECT_EQ(channel->subscribe(&many[i], kGroupStrip | kGroupSends), kResultFalse) << i;
        EXPECT_EQ(channel->unsubscribe(&many[i]), kResultOk) << i;
        EXPECT_EQ(channel->unsubscribe(&many[i]), kResultFalse) << i;
        many[i].setCallback({});
    }
    EXPECT_EQ(parameterRegistrations(), 0u);
}

// All parameter groups: every parameter of the standard channel is registered exactly once (the 98 table
// identifiers plus the pan type), the meter is not, and one unsubscribe undoes all of it once.
TEST_F(Subscription, AllParameterGroupsRegisterEveryParameterOnceAndUnsubscribeUndoesEachOnce) {
    std::vector<hostsim::Parameter*> parameters;
    collectParameters(audio().node(), parameters);
    hostsim::Meter& meter = audio().meter();
    ASSERT_EQ(parameters.size(), 100u) << "98 table parameters, pannerType and the meter";

    ASSERT_EQ(channel->subscribe(&o, kParameterGroups), kResultOk);
    EXPECT_EQ(parameterRegistrations(), 99u);
    for (hostsim::Parameter* parameter : parameters) {
        const int expected = parameter == &meter ? 0 : 1;
        EXPECT_EQ(host.hub().registerCalls(*parameter, dependent), expected) << parameter->label();
    }
    EXPECT_EQ(host.idle().handlerCount(), 0u) << "no meter bit";

    ASSERT_EQ(channel->unsubscribe(&o), kResultOk);
    EXPECT_EQ(parameterRegistrations(), 0u);
    for (hostsim::Parameter* parameter : parameters) {
        const int expected = parameter == &meter ? 0 : 1;
        EXPECT_EQ(host.hub().unregisterCalls(*parameter, dependent), expected) << parameter->label();
    }
    EXPECT_TRUE(host.hub().isRegistered(audio().node(), dependent)) << "the channel's own registration stays";
}

// The host sees the parameters let go in the order of their addresses: the first time, again
// for the same parameters, for a part of them, and after the host replaced some by new objects
// (the channel remembers the last order it found, and must notice when it no longer holds).
TEST_F(Subscription, ParametersAreUnregisteredInAddressOrder) {
    std::map<std::string, const void*> addressOf;  // the table's parameters, by label
    auto learn = [&](hostsim::Parameter& parameter) { addressOf[parameter.label()] = parameter.hostParameter(); };
    std::vector<hostsim::Parameter*> parameters;
    collectParameters(audio().node(), parameters);
    for (hostsim::Parameter* parameter : parameters)
        if (parameter != &audio().meter() && parameter != &audio().param("Panner", "pannerType")) learn(*parameter);
    ASSERT_EQ(addressOf.size(), 98u);
    // The addresses of the table's parameters unregistered by one unsubscribe, in call order.
    auto unsubscribeAndList = [&](hostsim::RecordingObserver& observer) {
        host.log().clear();
        EXPECT_EQ(channel->unsubscribe(&observer), kResultOk);
        std::vector<const void*> order;
        for (const hostsim::Call& call : host.log().calls()) {
            if (call.operation != "unregisterDependent") continue;
            const auto known = addressOf.find(call.arguments.substr(0, call.arguments.find(", ")));
            if (known != addressOf.end()) order.push_back(known->second);
        }
        return order;
    };
    auto ascending = [](const std::vector<const void*>& order) {
        return std::is_sorted(order.begin(), order.end(), std::less<const void*>());
    };

    std::vector<const void*> before;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(channel->subscribe(&o, kParameterGroups), kResultOk);
        before = unsubscribeAndList(o);
        EXPECT_EQ(before.size(), 98u);
        EXPECT_TRUE(ascending(before)) << "round " << round;
    }

    // A part: the strip leaves with o, the sends stay with the other observer until it leaves.
    ASSERT_EQ(channel->subscribe(&o, kGroupStrip | kGroupSends), kResultOk);
    ASSERT_EQ(channel->subscribe(&other, kGroupSends), kResultOk);
    const std::vector<const void*> strip = unsubscribeAndList(o);
    EXPECT_EQ(strip.size(), 10u);
    EXPECT_TRUE(ascending(strip));
    const std::vector<const void*> sends = unsubscribeAndList(other);
    EXPECT_EQ(sends.size(), 48u);
    EXPECT_TRUE(ascending(sends));

    // New objects for members of the channel node and of a send: made after every other
    // parameter, they take other places in the address order.
    for (const char* key : {"volume", "mute", "selected"}) {
        hostsim::Parameter& replacement =
            host.makeParameter(std::string("replacement ") + key, hostsim::ParamSetup::toggle());
        ASSERT_TRUE(audio().node().removeMember(key));
        audio().node().addMember(key, replacement);
        learn(replacement);
    }
    hostsim::Parameter& sendReplacement = host.makeParameter("replacement send on", hostsim::ParamSetup::toggle());
    ASSERT_TRUE(audio().section("Sends").children()[0]->removeMember("on"));
    audio().section("Sends").children()[0]->addMember("on", sendReplacement);
    learn(sendReplacement);
    ASSERT_EQ(channel->subscribe(&o, kParameterGroups), kResultOk);
    const std::vector<const void*> after = unsubscribeAndList(o);
    EXPECT_EQ(after.size(), 98u);
    EXPECT_TRUE(ascending(after));
    std::vector<const void*> replaced = after;
    std::erase_if(replaced, [&](const void* address) {
        return std::find(before.begin(), before.end(), address) != before.end();
    });
    EXPECT_EQ(replaced.size(), 4u) << "the replacements were watched";
    EXPECT_NE(std::find(after.begin(), after.end(), sendReplacement.hostParameter()), after.end());
}

// Meters alone record no observer entry, so unsubscribe answers S_FALSE, yet it takes the observer
// out of the meter observers and, as the last one, ends the polling and lets the meter go.
TEST_F(Subscription, MetersAloneRecordNoEntryYetUnsubscribeEndsTheMeterWatch) {
    hostsim::Meter& meter = audio().meter();
    ASSERT_EQ(channel->subscribe(&o, kGroupMeters), kResultOk);
    EXPECT_TRUE(host.idle().isRegistered(idleHandler));
    EXPECT_TRUE(watched(meter));
    EXPECT_EQ(meter.extraReferences(), 1) << "the channel holds the meter";
    EXPECT_EQ(read(kMeterChannelCount), 2.0);

    EXPECT_EQ(channel->unsubscribe(&o), kResultFalse);
    EXPECT_FALSE(host.idle().isRegistered(idleHandler));
    EXPECT_FALSE(watched(meter));
    EXPECT_EQ(meter.extraReferences(), 0);
    EXPECT_EQ(read(kMeterChannelCount), 2.0) << "the count is kept";
    EXPECT_EQ(parameterRegistrations(), 0u);

    ASSERT_EQ(conduvia->releaseChannel(channel), kResultOk);
    EXPECT_EQ(closedCalls(o), 0u) << "no entry, so not told of the close";
}

TEST_F(Subscription, MetersAloneASecondTimeRecordTheEntry) {
    ASSERT_EQ(channel->subscribe(&o, kGroupMeters), kResultOk);
    EXPECT_EQ(channel->subscribe(&o, kGroupMeters), kResultOk) << "no entry {o, 0x400} stood yet";
    EXPECT_EQ(channel->subscribe(&o, kGroupMeters), kResultFalse) << "now it does";
    EXPECT_EQ(host.idle().addCalls(), 1);

    host.idle().setClock(100);
    host.idle().tick();
    EXPECT_EQ(o.count(Kind::meterLevels), 1u) << "one occurrence among the meter observers";

    EXPECT_EQ(channel->unsubscribe(&o), kResultOk);
    EXPECT_FALSE(host.idle().isRegistered(idleHandler));
    EXPECT_EQ(channel->unsubscribe(&o), kResultFalse);
}

TEST_F(Subscription, NoGroupsRecordAnEntryAndWatchNothing) {
    const std::size_t before = host.hub().registrationCount();
    ASSERT_EQ(channel->subscribe(&o, 0), kResultOk);
    EXPECT_EQ(host.hub().registrationCount(), before);
    EXPECT_EQ(host.idle().handlerCount(), 0u);
    EXPECT_EQ(channel->subscribe(&o, 0), kResultFalse);

    ASSERT_EQ(conduvia->releaseChannel(channel), kResultOk);
    EXPECT_EQ(closedCalls(o), 1u);
    EXPECT_EQ(o.changes().size(), 0u);
}

// The pan type is registered on every panner subscription and unregistered on every unsubscribe,
// whoever leaves; the channel keeps the object, so readParameter(10101) keeps answering.
TEST_F(Subscription, PanTypeRegistrationFollowsEveryPannerSubscribeAndEveryUnsubscribe) {
    hostsim::Parameter& panType = audio().param("Panner", "pannerType");
    ASSERT_EQ(channel->subscribe(&o, kGroupPanner), kResultOk);
    ASSERT_EQ(channel->subscribe(&other, kGroupStrip | kGroupPanner), kResultOk);
    EXPECT_EQ(host.hub().registerCalls(panType, dependent), 2);
    EXPECT_TRUE(watched(panType));

    hostsim::RecordingObserver stranger;
    EXPECT_EQ(channel->unsubscribe(&stranger), kResultFalse);
    EXPECT_FALSE(watched(panType)) << "even an observer that never subscribed drops it";
    EXPECT_EQ(host.hub().unregisterCalls(panType, dependent), 1);
    panType.setInteger(5);
    EXPECT_EQ(o.changes().size(), 0u);
    EXPECT_EQ(read(kPanType), 4.0);
    EXPECT_EQ(panType.extraReferences(), 1);

    ASSERT_EQ(channel->subscribe(&stranger, kGroupStrip), kResultOk);
    EXPECT_FALSE(watched(panType)) << "only a panner subscription registers it again";
    ASSERT_EQ(channel->unsubscribe(&stranger), kResultOk);
    EXPECT_EQ(host.hub().unregisterCalls(panType, dependent), 2);

    ASSERT_EQ(channel->subscribe(&stranger, kGroupPanner), kResultOk);
    panType.setInteger(8);
    ASSERT_EQ(o.changes().size(), 1u);
    EXPECT_EQ(o.changes()[0].id, kPanType);
    EXPECT_EQ(o.changes()[0].value, 3.0);
    ASSERT_EQ(channel->unsubscribe(&stranger), kResultOk);
}

TEST_F(Subscription, ClosedChannelRefusesSubscribeButStillUnsubscribes) {
    ASSERT_EQ(channel->subscribe(&o, kGroupStrip), kResultOk);
    host.mixer().removeChannel(audio());
    ASSERT_EQ(closedCalls(o), 1u);
    const std::size_t before = host.hub().registrationCount();

    EXPECT_EQ(channel->subscribe(&other, kGroupAll), kResultFalse);
    EXPECT_EQ(host.hub().registrationCount(), before);
    EXPECT_EQ(host.idle().handlerCount(), 0u);

    EXPECT_EQ(channel->unsubscribe(&o), kResultOk);
    EXPECT_EQ(host.hub().registrationCount(), 0u);
    EXPECT_EQ(channel->unsubscribe(&other), kResultFalse);
}

// A sends subscription on a channel with two sends takes in sends 0 and 1 only; those resolve from
// the cache afterwards (no walk of the channel node), the others are not there.
class TwoSends : public Subscription {
protected:
    hostsim::ChannelShape channelShape() override {
        hostsim::ChannelShape shape;
        shape.sends = 2;
        return shape;
    }
};

TEST_F(TwoSends, SendsSubscriptionEntersOnlyTheSendsThatExist) {
    ASSERT_EQ(channel->subscribe(&o, kGroupSends), kResultOk);
    EXPECT_EQ(parameterRegistrations(), 12u) << "six send rows, two instances";
    for (std::size_t send = 0; send < 2; ++send)
        for (const char* key : {"on", "volume", "prePost", "panner:panX", "panner:panY", "panner:panZ"})
            EXPECT_TRUE(watched(audio().param("Sends", send, key))) << send << " " << key;

    host.log().clear();
    EXPECT_EQ(read(kSendPanZ + 1), 0.5);
    EXPECT_EQ(host.log().lines(), std::vector<std::string>{"Audio 1/Sends/1/panner:panZ.normalizedValue()"})
        << "a cached identifier is not walked";
    double untouched = -1.0;
    EXPECT_EQ(channel->readParameter(kSendOn + 2, &untouched), kResultFalse);
    EXPECT_EQ(untouched, -1.0);

    ASSERT_EQ(channel->unsubscribe(&o), kResultOk);
    host.log().clear();
    read(kSendPanZ + 1);
    EXPECT_EQ(host.log().count("Audio 1", "childCount"), 1u) << "walked again once unsubscribed";
}

// Without a change hub the observer is still recorded and the meter fetched, but nothing is
// registered; a hub that answers with garbage counts as none.
class NoChangeHub : public Subscription, public ::testing::WithParamInterface<hostsim::Availability> {
protected:
    void SetUp() override {
        host.context().setService(hostsim::Service::changeHub, GetParam());
        Subscription::SetUp();
    }
};

TEST_P(NoChangeHub, SubscribeRecordsTheObserverAndFetchesTheMeterButRegistersNothing) {
    ASSERT_EQ(channel->subscribe(&o, kGroupAll), kResultOk);
    EXPECT_EQ(host.hub().registrationCount(), 0u);
    EXPECT_EQ(read(kMeterChannelCount), 2.0);
    double panType = -1.0;
    EXPECT_EQ(channel->readParameter(kPanType, &panType), kResultFalse) << "the pan type is not fetched";

    audio().meter().setLevel(0, 0.5f);
    host.idle().setClock(100);
    host.idle().tick();
    ASSERT_EQ(o.count(Kind::meterLevels), 1u);
    EXPECT_EQ(o.calls().back().levels, (std::vector<float>{0.5f, 0.0f}));

    host.mixer().setGain(3.0);
    EXPECT_EQ(o.changes().size(), 2u) << "the entry was recorded: it hears the gain as 1 and 20001";
    EXPECT_EQ(channel->unsubscribe(&o), kResultOk);
    EXPECT_EQ(host.idle().handlerCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(AbsentOrGarbage, NoChangeHub,
                         ::testing::Values(hostsim::Availability::absent, hostsim::Availability::garbage));

class NoIdleService : public Subscription, public ::testing::WithParamInterface<hostsim::Availability> {
protected:
    void SetUp() override {
        host.context().setService(hostsim::Service::idleService, GetParam());
        Subscription::SetUp();
    }
};

TEST_P(NoIdleService, MeterObserversAreRecordedButNoLevelsArrive) {
    ASSERT_EQ(channel->subscribe(&o, kGroupMeters | kGroupStrip), kResultOk);
    EXPECT_EQ(host.idle().handlerCount(), 0u);
    EXPECT_TRUE(watched(audio().meter()));
    EXPECT_EQ(read(kMeterChannelCount), 2.0);
    audio().meter().setMeterCount(3);
    ASSERT_EQ(o.changes().size(), 1u) << "the meter count still reaches the meter observer";
    EXPECT_EQ(o.changes()[0].id, kMeterChannelCount);
    host.idle().setClock(100);
    host.idle().tick();
    EXPECT_EQ(o.count(Kind::meterLevels), 0u);

    ASSERT_EQ(channel->unsubscribe(&o), kResultOk);
    EXPECT_FALSE(watched(audio().meter()));
}

INSTANTIATE_TEST_SUITE_P(AbsentOrGarbage, NoIdleService,
                         ::testing::Values(hostsim::Availability::absent, hostsim::Availability::garbage));

// A channel without a usable meter: the meter stays absent, the count keeps its value (0), and
// polls report no levels. The member that is no meter is given back.
class NoMeter : public Subscription, public ::testing::WithParamInterface<hostsim::MeterKind> {
protected:
    hostsim::ChannelShape channelShape() override {
        hostsim::ChannelShape shape;
        shape.meter = GetParam();
        return shape;
    }
};

TEST_P(NoMeter, MeterObserversGetNoLevelsAndNothingIsHeld) {
    ASSERT_EQ(channel->subscribe(&o, kGroupMeters), kResultOk);
    EXPECT_EQ(read(kMeterChannelCount), 0.0);
    EXPECT_EQ(parameterRegistrations(), 0u);
    EXPECT_TRUE(host.idle().isRegistered(idleHandler));
    if (hostsim::Parameter* member = audio().node().member("meter")) {
        EXPECT_EQ(member->extraReferences(), 0) << "the member without IHostMeter is released";
    }

    host.idle().setClock(100);
    host.idle().tick();
    ASSERT_EQ(o.count(Kind::meterLevels), 1u);
    EXPECT_EQ(o.calls().back().count, 0);
    EXPECT_EQ(channel->unsubscribe(&o), kResultFalse);
    EXPECT_EQ(host.idle().handlerCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(NoneOrNotAMeter, NoMeter,
                         ::testing::Values(hostsim::MeterKind::none, hostsim::MeterKind::notMeter));

// A channel destroyed while observers are still subscribed undoes every registration it holds:
// the parameters, the meter, the pan type, the idle handler and its host node.
enum class Destroy { lastRelease, projectNotice2 };

class DestroyedWhileSubscribed : public Subscription, public ::testing::WithParamInterface<Destroy> {};

TEST_P(DestroyedWhileSubscribed, EveryRegistrationIsUndone) {
    ASSERT_EQ(channel->subscribe(&o, kGroupAll), kResultOk);
    ASSERT_EQ(channel->subscribe(&other, kGroupSends), kResultOk);
    ASSERT_GT(host.hub().registrationCount(), 100u);
    ASSERT_EQ(host.idle().handlerCount(), 1u);

    if (GetParam() == Destroy::lastRelease) {
        ASSERT_EQ(conduvia->releaseChannel(channel), kResultOk);
    } else {
        const auto notices = componentAs<IProjectNotification>(IProjectNotification_iid);
        ASSERT_TRUE(notices);
        notices->onProjectNotice2();
    }
    EXPECT_EQ(closedCalls(o), 1u);
    EXPECT_EQ(closedCalls(other), 1u);
    EXPECT_EQ(host.hub().registrations(), std::vector<std::string>{});
    EXPECT_EQ(host.idle().handlers(), std::vector<std::string>{});
    for (const auto& held : host.outstandingReferences())
        if (held.label.starts_with("Audio 1")) ADD_FAILURE() << "references held: " << held;

    const std::size_t before = o.calls().size();
    audio().param("volume").hostSet(0.9f);
    audio().meter().setMeterCount(5);
    host.idle().setClock(1000);
    host.idle().tick();
    EXPECT_EQ(o.calls().size(), before);
}

INSTANTIATE_TEST_SUITE_P(LastReleaseOrNotice, DestroyedWhileSubscribed,
                         ::testing::Values(Destroy::lastRelease, Destroy::projectNotice2));

}  // namespace
