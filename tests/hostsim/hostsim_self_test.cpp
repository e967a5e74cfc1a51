// Self-tests of the host stand-in's trickier parts: dispatch while dependents change their
// registrations, display texts and their size limits, reference accounting, and the mixer shapes
// the module walks. They drive hostsim through the host interfaces, the way the module does.
#include <conduvia/owned.h>
#include <hostsim/hostsim.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace Korvane;
using hostsim::Availability;
using hostsim::ContextHold;
using hostsim::Host;
using hostsim::Section;
using hostsim::SectionKind;
using hostsim::Service;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A module-side dependent whose update runs a test's action.
class Dependent final : public IDependent {
public:
    // Runs inside the host's dispatch, so a test can register and unregister dependents while the
    // hub is still calling them.
    std::function<void(FUnknown*, int32)> onUpdate;
    std::vector<int32> messages;
    std::vector<FUnknown*> changed;

    // The comma expression clears the caller's pointer first and then yields kNoInterface, so a
    // refused query never leaves a stale pointer behind.
    tresult queryInterface(const TUID&, void** obj) noexcept override { return *obj = nullptr, kNoInterface; }
    // The count is a constant because the object is a local of the test: release must not delete
    // it, and the host's calls on it have no effect on its lifetime.
    uint32 addRef() noexcept override { return 1; }
    uint32 release() noexcept override { return 1; }
    // The call is recorded before the action runs, so an action that re-enters the hub already
    // finds its own call in the lists.
    void update(FUnknown* object, int32 message) noexcept override {
        messages.push_back(message);
        changed.push_back(object);
        if (onUpdate) onUpdate(object, message);
    }
};

// An idle handler that counts its ticks and can run an action in the middle of one. Like Dependent
// it lives on the test's stack, so its reference calls only answer 1.
class IdleHandler final : public IIdleHandler {
public:
    std::function<void()> onTick;
    int ticks = 0;

    tresult queryInterface(const TUID&, void** obj) noexcept override { return *obj = nullptr, kNoInterface; }
    uint32 addRef() noexcept override { return 1; }
    uint32 release() noexcept override { return 1; }
    void onIdle() noexcept override {
        ++ticks;
        if (onTick) onTick();
    }
};

// What a module that ignored a non-zero answer would do. The call is meant to go through a bogus
// pointer, so the dynamic-type check of the sanitizer build is off for it.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((no_sanitize("vptr")))
#endif
void releaseThrough(void* bogus) {
    // A static_cast from void* adjusts and checks nothing: the call simply goes through whatever
    // table the pointer leads to. This is the call the garbage test expects to find logged as slot
    // 2.
    static_cast<FUnknown*>(bogus)->release();
}

template <class Interface>
Owned<Interface> service(Host& host, const TUID& iid) {
    const auto provider = queryOwned<IHostServiceProvider>(host.context().unknown(), IHostServiceProvider_iid);
    void* obj = nullptr;
    provider->getService(iid, &obj);
    return Owned<Interface>(static_cast<Interface*>(obj));
}

// A host with one standard channel "Audio 1" and the module's view of the hub.
struct HubFixture : ::testing::Test {
    Host host;
    hostsim::HostChannel& channel = host.mixer().addChannel("Audio 1");
    hostsim::Parameter& volume = channel.param("volume");
    Owned<IChangeHub> hub = service<IChangeHub>(host, IChangeHub_iid);
};

