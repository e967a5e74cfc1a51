// Two channels on two threads. The interfaces promise one thread at a time per channel and for the
// service, so two channels may run at once: their reads, writes, subscriptions, host change
// messages and idle ticks must share no unguarded state. And while the service passes the mixer
// gain to every cached channel on one thread, a channel the cache gave up (a plug-in still holds
// it) may run a host change on another. Run under ThreadSanitizer; the host here is the test's
// own and guards its shared parts with atomics.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/hostcontext.h"
#include "conduvia/factory.h"
#include "conduvia/host.h"
#include "conduvia/ichannel.h"
#include "conduvia/iconduvia.h"
#include "startup.h"

// Runs channels of the linked module on two threads at once, against a small host made of fakes.
// SetUp wires five host channels under the mixer and starts the module through these three entry
// points; a test then acquires channels, subscribes observers and lets two threads loose together
// with a flag. The hub and the idle service merely count registrations, so the threads themselves
// deliver the host's change messages and idle ticks. After the joins the observers' plain counters
// are compared with the rounds, and TearDown checks that the registrations and the volume
// references came back.
extern "C" bool InitDll();
extern "C" bool ExitDll();
extern "C" Korvane::IPluginFactory* GetPluginFactory();

namespace {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

// Also the total the observers are checked against: a round brings one host change and, on an open
// channel with meters subscribed, one poll.
constexpr int kRounds = 2000;

// A host object of the test: it lives in the test, and counts the references it hands out.
template <class... Interfaces>
class Fake : public Interfaces... {
public:
    // A refused query stores null and leaves the count alone; an answered one hands the caller a
    // reference to give back.
    tresult queryInterface(const TUID& iid, void** obj) noexcept override {
        *obj = find(iid);
        if (!*obj) return kNoInterface;
        refs.fetch_add(1);
        return kResultOk;
    }
    // fetch_add answers the value before the change, so one is added to report the new count: with
    // refs at 1, addRef returns 2 and the matching release returns 1.
    uint32 addRef() noexcept override { return static_cast<uint32>(refs.fetch_add(1) + 1); }
    // Reaching zero destroys nothing, since the object belongs to the test; the count just shows
    // whether the references came back.
    uint32 release() noexcept override { return static_cast<uint32>(refs.fetch_sub(1) - 1); }
    // Gives the pointer for an interface, or null. The result travels as void* and the caller
    // reads it back as the interface it asked for, so an override must first cast to that very
    // base: with several bases the addresses differ.
    virtual void* find(const TUID& iid) noexcept = 0;

    std::atomic<int> refs{1};  // the test's own
};

// Used by one channel's thread only.
class Parameter : public Fake<IHostParameter> {
public:
    void* find(const TUID& iid) noexcept override {
        return iid == FUnknown_iid || iid == IHostParameter_iid ? static_cast<IHostParameter*>(this) : nullptr;
    }
    int32 integerValue() noexcept override { return 0; }
    int32 integerMinimum() noexcept override { return 0; }
    int32 integerMaximum() noexcept override { return 1; }
    int32 valueKind() noexcept override { return 2; }
    tresult setChangeReporting(bool) noexcept override { return kResultOk; }
    tresult setEditOpen(bool open) noexcept override {
        editOpen = open;
        return kResultOk;
    }
    bool isEditOpen() noexcept override { return editOpen; }
    // The answer is a fixed one-digit text, so the buffer needs room for two units, the digit and
    // the terminator.
    tresult getValueText(char16* text, int32*) noexcept override {
        text[0] = u'0';
        text[1] = 0;
        return kResultOk;
    }
    tresult setValueFromText(const char16*, bool) noexcept override { return kResultOk; }
    float normalizedValue() noexcept override { return value; }
    // Stores the value and tells nobody; the test's thread sends the change message itself.
    tresult setNormalizedValue(float v, bool) noexcept override {
        value = v;
        return kResultOk;
    }
    float value = 0.5f;
    bool editOpen = false;
};

class MeterChannel : public Fake<IHostMeterChannel> {
public:
    void* find(const TUID&) noexcept override { return nullptr; }
    float level() noexcept override { return 0.25f; }
};

// Both bases bring their own FUnknown, so the three reference functions are overridden here to
// lead calls through either one to the same count in Parameter.
class Meter : public Parameter, public IHostMeter {
public:
    tresult queryInterface(const TUID& iid, void** obj) noexcept override {
        return Parameter::queryInterface(iid, obj);
    }
    uint32 addRef() noexcept override { return Parameter::addRef(); }
    uint32 release() noexcept override { return Parameter::release(); }
    void* find(const TUID& iid) noexcept override {
        // Everything but the meter interface falls to Parameter, FUnknown included, so the
        // identity pointer stays the parameter's.
        return iid == IHostMeter_iid ? static_cast<IHostMeter*>(this) : Parameter::find(iid);
    }
    uint32 meterCount() noexcept override { return 1; }
    IHostMeterChannel* meterChannel(uint32 index) noexcept override {
        if (index != 0) return nullptr;
        // This reference is the caller's to release; the object itself is a member and lives as
        // long as the meter.
        channel.addRef();
        return &channel;
    }
    MeterChannel channel;
};

// Built before the threads start and never changed after.
class Node : public Fake<IHostNode> {
public:
    explicit Node(std::string name) : nodeName(std::move(name)) {}
    void* find(const TUID& iid) noexcept override {
        return iid == FUnknown_iid ? static_cast<IHostNode*>(this) : nullptr;
    }
    const char* name() noexcept override { return nodeName.c_str(); }
    // Hands out a reference with the parameter, which the caller must release; TearDown notices
    // one forgotten on a volume. An unknown key gives null and touches no count.
    IHostParameter* findMember(const char* key) noexcept override {
        for (auto& [memberKey, parameter] : members) {
            if (memberKey != key) continue;
            parameter->addRef();
            return parameter;
        }
        return nullptr;
    }
    int32 childCount() noexcept override { return static_cast<int32>(children.size()); }
    // Borrowed, unlike findMember's answer: no reference is added. The range check comes before
    // the cast, so a negative index gives null and never turns into a huge size_t.
    IHostNode* child(int32 index) noexcept override {
        return index >= 0 && index < childCount() ? children[static_cast<std::size_t>(index)] : nullptr;
    }

