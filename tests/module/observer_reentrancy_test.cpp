// Observers that call back into the channel or the service from inside an observer call: they
// unsubscribe, subscribe or give back the last claim while the channel walks its observer lists.
// Every event that calls observers is tried. Run under ASan, a use after free fails here.
#include "module_fixture.h"

#include <string>
#include <vector>

namespace {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;
using hostsim::ObserverCall;
using Kind = hostsim::ObserverCall::Kind;

constexpr uint64 kEverything = kGroupAll;  // every parameter group and the meters

enum class Event { parameterChanged, panTypeChanged, meterCountChanged, meterLevels, mixerGain, channelClosed };

struct EventCase {
    const char* name;
    Event event;
    Kind heardAs;
    std::size_t callsPerEntry;  // an entry with every group hears the mixer gain twice (1 and 20001)
};

// Observers with callbacks, one channel, and the host events that make the channel call observers.
class Callbacks : public ModuleHost {
protected:
    void SetUp() override {
        ModuleHost::SetUp();
        if (HasFatalFailure()) return;
        channel = acquire();
        ASSERT_NE(channel, nullptr);
        ASSERT_EQ(channel->getHostChannel(&hostChannel), kResultOk);
    }

    void TearDown() override {
        // Teardown closes the channel and calls whoever is still subscribed.
        for (auto* observer : {&a, &b, &c, &n}) observer->setCallback({});
        ModuleHost::TearDown();
    }

    hostsim::HostChannel& audio() { return host.mixer().channel("Audio 1"); }

    void fire(Event e) {
        switch (e) {
            case Event::parameterChanged:
                audio().param("volume").hostSet(value += 0.125f);
                break;
            case Event::panTypeChanged:
                audio().param("Panner", "pannerType").setInteger(5);
                break;
            case Event::meterCountChanged:
                audio().meter().setMeterCount(++meterCount);
                break;
            case Event::meterLevels:
                host.idle().setClock(clock += 100);
                host.idle().tick();
                break;
            case Event::mixerGain:
                host.mixer().setGain(gain += 1.0);
                break;
            case Event::channelClosed:
                host.mixer().removeChannel(audio());
                break;
        }
    }

    // Reads the channel from inside an observer call; a channel destroyed too early fails here.
    void touchChannel() {
        void* identity = nullptr;
        if (channel->getHostChannel(&identity) != kResultOk || identity != hostChannel) ++wrongTouches;
        double volume = 0.0;
        channel->readParameter(kVolume, &volume);
    }

    std::size_t parameterRegistrations() {
        std::size_t count = host.hub().registrationCount();
        return host.hub().isRegistered(audio().node(), nullptr) ? count - 1 : count;
    }

    // No registration is left and the module holds no reference on the channel's host objects.
    void expectNothingHeld() {
        EXPECT_EQ(host.hub().registrations(), std::vector<std::string>{});
        EXPECT_EQ(host.idle().handlers(), std::vector<std::string>{});
        for (const auto& held : host.outstandingReferences())
            if (held.label.starts_with("Audio 1")) ADD_FAILURE() << "references held: " << held;
        EXPECT_EQ(host.accountingErrors(), std::vector<std::string>{});
    }