TEST_F(HubFixture, DispatchSkipsDependentsUnregisteredMeanwhileAndCallsEachRegistrationOnce) {
    Dependent first, second, third, late;
    // The order matters: first has to be called before second, or it could not drop second ahead
    // of its turn.
    for (Dependent* d : {&first, &second, &third}) hub->registerDependent(volume.hostParameter(), d);
    // first drops second and itself re-subscribes; a dependent added during dispatch waits for the next one.
    first.onUpdate = [&](FUnknown* object, int32) {
        hub->unregisterDependent(object, &second);
        // Leaving and rejoining makes a fresh registration during the dispatch. It must not earn a
        // second call in the same round, which is why first ends with one message and not two.
        hub->unregisterDependent(object, &first);
        hub->registerDependent(object, &first);
        hub->registerDependent(object, &late);
    };

    // The dispatch happens within this call; the expectations below read the results straight
    // away, with no tick in between.
    volume.hostSet(0.25f);

    EXPECT_THAT(first.messages, ElementsAre(1));
    EXPECT_THAT(second.messages, IsEmpty());
    EXPECT_THAT(third.messages, ElementsAre(1));
    EXPECT_THAT(late.messages, IsEmpty());
    // Without its action, first leaves the registrations alone, so the next change is a plain
    // round over those the first round left: first, third and late.
    first.onUpdate = nullptr;
    volume.hostSet(0.5f);
    EXPECT_THAT(late.messages, ElementsAre(1));
    EXPECT_THAT(first.messages, ElementsAre(1, 1));
    EXPECT_TRUE(host.hub().isRegistered(volume, &first));
    EXPECT_FALSE(host.hub().isRegistered(volume, &second));
}

TEST_F(HubFixture, RegistrationsHaveSetSemanticsAndCountEveryCall) {
    Dependent d;
    EXPECT_EQ(hub->registerDependent(volume.hostParameter(), &d), kResultOk);
    // A duplicate is refused and adds nothing, yet it still counts as a call: two calls, one
    // registration.
    EXPECT_NE(hub->registerDependent(volume.hostParameter(), &d), kResultOk);
    EXPECT_EQ(host.hub().registrationCount(volume), 1u);
    EXPECT_THAT(host.hub().registrations(), ElementsAre("Audio 1/volume <- #1"));

    volume.hostSet(0.3f);
    EXPECT_THAT(d.messages, ElementsAre(1));  // one registration, one update

    EXPECT_EQ(hub->unregisterDependent(volume.hostParameter(), &d), kResultOk);
    EXPECT_NE(hub->unregisterDependent(volume.hostParameter(), &d), kResultOk);
    // The call counters include the refused calls, unlike registrationCount. That makes an
    // unbalanced module visible even when the set of registrations ends up empty.
    EXPECT_EQ(host.hub().registerCalls(volume, &d), 2);
    EXPECT_EQ(host.hub().unregisterCalls(volume, &d), 2);
    EXPECT_EQ(host.hub().registrationCount(), 0u);
    EXPECT_EQ(host.log().count("hub", "unregisterDependent"), 2u);
}

TEST_F(HubFixture, ChangedPointerAnswersTheInterfaceTheDependentRegisteredWith) {
    // The meter is registered through its IHostMeter interface, not its first one.
    hostsim::Meter& meter = channel.meter();
    Dependent d;
    IHostMeter* registered = meter.hostMeter();
    hub->registerDependent(registered, &d);
    d.onUpdate = [&](FUnknown* changed, int32) {
        const auto asMeter = queryOwned<IHostMeter>(changed, IHostMeter_iid);
        EXPECT_EQ(asMeter.get(), registered);
    };

    meter.setMeterCount(4);

    EXPECT_THAT(d.messages, ElementsAre(1));
    EXPECT_EQ(d.changed.at(0), meter.unknown());
    EXPECT_EQ(meter.extraReferences(), 0);
}