    std::string nodeName;
    std::vector<IHostNode*> children;
    std::vector<std::pair<std::string, IHostParameter*>> members;
};

// A leaf of the node tree that also answers as a plug-in instance, so a walk over the nodes can
// come upon the very instance a test passes to acquireChannel.
class PlugIn : public Fake<IPlugInstance, IHostNode> {
public:
    void* find(const TUID& iid) noexcept override {
        return iid == IPlugInstance_iid ? static_cast<IPlugInstance*>(this) : nullptr;
    }
    tresult queryInterface(const TUID& iid, void** obj) noexcept override {
        return Fake<IPlugInstance, IHostNode>::queryInterface(iid, obj);
    }
    const char* name() noexcept override { return "plug-in"; }
    IHostParameter* findMember(const char*) noexcept override { return nullptr; }
    int32 childCount() noexcept override { return 0; }
    IHostNode* child(int32) noexcept override { return nullptr; }
    IPlugInstance* instance() noexcept { return this; }
};

// One host channel: "volume" and "meter", and its plug-in in insert slot 0.
struct HostChannel {
    // Wires node to Inserts to Slot to the plug-in. The nodes hold raw pointers to their sibling
    // members, so the struct must stay where it was built; a copy would point into the original.
    explicit HostChannel(const std::string& name) : node(name), inserts("Inserts"), slot("Slot") {
        node.members = {{"volume", &volume}, {"meter", &meter}};
        node.children = {&inserts};
        inserts.children = {&slot};
        slot.children = {static_cast<IHostNode*>(&plugIn)};
    }
    Node node;
    Node inserts;
    Node slot;
    PlugIn plugIn;
    Parameter volume;
    Meter meter;
};

// Counts registrations and keeps no pointer, so it sends no messages: the tests call
// IDependent::update themselves. The count is atomic because all channels share this one hub.
class Hub : public Fake<IChangeHub> {
public:
    void* find(const TUID& iid) noexcept override {
        return iid == IChangeHub_iid ? static_cast<IChangeHub*>(this) : nullptr;
    }
    tresult registerDependent(FUnknown*, IDependent*) noexcept override {
        registrations.fetch_add(1);
        return kResultOk;
    }
    tresult unregisterDependent(FUnknown*, IDependent*) noexcept override {
        registrations.fetch_sub(1);
        return kResultOk;
    }
    std::atomic<int> registrations{0};
};

class Idle : public Fake<IHostIdleService> {
public:
    void* find(const TUID& iid) noexcept override {
        return iid == IHostIdleService_iid ? static_cast<IHostIdleService*>(this) : nullptr;
    }
    tresult addIdleHandler(IIdleHandler*) noexcept override {
        handlers.fetch_add(1);
        return kResultOk;
    }
    tresult removeIdleHandler(IIdleHandler*) noexcept override {
        handlers.fetch_sub(1);
        return kResultOk;
    }
    // fetch_add answers the old value: 1000, then 1030, then 1060. Both threads advance the same
    // clock, so two readings by one channel lie at least 30 apart whatever the other does.
    uint32 currentTime() noexcept override { return clock.fetch_add(30); }  // every tick may poll
    std::atomic<int> handlers{0};
    std::atomic<uint32> clock{1000};
};

// The root of the node tree: its one child is the channel list, which SetUp fills with the host
// channels.
class Mixer : public Fake<IHostNode, IMixerGainProperty> {
public:
    Mixer() { channelList.nodeName = "Channels"; }
    void* find(const TUID& iid) noexcept override {
        // Both bases carry an FUnknown, so one of them is fixed as the object's identity; callers
        // comparing identities need the same pointer each time.
        if (iid == FUnknown_iid) return static_cast<IHostNode*>(this);
        if (iid == IMixerGainProperty_iid) return static_cast<IMixerGainProperty*>(this);
        return nullptr;
    }
    tresult queryInterface(const TUID& iid, void** obj) noexcept override {
        return Fake<IHostNode, IMixerGainProperty>::queryInterface(iid, obj);
    }
    const char* name() noexcept override { return "KEP Mixer"; }
    IHostParameter* findMember(const char*) noexcept override { return nullptr; }
    int32 childCount() noexcept override { return 1; }
    IHostNode* child(int32 index) noexcept override { return index == 0 ? &channelList : nullptr; }
    tresult getValue(double* value) noexcept override {
        *value = 1.0;
        return kResultOk;
    }
    // Listeners are accepted and forgotten, so gain changes reach the module through the fixture's
    // gain pointer and not from here.
    tresult addListener(IMixerGainPropertyNotification*) noexcept override { return kResultOk; }
    tresult removeListener(IMixerGainPropertyNotification*) noexcept override { return kResultOk; }