    hostsim::RecordingObserver a, b, c, n;
    IChannel* channel = nullptr;
    void* hostChannel = nullptr;
    int wrongTouches = 0;
    bool acted = false;
    float value = 0.0f;
    uint32 meterCount = 2;
    uint32 clock = 0;
    double gain = 1.0;
};

class Reentrancy : public Callbacks, public ::testing::WithParamInterface<EventCase> {
protected:
    const EventCase& event() { return GetParam(); }
    // After the channel is closed, only watched parameters still report.
    Event followUp() { return event().event == Event::channelClosed ? Event::parameterChanged : event().event; }
    std::size_t callsPerEntry(Event e) { return e == Event::mixerGain ? 2 : 1; }
    Kind kindOf(Event e) { return e == Event::parameterChanged ? Kind::parametersChanged : event().heardAs; }
};

// B leaves with everyone at its first call: A, told before it, heard the event; C, removed before
// its turn, is not called; nothing stays registered, so the next event reaches nobody.
TEST_P(Reentrancy, UnsubscribingEveryoneFromInsideEndsTheWalk) {
    for (auto* observer : {&a, &b, &c}) ASSERT_EQ(channel->subscribe(observer, kEverything), kResultOk);
    b.setCallback([&](const ObserverCall& call) {
        if (call.kind != event().heardAs || acted) return;
        acted = true;
        for (auto* observer : {&a, &b, &c}) EXPECT_EQ(channel->unsubscribe(observer), kResultOk);
    });

    fire(event().event);
    ASSERT_TRUE(acted);
    EXPECT_EQ(a.count(event().heardAs), event().callsPerEntry);
    EXPECT_EQ(b.count(event().heardAs), 1u) << "not called again after leaving";
    EXPECT_EQ(c.count(event().heardAs), 0u);
    EXPECT_EQ(parameterRegistrations(), 0u);
    EXPECT_EQ(host.idle().handlerCount(), 0u);

    const std::size_t before = a.calls().size() + b.calls().size() + c.calls().size();
    fire(followUp());
    EXPECT_EQ(a.calls().size() + b.calls().size() + c.calls().size(), before);
}

// A newly subscribed observer lies past the end of the walk: it is first called on the next event.
TEST_P(Reentrancy, AnObserverSubscribedFromInsideIsCalledFromTheNextEvent) {
    ASSERT_EQ(channel->subscribe(&a, kEverything), kResultOk);
    ASSERT_EQ(channel->subscribe(&b, kEverything), kResultOk);
    a.setCallback([&](const ObserverCall& call) {
        if (call.kind != event().heardAs || acted) return;
        acted = true;
        EXPECT_EQ(channel->subscribe(&n, kEverything), kResultOk);
    });

    fire(event().event);
    ASSERT_TRUE(acted);
    EXPECT_TRUE(n.calls().empty());
    EXPECT_EQ(b.count(event().heardAs), event().callsPerEntry);

    fire(followUp());
    EXPECT_EQ(n.count(kindOf(followUp())), callsPerEntry(followUp()));
    EXPECT_EQ(channel->unsubscribe(&n), kResultOk);
}

// Two plug-in claims: one given back beforehand, the last by A at its first call. The channel closes
// from inside the walk (each entry hears onChannelClosed once), every observer still gets this
// event, and the channel is destroyed only after the walk, undoing every registration it held.
TEST_P(Reentrancy, GivingBackTheLastClaimFromInsideDestroysTheChannelAfterTheWalk) {
    ASSERT_EQ(acquire(), channel);
    ASSERT_EQ(conduvia->releaseChannel(channel), kResultOk);
    for (auto* observer : {&a, &b, &c}) {
        ASSERT_EQ(channel->subscribe(observer, kEverything), kResultOk);
        observer->setCallback([&](const ObserverCall&) { touchChannel(); });
    }
    a.setCallback([&](const ObserverCall& call) {
        touchChannel();
        if (call.kind != event().heardAs || acted) return;
        acted = true;
        EXPECT_EQ(conduvia->releaseChannel(channel), kResultOk);
        touchChannel();
    });

    fire(event().event);
    ASSERT_TRUE(acted);
    EXPECT_EQ(wrongTouches, 0);
    for (auto* observer : {&a, &b, &c}) {
        EXPECT_EQ(observer->count(event().heardAs), event().callsPerEntry);
        EXPECT_EQ(observer->count(Kind::channelClosed), 1u);
    }
    expectNothingHeld();

    const std::size_t before = a.calls().size() + b.calls().size() + c.calls().size();
    fire(Event::parameterChanged);
    fire(Event::meterLevels);
    EXPECT_EQ(a.calls().size() + b.calls().size() + c.calls().size(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Events, Reentrancy,
    ::testing::Values(EventCase{"ParameterChanged", Event::parameterChanged, Kind::parametersChanged, 1},
                      EventCase{"PanTypeChanged", Event::panTypeChanged, Kind::parametersChanged, 1},
                      EventCase{"MeterCountChanged", Event::meterCountChanged, Kind::parametersChanged, 1},
                      EventCase{"MeterLevels", Event::meterLevels, Kind::meterLevels, 1},
                      EventCase{"MixerGain", Event::mixerGain, Kind::parametersChanged, 2},
                      EventCase{"ChannelClosed", Event::channelClosed, Kind::channelClosed, 1}),
    [](const auto& info) { return std::string(info.param.name); });

using Nested = Callbacks;

// A write from inside an observer call reports the new value from within that call (a nested walk);
// an observer removed in the nested walk stays removed for the rest of the outer one.
TEST_F(Nested, RemovalsInANestedWalkHoldInTheOuterWalk) {
    for (auto* observer : {&a, &b, &c}) ASSERT_EQ(channel->subscribe(observer, kGroupStrip | kGroupSends), kResultOk);
    a.setCallback([&](const ObserverCall& call) {
        if (call.changes.empty() || call.changes[0].id != kVolume) return;
        EXPECT_EQ(channel->writeParameter(kSendVolume, 0.375, kEditBegin), kResultOk);
    });
    b.setCallback([&](const ObserverCall& call) {
        if (call.changes.empty() || call.changes[0].id != kSendVolume) return;
        EXPECT_EQ(channel->unsubscribe(&c), kResultOk);
    });

    audio().param("volume").hostSet(0.5f);
    auto ids = [](const hostsim::RecordingObserver& o) {
        std::vector<uint32> out;
        for (const auto& change : o.changes()) out.push_back(change.id);
        return out;
    };
    EXPECT_EQ(ids(a), (std::vector<uint32>{kVolume, kSendVolume}));
    EXPECT_EQ(ids(b), (std::vector<uint32>{kSendVolume, kVolume}));
    EXPECT_EQ(ids(c), std::vector<uint32>{});
    EXPECT_EQ(a.changes()[1].value, 0.375);
    // The outer change reaches b after the nested one, with its own record still intact.
    EXPECT_EQ(b.changes()[1].value, 0.5);
}

// An observer that stands twice and unsubscribes itself at its first call: each unsubscribe removes
// one entry, so the second entry still hears the change unless it was removed too.
using SelfRemoval = Callbacks;

TEST_F(SelfRemoval, EachSelfUnsubscribeRemovesOneOfItsEntriesFromTheWalk) {
    for (int times : {1, 2}) {
        SCOPED_TRACE(times);
        a.clear();
        acted = false;
        ASSERT_EQ(channel->subscribe(&a, kGroupStrip), kResultOk);
        ASSERT_EQ(channel->subscribe(&a, kGroupStrip | kGroupSends), kResultOk);
        a.setCallback([&](const ObserverCall&) {
            if (acted) return;
            acted = true;
            for (int i = 0; i < times; ++i) EXPECT_EQ(channel->unsubscribe(&a), kResultOk);
        });
        audio().param("volume").hostSet(0.25f * static_cast<float>(times));
        EXPECT_EQ(a.changes().size(), times == 1 ? 2u : 1u);
        a.setCallback({});
        while (channel->unsubscribe(&a) == kResultOk) {}
        EXPECT_EQ(parameterRegistrations(), 0u);
    }
}

}  // namespace