TEST_F(HubFixture, HostEventsAndReportingFlagDecideWhatIsNotified) {
    Dependent onVolume, onChannel;
    hub->registerDependent(volume.hostParameter(), &onVolume);
    hub->registerDependent(channel.node().hostNode(), &onChannel);

    // Of the five writes from here to hostSet(0.5f), exactly two reach the dependent as message 1.
    // The expectation fixes their number, not which writes they came from.
    volume.setNormalizedValue(0.1f, false);  // the module's silent write
    volume.setChangeReporting(false);
    volume.hostSet(0.2f);
    volume.setNormalizedValue(0.3f, true);
    volume.setChangeReporting(true);
    volume.setNormalizedValue(0.4f, true);
    volume.hostSet(0.5f);
    EXPECT_THAT(onVolume.messages, ElementsAre(1, 1));

    // Removing the parameter sends message 2 to its dependent and takes it out of the channel, so
    // a later lookup by name gives null.
    volume.remove();
    EXPECT_THAT(onVolume.messages, ElementsAre(1, 1, 2));
    EXPECT_EQ(channel.node().findMember("volume"), nullptr);

    // Fetched before the removal, to show that the same node then reports no children.
    IHostNode* channels = host.mixer().channelsNode().hostNode();
    host.mixer().removeChannel(channel);
    // The list holds message 3 alone: neither the writes to volume nor its removal reached the
    // dependent registered on the channel.
    EXPECT_THAT(onChannel.messages, ElementsAre(3));
    EXPECT_EQ(onChannel.changed.at(0), channel.node().unknown());
    EXPECT_EQ(channels->childCount(), 0);
    EXPECT_STREQ(channel.node().hostNode()->name(), "Audio 1");  // still alive
}

TEST(IdleService, TickSkipsHandlersRemovedMeanwhileAndTheClockWraps) {
    Host host;
    auto idle = service<IHostIdleService>(host, IHostIdleService_iid);
    IdleHandler first, second;
    idle->addIdleHandler(&first);
    idle->addIdleHandler(&second);
    idle->addIdleHandler(&first);
    first.onTick = [&] { idle->removeIdleHandler(&second); };

    host.idle().tick();

    EXPECT_EQ(first.ticks, 1);
    EXPECT_EQ(second.ticks, 0);
    EXPECT_EQ(host.idle().handlerCount(), 1u);
    EXPECT_EQ(host.idle().addCalls(), 3);
    host.idle().setClock(0xFFFFFFF0u);
    host.idle().advanceClock(0x20u);
    EXPECT_EQ(idle->currentTime(), 0x10u);
    EXPECT_THAT(host.leftovers(), ElementsAre("references held: idle 1", "idle handler registered: #1"));
    idle->removeIdleHandler(&first);
    idle.reset();
    EXPECT_THAT(host.leftovers(), IsEmpty());
}

// getValueText of the input gain (-24..24 dB) with a sentinel-filled buffer of 16 units.
struct TextCase {
    const char* what;
    float value;
    int32 size;  // bytes, as the caller passes it
    std::u16string expected;
    // Tells an empty text from no text: 1 means that only the terminator was written, 0 that the
    // buffer was left alone.
    std::size_t written;  // code units written, terminator included

    // GoogleTest finds this friend by argument-dependent lookup and prints the case's description
    // in place of its raw bytes.
    friend void PrintTo(const TextCase& c, std::ostream* out) { *out << c.what; }
};

class ValueText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ValueText, FormatsTheCurrentValueWithinTheGivenByteSize) {
    const TextCase& c = GetParam();
    Host host;
    hostsim::Parameter& gain = host.mixer().addChannel("Audio 1").param("inputGain");
    // The normalised value maps linearly onto the range: 0 gives -24 dB, 0.5 gives 0 dB and 1
    // gives 24 dB.
    gain.hostSet(c.value);
    char16 buffer[16];
    // The sentinel marks the units that were not touched. Counting up to the first one gives the
    // units written, so no expected text may contain it.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // A copy, because the size is passed by pointer and the case itself is const.
    int32 size = c.size;

    gain.getValueText(buffer, &size);

    std::size_t written = 0;
    while (written < 16 && buffer[written] != u'#') ++written;
    EXPECT_EQ(written, c.written) << c.what;
    // With nothing written the buffer holds no terminator, and building a string from it would
    // read past its 16 units.
    if (c.written > 0) {
        EXPECT_EQ(std::u16string(buffer), c.expected) << c.what;
    }
}