    Node channelList{"Channels"};
};

class Services : public Fake<IHostServiceProvider, IInstanceRegistry, IHostObjectDirectory> {
public:
    void* find(const TUID& iid) noexcept override {
        if (iid == FUnknown_iid || iid == IHostServiceProvider_iid) return static_cast<IHostServiceProvider*>(this);
        if (iid == IInstanceRegistry_iid) return static_cast<IInstanceRegistry*>(this);
        if (iid == IHostObjectDirectory_iid) return static_cast<IHostObjectDirectory*>(this);
        return nullptr;
    }
    tresult queryInterface(const TUID& iid, void** obj) noexcept override {
        return Fake<IHostServiceProvider, IInstanceRegistry, IHostObjectDirectory>::queryInterface(iid, obj);
    }
    // The hub and the idle service are objects of their own with their own counts, so they are
    // asked first; any other request is answered, or refused with null, by this object's own
    // query.
    tresult getService(const TUID& iid, void** obj) noexcept override {
        if (iid == IChangeHub_iid) return hub.queryInterface(iid, obj);
        if (iid == IHostIdleService_iid) return idle.queryInterface(iid, obj);
        return queryInterface(iid, obj);
    }
    uint64 lookupInstance(IPlugInstance*) noexcept override { return 1; }
    // Borrowed, with no reference added. The name must be a real string, and it has to match what
    // Mixer::name answers.
    IHostNode* findObject(const char* name, int32) noexcept override {
        return std::strcmp(name, "KEP Mixer") == 0 ? static_cast<IHostNode*>(&mixer) : nullptr;
    }

