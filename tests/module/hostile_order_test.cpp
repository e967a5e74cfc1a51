// Host orders that are legal but hostile: the host calls the channel back from inside the module's
// own registrations, reports changes and removes channels from inside observer calls, and tells a
// parameter is going away while its subscription is being undone. The module must neither walk an
// invalidated list (ASan fails the test) nor call an observer that left, and must undo everything.
#include "module_fixture.h"

#include <string>
#include <vector>

namespace {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;
using hostsim::HubOrder;
using hostsim::IdleOrder;
using Kind = hostsim::ObserverCall::Kind;

class HostileOrder : public ModuleHost {
protected:
    void buildMixer() override {
        ModuleHost::buildMixer();
        other = &host.mixer().addChannel("Audio 2");
        otherPlugin = &other->addPlugin(1);
    }
    void SetUp() override {
        ModuleHost::SetUp();
        if (HasFatalFailure()) return;
        channel = acquire();
        ASSERT_NE(channel, nullptr);
    }
    void TearDown() override {
        for (auto* observer : {&a, &b, &leaver}) observer->setCallback({});
        host.hub().setOrder(HubOrder::plain);
        host.idle().setOrder(IdleOrder::plain);
        ModuleHost::TearDown();
    }
    hostsim::HostChannel& audio() { return host.mixer().channel("Audio 1"); }

    // leaver unsubscribes from inside its first call; what it hears afterwards is counted.
    void leaveOnFirstCall() {
        leaver.setCallback([this](const hostsim::ObserverCall&) {
            if (left) {
                ++heardAfterLeaving;
                return;
            }
            left = true;
            channel->unsubscribe(&leaver);
        });
    }