// Sizes are bytes and a unit takes two. 32 bytes hold 16 units, of which "-24.00 dB" takes 9 and
// its terminator one, hence 10. 8 bytes hold 4 units, three characters and the terminator; 9 bytes
// still hold only 4. One byte holds no unit, so not even a terminator fits.
INSTANTIATE_TEST_SUITE_P(Cases, ValueText,
                         ::testing::Values(TextCase{"lowest", 0.0f, 32, u"-24.00 dB", 10},
                                           TextCase{"highest", 1.0f, 32, u"24.00 dB", 9},
                                           TextCase{"middle", 0.5f, 32, u"0.00 dB", 8},
                                           TextCase{"cut to 3 units and terminator", 0.0f, 8, u"-24", 4},
                                           TextCase{"odd byte size rounds down", 0.0f, 9, u"-24", 4},
                                           TextCase{"room for the terminator only", 0.0f, 2, u"", 1},
                                           TextCase{"no room", 0.0f, 1, u"", 0},
                                           TextCase{"negative size", 0.0f, -4, u"", 0}));

TEST(ValueTextFaults, UnterminatedFillsExactlyTheBufferAndFixedTextsReplaceTheValue) {
    Host host;
    hostsim::Parameter& gain = host.mixer().addChannel("Audio 1").param("inputGain");
    // Two units longer than the 256 bytes (128 units) announced below, so that a write past the
    // announced size would overwrite the last two sentinels.
    char16 buffer[130];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    int32 size = 256;
    gain.setUnterminatedText(true);
    gain.getValueText(buffer, &size);
    // The length is given explicitly because this text has no terminator to stop at.
    EXPECT_EQ(std::u16string(buffer, 130), std::u16string(128, u'9') + u"##");

    // Terminated texts have to be back before the next call, since its result is read up to the
    // terminator and the buffer is still full of nines.
    gain.setUnterminatedText(false);
    gain.setFixedText(u"-inf");
    gain.getValueText(buffer, &size);
    EXPECT_EQ(std::u16string(buffer), u"-inf");
}

TEST(ValueFromText, ReadsALeadingNumberAndLeavesTheValueForTextsWithout) {
    Host host;
    hostsim::Parameter& gain = host.mixer().addChannel("Audio 1").param("inputGain");
    struct Case {
        const char16* text;
        tresult result;
        float value;
    };
    // The expected value is (dB + 24) / 48: 12 gives 36 / 48 = 0.75, 6 gives 30 / 48 = 0.625 and
    // .5 gives 24.5 / 48 = 0.5104167. 480 lies above the range and is held at 1. Leading blanks
    // and a plus sign are accepted. Where kResultFalse is expected the value column is not used;
    // the check compares with the value set beforehand.
    const Case cases[] = {{u"12 dB", kResultOk, 0.75f},    {u"  -24.00 dB", kResultOk, 0.0f},
                          {u"+6", kResultOk, 0.625f},      {u"480", kResultOk, 1.0f},
                          {u"-inf", kResultFalse, 0.625f}, {u"Off", kResultFalse, 0.625f},
                          {u"", kResultFalse, 0.625f},     {u".5", kResultOk, 0.5104167f}};
    float previous = 0.5f;
    for (const Case& c : cases) {
        // Puts a known value in place before each conversion, so that a text without a number can
        // be seen to leave it as it was.
        gain.hostSet(previous);
        // Narrowed character by character for the failure message, which works because the texts
        // are plain ASCII.
        const std::u16string shown(c.text);
        EXPECT_EQ(gain.setValueFromText(c.text, false), c.result) << std::string(shown.begin(), shown.end());
        EXPECT_FLOAT_EQ(gain.value(), c.result == kResultOk ? c.value : previous)
            << std::string(shown.begin(), shown.end());
        previous = 0.625f;
    }
    // A range without width gives nothing to normalise against, so even the number 3, which equals
    // both ends, is refused.
    gain.setRange(3.0f, 3.0f);
    EXPECT_EQ(gain.setValueFromText(u"3", false), kResultFalse);
}