    Hub hub;
    Idle idle;
    Mixer mixer;
};

// Counts what it hears; each is called from one thread only.
class Observer final : public IChannelObserver {
public:
    // Observers live on the test's stack and are not counted: no interface is answered, and addRef
    // and release return a fixed 1. An observer must therefore outlive its subscription.
    tresult queryInterface(const TUID&, void** obj) noexcept override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() noexcept override { return 1; }
    uint32 release() noexcept override { return 1; }
    tresult onParametersChanged(uint32, const ParameterChange* heard, int32) noexcept override {
        // Adds one per call, sorted by the first entry, however many entries arrive; the array
        // must hold at least one.
        ++(heard[0].id == kMixerGain ? gains : changes);
        return kResultOk;
    }
    tresult onMeterLevels(uint32, const float*, int32) noexcept override {
        ++levels;
        return kResultOk;
    }
    tresult onChannelClosed(uint32) noexcept override { return kResultOk; }
    int changes = 0;
    int gains = 0;
    int levels = 0;
};

// EXPECT is used because gtest's ASSERT macros return without a value and fit void functions only;
// after a failed query the caller gets an empty pointer.
template <class I>
Owned<I> as(FUnknown* object, const TUID& iid) {
    auto found = queryOwned<I>(object, iid);
    EXPECT_TRUE(found);
    return found;
}

class TwoThreads : public ::testing::Test {
protected:
    void SetUp() override {
        // The tree is complete before the module starts and is not changed afterwards, so both
        // threads can read it without a lock. unique_ptr keeps the host channels in place while
        // the vector grows.
        for (int i = 0; i < 5; ++i) {
            hostChannels.push_back(std::make_unique<HostChannel>("Audio " + std::to_string(i + 1)));
            host.mixer.channelList.children.push_back(&hostChannels.back()->node);
        }
        // A failure here skips the test body, but gtest still runs TearDown.
        ASSERT_TRUE(startup.start(static_cast<IHostServiceProvider*>(&host)));
        conduvia = startup.service();
        // A counted reference to the same component through another interface, unlike the borrowed
        // service pointer above.
        gain = queryOwned<IMixerGainPropertyNotification>(startup.service(), IMixerGainPropertyNotification_iid);
        ASSERT_TRUE(gain);
    }
    void TearDown() override {
        // Goes before finish: while this reference is held, the component cannot reach its last
        // release.
        gain.reset();
        startup.finish();
        Korvane::gHostContext.reset();  // what unloading the module does: the host goes with the test
        EXPECT_EQ(host.hub.registrations.load(), 0) << "every registration undone";
        EXPECT_EQ(host.idle.handlers.load(), 0);
        // One is the test's own reference, so any other value means that a reference from
        // findMember was not given back, or was given back twice.
        for (auto& channel : hostChannels) EXPECT_EQ(channel->volume.refs.load(), 1) << channel->node.nodeName;
    }
    // The answer is borrowed from the cache; whoever needs the channel beyond releaseChannel must
    // add a reference.
    IChannel* acquire(int index) { return conduvia->acquireChannel(hostChannels[index]->plugIn.instance()); }

    // One plug-in's round on its channel: subscribe, read, write, format, the host's change
    // message and an idle tick, unsubscribe.
    static void drive(IChannel* channel, HostChannel& host, Observer& observer) {
        const auto dependent = as<IDependent>(channel, IDependent_iid);
        const auto idle = as<IIdleHandler>(channel, IIdleHandler_iid);
        for (int round = 0; round < kRounds; ++round) {
            // The observer is subscribed and unsubscribed anew in each round, so the two threads
            // keep entering the shared hub and idle service side by side.
            EXPECT_EQ(channel->subscribe(&observer, kGroupStrip | kGroupMeters), kResultOk);
            double value = 0.0;
            EXPECT_EQ(channel->readParameter(kVolume, &value), kResultOk);
            // Alternates 0.25 and 0.75, so each write differs from the value before it, the
            // initial 0.5 included. The expected total leaves room for one parameter call a round,
            // so a write echoed to its own observer would break the count.
            EXPECT_EQ(channel->writeParameter(kVolume, 0.25 + (round % 2) * 0.5, kEditPerform), kResultOk);
            char16 text[kTextLength] = {};
            EXPECT_EQ(channel->formatParameter(kVolume, 0.5, text), kResultOk);
            // Plays the host's part, on the channel's own thread as the interface demands.
            dependent->update(static_cast<IHostParameter*>(&host.volume), kMessageChanged);
            idle->onIdle();
            EXPECT_EQ(channel->unsubscribe(&observer), kResultOk);
        }
    }

