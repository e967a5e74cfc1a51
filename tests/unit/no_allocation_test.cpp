// White-box: the notification and value paths allocate nothing. The global operator new counts
// while a measurement runs. The host objects are small fixed stand-ins that allocate nothing
// themselves, so every allocation counted is the module's own; the channel's update and onIdle are
// called directly, as the host's dispatch would.
// Native only: the Windows run covers the module file, these internals are the same code.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <hostsim/hostsim.h>

#include <vector>

#include "base/hostcontext.h"
#include "channel/channel.h"
#include "conduvia/conduvia.h"
#include "startup.h"

// The module's three exported entry points, declared by hand here; ModuleNoAllocation passes them
// to Startup so that the component is brought up the way a host would do it.
extern "C" bool InitDll();
extern "C" bool ExitDll();
extern "C" Korvane::IPluginFactory* GetPluginFactory();

namespace {

// Read by every replacement operator new below. Both are constant-initialised, so allocations made
// before main already see counting off.
bool gCounting = false;
// Restarted from 0 by each measurement, so measurements cannot nest: an inner one would clear the
// outer count and switch counting off on its way out.
int gAllocations = 0;

// malloc(0) may return null, which orThrow would turn into bad_alloc although operator new has to
// succeed for size 0. A request for 0 bytes therefore asks for 1.
void* allocate(std::size_t size) noexcept {
    if (gCounting) ++gAllocations;
    return std::malloc(size != 0 ? size : 1);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    if (gCounting) ++gAllocations;
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment. With align 32, size 24 gives
    // 56 / 32 * 32 = 32 and size 0 gives 32; an exact fit of 32 gives 64, one block more than
    // needed.
    return std::aligned_alloc(align, (size + align) / align * align);  // a multiple of align, never 0
}

// Separates the two families of operator new: the throwing forms pass their result through here,
// the nothrow forms hand the null straight to the caller.
void* orThrow(void* p) {
    if (!p) throw std::bad_alloc();
    return p;
}

// Allocations made by run.
template <class Run>
int allocationsDuring(Run&& run) {
    // Deletes are not counted, so a pair of new and delete inside run counts as 1. An EXPECT that
    // fails inside run builds its message while counting is on and so raises the result as well.
    gAllocations = 0;
    gCounting = true;
    run();
    gCounting = false;
    return gAllocations;
}

}  // namespace