TEST(Accounting, ReferencesHandedOutAreListedUntilReleasedAndOverReleasesAreErrors) {
    Host host;
    hostsim::HostChannel& channel = host.mixer().addChannel("Audio 1");
    // Each findMember hands out a reference of its own, even when it answers the same pointer. The
    // two lookups and the traits query add up to the 3 extra references expected below.
    IHostParameter* volume = channel.node().findMember("volume");
    IHostParameter* again = channel.node().findMember("volume");
    ASSERT_EQ(volume, again);
    void* traits = nullptr;
    ASSERT_EQ(volume->queryInterface(IHostParameterTraits_iid, &traits), kResultOk);

    ASSERT_EQ(host.outstandingReferences().size(), 1u);
    EXPECT_EQ(host.outstandingReferences()[0].label, "Audio 1/volume");
    EXPECT_EQ(host.outstandingReferences()[0].extraReferences, 3);

    // The count belongs to the object, not to the interface: a release through the traits pointer
    // lowers the same figure as one through volume.
    static_cast<IHostParameterTraits*>(traits)->release();
    volume->release();
    again->release();
    EXPECT_THAT(host.outstandingReferences(), IsEmpty());
    EXPECT_THAT(host.accountingErrors(), IsEmpty());

    volume->release();
    EXPECT_EQ(host.outstandingReferences().at(0).extraReferences, -1);
    EXPECT_THAT(host.accountingErrors(), ElementsAre("over-release of Audio 1/volume"));
    EXPECT_STREQ(channel.node().hostNode()->name(), "Audio 1");  // nothing was deleted
}

TEST(Accounting, ServiceFaultsAnswerAsConfiguredAndGarbageIsCaughtNotCrashed) {
    Host host;
    FUnknown* context = host.context().unknown();
    void* provider = nullptr;
    ASSERT_EQ(context->queryInterface(IHostServiceProvider_iid, &provider), kResultOk);
    const Owned<IHostServiceProvider> services(static_cast<IHostServiceProvider*>(provider));

    host.context().setService(Service::changeHub, Availability::absent);
    host.context().setService(Service::idleService, Availability::garbage);
    void* hub = reinterpret_cast<void*>(1);
    void* idle = nullptr;
    void* unknown = reinterpret_cast<void*>(1);
    EXPECT_EQ(services->getService(IChangeHub_iid, &hub), kNoInterface);
    EXPECT_EQ(hub, nullptr);
    EXPECT_NE(services->getService(IHostIdleService_iid, &idle), kResultOk);
    EXPECT_NE(idle, nullptr);
    EXPECT_EQ(services->getService(IPlugInstance_iid, &unknown), kNoInterface);
    EXPECT_EQ(unknown, nullptr);
    EXPECT_THAT(host.accountingErrors(), IsEmpty());

    releaseThrough(idle);
    EXPECT_THAT(host.accountingErrors(), ElementsAre("call through a garbage pointer, slot 2"));

    host.secondContext().setProvider(Availability::absent);
    void* second = reinterpret_cast<void*>(1);
    EXPECT_EQ(host.secondContext().unknown()->queryInterface(IHostServiceProvider_iid, &second), kNoInterface);
    EXPECT_EQ(second, nullptr);

    // The module keeps the provider process-wide; a teardown may allow exactly that one.
    EXPECT_EQ(host.outstandingReferences().size(), 1u);
    EXPECT_THAT(host.outstandingReferences(ContextHold::allowOne), IsEmpty());
}

TEST(Accounting, ContextOutlivesItsHostUntilTheModuleReleasesIt) {
    IHostServiceProvider* kept = nullptr;
    {
        // The inner scope destroys the host while kept still holds its reference to the context.
        Host host;
        host.context().unknown()->queryInterface(IHostServiceProvider_iid, reinterpret_cast<void**>(&kept));
    }
    // Orphaned: answers nothing, and goes with this release (the sanitizer build checks both).
    void* hub = reinterpret_cast<void*>(1);
    EXPECT_EQ(kept->getService(IChangeHub_iid, &hub), kNoInterface);
    EXPECT_EQ(hub, nullptr);
    EXPECT_EQ(kept->release(), 0u);
}