    // Members are destroyed in reverse order, so gain and startup go before the host objects that
    // the module may still call.
    Services host;
    std::vector<std::unique_ptr<HostChannel>> hostChannels;
    // The module linked into this program, started as a host starts it; a failed step fails the test.
    conduvia_kit::Startup startup{::EntryPoints{&InitDll, &ExitDll, &GetPluginFactory},
                                  [](const conduvia_kit::StepAnswer& answer) {
                                      EXPECT_TRUE(answer.succeeded) << conduvia_kit::stepName(answer.step);
                                  }};
    IConduvia* conduvia = nullptr;  // borrowed from startup
    Owned<IMixerGainPropertyNotification> gain;
};

TEST_F(TwoThreads, TwoCachedChannelsRunAtOnce) {
    // Acquired before the threads exist, because the service allows one thread at a time.
    IChannel* channels[2] = {acquire(0), acquire(1)};
    ASSERT_NE(channels[0], nullptr);
    ASSERT_NE(channels[1], nullptr);
    Observer observers[2];
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            drive(channels[t], *hostChannels[static_cast<std::size_t>(t)], observers[t]);
        });
    }
    // Both threads spin until this store, so neither can finish its rounds before the other has
    // been created.
    go = true;
    // The join also makes the observers' plain counters readable here without a race.
    for (auto& thread : threads) thread.join();
    for (const Observer& observer : observers) {
        EXPECT_EQ(observer.changes, kRounds) << "each round's host change";
        EXPECT_EQ(observer.levels, kRounds) << "each round's idle tick polls";
    }
}

// The third thread passes gain changes to two cached channels while the fourth drives a channel
// the cache gave up: it is closed, but its watched parameter still reports host changes.
TEST_F(TwoThreads, TheGainWalkRunsWhileAGivenUpChannelHearsTheHost) {
    IChannel* cached[2] = {acquire(2), acquire(3)};
    IChannel* givenUp = acquire(4);
    ASSERT_NE(cached[0], nullptr);
    ASSERT_NE(cached[1], nullptr);
    ASSERT_NE(givenUp, nullptr);
    Observer strips[2], left;
    // These two hear the strip group without meters, and their subscriptions stay open throughout
    // the walk.
    for (int c = 0; c < 2; ++c) ASSERT_EQ(cached[c]->subscribe(&strips[c], kGroupStrip), kResultOk);
    // Must come before releaseChannel, since a closed channel refuses new subscriptions.
    ASSERT_EQ(givenUp->subscribe(&left, kGroupStrip | kGroupMeters), kResultOk);
    givenUp->addRef();  // the plug-in's
    // Drops the cache's reference and closes the channel. Without the reference added above, this
    // would destroy it while the second thread still needs it.
    ASSERT_EQ(conduvia->releaseChannel(givenUp), kResultOk);

    std::atomic<bool> go{false};
    std::thread walker([&] {
        while (!go.load()) std::this_thread::yield();
        // The gain alternates 0.5 and 1.5, so every call brings a value different from the one
        // before.
        for (int round = 0; round < kRounds; ++round)
            EXPECT_EQ(gain->onGainPropertyChanged(0.5 + round % 2), kResultOk);
    });
    std::thread plugIn([&] {
        // These two references are released when the lambda ends, before the join returns, so they
        // do not disturb the final count.
        const auto dependent = as<IDependent>(givenUp, IDependent_iid);
        const auto idle = as<IIdleHandler>(givenUp, IIdleHandler_iid);
        while (!go.load()) std::this_thread::yield();
        for (int round = 0; round < kRounds; ++round) {
            dependent->update(static_cast<IHostParameter*>(&hostChannels[4]->volume), kMessageChanged);
            idle->onIdle();
            double value = 0.0;
            EXPECT_EQ(givenUp->readParameter(kMixerGain, &value), kResultFalse) << "closed";
            // The refusal must also leave the earlier subscription untouched, as left is expected
            // to hear the host change of every round.
            EXPECT_EQ(givenUp->subscribe(&left, kGroupSends), kResultFalse) << "closed";
        }
    });
    go = true;
    walker.join();
    plugIn.join();

    for (const Observer& strip : strips) EXPECT_EQ(strip.gains, kRounds) << "each change once";
    EXPECT_EQ(left.gains, 0) << "out of the cache before the walks";
    EXPECT_EQ(left.changes, kRounds);
    EXPECT_EQ(left.levels, 0) << "a closed channel polls no meter";
    for (int c = 0; c < 2; ++c) EXPECT_EQ(cached[c]->unsubscribe(&strips[c]), kResultOk);
    // Closing does not end a subscription, so it can still be taken back.
    EXPECT_EQ(givenUp->unsubscribe(&left), kResultOk);
    // Zero shows that the plug-in's reference was the last one and that neither the cache nor the
    // thread kept another.
    EXPECT_EQ(givenUp->release(), 0u);
}

}  // namespace