// Every form of the global allocation functions, so that each new and delete pair stays matched.
void* operator new(std::size_t size) { return orThrow(allocate(size)); }
void* operator new[](std::size_t size) { return orThrow(allocate(size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return orThrow(allocateAligned(size, a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return orThrow(allocateAligned(size, a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateAligned(size, a);
}
// Every replacement operator new above allocates with malloc, so free is the matching release. GCC
// sees the standard operator new where GoogleTest's code inlines a delete and warns regardless.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
// Memory from aligned_alloc is released with plain free too, so the aligned forms can ignore the
// alignment they are given.
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace Korvane::Conduvia {
namespace {

using namespace Kep::Pellacor;

// A host object of the test: counted, never deleted by a release (it lives in the fixture).
template <class... Interfaces>
class Fake : public Interfaces... {
public:
    // find does the choosing and this adds the reference. On a miss *obj is already null and the
    // count stays as it was, so a refused query leaves nothing to give back.
    tresult queryInterface(const TUID& iid, void** obj) noexcept override {
        *obj = find(iid);
        if (!*obj) return kNoInterface;
        ++refs;
        return kResultOk;
    }
    uint32 addRef() noexcept override { return static_cast<uint32>(++refs); }
    // Reaching zero has no effect here. The count exists so that TearDown can compare it with the
    // starting value.
    uint32 release() noexcept override { return static_cast<uint32>(--refs); }
    // Returns the address already cast to the interface asked for. With several base interfaces
    // each one sits at its own address, so returning a bare this as void* would give callers the
    // wrong table of functions.
    virtual void* find(const TUID& iid) noexcept = 0;

    // Since the count starts at 1 for the test itself, a count of 1 at the end means that every
    // reference handed out came back.
    int refs = 1;  // the test's own
};

class FakeParameter : public Fake<IHostParameter, IHostParameterTraits, IHostValueConverter> {
public:
    void* find(const TUID& iid) noexcept override {
        // FUnknown is reachable through three bases, so one of them has to stand for the object's
        // identity. It is the IHostParameter base, the same pointer unknown() returns, and so a
        // change notice and a query name the object alike.
        if (iid == FUnknown_iid || iid == IHostParameter_iid) return static_cast<IHostParameter*>(this);
        if (iid == IHostParameterTraits_iid) return static_cast<IHostParameterTraits*>(this);
        if (iid == IHostValueConverter_iid) return static_cast<IHostValueConverter*>(this);
        return nullptr;
    }
    FUnknown* unknown() noexcept { return static_cast<IHostParameter*>(this); }

    int32 integerValue() noexcept override { return integer; }
    int32 integerMinimum() noexcept override { return 0; }
    // With the minimum of 0 this gives the 10 steps that DescribeCached expects as stepCount.
    int32 integerMaximum() noexcept override { return 10; }
    int32 valueKind() noexcept override { return 1; }
    tresult setChangeReporting(bool on) noexcept override {
        reporting = on;
        return kResultOk;
    }
    tresult setEditOpen(bool open) noexcept override {
        editOpen = open;
        return kResultOk;
    }
    bool isEditOpen() noexcept override { return editOpen; }
    tresult getValueText(char16* text, int32* size) noexcept override {
        static constexpr char16 shown[] = u"-24.00 dB";
        // *size counts bytes, and a char16 takes two. The text has 9 characters and a terminator,
        // so at most 10 units are copied; a size of 8 bytes copies the first 4 units.
        const int32 units = *size / 2 < 10 ? *size / 2 : 10;
        std::memcpy(text, shown, static_cast<std::size_t>(units) * sizeof(char16));
        return kResultOk;
    }
    // Ignores the text and sets 0.75 for any input. The Parse case can then tell that its result
    // came through here, and that the parameter was put back to its earlier value afterwards.
    tresult setValueFromText(const char16*, bool) noexcept override {
        value = 0.75f;
        return kResultOk;
    }
    float normalizedValue() noexcept override { return value; }
    tresult setNormalizedValue(float v, bool) noexcept override {
        value = v;
        return kResultOk;
    }
    // A range from -24 to 24 with a default of 0 puts the normalized default at (0 + 24) / 48 =
    // 0.5, the value DescribeCached checks.
    float minimum() noexcept override { return -24.0f; }
    float maximum() noexcept override { return 24.0f; }
    bool getDefault(float* v) noexcept override {
        *v = 0.0f;
        return true;
    }
    // Exactly one attribute is answered with yes, so a description must carry
    // kParameterFlagAttribute1 and no other flag.
    bool hasAttribute(int32 attribute) noexcept override { return attribute == 0x1; }
    // The two directions give different results for the same input, 0.25 becoming 0.5 forward and
    // 0.125 backward, so a channel that called the wrong one would be noticed.
    float convertForward(float v) noexcept override { return v * 2.0f; }
    float convertBackward(float v) noexcept override { return v / 2.0f; }

    // The values used in these tests are exact in binary, such as 0.25, 0.5 and 0.625, so the
    // checks can compare a float that was widened to double for equality.
    float value = 0.25f;
    int32 integer = 5;
    // Starts on, so that the Format case can check that reporting is on again after the call.
    bool reporting = true;
    bool editOpen = false;
};

class FakeMeterChannel : public Fake<IHostMeterChannel> {
public:
    // Refuses every query, even for FUnknown. A meter channel is reached through meterChannel
    // alone.
    void* find(const TUID&) noexcept override { return nullptr; }
    float level() noexcept override { return 0.5f; }
};

class FakeMeter : public FakeParameter, public IHostMeter {
public:
    // FakeParameter's bases and IHostMeter each bring their own query and reference functions.
    // Overriding them here sends both sides to FakeParameter, so the meter has one reference count
    // whichever pointer is used.
    tresult queryInterface(const TUID& iid, void** obj) noexcept override {
        return FakeParameter::queryInterface(iid, obj);
    }
    uint32 addRef() noexcept override { return FakeParameter::addRef(); }
    uint32 release() noexcept override { return FakeParameter::release(); }
    void* find(const TUID& iid) noexcept override {
        // Only the additional interface is answered here. The rest, FUnknown included, falls to
        // FakeParameter, so the meter keeps a single identity.
        if (iid == IHostMeter_iid) return static_cast<IHostMeter*>(this);
        return FakeParameter::find(iid);
    }
    uint32 meterCount() noexcept override { return 2; }
    IHostMeterChannel* meterChannel(uint32 index) noexcept override {
        if (index >= 2) return nullptr;
        // The caller receives a reference of its own and has to release it. TearDown adds up both
        // channels' counts and expects 2, one each for the test.
        channels[index].addRef();
        return &channels[index];
    }

    FakeMeterChannel channels[2];
};

class FakeNode : public Fake<IHostNode> {
public:
    // Keeps the pointer, not a copy, so the name has to outlive the node; the fixture passes
    // string literals.
    explicit FakeNode(const char* nodeName) : nodeName(nodeName) {}
    void* find(const TUID& iid) noexcept override {
        return iid == FUnknown_iid ? static_cast<IHostNode*>(this) : nullptr;
    }
    FUnknown* unknown() noexcept { return static_cast<IHostNode*>(this); }

    const char* name() noexcept override { return nodeName; }
    // A linear search by exact key. The parameter found comes back with a reference added for the
    // caller, unlike child(), which lends its node without one. An unknown key gives null and
    // changes no count.
    IHostParameter* findMember(const char* key) noexcept override {
        for (int i = 0; i < memberCount; ++i) {
            if (std::strcmp(members[i].key, key) != 0) continue;
            members[i].parameter->addRef();
            return members[i].parameter;
        }
        return nullptr;
    }
    int32 childCount() noexcept override { return count; }
    IHostNode* child(int32 index) noexcept override { return index >= 0 && index < count ? children[index] : nullptr; }

    // Both add functions append without checking for room: a node takes at most four children and
    // four members. The fixture's fullest node has three members, its fullest list of children
    // three sends.
    void add(FakeNode& node) { children[count++] = &node; }
    void add(const char* key, IHostParameter* parameter) { members[memberCount++] = {key, parameter}; }

private:
    struct Member {
        const char* key;
        IHostParameter* parameter;
    };
    const char* nodeName;
    IHostNode* children[4] = {};
    int32 count = 0;
    Member members[4] = {};
    int memberCount = 0;
};

class FakeHub : public Fake<IChangeHub> {
public:
    void* find(const TUID& iid) noexcept override {
        return iid == IChangeHub_iid ? static_cast<IChangeHub*>(this) : nullptr;
    }
    // Keeps neither the object nor the dependent, so nothing is ever delivered from here; the
    // tests call update themselves. Counting both directions separately lets TearDown require that
    // they match.
    tresult registerDependent(FUnknown*, IDependent*) noexcept override {
        ++registered;
        return kResultOk;
    }
    tresult unregisterDependent(FUnknown*, IDependent*) noexcept override {
        ++unregistered;
        return kResultOk;
    }
    int registered = 0;
    int unregistered = 0;
};

class FakeIdle : public Fake<IHostIdleService> {
public:
    void* find(const TUID& iid) noexcept override {
        return iid == IHostIdleService_iid ? static_cast<IHostIdleService*>(this) : nullptr;
    }
    tresult addIdleHandler(IIdleHandler*) noexcept override {
        // Goes up and down with the handlers in place: SetUp wants 1 after the meters are
        // subscribed, TearDown wants 0.
        ++handlers;
        return kResultOk;
    }
    tresult removeIdleHandler(IIdleHandler*) noexcept override {
        --handlers;
        return kResultOk;
    }
    // Time stands still until a test sets clock, so a poll does not depend on how fast the test
    // runs.
    uint32 currentTime() noexcept override { return clock; }
    int handlers = 0;
    uint32 clock = 0;
};

class FakeContext : public Fake<IHostServiceProvider> {
public:
    FakeContext(FakeHub& hub, FakeIdle& idle) : hub(hub), idle(idle) {}
    void* find(const TUID& iid) noexcept override {
        return iid == IHostServiceProvider_iid ? static_cast<IHostServiceProvider*>(this) : nullptr;
    }
    tresult getService(const TUID& iid, void** obj) noexcept override {
        // Goes through queryInterface so that the service handed out carries a reference, which
        // the count at the end of TearDown takes in.
        if (iid == IChangeHub_iid) return hub.queryInterface(iid, obj);
        if (iid == IHostIdleService_iid) return idle.queryInterface(iid, obj);
        *obj = nullptr;
        return kNoInterface;
    }
    FakeHub& hub;
    FakeIdle& idle;
};

// Keeps what it last heard in fixed fields.
class CountingObserver : public IChannelObserver {
public:
    tresult queryInterface(const TUID&, void** obj) noexcept override {
        *obj = nullptr;
        return kNoInterface;
    }
    // Owns nothing and keeps no count. Observers here live on the stack or in a fixture, so a test
    // has to unsubscribe one, or have its channel closed, before the observer goes out of scope.
    uint32 addRef() noexcept override { return 1; }
    uint32 release() noexcept override { return 1; }
    tresult onParametersChanged(uint32, const ParameterChange* changes, int32 count) noexcept override {
        ++changeCalls;
        // Reads the first change without looking at count, so a call must bring at least one.
        // Further changes in the same call show up in lastCount alone.
        lastId = changes[0].id;
        lastValue = changes[0].value;
        lastCount = count;
        return kResultOk;
    }
    tresult onMeterLevels(uint32, const float* levels, int32 count) noexcept override {
        ++levelCalls;
        lastCount = count;
        // An empty report leaves -1, which cannot be mistaken for the 0.5 that the meter channels
        // answer.
        firstLevel = count > 0 ? levels[0] : -1.0f;
        return kResultOk;
    }
    tresult onChannelClosed(uint32) noexcept override {
        ++closedCalls;
        return kResultOk;
    }

    int changeCalls = 0;
    int levelCalls = 0;
    int closedCalls = 0;
    uint32 lastId = 0;
    double lastValue = 0.0;
    int32 lastCount = 0;
    float firstLevel = 0.0f;
};

// One channel on a small host channel: volume, input gain and the meter on the node, three sends
// with a volume each, and the panner's pan type. The observer hears the strip, panner and meters;
// the sends are not subscribed, so they resolve by a walk.
struct NoAllocation : ::testing::Test {
    void SetUp() override {
        // The context is global to the module's code, so whatever was installed is set aside here
        // and put back in TearDown.
        saved = std::move(gHostContext);
        // reset takes over a reference without adding one, so it is added first. Giving the
        // context back in TearDown then returns the count to 1.
        context.addRef();
        gHostContext.reset(&context);
        node.add("volume", &volume);
        node.add("inputGain", &inputGain);
        node.add("meter", static_cast<IHostParameter*>(&meter));
        node.add(sends);
        node.add(panner);
        for (int i = 0; i < 3; ++i) {
            sends.add(send[i]);
            send[i].add("volume", &sendVolume[i]);
        }
        panner.add("pannerType", &panType);
        // The other sends stay at 0.25. A walk that stops at the wrong send therefore reads a
        // different value from the 0.625 that ReadWalked expects.
        sendVolume[2].value = 0.625f;

        channel = new (std::nothrow) Channel(&node, 0x1234);
        ASSERT_NE(channel, nullptr);
        channel->discoverStructure();
        // Set before the observer is subscribed, so it does not show in the observer's counters.
        // The MixerGain case later sends 3.0, which differs from this 1.0.
        channel->setMixerGain(1.0);
        // This is where the channel's lists get their room. The measurements that follow see a
        // channel that already has a subscription.
        ASSERT_EQ(channel->subscribe(&observer, kGroupStrip | kGroupPanner | kGroupMeters), kResultOk);
        ASSERT_EQ(idle.handlers, 1);
    }

    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the channel may still
        // be null.
        if (channel) {
            channel->unsubscribe(&observer);
            // The test holds the last reference, so 0 is expected; a higher number means that
            // something still holds the channel.
            EXPECT_EQ(channel->release(), 0u);
        }
        // Replacing the context releases the fixture's own one, which has to happen before the
        // counts are compared below. The channel is gone by now, so it had the test's context for
        // as long as it lived.
        gHostContext = std::move(saved);
        EXPECT_EQ(hub.registered, hub.unregistered) << "every registration undone";
        EXPECT_EQ(idle.handlers, 0);
        // The list needs elements of one type, so the meter is cast to the base it shares with the
        // parameters.
        for (FakeParameter* p : {&volume, &inputGain, static_cast<FakeParameter*>(&meter), &panType, &sendVolume[0],
                                 &sendVolume[1], &sendVolume[2]})
            EXPECT_EQ(p->refs, 1) << "a reference not given back";
        EXPECT_EQ(meter.channels[0].refs + meter.channels[1].refs, 2);
        EXPECT_EQ(context.refs + hub.refs + idle.refs, 3);
    }

    FakeHub hub;
    FakeIdle idle;
    FakeContext context{hub, idle};
    FakeNode node{"Audio 1"};
    FakeNode sends{"Sends"};
    FakeNode send[3]{FakeNode{"Send"}, FakeNode{"Send"}, FakeNode{"Send"}};
    FakeNode panner{"Panner"};
    FakeParameter volume, inputGain, panType, sendVolume[3];
    FakeMeter meter;
    CountingObserver observer;
    Channel* channel = nullptr;
    Owned<IHostServiceProvider> saved;
    // No case expects -1 from a read, so a call that writes nothing fails its check. converted and
    // text start at values their checks do not accept for the same reason.
    double read = -1.0;
    double converted = 0.0;
    char16 text[kTextLength] = {};
    ParameterDescription description{};
};

// One measured operation and what it must have done, so that a path that quietly does nothing
// cannot pass.
struct Measured {
    // Becomes the suffix of the test's name, where GoogleTest accepts only letters, digits and
    // underscores and wants no duplicates.
    const char* name;
    // Plain function pointers, which lambdas without captures convert to. They reach everything
    // through the fixture they are given, and each case runs on a fresh one.
    void (*run)(NoAllocation&);
    void (*check)(NoAllocation&);
};

class NoAllocationOn : public NoAllocation, public ::testing::WithParamInterface<Measured> {};

TEST_P(NoAllocationOn, TheCallAllocatesNothing) {
    const Measured& measured = GetParam();
    EXPECT_EQ(allocationsDuring([&] { measured.run(*this); }), 0);
    // Runs after counting has stopped, so the checks may allocate freely.
    measured.check(*this);
}

const Measured kMeasured[] = {
    {"ParameterChanged",
     [](NoAllocation& t) {
         // Changes the stored value from 0.25 first, so the 0.5 heard must have been read from the
         // parameter during the update.
         t.volume.value = 0.5f;
         t.channel->update(t.volume.unknown(), kMessageChanged);
     },
     [](NoAllocation& t) {
         EXPECT_EQ(t.observer.changeCalls, 1);
         EXPECT_EQ(t.observer.lastId, uint32{kVolume});
         EXPECT_EQ(t.observer.lastValue, 0.5);
     }},
    {"PanTypeChanged", [](NoAllocation& t) { t.channel->update(t.panType.unknown(), kMessageChanged); },
     [](NoAllocation& t) {
         EXPECT_EQ(t.observer.lastId, uint32{kPanType});
         // The pan type is worked out by the channel: 4.0 is neither the parameter's integer, 5,
         // nor its normalized value, 0.25.
         EXPECT_EQ(t.observer.lastValue, 4.0);
     }},
    {"MeterChanged", [](NoAllocation& t) { t.channel->update(t.meter.unknown(), kMessageChanged); },
     [](NoAllocation& t) {
         EXPECT_EQ(t.observer.lastId, uint32{kMeterChannelCount});
         // A change of the meter object is reported as its number of channels, 2, while the levels
         // themselves arrive through the idle poll.
         EXPECT_EQ(t.observer.lastValue, 2.0);
     }},
    {"UnwatchedObjectChanged", [](NoAllocation& t) { t.channel->update(t.sendVolume[0].unknown(), kMessageChanged); },
     [](NoAllocation& t) { EXPECT_EQ(t.observer.changeCalls, 0); }},
    {"IdlePoll",
     [](NoAllocation& t) {
         t.idle.clock = 100;
         t.channel->onIdle();
     },
     [](NoAllocation& t) {
         EXPECT_EQ(t.observer.levelCalls, 1);
         EXPECT_EQ(t.observer.lastCount, 2);
         EXPECT_EQ(t.observer.firstLevel, 0.5f);
     }},
    {"MixerGain", [](NoAllocation& t) { t.channel->setMixerGain(3.0); },
     [](NoAllocation& t) {
         EXPECT_EQ(t.observer.lastId, uint32{kMixerGain});
         EXPECT_EQ(t.observer.lastValue, 3.0);
     }},
    {"ReadCached", [](NoAllocation& t) { t.channel->readParameter(kVolume, &t.read); },
     [](NoAllocation& t) { EXPECT_EQ(t.read, 0.25); }},
    {"ReadWalked", [](NoAllocation& t) { t.channel->readParameter(kSendVolume + 2, &t.read); },
     [](NoAllocation& t) { EXPECT_EQ(t.read, 0.625); }},
    {"ReadDerived", [](NoAllocation& t) { t.channel->readParameter(kPanType, &t.read); },
     [](NoAllocation& t) { EXPECT_EQ(t.read, 4.0); }},
    {"WriteInThreePhases",
     [](NoAllocation& t) {
         // The edit on the volume stays open while a different parameter is written, so the phases
         // of one parameter have to survive a write to another.
         t.channel->writeParameter(kVolume, 0.5, kEditBegin);
         t.channel->writeParameter(kSendVolume + 1, 0.25, kEditPerform);
         t.channel->writeParameter(kVolume, 0.75, kEditEnd);
     },
     [](NoAllocation& t) {
         // The value passed with the end phase is the one that stays, not the 0.5 from the begin
         // phase.
         EXPECT_EQ(t.volume.value, 0.75f);
         EXPECT_FALSE(t.volume.editOpen);
         EXPECT_EQ(t.sendVolume[1].value, 0.25f);
     }},
    {"Format", [](NoAllocation& t) { t.channel->formatParameter(kInputGain, 1.0, t.text); },
     [](NoAllocation& t) {
         EXPECT_EQ(t.text[0], u'-');
         // Text was asked for at 1.0, yet the parameter has to end at its own 0.25 with change
         // reporting on, so formatting leaves no trace in the host.
         EXPECT_EQ(t.inputGain.value, 0.25f);
         EXPECT_TRUE(t.inputGain.reporting);
     }},
    {"Parse", [](NoAllocation& t) { t.channel->parseParameter(kSendVolume + 2, u"3 dB", &t.read); },
     [](NoAllocation& t) {
         EXPECT_EQ(t.read, 0.75);
         // The parsed 0.75 went into this parameter through setValueFromText, and the earlier
         // 0.625 has to be back afterwards.
         EXPECT_EQ(t.sendVolume[2].value, 0.625f);
     }},
    {"ConvertForward", [](NoAllocation& t) { t.channel->convertValueForward(kVolume, 0.25, &t.converted); },
     [](NoAllocation& t) { EXPECT_EQ(t.converted, 0.5); }},
    {"ConvertBackward", [](NoAllocation& t) { t.channel->convertValueBackward(kSendVolume, 0.25, &t.converted); },
     [](NoAllocation& t) { EXPECT_EQ(t.converted, 0.125); }},
    {"DescribeCached", [](NoAllocation& t) { t.channel->describeParameter(kVolume, &t.description); },
     [](NoAllocation& t) {
         EXPECT_EQ(t.description.title[0], u'V');
         EXPECT_EQ(t.description.stepCount, 10);
         EXPECT_EQ(t.description.defaultNormalizedValue, 0.5);
     }},
    {"DescribeWalked", [](NoAllocation& t) { t.channel->describeParameter(kSendVolume + 2, &t.description); },
     [](NoAllocation& t) {
         // The identifier's offset counts from 0 and the title from 1, so offset 2 is shown as 3.
         EXPECT_EQ(std::u16string_view(t.description.title), u"Volume 3");
         EXPECT_EQ(t.description.flags, kParameterFlagAttribute1);
     }},
};

INSTANTIATE_TEST_SUITE_P(Paths, NoAllocationOn, ::testing::ValuesIn(kMeasured),
                         [](const auto& info) { return std::string(info.param.name); });

// Message 2 only frees: the subscription goes, nothing is allocated.
TEST_F(NoAllocation, GoingAwayAllocatesNothing) {
    const int unregistered = hub.unregistered;
    EXPECT_EQ(allocationsDuring([&] { channel->update(volume.unknown(), kMessageGoingAway); }), 0);
    // Exactly one registration is given up at once. The later unsubscribe in TearDown must not
    // undo it a second time, or the two totals would differ there.
    EXPECT_EQ(hub.unregistered, unregistered + 1);
    channel->update(volume.unknown(), kMessageChanged);
    EXPECT_EQ(observer.changeCalls, 0) << "no longer watched";
}

TEST_F(NoAllocation, HostChannelRemovalAllocatesNothing) {
    const int unregistered = hub.unregistered;
    EXPECT_EQ(allocationsDuring([&] { channel->update(node.unknown(), kMessageChannelRemoved); }), 0);
    EXPECT_EQ(observer.closedCalls, 1);
    // Removal of the channel itself gives up one registration during the call; TearDown's
    // comparison covers those that remain.
    EXPECT_EQ(hub.unregistered, unregistered + 1);
}

// A first subscription with every group makes a few allocations, once per channel: the observer
// entry, the meter observer, room for one membership per identifier and the observer index (room
// for several observers, so that the second one finds it). Subscribe takes the room
// for everything it may add before it changes anything, so a second observer of the same groups
// grows the two observer lists and the memberships' room to one more membership per identifier.
TEST_F(NoAllocation, FirstSubscribeWithEveryGroupAllocatesOnlyTheChannelsLists) {
    // A separate channel on the same node, because the fixture's own one has already made its room
    // in SetUp and would count fewer allocations.
    auto* fresh = new (std::nothrow) Channel(&node, 0x5678);
    ASSERT_NE(fresh, nullptr);
    CountingObserver first, second;
    EXPECT_EQ(allocationsDuring([&] { EXPECT_EQ(fresh->subscribe(&first, kGroupAll), kResultOk); }), 4);
    EXPECT_EQ(allocationsDuring([&] { EXPECT_EQ(fresh->subscribe(&second, kGroupAll), kResultOk); }), 3)
        << "the observer and meter observer lists grow to two, the memberships' room by one subscription's";
    // Both observers are locals, and the two departures also empty the lists, so the next
    // measurement shows that emptying does not give up the room.
    fresh->unsubscribe(&second);
    fresh->unsubscribe(&first);
    EXPECT_EQ(allocationsDuring([&] { EXPECT_EQ(fresh->subscribe(&first, kGroupAll), kResultOk); }), 0)
        << "again: the room stays";
    fresh->unsubscribe(&first);
    EXPECT_EQ(fresh->release(), 0u);
}

// An observer that leaves and comes back from inside every change it hears: each event marks its
// old place in the lists and appends a new one, and the event's end drops the marks, so that
// a steady run of such changes stays in the room the first one made.
TEST_F(NoAllocation, ResubscribingFromInsideEveryChangeStaysInTheRoomMade) {
    struct Returning : CountingObserver {
        Channel* channel = nullptr;
        tresult onParametersChanged(uint32 tag, const ParameterChange* changes, int32 count) noexcept override {
            CountingObserver::onParametersChanged(tag, changes, count);
            // Leaving comes before returning, both while the channel is still walking its
            // observers. The base call above has already counted the change, so each change is
            // counted once however the lists move.
            channel->unsubscribe(this);
            channel->subscribe(this, kGroupStrip | kGroupPanner | kGroupSends);
            return kResultOk;
        }
    } returning;
    returning.channel = channel;
    ASSERT_EQ(channel->subscribe(&returning, kGroupStrip | kGroupPanner | kGroupSends), kResultOk);
    // The old place is only marked during the event, so the lists briefly need one place more than
    // they have observers. This first round allocates it outside the measurement.
    channel->update(volume.unknown(), kMessageChanged);  // the room for the come-back is made here
    EXPECT_EQ(allocationsDuring([&] {
                  for (int i = 0; i < 64; ++i) channel->update(volume.unknown(), kMessageChanged);
              }),
              0);
    // One change before the measurement and 64 inside it. If the re-added place were visited in
    // the same walk, the observer would keep coming back and the count would run past 65.
    EXPECT_EQ(returning.changeCalls, 65) << "once per change: the one appended during a walk hears the next";
    // The fixture's observer stands beside the one that moves, and must be neither skipped nor
    // called twice while places are marked and appended.
    EXPECT_EQ(observer.changeCalls, 65);
    channel->unsubscribe(&returning);
}

// The component and its channels against hostsim, whose calls allocate nothing while its log is
// off and no registration is new: the cache, the notices and subscriptions in steady state, and
// many observers.
class ModuleNoAllocation : public ::testing::Test {
protected:
    static constexpr int kObservers = 256;

    void SetUp() override {
        host.log().setRecording(false);
        hostsim::ChannelShape shape;
        // Comes back as lastCount in the test of the meter poll.
        shape.meterChannels = 24;
        for (const char* name : {"Audio 1", "Audio 2"}) {
            hostsim::HostChannel& channel = host.mixer().addChannel(name, shape);
            plugins.push_back(&channel.addPlugin(0));
        }
        ASSERT_TRUE(startup.start(&host.context())) << failed;
        conduvia = startup.service();
        gain = queryOwned<IMixerGainPropertyNotification>(startup.component(), IMixerGainPropertyNotification_iid);
        ASSERT_TRUE(gain);
        notices = queryOwned<IProjectNotification>(startup.component(), IProjectNotification_iid);
        ASSERT_TRUE(notices);
        // Each acquire leaves a reference in the cache, so the tests begin with both channels
        // present and start-up work stays out of their measurements.
        for (hostsim::PluginNode* plugin : plugins) channels.push_back(conduvia->acquireChannel(plugin->instance()));
        ASSERT_NE(channels[0], nullptr);
        ASSERT_NE(channels[1], nullptr);
    }

    void TearDown() override {
        // Runs for all 256 observers although most tests subscribe none of them, so the result is
        // ignored. It needs channels[0] to be live, which is why tests that close a channel
        // acquire one again.
        for (auto& observer : observers) channels[0]->unsubscribe(&observer);
        // Both are references into the component, so they go before startup.finish takes it down.
        notices.reset();
        gain.reset();
        startup.finish();
        // Read after finish, so that failed teardown steps are included along with those of the
        // start.
        EXPECT_EQ(failed, "") << "a start-up or teardown step failed";
        EXPECT_TRUE(host.leftovers().empty()) << ::testing::PrintToString(host.leftovers());
    }

    // Borrowed: the cache's reference keeps the channel alive.
    template <class I>
    I* borrowed(IChannel* channel, const TUID& iid) {
        // The temporary owner releases its reference at the end of this statement, so the pointer
        // is good only while the channel stays in the cache.
        I* found = queryOwned<I>(channel, iid).get();
        EXPECT_NE(found, nullptr);
        return found;
    }

    hostsim::Host host;
    std::vector<hostsim::PluginNode*> plugins;
    std::vector<IChannel*> channels;
    // Created at full size and not resized, so the addresses given to subscribe stay valid.
    std::vector<CountingObserver> observers = std::vector<CountingObserver>(kObservers);
    // Declared before startup, whose callback appends to it, so it is destroyed after startup.
    std::string failed;  // the start-up and teardown steps that failed
    conduvia_kit::Startup startup{EntryPoints{&InitDll, &ExitDll, &GetPluginFactory},
                                  [this](const conduvia_kit::StepAnswer& answer) {
                                      if (!answer.succeeded) failed += conduvia_kit::stepName(answer.step);
                                  }};
    IConduvia* conduvia = nullptr;  // borrowed from startup
    Owned<IMixerGainPropertyNotification> gain;
    Owned<IProjectNotification> notices;
};

TEST_F(ModuleNoAllocation, AcquireAndReleaseOfACachedChannel) {
    IChannel* again = nullptr;
    // Starts at a value the check rejects, so a release that was not carried out cannot pass.
    tresult released = kResultFalse;
    EXPECT_EQ(allocationsDuring([&] {
                  again = conduvia->acquireChannel(plugins[1]->instance());
                  released = conduvia->releaseChannel(again);
              }),
              0);
    EXPECT_EQ(again, channels[1]);
    EXPECT_EQ(released, kResultOk);
}

TEST_F(ModuleNoAllocation, GainChangeAndProjectNotice) {
    CountingObserver strip[2];
    for (int c = 0; c < 2; ++c) ASSERT_EQ(channels[c]->subscribe(&strip[c], kGroupStrip), kResultOk);
    EXPECT_EQ(allocationsDuring([&] { gain->onGainPropertyChanged(0.5); }), 0);
    for (const CountingObserver& heard : strip) {
        EXPECT_EQ(heard.lastId, uint32{kMixerGain});
        EXPECT_EQ(heard.lastValue, 0.5);
    }
    // The notice closes the channels, so the pointers in channels are not used after it and the
    // two local observers need no unsubscribe.
    EXPECT_EQ(allocationsDuring([&] { notices->onProjectNotice2(); }), 0) << "closes and gives back every channel";
    EXPECT_EQ(strip[0].closedCalls + strip[1].closedCalls, 2);
    // Both entries get the same channel, since TearDown uses just the first.
    channels.assign(2, conduvia->acquireChannel(plugins[0]->instance()));  // a live one for the teardown
}

// A walk that compacts: the second channel's observer gives back the first channel, which the
// walk reached already, so the roster lets it go at the walk's end and moves the second one down.
TEST_F(ModuleNoAllocation, AGainChangeWhoseObserverGivesBackAChannel) {
    struct GivingBack : CountingObserver {
        tresult onParametersChanged(uint32 tag, const ParameterChange* changes, int32 count) noexcept override {
            // Releases on the first change alone. changeCalls is still 0 here because the base
            // call follows, and a second release would pass a channel that has already been given
            // back.
            if (changeCalls == 0) given = conduvia->releaseChannel(channel);
            return CountingObserver::onParametersChanged(tag, changes, count);
        }
        IConduvia* conduvia = nullptr;
        IChannel* channel = nullptr;
        tresult given = kResultFalse;
    };
    CountingObserver first;
    GivingBack second;
    second.conduvia = conduvia;
    second.channel = channels[0];
    ASSERT_EQ(channels[0]->subscribe(&first, kGroupStrip), kResultOk);
    ASSERT_EQ(channels[1]->subscribe(&second, kGroupStrip), kResultOk);
    EXPECT_EQ(allocationsDuring([&] { gain->onGainPropertyChanged(0.5); }), 0);
    EXPECT_EQ(second.given, kResultOk);
    // The first channel comes earlier in the walk, so its observer hears the change once and is
    // then closed by the release made from the second one.
    EXPECT_EQ(first.changeCalls, 1);
    EXPECT_EQ(first.closedCalls, 1);
    EXPECT_EQ(second.lastValue, 0.5);
    // The channel moved down hears the next change alone, through the record compiled afresh.
    gain->onGainPropertyChanged(0.75);
    EXPECT_EQ(second.lastValue, 0.75);
    EXPECT_EQ(first.changeCalls, 1);
    channels[1]->unsubscribe(&second);
    channels[0] = conduvia->acquireChannel(plugins[0]->instance());  // a live one for the teardown
}

TEST_F(ModuleNoAllocation, SubscribeAndUnsubscribeInSteadyState) {
    CountingObserver observer;
    ASSERT_EQ(channels[0]->subscribe(&observer, kGroupAll), kResultOk);
    // One full round before measuring makes the room for every group; the measured round has to
    // manage within it.
    channels[0]->unsubscribe(&observer);
    // Taken with no observer subscribed, so it holds the registrations the channel keeps for
    // itself, and the count must return to it exactly.
    const std::size_t before = host.hub().registrationCount();
    EXPECT_EQ(allocationsDuring([&] { EXPECT_EQ(channels[0]->subscribe(&observer, kGroupAll), kResultOk); }), 0);
    EXPECT_EQ(host.hub().registrationCount(), before + 98 + 2) << "every identifier, the pan type and the meter";
    EXPECT_EQ(allocationsDuring([&] { EXPECT_EQ(channels[0]->unsubscribe(&observer), kResultOk); }), 0);
    EXPECT_EQ(host.hub().registrationCount(), before);
}

TEST_F(ModuleNoAllocation, UpdateAndMeterPollReachTwoHundredFiftySixObservers) {
    for (auto& observer : observers)
        ASSERT_EQ(channels[0]->subscribe(&observer, kGroupSends | kGroupMeters), kResultOk);
    hostsim::Parameter& volume = host.mixer().channel("Audio 1").param("Sends", 2, "volume");
    // The value is set ahead of the measurement and the notice is delivered by hand below, so the
    // count covers the channel's work and that of its observers.
    volume.setNormalizedValue(0.25f, false);
    auto* dependent = borrowed<IDependent>(channels[0], IDependent_iid);
    auto* handler = borrowed<IIdleHandler>(channels[0], IIdleHandler_iid);
    EXPECT_EQ(allocationsDuring([&] { dependent->update(volume.unknown(), kMessageChanged); }), 0);
    host.idle().advanceClock(100);
    handler->onIdle();  // hostsim makes its meter channels at their first request
    host.idle().advanceClock(100);
    EXPECT_EQ(allocationsDuring([&] { handler->onIdle(); }), 0);
    for (const CountingObserver& heard : observers) {
        // Index 2 in the host's list of sends matches offset 2 in the identifiers; both count from
        // 0.
        EXPECT_EQ(heard.lastId, uint32{kSendVolume + 2});
        EXPECT_EQ(heard.lastValue, 0.25);
        // One call from the poll that lets hostsim create its meter channels and one from the
        // measured poll.
        EXPECT_EQ(heard.levelCalls, 2);
        EXPECT_EQ(heard.lastCount, 24);
    }
}

// The counter itself: a measurement that allocates is seen. The volatile keeps the compiler from
// dropping the pair.
int* volatile gSink = nullptr;

// Without this, a replacement operator new that was not linked in would leave every other count at
// 0 and those tests would pass without measuring anything.
TEST(AllocationCounter, CountsAnAllocation) {
    EXPECT_EQ(allocationsDuring([] {
                  gSink = new int(1);
                  delete gSink;
              }),
              1);
}

}  // namespace
}  // namespace Korvane::Conduvia

#endif  // !defined(_WIN32)