TEST(CallLog, RecordsCallsInOrderWithFiltersForExpectations) {
    Host host;
    hostsim::Parameter& volume = host.mixer().addChannel("Audio 1").param("volume");
    // Drops whatever the setup logged, so that the lookup below is the first line recorded.
    host.log().clear();
    IHostParameter* p = host.mixer().channel("Audio 1").node().findMember("volume");
    p->setChangeReporting(false);
    p->setNormalizedValue(0.5f, false);
    // In bytes: 256 are exactly the 128 units of text.
    int32 size = 256;
    char16 text[128];
    p->getValueText(text, &size);
    p->setChangeReporting(true);
    p->release();

    // Lists the four calls but not the release, although that carries the same label. lines(true)
    // does include it, as the last line.
    EXPECT_THAT(host.log().linesOf("Audio 1/volume"),
                ElementsAre("Audio 1/volume.setChangeReporting(false)", "Audio 1/volume.setNormalizedValue(0.5, false)",
                            "Audio 1/volume.getValueText(256)", "Audio 1/volume.setChangeReporting(true)"));
    EXPECT_EQ(host.log().lines(true).front(), "Audio 1.findMember(volume)");
    EXPECT_EQ(host.log().lines(true).back(), "Audio 1/volume.release()");
    EXPECT_TRUE(host.log().containsInOrder({"Audio 1.findMember(volume)", "Audio 1/volume.release()"}));
    // The same two lines the other way round must fail, which shows that the order is tested and
    // not mere presence.
    EXPECT_FALSE(host.log().containsInOrder({"Audio 1/volume.release()", "Audio 1.findMember(volume)"}));
    EXPECT_EQ(volume.value(), 0.5f);
}

// Walks like the module: directory -> "KEP Mixer" -> first "Channels" -> channel -> first
// "Inserts" -> slot -> child 0 -> IPlugInstance. Answers the channel index or -1.
int findChannelOf(IHostNode* mixer, IPlugInstance* instance) {
    auto named = [](IHostNode* parent, const char* name) -> IHostNode* {
        for (int32 i = 0; i < parent->childCount(); ++i) {
            IHostNode* c = parent->child(i);
            if (c && c->name() && std::string(c->name()) == name) return c;
        }
        return nullptr;
    };
    IHostNode* channels = named(mixer, "Channels");
    for (int32 i = 0; channels && i < channels->childCount(); ++i) {
        IHostNode* inserts = channels->child(i) ? named(channels->child(i), "Inserts") : nullptr;
        for (int32 s = 0; inserts && s < inserts->childCount(); ++s) {
            IHostNode* plugin = inserts->child(s) ? inserts->child(s)->child(0) : nullptr;
            if (!plugin) continue;
            const auto found = queryOwned<IPlugInstance>(plugin, IPlugInstance_iid);
            if (found && found.get() == instance) return i;
        }
    }
    return -1;
}