    IChannel* channel = nullptr;
    hostsim::HostChannel* other = nullptr;
    hostsim::PluginNode* otherPlugin = nullptr;
    hostsim::RecordingObserver a, b, leaver;
    bool left = false;
    int heardAfterLeaving = 0;
};

// The hub calls update from inside the channel's own register and unregister calls, with a change
// or with the object going away; an observer leaves from inside the first call it gets.
struct HubCase {
    const char* name;
    HubOrder order;
    bool duringSubscribe;  // the hub calls back while subscribe runs, else while unsubscribe runs
};

class HubCallsBack : public HostileOrder, public ::testing::WithParamInterface<HubCase> {};

TEST_P(HubCallsBack, NoListWalkedAfterItChangedAndNoCallAfterLeaving) {
    const HubCase& c = GetParam();
    ASSERT_EQ(channel->subscribe(&leaver, kGroupAll), kResultOk);
    leaveOnFirstCall();
    if (c.duringSubscribe) host.hub().setOrder(c.order);
    ASSERT_EQ(channel->subscribe(&a, kGroupStrip | kGroupSends), kResultOk);
    host.hub().setOrder(c.order);
    ASSERT_EQ(channel->subscribe(&b, kGroupAll), kResultOk);
    EXPECT_EQ(channel->unsubscribe(&b), kResultOk);
    if (!left) {
        EXPECT_EQ(channel->unsubscribe(&leaver), kResultOk);
    }
    EXPECT_EQ(channel->unsubscribe(&a), kResultOk);
    EXPECT_EQ(heardAfterLeaving, 0);
    EXPECT_EQ(host.hub().registrationCount(audio().node()), 1u) << "only the channel node stays watched";
    EXPECT_EQ(host.hub().registrationCount(), 1u) << host.hub().registrations().size();
    EXPECT_EQ(host.idle().handlerCount(), 0u);

    // The parameters still reach the observer that stays: the lists are whole again.
    ASSERT_EQ(channel->subscribe(&a, kGroupStrip), kResultOk);
    const std::size_t before = a.changes().size();
    host.hub().setOrder(HubOrder::plain);
    audio().param("volume").hostSet(0.25f);
    ASSERT_EQ(a.changes().size(), before + 1);
    EXPECT_EQ(a.changes().back().id, kVolume);
    EXPECT_EQ(channel->unsubscribe(&a), kResultOk);
    EXPECT_EQ(conduvia->releaseChannel(channel), kResultOk);
}

INSTANTIATE_TEST_SUITE_P(Orders, HubCallsBack,
                         ::testing::Values(HubCase{"ChangedInRegister", HubOrder::changedInRegister, true},
                                           HubCase{"ChangedInUnregister", HubOrder::changedInUnregister, false},
                                           HubCase{"GoingAwayInUnregister", HubOrder::goingAwayInUnregister, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The plug-in gives back its last claim from inside an observer call that the hub makes while the
// channel's own subscribe or unsubscribe is registering or undoing: the channel lives until that
// call returns, and closes once. Under ASan a channel freed under its own subscribe fails here.
TEST_P(HubCallsBack, TheLastClaimGivenBackFromInsideSubscribeOrUnsubscribe) {
    const HubCase& c = GetParam();
    auto giveBack = [this](const hostsim::ObserverCall& call) {
        if (call.kind != Kind::parametersChanged || left) return;
        left = true;
        EXPECT_EQ(conduvia->releaseChannel(channel), kResultOk);
    };
    // a hears the changes the hub reports while a's own subscribe registers; b, which stays, those
    // reported while a's unsubscribe undoes the pan type's registration.
    a.setCallback(giveBack);
    b.setCallback(giveBack);
    ASSERT_EQ(channel->subscribe(&b, kGroupPanner), kResultOk);
    if (!c.duringSubscribe) {
        ASSERT_EQ(channel->subscribe(&a, kGroupAll), kResultOk);
    }
    host.hub().setOrder(c.order);
    if (c.duringSubscribe)
        channel->subscribe(&a, kGroupAll);
    else
        channel->unsubscribe(&a);
    host.hub().setOrder(HubOrder::plain);
    if (c.order != HubOrder::goingAwayInUnregister) {
        EXPECT_TRUE(left) << "the order reached an observer";
    }
    if (!left) {
        channel->unsubscribe(&a);
        EXPECT_EQ(conduvia->releaseChannel(channel), kResultOk);
    }
    EXPECT_EQ(b.count(Kind::channelClosed), 1u);
    EXPECT_EQ(host.hub().registrationCount(), 0u) << host.hub().registrations().size();
    EXPECT_EQ(host.idle().handlerCount(), 0u);
}

// Message 2 arrives for every parameter while its subscription is undone, also when the channel
// goes: nothing stays registered, and the last release frees the channel exactly once.
TEST_F(HostileOrder, GoingAwayWhileTheChannelIsDestroyed) {
    ASSERT_EQ(channel->subscribe(&a, kGroupAll), kResultOk);
    host.hub().setOrder(HubOrder::goingAwayInUnregister);
    EXPECT_EQ(conduvia->releaseChannel(channel), kResultOk);
    EXPECT_EQ(host.hub().registrationCount(), 0u);
    EXPECT_EQ(a.count(Kind::channelClosed), 1u);
}

// The idle service runs the channel's onIdle from inside addIdleHandler and removeIdleHandler; the
// meter observer leaves from inside the levels it hears.
TEST_F(HostileOrder, IdleRunsInsideAddAndRemove) {
    audio().meter().setLevel(0, 0.5f);
    for (IdleOrder order : {IdleOrder::idleInAdd, IdleOrder::idleInRemove}) {
        left = false;
        leaver.setCallback({});
        host.idle().setOrder(order);
        host.idle().setClock(host.idle().clock() + 1000);
        ASSERT_EQ(channel->subscribe(&leaver, kGroupMeters), kResultOk);
        leaveOnFirstCall();
        ASSERT_EQ(channel->subscribe(&a, kGroupMeters), kResultOk);
        host.idle().setClock(host.idle().clock() + 1000);
        EXPECT_EQ(channel->unsubscribe(&a), kResultFalse) << "meters alone record no entry";
        if (!left) channel->unsubscribe(&leaver);
        EXPECT_EQ(heardAfterLeaving, 0);
        EXPECT_EQ(host.idle().handlerCount(), 0u);
    }
    EXPECT_EQ(conduvia->releaseChannel(channel), kResultOk);
}

// From inside an observer call the host reports another change (a nested walk), tells the gain
// property changed again and removes the host channel. Every observer present hears each event
// once, the one that left hears nothing more, and the channel closes once.
TEST_F(HostileOrder, HostEventsFromInsideAnObserverCall) {
    IChannel* second = acquire(*otherPlugin);
    ASSERT_NE(second, nullptr);
    int nested = 0;
    a.setCallback([&](const hostsim::ObserverCall& call) {
        if (call.kind != Kind::parametersChanged || nested++ > 0) return;
        audio().param("Sends", 0, "volume").hostSet(0.5f);  // nested walk on the same channel
        host.mixer().setGain(0.25);                         // the gain again, to every channel
        host.mixer().removeChannel(audio());                // and the channel goes
    });
    leaveOnFirstCall();
    ASSERT_EQ(channel->subscribe(&a, kGroupAll), kResultOk);
    ASSERT_EQ(channel->subscribe(&leaver, kGroupAll), kResultOk);
    ASSERT_EQ(channel->subscribe(&b, kGroupAll), kResultOk);
    ASSERT_EQ(second->subscribe(&b, kGroupStrip), kResultOk);
    audio().param("volume").hostSet(0.75f);

    EXPECT_EQ(heardAfterLeaving, 0);
    EXPECT_EQ(b.count(Kind::channelClosed), 1u);
    auto heardFrom = [&](hostsim::HostChannel& from) {
        std::vector<uint32> ids;
        for (const auto& call : b.calls())
            if (call.channelTag == tagOf(from))
                for (const auto& change : call.changes) ids.push_back(change.id);
        return ids;
    };
    // On the first channel b hears the nested send change, the gain (1 and 20001) and then the
    // outer volume change, which was under way when the walk nested; on the second the gain.
    EXPECT_EQ(heardFrom(audio()), (std::vector<uint32>{kSendVolume, kMixerGain, kSendMixerGain, kVolume}));
    EXPECT_EQ(heardFrom(*other), (std::vector<uint32>{kMixerGain}));
    double gain = 0.0;
    EXPECT_EQ(second->readParameter(kMixerGain, &gain), kResultOk);
    EXPECT_EQ(gain, 0.25);
    EXPECT_EQ(channel->readParameter(kVolume, &gain), kResultFalse) << "closed";
    for (auto* observer : {&a, &b}) channel->unsubscribe(observer);
    second->unsubscribe(&b);
    EXPECT_EQ(conduvia->releaseChannel(second), kResultOk);
    EXPECT_EQ(conduvia->releaseChannel(channel), kResultOk);
}

}  // namespace