TEST(MixerBuilder, PlugInsAreFoundOnlyAtChildZeroOfAnInsertSlot) {
    Host host;
    hostsim::ChannelShape odd;
    odd.layout.insert(odd.layout.begin(), {Section::nullChild(), Section::plain("Extra"),
                                           Section::of(SectionKind::inserts, 2).named("Inserts "),
                                           Section::of(SectionKind::inserts, 2).withNullName()});
    for (int i = 0; i < 3; ++i) host.mixer().addChannel("Audio " + std::to_string(i + 1));
    hostsim::HostChannel& fourth = host.mixer().addChannel("Audio 4", odd);
    IPlugInstance* inSlot = fourth.addPlugin(2).instance();
    IPlugInstance* atIndexOne = host.mixer().channel(0).addPluginAt(host.mixer().channel(0).slot(1), 1).instance();
    IPlugInstance* underSends = fourth.addPluginAt(*fourth.section("Sends").children()[0], 0).instance();
    IPlugInstance* inDecoy = fourth.addPluginAt(*fourth.node().childNamed("Inserts ")->children()[0], 0).instance();
    hostsim::Node& secondChannels = host.makeNode("KEP Mixer/Channels", std::string("Channels"));
    host.mixer().node().addChild(&secondChannels);
    IPlugInstance* inSecondChannels = host.mixer().addChannelUnder(secondChannels, "Audio 5").addPlugin(0).instance();

    auto directory = service<IHostObjectDirectory>(host, IHostObjectDirectory_iid);
    IHostNode* mixer = directory->findObject("KEP Mixer", 0);
    ASSERT_EQ(mixer, host.mixer().node().hostNode());
    EXPECT_EQ(directory->findObject("KEP mixer", 0), nullptr);
    EXPECT_EQ(findChannelOf(mixer, inSlot), 3);
    EXPECT_EQ(findChannelOf(mixer, atIndexOne), -1);
    EXPECT_EQ(findChannelOf(mixer, underSends), -1);
    EXPECT_EQ(findChannelOf(mixer, inDecoy), -1);
    EXPECT_EQ(findChannelOf(mixer, inSecondChannels), -1);
    EXPECT_EQ(secondChannels.label(), "KEP Mixer/Channels~2");

    auto registry = service<IInstanceRegistry>(host, IInstanceRegistry_iid);
    const uint64 known = registry->lookupInstance(inSlot);
    EXPECT_NE(known, 0u);
    EXPECT_EQ(static_cast<uint32>(known), 0u);  // a caller that truncates to 32 bits sees no
    host.pluginFor(inSlot)->setKnown(false);
    EXPECT_EQ(registry->lookupInstance(inSlot), 0u);
    Dependent stranger;
    EXPECT_EQ(registry->lookupInstance(reinterpret_cast<IPlugInstance*>(&stranger)), 0u);

    host.directory().setMixerPresent(false);
    EXPECT_EQ(directory->findObject("KEP Mixer", 0), nullptr);
    directory.reset();
    registry.reset();
    EXPECT_THAT(host.leftovers(), IsEmpty());
}

TEST(MixerBuilder, CountsShapeTheSectionsAndParametersAreFoundByPath) {
    Host host;
    hostsim::ChannelShape shape;
    shape.sends = 2;
    // A count of 0 leaves the section out altogether, so asking for a Foldbacks parameter throws.
    // The DirectRouting section pushed explicitly with count 0 is there, but has no children.
    shape.foldbacks = 0;
    shape.directRoutingOutputs = 0;
    shape.layout.push_back(Section::of(SectionKind::directRouting, 0));
    // A lower-case "sends" with 12 slots ahead of the real one with 2: only an exact comparison of
    // names finds the right section.
    shape.layout.insert(shape.layout.begin(), Section::of(SectionKind::sends, 12).named("sends"));
    hostsim::HostChannel& channel = host.mixer().addChannel("Audio 1", shape);

    std::vector<std::string> names;
    for (const hostsim::Node* child : channel.node().children()) names.push_back(child->nodeName().value_or("(null)"));
    EXPECT_THAT(names, ElementsAre("sends", "Inserts", "Sends", "InputFilter", "Panner", "DirectRouting"));
    EXPECT_EQ(channel.section("Sends").hostNode()->childCount(), 2);
    EXPECT_EQ(channel.node().childNamed("sends")->hostNode()->childCount(), 12);
    EXPECT_EQ(channel.section("DirectRouting").hostNode()->childCount(), 0);

    EXPECT_EQ(channel.param("Sends", 1, "panner:panZ").label(), "Audio 1/Sends/1/panner:panZ");
    EXPECT_EQ(channel.param("Panner", "pannerType").setup().integerMaximum, 10);
    // With 2 sends the valid indices are 0 and 1, so 2 is the first one out of range.
    EXPECT_THROW(channel.param("Sends", 2, "volume"), std::out_of_range);
    EXPECT_THROW(channel.param("Foldbacks", 0, "on"), std::out_of_range);

    hostsim::Parameter& pannerType = channel.param("Panner", "pannerType");
    pannerType.setInteger(5);
    EXPECT_EQ(pannerType.integerValue(), 5);
    // The maximum is 10, so a normalised 0.3 reads back as the integer 3.
    pannerType.hostSet(0.3f);
    EXPECT_EQ(pannerType.integerValue(), 3);
    EXPECT_EQ(channel.meter().meterCount(), 2u);
}

TEST(MeterAndGain, MeterChannelsCarryAReferenceAndListenersHearChangesFromASnapshot) {
    Host host;
    hostsim::Meter& meter = host.mixer().addChannel("Audio 1").meter();
    meter.setLevel(1, 0.25f);
    meter.refuseChannel(0);
    EXPECT_EQ(meter.meterChannel(0), nullptr);
    {
        const Owned<IHostMeterChannel> second(meter.meterChannel(1));
        ASSERT_TRUE(second);
        EXPECT_EQ(second->level(), 0.25f);
    }
    EXPECT_EQ(meter.meterChannel(2), nullptr);

    struct Listener final : IMixerGainPropertyNotification {
        IMixerGainProperty* property = nullptr;
        Listener* other = nullptr;
        std::vector<double> values;
        int detaches = 0;
        tresult queryInterface(const TUID&, void** obj) noexcept override { return *obj = nullptr, kNoInterface; }
        uint32 addRef() noexcept override { return 1; }
        uint32 release() noexcept override { return 1; }
        tresult onGainPropertyChanged(double value) noexcept override {
            values.push_back(value);
            if (other) property->removeListener(other);
            return kResultOk;
        }
        tresult onGainPropertyDetach() noexcept override { return ++detaches, kResultOk; }
    } a, b;
    void* obj = nullptr;
    ASSERT_EQ(host.mixer().node().hostNode()->queryInterface(IMixerGainProperty_iid, &obj), kResultOk);
    Owned<IMixerGainProperty> gain(static_cast<IMixerGainProperty*>(obj));
    a.property = gain.get();
    a.other = &b;
    gain->addListener(&a);
    gain->addListener(&b);

    host.mixer().setGain(0.5);
    EXPECT_THAT(a.values, ElementsAre(0.5));
    EXPECT_THAT(b.values, IsEmpty());
    host.mixer().detach();
    EXPECT_EQ(a.detaches, 1);
    EXPECT_EQ(host.mixer().node().listeners().size(), 1u);  // detach leaves removal to the listener

    double value = -1.0;
    host.mixer().node().setGetValueWritesNothing(true);
    EXPECT_EQ(gain->getValue(&value), kResultOk);
    EXPECT_EQ(value, -1.0);
    gain->removeListener(&a);
    gain.reset();
    host.mixer().node().setGainPropertyPresent(false);
    EXPECT_EQ(host.mixer().node().hostNode()->queryInterface(IMixerGainProperty_iid, &obj), kNoInterface);
    EXPECT_THAT(host.leftovers(), IsEmpty());
}

TEST(RecordingObserver, RecordsCopiesAndLetsTheCallbackReenter) {
    hostsim::RecordingObserver observer;
    int reentered = 0;
    observer.setCallback([&](const hostsim::ObserverCall& call) {
        // The counter is raised only for parameter changes and lets the callback re-enter just
        // once.
        if (call.kind == hostsim::ObserverCall::Kind::parametersChanged && reentered++ == 0)
            observer.onChannelClosed(7);
    });
    const Kep::Pellacor::ParameterChange change{22002, 0.5};
    observer.onParametersChanged(7, &change, 1);
    const float levels[] = {0.1f, 0.2f};
    observer.onMeterLevels(7, levels, 2);

    // An ASSERT, since the checks below index into the list. The order is the parameter change,
    // then the close made from inside its callback, then the levels: a call is recorded before its
    // callback runs.
    ASSERT_EQ(observer.calls().size(), 3u);
    EXPECT_EQ(observer.calls()[1].kind, hostsim::ObserverCall::Kind::channelClosed);
    EXPECT_EQ(observer.changes().at(0).id, 22002u);
    EXPECT_THAT(observer.calls()[2].levels, ElementsAre(0.1f, 0.2f));
    EXPECT_EQ(observer.unexpectedCalls(), 0);
}

}  // namespace
