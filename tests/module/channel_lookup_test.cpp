// Finding a plug-in's mixer channel and the cache of channels: the walk through the host's object
// model, shared and given-back claims, pointers that are not cached channels, observers that call
// back into the component while a channel closes, and the project and gain notifications.
#include <gmock/gmock.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "module_fixture.h"

namespace {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;
using hostsim::ChannelShape;
using hostsim::HostChannel;
using hostsim::ObserverCall;
using hostsim::PluginNode;
using hostsim::RecordingObserver;
using hostsim::Section;
using hostsim::SectionKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr auto kClosed = ObserverCall::Kind::channelClosed;

// Comparing this pointer with HostChannel::identity() shows which host channel a module channel
// stands for. A failed getHostChannel is reported but does not stop the test, and the caller then
// gets null.
void* identityOf(IChannel* channel) {
    void* identity = nullptr;
    EXPECT_EQ(channel->getHostChannel(&identity), kResultOk);
    return identity;
}

// The start value -1.0 is one that no test here expects, so a read that reports success without
// writing a value still fails the caller's comparison. The id goes into the failure text because
// several callers read in a loop.
double read(IChannel* channel, uint32 id) {
    double value = -1.0;
    EXPECT_EQ(channel->readParameter(id, &value), kResultOk) << id;
    return value;
}

// Tags come back in call order with repeats kept, so one ElementsAre on the result checks both how
// often a close was heard and from which channel.
std::vector<uint32> closedTags(const RecordingObserver& observer) {
    std::vector<uint32> tags;
    for (const ObserverCall& call : observer.calls())
        if (call.kind == kClosed) tags.push_back(call.channelTag);
    return tags;
}

// An IChannel the module did not make. Its getHostChannel claims the identity of a real host
// channel, so a module that asked it would take it for that channel's cached one.
class ForeignChannel final : public IChannel {
public:
    explicit ForeignChannel(void* claimed) : claimed_(claimed) {}
    // Raised by each override below, addRef and release included, so zero at the end of a test
    // proves that the object was compared as a pointer and not touched.
    int calls = 0;

    // The comma operator evaluates left to right and yields its last operand: the call is counted,
    // the out pointer cleared, then kNoInterface returned. The other overrides use the same form.
    tresult queryInterface(const TUID&, void** obj) override { return ++calls, *obj = nullptr, kNoInterface; }
    // addRef and release answer a fixed 1 and delete nothing, because the test that uses this
    // object keeps it on its stack.
    uint32 addRef() override { return ++calls, 1; }
    uint32 release() override { return ++calls, 1; }
    // The one override that succeeds with a result. A releaseChannel that looked channels up by
    // host identity instead of by pointer would be deceived here.
    tresult getHostChannel(void** out) override { return ++calls, *out = claimed_, kResultOk; }
    tresult describeParameter(uint32, ParameterDescription*) override { return ++calls, kResultFalse; }
    tresult readParameter(uint32, double*) override { return ++calls, kResultFalse; }
    tresult writeParameter(uint32, double, int32) override { return ++calls, kResultFalse; }
    tresult formatParameter(uint32, double, char16*) override { return ++calls, kResultFalse; }
    tresult parseParameter(uint32, const char16*, double*) override { return ++calls, kResultFalse; }
    tresult convertValueBackward(uint32, double, double*) override { return ++calls, kResultFalse; }
    tresult convertValueForward(uint32, double, double*) override { return ++calls, kResultFalse; }
    tresult getReservedObject(void**) override { return ++calls, kNotImplemented; }
    tresult reservedOperation() override { return ++calls, kNotImplemented; }
    tresult subscribe(IChannelObserver*, uint64) override { return ++calls, kResultFalse; }
    tresult unsubscribe(IChannelObserver*) override { return ++calls, kResultFalse; }

private:
    // Borrowed from the test. It is handed out as it is and neither dereferenced nor released.
    void* claimed_;
};

// Each test shapes its own mixer.
class Lookup : public ModuleHost {
protected:
    void buildMixer() override {}
    HostChannel& addChannel(const std::string& name, const ChannelShape& shape = {}) {
        return host.mixer().addChannel(name, shape);
    }
    // The tests read the answer as follows: kResultOk means that one claim was taken off a cached
    // channel, kResultFalse that the pointer is not in the cache and nothing changed.
    tresult giveBack(IChannel* channel) { return conduvia->releaseChannel(channel); }
    hostsim::ChangeHub& hub() { return host.hub(); }
};

// Tells the work done on each acquire from the work done once per channel. Two acquires of the
// same plug-in must give two walks (registry, directory and interface queries counted twice) but
// one construction (one registration, one gain read).
TEST_F(Lookup, TheWalkRunsOnEveryCallAndTheCacheOnlyAfterIt) {
    HostChannel& first = addChannel("Audio 1");
    first.addPlugin(0);
    HostChannel& second = addChannel("Audio 2");
    PluginNode& mine = second.addPlugin(1);
    // Setting up the mixer may leave log lines of its own. Clearing here makes the counts below
    // belong to the two acquires alone.
    host.log().clear();

    IChannel* a = acquire(mine);
    IChannel* b = acquire(mine);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(identityOf(a), second.identity());
    EXPECT_EQ(host.log().count("registry", "lookupInstance"), 2u);
    EXPECT_EQ(host.log().count("directory", "findObject"), 2u);
    EXPECT_EQ(host.log().count(mine.label(), "queryInterface"), 2u);
    // The walk meets the plug-in of "Audio 1" before it reaches "Audio 2", so this node is asked
    // on both walks although it is not the one looked for.
    EXPECT_EQ(host.log().count(first.slot(0).children()[0]->label(), "queryInterface"), 2u) << "the other plug-in too";
    EXPECT_EQ(host.log().count("hub", "registerDependent"), 1u) << "one channel built";
    EXPECT_EQ(host.log().count("KEP Mixer", "getValue"), 1u);
    // Two acquires made two claims, so two give-backs are owed: the claims go 2, 1, 0, and the
    // second one closes the channel.
    EXPECT_EQ(giveBack(a), kResultOk);
    EXPECT_EQ(giveBack(b), kResultOk);
}

// Follows the two counts that must not be mixed up. Claims count acquires and decide when the
// channel closes; references decide when the object dies. Here there are two claims but one cache
// reference.
TEST_F(Lookup, TwoPlugInsOfOneChannelShareItUntilTheSecondGivesItBack) {
    HostChannel& audio = addChannel("Audio 1");
    PluginNode& p1 = audio.addPlugin(0);
    PluginNode& p2 = audio.addPlugin(2);
    IChannel* a = acquire(p1);
    IChannel* b = acquire(p2);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a, b);
    // The cache's reference plus this one makes 2. The extra reference also keeps the object alive
    // after it closes, which the read and the release at the end of the test rely on.
    EXPECT_EQ(a->addRef(), 2u) << "the cache holds the one reference; acquire adds none";
    // Taken while the channel is open, so that the hub checks below name this one registration and
    // not just the node.
    IDependent* dependent = dependentOf(a);
    RecordingObserver observer;
    ASSERT_EQ(a->subscribe(&observer, kGroupSelection), kResultOk);

    // Claims go from 2 to 1: nothing closes, the observer hears nothing and the hub registration
    // stays.
    EXPECT_EQ(giveBack(a), kResultOk);
    EXPECT_THAT(observer.calls(), IsEmpty());
    EXPECT_TRUE(hub().isRegistered(audio.node(), dependent));
    double gain = 0.0;
    EXPECT_EQ(b->readParameter(kMixerGain, &gain), kResultOk) << "still open";

    // Claims go from 1 to 0: the channel tells its observer, leaves the hub and drops out of the
    // cache.
    EXPECT_EQ(giveBack(b), kResultOk);
    EXPECT_THAT(closedTags(observer), ElementsAre(tagOf(audio)));
    EXPECT_EQ(hub().registerCalls(audio.node(), dependent), 1);
    EXPECT_EQ(hub().unregisterCalls(audio.node(), dependent), 1);
    // The object still exists through the test's own reference, so the call is valid; a closed
    // channel answers kResultFalse instead of a value.
    EXPECT_EQ(b->readParameter(kMixerGain, &gain), kResultFalse) << "closed";
    EXPECT_EQ(giveBack(b), kResultFalse);
    // The count went 1 (cache), 2 (this test), 1 (the cache let go at the close), and reaches 0
    // here. Any other answer means the cache released too often or not at all.
    EXPECT_EQ(a->release(), 0u) << "the cache let its one reference go";
}

// Several channels, slots and neighbouring plug-ins at once, so a walk that stopped at the first
// channel, the first slot or the first plug-in would give a wrong identity for at least one of
// them.
TEST_F(Lookup, EveryPlugInFindsItsOwnChannel) {
    std::vector<std::pair<PluginNode*, HostChannel*>> plugins;
    for (int i = 0; i < 4; ++i) {
        HostChannel& channel = addChannel("Audio " + std::to_string(i + 1));
        // The slot alternates: "Audio 1" and "Audio 3" use slot 0, "Audio 2" and "Audio 4" use
        // slot 1.
        plugins.emplace_back(&channel.addPlugin(static_cast<std::size_t>(i % 2)), &channel);
    }
    // The third insert slot of the fourth channel, behind two other plug-ins of that channel.
    HostChannel& fourth = host.mixer().channel(3);
    // This plug-in is left out of the list. It just stands in the way, so that the walk has to
    // pass slots 0 and 1 before it finds the one in slot 2.
    fourth.addPlugin(0);
    plugins.emplace_back(&fourth.addPlugin(2), &fourth);
    std::vector<IChannel*> claims;
    for (auto& [plugin, channel] : plugins) {
        SCOPED_TRACE(plugin->label());
        IChannel* found = acquire(*plugin);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(identityOf(found), channel->identity());
        // The claims are held until the loop is over, so that all four channels are cached
        // together and each lookup has to pick among them.
        claims.push_back(found);
    }
    // Index 3 is the slot 1 plug-in of "Audio 4" and index 4 its slot 2 plug-in. They must share
    // one cached channel, which the loop below then gives back twice, once per claim.
    EXPECT_EQ(claims[3], claims[4]) << "two plug-ins of the fourth channel";
    for (IChannel* claim : claims) EXPECT_EQ(giveBack(claim), kResultOk);
}

// A mixer shape and the plug-in in it; the channel is null where the plug-in must not be found.
struct Shape {
    // Becomes part of the test's name through shapeName, so it has to be unique within its table
    // and made of letters, digits or underscores.
    const char* name;
    // A function rather than finished nodes, because the tables are built before a test has a
    // host. Each test runs it against its own fresh host.
    std::function<std::pair<PluginNode*, HostChannel*>(hostsim::Host&)> build;
};

std::pair<PluginNode*, HostChannel*> inSlotZero(HostChannel& channel) { return {&channel.addPlugin(0), &channel}; }

// Puts the sections in front of the default layout and keeps their order, so the real "Inserts"
// follows them and the walk has to get past them first.
ChannelShape withLeadingSections(std::vector<Section> sections) {
    ChannelShape shape;
    shape.layout.insert(shape.layout.begin(), sections.begin(), sections.end());
    return shape;
}

// A plug-in in slot 0 of a section that is not the channel's first "Inserts".
std::pair<PluginNode*, HostChannel*> inDecoyInserts(hostsim::Host& host, Section decoy, bool decoyFirst) {
    // With decoyFirst the decoy precedes the real section, which tests the name comparison.
    // Without it the decoy follows, which tests that the walk stops at the first match.
    ChannelShape shape;
    if (decoyFirst)
        shape.layout.insert(shape.layout.begin(), decoy);
    else
        shape.layout.push_back(decoy);
    HostChannel& channel = host.mixer().addChannel("Audio 1", shape);
    // Keeping the last match is what finds a decoy that is itself named "Inserts", since it was
    // appended after the real one. A decoy with a name of its own matches once. A decoy without a
    // name is looked up as "Inserts".
    hostsim::Node* section = nullptr;
    for (hostsim::Node* child : channel.node().children())
        if (child && child->nodeName() == decoy.name.value_or("Inserts")) section = child;  // the last such
    // The plug-in takes index 0 of the decoy's first slot, a place that would be found in the real
    // section. The null channel tells the test to expect no result.
    return {&channel.addPluginAt(*section->children()[0], 0), nullptr};
}

// Each entry breaks one condition and leaves the others met, so a failure points at the rule that
// was dropped: index 0 of the slot, a section named exactly "Inserts", the first such section, the
// first list named exactly "Channels", and a registry that knows the plug-in.
const Shape kNotFound[] = {
    {"atIndexOneOfItsSlot",
     [](hostsim::Host& host) {
         HostChannel& c = host.mixer().addChannel("Audio 1");
         // The slot is a proper insert slot; just the position within it is wrong, since the walk
         // looks at index 0 alone.
         return std::pair{&c.addPluginAt(c.slot(1), 1), static_cast<HostChannel*>(nullptr)};
     }},
    {"underSends",
     [](hostsim::Host& host) {
         HostChannel& c = host.mixer().addChannel("Audio 1");
         // Index 0 of the first slot as in a findable shape, but below "Sends", so the section's
         // name alone must rule it out.
         return std::pair{&c.addPluginAt(*c.section("Sends").children()[0], 0), static_cast<HostChannel*>(nullptr)};
     }},
    {"lowerCaseInserts",
     [](hostsim::Host& host) {
         // Differs from the wanted name in its first letter's case, so a comparison that ignores
         // case would wrongly accept it.
         return inDecoyInserts(host, Section::of(SectionKind::inserts, 2).named("inserts"), true);
     }},
    {"insertsWithTrailingBlank",
     [](hostsim::Host& host) {
         // One character longer than "Inserts": a comparison that stopped after the expected
         // length would accept it.
         return inDecoyInserts(host, Section::of(SectionKind::inserts, 2).named("Inserts "), true);
     }},
    {"insertsCutShort",
     [](hostsim::Host& host) {
         // One character shorter than "Inserts": a comparison bounded by the length of the node's
         // own name would accept it.
         return inDecoyInserts(host, Section::of(SectionKind::inserts, 2).named("Insert"), true);
     }},
    {"secondInserts",
     [](hostsim::Host& host) { return inDecoyInserts(host, Section::of(SectionKind::inserts, 2), false); }},
    {"secondChannelsList",
     [](hostsim::Host& host) {
         // This channel stays behind so that the first "Channels" list is not empty. The second
         // channel moves to a later list of the same name, where the walk must not look once it
         // has searched the first.
         host.mixer().addChannel("Audio 1");
         HostChannel& moved = host.mixer().addChannel("Audio 2");
         host.mixer().channelsNode().removeChild(&moved.node());
         hostsim::Node& later = host.makeNode("KEP Mixer/Channels 2", std::string("Channels"));
         later.addChild(&moved.node());
         host.mixer().node().addChild(&later);
         return std::pair{&moved.addPlugin(0), static_cast<HostChannel*>(nullptr)};
     }},
    {"channelsListMisnamed",
     [](hostsim::Host& host) {
         // The trailing blank makes the mixer's sole channel list unrecognisable, although the
         // channel and the plug-in below it are well formed.
         host.mixer().channelsNode().setName(std::string("Channels "));
         return std::pair{&host.mixer().addChannel("Audio 1").addPlugin(0), static_cast<HostChannel*>(nullptr)};
     }},
    {"unknownToTheRegistry",
     [](hostsim::Host& host) {
         PluginNode& p = host.mixer().addChannel("Audio 1").addPlugin(0);
         // The plug-in sits in slot 0 of a proper channel. The lookup must fail because the
         // registry does not know this instance, not because of its place.
         p.setKnown(false);
         return std::pair{&p, static_cast<HostChannel*>(nullptr)};
     }},
    {"registryRefusesAll",
     [](hostsim::Host& host) {
         // Unlike the entry above, the refusal covers the whole registry and not one plug-in.
         host.registry().setRefuseAll(true);
         return std::pair{&host.mixer().addChannel("Audio 1").addPlugin(0), static_cast<HostChannel*>(nullptr)};
     }},
};

// The counterpart of kNotFound: the plug-in is where the walk looks, but null children, nameless
// nodes or unsuitable neighbours come before it. The walk must step over each of them instead of
// stopping or dereferencing null.
const Shape kFound[] = {
    {"nullAndNamelessBeforeChannels",
     [](hostsim::Host& host) {
         // Both go in at index 0, so the later null ends up first: the mixer's children begin
         // null, nameless, and "Channels" comes after them.
         host.mixer().node().insertChild(0, &host.makeNode("nameless", std::nullopt));
         host.mixer().node().insertChild(0, nullptr);
         return inSlotZero(host.mixer().addChannel("Audio 1"));
     }},
    {"nullAndInsertlessChannelsBefore",
     [](hostsim::Host& host) {
         // "Bus" offers no insert slots and a null child goes in front of it, so the list reads
         // null, "Bus", "Audio 1" and the walk has to carry on to its third entry.
         ChannelShape noInserts;
         noInserts.inserts = 0;
         host.mixer().addChannel("Bus", noInserts);
         host.mixer().channelsNode().insertChild(0, nullptr);
         return inSlotZero(host.mixer().addChannel("Audio 1"));
     }},
    {"nullAndNamelessSectionsBeforeInserts",
     [](hostsim::Host& host) {
         // The nameless section is of the inserts kind, so it could pass for the right one if the
         // walk judged by anything but the name. It has to be skipped without reading a missing
         // name.
         return inSlotZero(host.mixer().addChannel(
             "Audio 1",
             withLeadingSections({Section::nullChild(), Section::of(SectionKind::inserts, 2).withNullName()})));
     }},
    {"nullEmptyAndForeignSlotsBefore",
     [](hostsim::Host& host) {
         // On its way to slot 3 the walk meets a null child, and slot 1, whose node at index 0 is
         // not a plug-in and whose plug-in at index 1 is not the one wanted.
         HostChannel& c = host.mixer().addChannel("Audio 1");
         c.addPluginAt(c.slot(1), 1);  // slot 1 now holds a plain node at index 0
         c.section("Inserts").insertChild(0, nullptr);
         return std::pair{&c.addPlugin(3), &c};
     }},
};

class LookupShape : public Lookup, public ::testing::WithParamInterface<Shape> {};

// One body serves both tables: the channel returned by build is null for the shapes of kNotFound
// and set for those of kFound.
TEST_P(LookupShape, FindsThePlugInOnlyWhereTheWalkLooks) {
    // The shape is built in this test's own host, and the log is cleared afterwards so that the
    // counts below cover the acquire alone.
    auto [plugin, expected] = GetParam().build(host);
    host.log().clear();
    IChannel* channel = acquire(*plugin);
    if (!expected) {
        EXPECT_EQ(channel, nullptr);
        // A null result is not enough: a lookup that built a channel first and then threw it away
        // would still leave a registration or a gain read in the log.
        EXPECT_EQ(host.log().count("hub", "registerDependent"), 0u) << "no channel built";
        EXPECT_EQ(host.log().count("KEP Mixer", "getValue"), 0u);
        return;
    }
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(identityOf(channel), expected->identity());
    EXPECT_EQ(giveBack(channel), kResultOk);
}

// GoogleTest allows just letters, digits and underscores in generated names, which is why the
// tables use names in one word.
auto shapeName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(NotFound, LookupShape, ::testing::ValuesIn(kNotFound), shapeName);
INSTANTIATE_TEST_SUITE_P(Found, LookupShape, ::testing::ValuesIn(kFound), shapeName);

// The mixer holds a plug-in that could be found, so an empty log shows that null is turned away
// before the walk starts, not that there was nothing to walk.
TEST_F(Lookup, ANullInstanceCallsNoHost) {
    addChannel("Audio 1").addPlugin(0);
    host.log().clear();
    EXPECT_EQ(conduvia->acquireChannel(nullptr), nullptr);
    EXPECT_TRUE(host.log().empty()) << host.log().dump();
}

// A channel's structure and gain are taken when it is built. After the last claim is given back,
// the next acquire must build a new object from the host's present state instead of reviving the
// old one.
TEST_F(Lookup, AGivenBackChannelIsBuiltAnewWithFreshStructureAndGain) {
    ChannelShape shape;
    shape.sends = 3;
    HostChannel& audio = addChannel("Audio 1", shape);
    PluginNode& p = audio.addPlugin(0);
    IChannel* first = acquire(p);
    ASSERT_NE(first, nullptr);
    first->addRef();  // kept alive so the second channel cannot reuse its address
    EXPECT_EQ(read(first, kSendCount), 3.0);
    EXPECT_EQ(read(first, kMixerGain), 1.0);
    ASSERT_EQ(giveBack(first), kResultOk);

    // One more section child takes the sends from 3 to 4. Together with the new gain, both values
    // differ from what the first channel read, so stale data cannot pass.
    audio.section("Sends").addChild(&host.makeNode("Audio 1/Sends/3", std::string("Send")));
    host.mixer().setGain(0.5);
    host.log().clear();
    IChannel* second = acquire(p);
    ASSERT_NE(second, nullptr);
    // A sound comparison because the first object is still alive through the test's reference and
    // its address is therefore taken.
    EXPECT_NE(second, first);
    EXPECT_EQ(read(second, kSendCount), 4.0) << "structure discovered again";
    EXPECT_EQ(read(second, kMixerGain), 0.5) << "gain read again";
    EXPECT_EQ(host.log().count("KEP Mixer", "getValue"), 1u);
    // Both builds registered on this node, one call each; the count of current registrations below
    // stays at 1 because the first channel left when it closed.
    EXPECT_EQ(hub().registerCalls(audio.node()), 2);
    EXPECT_EQ(hub().registrationCount(audio.node()), 1u) << "only the open channel is registered";
    // The old pointer names the same host channel but is no longer cached. It has to be refused,
    // or it would use up the claim that belongs to the second channel.
    EXPECT_EQ(giveBack(first), kResultFalse);
    EXPECT_EQ(first->release(), 0u);
    EXPECT_EQ(giveBack(second), kResultOk);
}

// A new channel reads the mixer's gain while it is built. If the host's getValue leaves its out
// value untouched, the channel has to start from 2.0 instead.
TEST_F(Lookup, TheMixerGainReachesANewChannelUnlessTheHostWritesNothing) {
    for (bool writesNothing : {false, true}) {
        SCOPED_TRACE(writesNothing ? "writes nothing" : "writes the value");
        HostChannel& audio = addChannel(writesNothing ? "Quiet" : "Audio");
        PluginNode& p = audio.addPlugin(0);
        // Set before acquire, because the gain is read while the channel is being built.
        host.mixer().node().setGetValueWritesNothing(writesNothing);
        // The host's gain is 0.25 in both rounds, so a 2.0 in the second round cannot have come
        // from the host.
        host.mixer().setGain(0.25);
        IChannel* channel = acquire(p);
        ASSERT_NE(channel, nullptr);
        const double expected = writesNothing ? 2.0 : 0.25;
        // The three gain parameters start from the same mixer value, so one read of the host has
        // to serve them all.
        for (uint32 id : {uint32{kMixerGain}, uint32{kSendMixerGain}, uint32{kFoldbackMixerGain}})
            EXPECT_EQ(read(channel, id), expected) << id;
        EXPECT_EQ(giveBack(channel), kResultOk);
    }
}

// The pointer handed to releaseChannel is compared with the cached channels and never called: an
// old channel kept alive, or a foreign object claiming a cached identity, must not lower the
// claims on the current channel.
TEST_F(Lookup, GivingBackAPointerThatIsNotACachedChannelChangesNothing) {
    HostChannel& audio = addChannel("Audio 1");
    PluginNode& p = audio.addPlugin(0);
    IChannel* old = acquire(p);
    ASSERT_NE(old, nullptr);
    // The extra reference keeps this object, and so its address, in use while the next channel is
    // built. Without it the two pointers could be equal and the refusal below would prove nothing.
    old->addRef();
    ASSERT_EQ(giveBack(old), kResultOk);
    IChannel* current = acquire(p);
    ASSERT_NE(current, nullptr);
    ASSERT_NE(current, old);
    RecordingObserver observer;
    ASSERT_EQ(current->subscribe(&observer, kGroupSelection), kResultOk);

    ForeignChannel foreign(audio.identity());
    // Four pointers that must be refused: null, a live but closed channel, a foreign object with a
    // matching identity, and the host's garbage object, which reports any call made on it.
    for (IChannel* pointer : {static_cast<IChannel*>(nullptr), old, static_cast<IChannel*>(&foreign),
                              static_cast<IChannel*>(host.garbage())})
        EXPECT_EQ(giveBack(pointer), kResultFalse);
    EXPECT_EQ(foreign.calls, 0);
    EXPECT_THAT(host.accountingErrors(), IsEmpty()) << "the garbage pointer was called";
    EXPECT_THAT(observer.calls(), IsEmpty());
    // The count is 2, the cache's reference plus this one, so none of the refused pointers cost
    // the current channel a reference. The next line takes the extra one back.
    EXPECT_EQ(current->addRef(), 2u);
    current->release();

    // Had one of the four calls lowered the claims, the channel would have closed already and this
    // would answer kResultFalse.
    EXPECT_EQ(giveBack(current), kResultOk) << "its one claim is still there";
    EXPECT_THAT(closedTags(observer), ElementsAre(tagOf(audio)));
    EXPECT_EQ(old->release(), 0u);
}

// Three cached channels, one claimed three times, each with observers.
class CachedThree : public Lookup {
protected:
    // A failed ASSERT leaves SetUp early, and GoogleTest then skips the test body, so the tests
    // can use the arrays without checking them for null.
    void SetUp() override {
        Lookup::SetUp();
        for (int i = 0; i < 3; ++i) {
            HostChannel& channel = addChannel("Audio " + std::to_string(i + 1));
            plugins[i] = &channel.addPlugin(0);
            hostChannels[i] = &channel;
            // Borrowed pointers: acquire adds a claim but no reference. A test that touches a
            // channel after it closed has to call addRef on it beforehand.
            channels[i] = acquire(*plugins[i]);
            ASSERT_NE(channels[i], nullptr);
            dependents[i] = dependentOf(channels[i]);
            ASSERT_EQ(channels[i]->subscribe(&observers[i], kGroupSelection), kResultOk);
        }
        // Two more claims on the first channel make the counts 3, 1 and 1. The tests need the
        // uneven counts to tell claims from references.
        acquire(*plugins[0]);
        acquire(*plugins[0]);
    }

    IProjectNotification* notices() {
        if (!projectNotification) projectNotification = componentAs<IProjectNotification>(IProjectNotification_iid);
        return projectNotification.get();
    }
    void TearDown() override {
        projectNotification.reset();
        Lookup::TearDown();
    }

    PluginNode* plugins[3] = {};
    HostChannel* hostChannels[3] = {};
    IChannel* channels[3] = {};
    IDependent* dependents[3] = {};
    RecordingObserver observers[3];
    Owned<IProjectNotification> projectNotification;
};

// Notice 2 empties the whole cache regardless of claims. The first channel has three claims, yet
// must close once and lose one reference, like the channels with a single claim.
TEST_F(CachedThree, ProjectNoticeTwoClosesAndReleasesEachChannelOnce) {
    RecordingObserver second;
    // The same observer subscribes twice with different groups, which makes two entries on one
    // channel. A close is told per entry, so it hears two.
    ASSERT_EQ(channels[0]->subscribe(&second, kGroupStrip), kResultOk);
    ASSERT_EQ(channels[0]->subscribe(&second, kGroupSelection), kResultOk);
    // Keeps the objects alive past the notice, so that their last count can be checked.
    for (IChannel* channel : channels) channel->addRef();

    notices()->onProjectNotice2();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(hostChannels[i]->name());
        EXPECT_THAT(closedTags(observers[i]), ElementsAre(tagOf(*hostChannels[i])));
        EXPECT_EQ(hub().unregisterCalls(hostChannels[i]->node(), dependents[i]), 1);
        EXPECT_EQ(giveBack(channels[i]), kResultFalse) << "the cache is empty";
        // Each count goes from 2 (cache and test) to 1 at the notice and to 0 here. Releasing the
        // first channel once per claim would have destroyed it before this line.
        EXPECT_EQ(channels[i]->release(), 0u) << "released once, whatever its claims";
    }
    EXPECT_THAT(closedTags(second), ElementsAre(tagOf(*hostChannels[0]), tagOf(*hostChannels[0])))
        << "once per observer entry";

    // The notice must leave the component usable: the next acquire builds a new channel, which
    // raises the register calls on each node from 1 to 2.
    for (int i = 0; i < 3; ++i) {
        IChannel* fresh = acquire(*plugins[i]);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(hub().registerCalls(hostChannels[i]->node()), 2) << "built anew";
        EXPECT_EQ(giveBack(fresh), kResultOk);
    }
}

TEST_F(CachedThree, OtherNoticesAndReservedChangeNothing) {
    IConduvia* service = conduvia;
    // The interface is first asked for after this point, so the empty log below also covers that
    // request.
    host.log().clear();
    notices()->onProjectNotice1();
    notices()->onProjectNotice3();
    notices()->onProjectNotice4();
    EXPECT_EQ(notices()->onProjectNotice5(), 0);
    EXPECT_EQ(service->reserved(), 0);
    EXPECT_TRUE(host.log().empty()) << host.log().dump();
    for (RecordingObserver& observer : observers) EXPECT_THAT(observer.calls(), IsEmpty());

    // The claims stand as they were: three on the first channel, one on each other.
    for (int claim = 0; claim < 2; ++claim) EXPECT_EQ(giveBack(channels[0]), kResultOk);
    EXPECT_THAT(observers[0].calls(), IsEmpty());
    for (IChannel* channel : channels) EXPECT_EQ(giveBack(channel), kResultOk);
    for (int i = 0; i < 3; ++i) EXPECT_THAT(closedTags(observers[i]), ElementsAre(tagOf(*hostChannels[i])));
}

// Observers that call back into the component from onChannelClosed while the project notice
// closes every channel: the cache is already empty, so nothing is closed or released twice.
TEST_F(CachedThree, ObserversMayCallTheComponentWhileEveryChannelCloses) {
    // self is the index of the channel whose observer is told first. The order in which the
    // channels close is not assumed, so the actions name other channels relative to it.
    struct Action {
        const char* name;
        std::function<void(int self)> act;
    };
    const Action actions[] = {
        {"give back its own channel", [this](int self) { EXPECT_EQ(giveBack(channels[self]), kResultFalse); }},
        {"give back another channel",
         [this](int self) { EXPECT_EQ(giveBack(channels[(self + 1) % 3]), kResultFalse); }},
        {"acquire its own plug-in again",
         [this](int self) {
             // The cache was emptied before the first observer was called, so this builds a new
             // channel. The old one is kept alive by the test, hence the different address.
             IChannel* renewed = acquire(*plugins[self]);
             EXPECT_NE(renewed, nullptr);
             EXPECT_NE(renewed, channels[self]);
         }},
        {"acquire every plug-in",
         [this](int) {
             for (PluginNode* p : plugins) EXPECT_NE(acquire(*p), nullptr);
         }},
        {"unsubscribe from another channel",
         [this](int self) {
             // The other channel may or may not have closed by now, so the result of unsubscribe
             // is left unchecked.
             int other = (self + 1) % 3;
             channels[other]->unsubscribe(&observers[other]);
         }},
        {"send the notice again", [this](int) { notices()->onProjectNotice2(); }},
    };
    for (const Action& action : actions) {
        SCOPED_TRACE(action.name);
        bool acted = false;
        int unregistered[3];  // a later channel may reuse an earlier one's address: count the change
        for (int i = 0; i < 3; ++i) {
            unregistered[i] = hub().unregisterCalls(hostChannels[i]->node(), dependents[i]);
            observers[i].clear();
            // The action runs once, in whichever close call comes first. Setting the flag before
            // acting matters: actions that cause further closes would otherwise start the action
            // again from inside itself.
            observers[i].setCallback([&action, &acted, i](const ObserverCall& call) {
                if (call.kind != kClosed || acted) return;
                acted = true;
                action.act(i);
            });
            // Without this reference the notice could destroy the object, and the release below
            // would touch freed memory.
            channels[i]->addRef();
        }
        notices()->onProjectNotice2();
        EXPECT_TRUE(acted);
        for (int i = 0; i < 3; ++i) {
            // The callback refers to acted, which belongs to this round, so it must be gone before
            // the round ends.
            observers[i].setCallback({});
            // At most one rather than exactly one, because an observer unsubscribed by the action
            // may not hear its close.
            EXPECT_LE(observers[i].count(kClosed), 1u) << i;
            EXPECT_EQ(hub().unregisterCalls(hostChannels[i]->node(), dependents[i]), unregistered[i] + 1)
                << "old channel " << i << " closed once";
            EXPECT_EQ(channels[i]->release(), 0u) << "old channel " << i << " released once";
        }
        // Whatever was acquired from inside stands in the cache as the one channel of its host
        // channel; the others are built now.
        for (int i = 0; i < 3; ++i) {
            // If the action already acquired this plug-in, this adds a claim to that channel,
            // otherwise it builds one. Either way a single registration must remain; two would
            // mean that two channels exist for one host channel.
            IChannel* now = acquire(*plugins[i]);
            ASSERT_NE(now, nullptr);
            EXPECT_EQ(hub().registrationCount(hostChannels[i]->node()), 1u) << i;
        }
        // The next action starts from one claim per channel, each with its observer.
        notices()->onProjectNotice2();
        for (int i = 0; i < 3; ++i) {
            channels[i] = acquire(*plugins[i]);
            ASSERT_NE(channels[i], nullptr);
            // The channels are new objects, so the old dependent pointers no longer fit and have
            // to be fetched again.
            dependents[i] = dependentOf(channels[i]);
            observers[i].clear();
            ASSERT_EQ(channels[i]->subscribe(&observers[i], kGroupSelection), kResultOk);
        }
    }
}

// The observer list shrinks while the close is working through it. The rule checked: an entry
// removed before its turn is not told, one already told makes no difference, and no remaining
// entry is skipped or told twice.
TEST_F(Lookup, CloseGoesOnWhenObserversUnsubscribeInsideChannelClosed) {
    // The values serve as indices into the observers and into the expected counts.
    enum { A, B, C };
    struct Case {
        const char* name;
        std::vector<std::pair<int, uint64>> entries;  // observer, groups, in subscription order
        int actor;                                    // acts in its first onChannelClosed
        // One unsubscribe call per element, in this order; naming an observer twice calls it
        // twice.
        std::vector<int> unsubscribes;
        std::vector<std::size_t> heard;  // onChannelClosed calls of A, B, C
    };
    // The last two cases show that one unsubscribe removes one entry. With entries A, B, A, the
    // first call to A removes the entry already told, so A still hears the third: 2. Unsubscribing
    // twice removes both, so A hears 1. C does not subscribe there and hears 0.
    const Case cases[] = {
        {"itself", {{A, kGroupSelection}, {B, kGroupSelection}, {C, kGroupSelection}}, A, {A}, {1, 1, 1}},
        {"a later one", {{A, kGroupSelection}, {B, kGroupSelection}, {C, kGroupSelection}}, A, {C}, {1, 1, 0}},
        {"all later ones", {{A, kGroupSelection}, {B, kGroupSelection}, {C, kGroupSelection}}, A, {B, C}, {1, 0, 0}},
        {"earlier ones", {{A, kGroupSelection}, {B, kGroupSelection}, {C, kGroupSelection}}, C, {A, B}, {1, 1, 1}},
        {"an earlier and a later one",
         {{A, kGroupSelection}, {B, kGroupSelection}, {C, kGroupSelection}},
         B,
         {A, C, B},
         {1, 1, 0}},
        {"its heard first entry", {{A, kGroupSelection}, {B, kGroupSelection}, {A, kGroupStrip}}, A, {A}, {2, 1, 0}},
        {"both its entries", {{A, kGroupSelection}, {B, kGroupSelection}, {A, kGroupStrip}}, A, {A, A}, {1, 1, 0}},
    };
    HostChannel& audio = addChannel("Audio 1");
    PluginNode& p = audio.addPlugin(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IChannel* channel = acquire(p);
        ASSERT_NE(channel, nullptr);
        RecordingObserver observers[3];
        bool acted = false;
        // Just the actor's first close call acts. In the case where A hears a second close, the
        // flag keeps it from unsubscribing again.
        observers[c.actor].setCallback([&](const ObserverCall& call) {
            if (call.kind != kClosed || acted) return;
            acted = true;
            for (int who : c.unsubscribes) channel->unsubscribe(&observers[who]);
        });
        for (auto [who, groups] : c.entries) ASSERT_EQ(channel->subscribe(&observers[who], groups), kResultOk);
        // The single claim is given back, which starts the close; the unsubscribe calls run inside
        // this statement.
        EXPECT_EQ(giveBack(channel), kResultOk);
        for (int who : {A, B, C}) {
            EXPECT_EQ(observers[who].count(kClosed), c.heard[who]) << "observer " << who;
            for (uint32 tag : closedTags(observers[who])) EXPECT_EQ(tag, tagOf(audio));
        }
    }
    // Each case closed the channel it acquired, so no registration may be left on any node.
    EXPECT_EQ(hub().registrationCount(), 0u);
}

// The host removes the channel while it is claimed; an observer gives the claims back from inside
// onChannelClosed. The channel is closed, unregistered and released exactly once.
TEST_F(Lookup, AnObserverMayGiveBackTheLastClaimInsideChannelClosed) {
    for (int claims : {1, 2}) {
        SCOPED_TRACE(claims);
        HostChannel& audio = addChannel("Audio " + std::to_string(claims));
        PluginNode& p = audio.addPlugin(0);
        IChannel* channel = nullptr;
        for (int i = 0; i < claims; ++i) channel = acquire(p);
        ASSERT_NE(channel, nullptr);
        IDependent* dependent = dependentOf(channel);
        channel->addRef();
        std::vector<tresult> answers;
        RecordingObserver observer([&](const ObserverCall& call) {
            if (call.kind != kClosed) return;
            // Runs one time more than there are claims. With two claims the answers must be OK,
            // OK, False: the channel stays in the cache until its claims are used up, and then it
            // is gone.
            for (int i = 0; i <= claims; ++i) answers.push_back(giveBack(channel));
        });
        ASSERT_EQ(channel->subscribe(&observer, kGroupSelection), kResultOk);

        // The host's removal starts the close, so the observer's give-backs happen inside this
        // call. The channel still has all its claims when it begins.
        host.mixer().removeChannel(audio);
        std::vector<tresult> expected(static_cast<std::size_t>(claims), kResultOk);
        expected.push_back(kResultFalse);
        EXPECT_EQ(answers, expected);
        EXPECT_EQ(observer.count(kClosed), 1u);
        EXPECT_EQ(hub().unregisterCalls(audio.node(), dependent), 1);
        EXPECT_EQ(hub().registrationCount(audio.node()), 0u);
        // The test's reference is the last one. Had both the give-back and the removal released
        // the cache's reference, the object would be gone before this line.
        EXPECT_EQ(channel->release(), 0u) << "the cache released its one reference once";
    }
}

class GainListener : public CachedThree {
protected:
    IMixerGainPropertyNotification* listener() {
        if (!gain) gain = componentAs<IMixerGainPropertyNotification>(IMixerGainPropertyNotification_iid);
        return gain.get();
    }
    void TearDown() override {
        gain.reset();
        CachedThree::TearDown();
    }
    Owned<IMixerGainPropertyNotification> gain;
};

TEST_F(GainListener, AnEmptyCacheTakesTheValueWithoutHostCalls) {
    // Empties the cache that SetUp filled, so the value has no channel to go to and the listener
    // must still accept it.
    notices()->onProjectNotice2();
    host.log().clear();
    EXPECT_EQ(listener()->onGainPropertyChanged(3.0), kResultOk);
    EXPECT_TRUE(host.log().empty()) << host.log().dump();
}

// Checks what each group hears, and the order of telling and storing: observers get the new value
// in the change while the channel itself still reads the old one.
TEST_F(GainListener, EveryChannelTellsItsObserversThenStoresTheValue) {
    RecordingObserver strip;
    RecordingObserver sends;
    std::vector<double> readInside;
    strip.setCallback([&](const ObserverCall& call) {
        // Reads the channel from inside its own notification. It gives 1.0, the gain from the
        // build, while the change itself carries 4.0.
        if (call.kind == ObserverCall::Kind::parametersChanged) readInside.push_back(read(channels[0], kMixerGain));
    });
    ASSERT_EQ(channels[0]->subscribe(&strip, kGroupStrip), kResultOk);
    ASSERT_EQ(channels[0]->subscribe(&sends, kGroupSends), kResultOk);
    RecordingObserver both;
    ASSERT_EQ(channels[1]->subscribe(&both, kGroupStrip | kGroupSends), kResultOk);

    host.mixer().setGain(4.0);  // through the listener the component registered
    auto changes = [](const RecordingObserver& o) {
        std::vector<std::pair<uint32, double>> seen;
        for (const ParameterChange& change : o.changes()) seen.emplace_back(change.id, change.value);
        return seen;
    };
    // The group decides which parameter is reported: strip hears the mixer gain, sends the send
    // mixer gain, and an observer of both groups hears the two in that order.
    EXPECT_THAT(changes(strip), ElementsAre(std::pair{uint32{kMixerGain}, 4.0}));
    EXPECT_THAT(changes(sends), ElementsAre(std::pair{uint32{kSendMixerGain}, 4.0}));
    EXPECT_THAT(changes(both), ElementsAre(std::pair{uint32{kMixerGain}, 4.0}, std::pair{uint32{kSendMixerGain}, 4.0}));
    EXPECT_EQ(strip.calls().at(0).channelTag, tagOf(*hostChannels[0]));
    EXPECT_EQ(both.calls().at(0).channelTag, tagOf(*hostChannels[1]));
    EXPECT_THAT(readInside, ElementsAre(1.0)) << "the value is stored after the observers were told";
    for (IChannel* channel : channels)
        for (uint32 id : {uint32{kMixerGain}, uint32{kSendMixerGain}, uint32{kFoldbackMixerGain}})
            EXPECT_EQ(read(channel, id), 4.0);
    // These observers subscribed to the selection group alone, so a gain change must not reach
    // them.
    for (RecordingObserver& selection : observers) EXPECT_THAT(selection.calls(), IsEmpty());

    // Calls the listener directly, past the mixer, so the value that channels read afterwards must
    // come from the argument: the mixer itself still holds 4.0.
    EXPECT_EQ(listener()->onGainPropertyChanged(5.0), kResultOk);
    EXPECT_EQ(read(channels[2], kMixerGain), 5.0);
    // These observers are locals and die before TearDown, while the channels stay cached. Left
    // subscribed, they could be called by a later close after they are gone.
    channels[0]->unsubscribe(&strip);
    channels[0]->unsubscribe(&sends);
    channels[1]->unsubscribe(&both);
}

// After the mixer detaches, the component must have removed the very object it registered, once. A
// gain set later then has no way to the channels, which keep 1.0.
TEST_F(GainListener, DetachRemovesTheListener) {
    host.log().clear();
    host.mixer().detach();
    EXPECT_THAT(host.mixer().node().listeners(), IsEmpty());
    EXPECT_THAT(host.log().linesNamed("removeListener"),
                ElementsAre("KEP Mixer.removeListener(" + host.describe(listener()) + ")"));
    host.mixer().setGain(7.0);
    EXPECT_EQ(read(channels[0], kMixerGain), 1.0) << "no longer told";
    EXPECT_EQ(listener()->onGainPropertyDetach(), kResultOk);
}

// What falls due on other channels while the gain is passed on waits for the walk's end: an
// observer unsubscribed there is not told, a channel given back for good is closed at once and let
// go when the walk ends, and a host change on a channel, whose observer leaves from inside it,
// leaves that channel's list compact. ASan fails a channel freed too early.
TEST_F(GainListener, WorkOnOtherChannelsWaitsForTheEndOfTheWalk) {
    RecordingObserver strips[3];
    RecordingObserver volumeWatcher;
    // Stays -1 until a channel has been told. The test does not assume the order of the walk:
    // whichever comes first takes this role, and the other two get theirs from it.
    int first = -1;
    auto indexOf = [&](uint32 tag) {
        for (int i = 0; i < 3; ++i)
            if (tagOf(*hostChannels[i]) == tag) return i;
        return -1;
    };
    int left = -1;
    int gone = -1;
    // Leaves its channel from inside its first change. That change comes from the volume set in
    // act, while the gain walk is still running further out.
    volumeWatcher.setCallback([&](const ObserverCall& call) {
        if (call.kind == ObserverCall::Kind::parametersChanged) {
            EXPECT_EQ(channels[left]->unsubscribe(&volumeWatcher), kResultOk);
        }
    });
    // Does all the work in the first gain call. Setting first before anything else makes later
    // calls return at once. If channel 0 is told first, left is 1 and gone is 2.
    auto act = [&](const ObserverCall& call) {
        if (call.kind != ObserverCall::Kind::parametersChanged || first >= 0) return;
        first = indexOf(call.channelTag);
        left = (first + 1) % 3;
        gone = (first + 2) % 3;
        // The order counts: the watcher joins and the strip observer leaves before the volume
        // changes, so the watcher is the one to hear that change.
        ASSERT_EQ(channels[left]->subscribe(&volumeWatcher, kGroupStrip), kResultOk);
        EXPECT_EQ(channels[left]->unsubscribe(&strips[left]), kResultOk);
        hostChannels[left]->param("volume").hostSet(0.25f);
        // Gives back until refused, since gone may be the channel with three claims or one with a
        // single claim.
        while (giveBack(channels[gone]) == kResultOk) {}
    };
    for (int i = 0; i < 3; ++i) {
        strips[i].setCallback(act);
        ASSERT_EQ(channels[i]->subscribe(&strips[i], kGroupStrip), kResultOk);
    }

    host.mixer().setGain(6.0);
    ASSERT_GE(first, 0);
    EXPECT_EQ(strips[first].changes().size(), 1u);
    EXPECT_THAT(strips[left].changes(), IsEmpty()) << "unsubscribed before its turn";
    EXPECT_THAT(strips[gone].changes(), IsEmpty()) << "out of the cache before its turn";
    EXPECT_THAT(closedTags(strips[gone]), ElementsAre(tagOf(*hostChannels[gone])));
    // Heard the volume and then left, so it must not hear the gain when the walk reaches its
    // channel.
    EXPECT_EQ(volumeWatcher.changes().size(), 1u);
    EXPECT_EQ(hub().registrationCount(hostChannels[gone]->node()), 0u);
    // Labels of a channel's host objects begin with the channel's name, so this prefix picks out
    // what is still held for the channel that was given back.
    const std::string goneName = "Audio " + std::to_string(gone + 1);
    for (const auto& held : host.outstandingReferences())
        if (held.label.starts_with(goneName)) ADD_FAILURE() << "references held after the walk: " << held;

    // The lists the walk left behind hold each observer once.
    ASSERT_EQ(channels[left]->subscribe(&strips[left], kGroupStrip), kResultOk);
    for (RecordingObserver& strip : strips) strip.setCallback({});
    host.mixer().setGain(7.0);
    EXPECT_EQ(strips[first].changes().size(), 2u);
    EXPECT_EQ(strips[left].changes().size(), 1u);
    EXPECT_EQ(volumeWatcher.changes().size(), 1u);
    // Volume belongs to the group the watcher had subscribed to, so silence here means its entry
    // is really gone.
    hostChannels[left]->param("volume").hostSet(0.5f);
    EXPECT_EQ(volumeWatcher.changes().size(), 1u) << "it left from inside its call";
    channels[first]->unsubscribe(&strips[first]);
    channels[left]->unsubscribe(&strips[left]);
    // The old channel closed during the walk. Acquiring again lets the fixture's array name a
    // cached channel once more.
    channels[gone] = acquire(*plugins[gone]);
}

// The host reports a second gain change from inside an observer call of the first (a nested
// walk) while channels are given back, in the nested walk (a channel gives back its own last
// claim at its call there) or in the outer one (after the nested walk, before the outer reached
// the channel): each channel hears each change at most once, a channel given back before a
// walk's turn does not hear that walk, an entry added during the outer walk hears only the nested
// change, and the channels read the later change, the host's last, as their gain.
TEST_F(GainListener, NestedGainChangesTellEachChannelOncePerChangeWhileChannelsAreGivenBack) {
    struct Case {
        const char* name;
        bool innerGivesBack;  // the first channel to hear the nested change gives its own claims back
        bool outerGivesBack;  // after the nested walk the outer gives back a channel it has not reached
    };
    const Case cases[] = {
        {"in the nested walk", true, false}, {"in the outer walk", false, true}, {"at both levels", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingObserver strips[3];
        RecordingObserver late;
        Owned<IChannel> kept[3];  // the test's own references: each channel stays readable after a give-back
        int first = -1, innerGone = -1, outerGone = -1;
        auto values = [](const RecordingObserver& o) {
            std::vector<double> heard;
            for (const ParameterChange& change : o.changes()) heard.push_back(change.value);
            return heard;
        };
        for (int i = 0; i < 3; ++i) {
            strips[i].setCallback([&, i](const ObserverCall& call) {
                if (call.kind != ObserverCall::Kind::parametersChanged) return;
                if (call.changes.at(0).value == 10.0 && first < 0) {
                    first = i;
                    ASSERT_EQ(channels[i]->subscribe(&late, kGroupStrip), kResultOk);
                    host.mixer().setGain(20.0);
                    if (!c.outerGivesBack) return;
                    for (int other = 0; other < 3 && outerGone < 0; ++other)
                        if (other != first && other != innerGone) outerGone = other;
                    while (giveBack(channels[outerGone]) == kResultOk) {}
                } else if (call.changes.at(0).value == 20.0 && c.innerGivesBack && i != first && innerGone < 0) {
                    innerGone = i;
                    while (giveBack(channels[i]) == kResultOk) {}
                }
            });
            ASSERT_EQ(channels[i]->subscribe(&strips[i], kGroupStrip), kResultOk);
            kept[i] = Owned<IChannel>::share(channels[i]);
        }

        host.mixer().setGain(10.0);
        ASSERT_GE(first, 0);
        EXPECT_THAT(values(strips[first]), ElementsAre(10.0, 20.0));
        EXPECT_THAT(values(late), ElementsAre(20.0)) << "added during the outer walk, before the nested one";
        for (int i = 0; i < 3; ++i) {
            if (i == first) continue;
            SCOPED_TRACE(i);
            if (i == innerGone || i == outerGone) {
                EXPECT_THAT(values(strips[i]), ElementsAre(20.0)) << "given back before the outer walk's turn";
                EXPECT_THAT(closedTags(strips[i]), ElementsAre(tagOf(*hostChannels[i])));
                EXPECT_EQ(hub().registrationCount(hostChannels[i]->node()), 0u);
            } else {
                EXPECT_THAT(values(strips[i]), ElementsAre(20.0, 10.0));
                EXPECT_EQ(read(channels[i], kMixerGain), 20.0);
            }
        }
        EXPECT_EQ(read(channels[first], kMixerGain), 20.0) << "the later change is the host's last";
        EXPECT_EQ(c.innerGivesBack, innerGone >= 0);
        EXPECT_EQ(c.outerGivesBack, outerGone >= 0);

        channels[first]->unsubscribe(&late);
        for (int i = 0; i < 3; ++i) {
            strips[i].setCallback({});
            channels[i]->unsubscribe(&strips[i]);
            kept[i].reset();
            if (i == innerGone || i == outerGone) channels[i] = acquire(*plugins[i]);
        }
    }
}

// Observers that acquire and give back channels from inside the gain notification. The walk tells
// each entry the cache holds when its turn comes, once: the channel told first acts from inside
// its call, so it has heard the value, a channel it takes out of the cache has not and never
// will, and every other cached channel hears it exactly once. A channel built meanwhile takes the
// value from the mixer instead.
TEST_F(GainListener, ObserversMayChangeTheCacheWhileTheGainIsPassedOn) {
    HostChannel& spare = addChannel("Spare");
    PluginNode& sparePlugin = spare.addPlugin(0);
    IChannel* built = nullptr;
    auto other = [](int self) { return self == 2 ? 1 : 2; };
    struct Action {
        const char* name;
        std::function<void(int self)> act;
        // What channel i heard, and whether the cache holds it afterwards, when self acted.
        std::function<std::size_t(int self, int i)> heard;
        std::function<bool(int self, int i)> cached;
    };
    const Action actions[] = {
        {"give back its own last claim",
         [this](int self) {
             if (self == 0) giveBack(channels[0]), giveBack(channels[0]);
             EXPECT_EQ(giveBack(channels[self]), kResultOk);
         },
         [](int, int) { return std::size_t{1}; }, [](int self, int i) { return i != self; }},
        {"give back another's last claim", [&](int self) { EXPECT_EQ(giveBack(channels[other(self)]), kResultOk); },
         [&](int self, int i) { return std::size_t{i == other(self) ? 0u : 1u}; },
         [&](int self, int i) { return i != other(self); }},
        {"build a new channel", [&](int) { built = acquire(sparePlugin); }, [](int, int) { return std::size_t{1}; },
         [](int, int) { return true; }},
        {"claim a cached channel again", [this](int self) { acquire(*plugins[(self + 1) % 3]); },
         [](int, int) { return std::size_t{1}; }, [](int, int) { return true; }},
        {"close every channel", [this](int) { notices()->onProjectNotice2(); },
         [](int self, int i) { return std::size_t{i == self ? 1u : 0u}; }, [](int, int) { return false; }},
    };
    double value = 10.0;
    for (const Action& action : actions) {
        SCOPED_TRACE(action.name);
        value += 1.0;
        std::vector<std::unique_ptr<RecordingObserver>> strips;
        Owned<IChannel> kept[3];  // the test's own references: each channel stays readable after a give-back
        int self = -1;
        built = nullptr;
        for (int i = 0; i < 3; ++i) {
            strips.push_back(std::make_unique<RecordingObserver>([&, i](const ObserverCall& call) {
                if (call.kind != ObserverCall::Kind::parametersChanged || self >= 0) return;
                self = i;
                action.act(i);
            }));
            ASSERT_EQ(channels[i]->subscribe(strips[i].get(), kGroupStrip), kResultOk);
            kept[i] = Owned<IChannel>::share(channels[i]);
        }
        host.mixer().setGain(value);
        ASSERT_GE(self, 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(strips[i]->changes().size(), action.heard(self, i)) << i << ", the first told " << self;
            for (const ParameterChange& change : strips[i]->changes()) EXPECT_EQ(change.value, value);
            const bool cached = action.cached(self, i);
            EXPECT_EQ(hub().isRegistered(hostChannels[i]->node(), dependents[i]), cached) << i;
            if (cached) {
                EXPECT_EQ(read(channels[i], kMixerGain), value) << i;
            }
            channels[i]->unsubscribe(strips[i].get());
            kept[i].reset();
        }
        if (built) {
            EXPECT_EQ(read(built, kMixerGain), value);
        }

        // Start the next action from the three channels claimed as the fixture made them.
        notices()->onProjectNotice2();
        for (int i = 0; i < 3; ++i) {
            channels[i] = acquire(*plugins[i]);
            dependents[i] = dependentOf(channels[i]);
        }
        acquire(*plugins[0]);
        acquire(*plugins[0]);
    }
}

// What the host does from inside the removals of a departing channel's destruction.
enum class HostAct { giveBackTheActor, reportAGainChange, acquireANewChannel, acquireTheDepartingPlugInAgain };

struct DepartingCase {
    const char* name;
    HostAct act;
    bool actorCached;                            // B still in the cache afterwards
    std::vector<double> actorHeard, otherHeard;  // the gains B's and C's strips heard, the later change included
};
void PrintTo(const DepartingCase& c, std::ostream* out) { *out << c.name; }

// Four cached channels B, C, W1, W2, each with a strip observer; during a gain change B's
// observer gives W1 and W2 back (the walk passes them by, the roster keeps them until the walk's
// end). At the walk's end the module destroys W2, whose removals with the hub let the host act
// from inside: whatever it does there finds the roster whole, so W1, waiting beside it, is still
// let go, and no departed channel's observer hears a change again. ASan fails a channel freed
// too early; the Debug build's assertions a roster out of step.
class DepartingAtTheWalksEnd : public Lookup, public ::testing::WithParamInterface<DepartingCase> {
protected:
    enum { B, C, W1, W2, kCached };

    void SetUp() override {
        Lookup::SetUp();
        if (HasFatalFailure()) return;
        for (int i = 0; i <= kCached; ++i) {  // the last one, the spare, stays unclaimed
            hostChannels[i] = &addChannel("Audio " + std::to_string(i + 1));
            plugins[i] = &hostChannels[i]->addPlugin(0);
        }
        for (int i = 0; i < kCached; ++i) {
            channels[i] = acquire(*plugins[i]);
            ASSERT_NE(channels[i], nullptr);
            dependents[i] = dependentOf(channels[i]);
            ASSERT_EQ(channels[i]->subscribe(&strips[i], kGroupStrip), kResultOk);
        }
        strips[B].setCallback([this](const ObserverCall& call) {
            if (call.kind != ObserverCall::Kind::parametersChanged || gaveBack) return;
            gaveBack = true;
            EXPECT_EQ(giveBack(channels[W1]), kResultOk);
            EXPECT_EQ(giveBack(channels[W2]), kResultOk);
        });
    }
    void TearDown() override {
        hub().setUnregisterAction({});
        strips[B].setCallback({});
        Lookup::TearDown();
    }

    void act(HostAct what) {
        switch (what) {
            case HostAct::giveBackTheActor:
                EXPECT_EQ(giveBack(channels[B]), kResultOk);
                break;
            case HostAct::reportAGainChange:
                host.mixer().setGain(2.5);
                break;
            case HostAct::acquireANewChannel:
                built = kCached;
                EXPECT_NE(acquire(*plugins[built]), nullptr);
                break;
            case HostAct::acquireTheDepartingPlugInAgain:  // a new channel of W1's host channel, W1 still waiting
                built = W1;
                EXPECT_NE(acquire(*plugins[built]), nullptr);
                break;
        }
    }

    std::size_t registrationsOf(const IDependent* dependent) {
        std::size_t count = 0;
        for (const auto& [object, registered] : hub().activePairs()) count += registered == dependent ? 1 : 0;
        return count;
    }
    std::vector<double> gainsHeard(const RecordingObserver& strip) {
        std::vector<double> heard;
        for (const ParameterChange& change : strip.changes()) heard.push_back(change.value);
        return heard;
    }

    HostChannel* hostChannels[kCached + 1] = {};
    PluginNode* plugins[kCached + 1] = {};
    IChannel* channels[kCached] = {};
    IDependent* dependents[kCached] = {};
    RecordingObserver strips[kCached];
    bool gaveBack = false;
    int built = -1;  // the host channel of a channel built from inside
};

TEST_P(DepartingAtTheWalksEnd, FindsTheRosterWholeAndLetsEveryDepartedChannelGo) {
    bool acted = false;
    hub().setUnregisterAction([&](const hostsim::Object* object, IDependent* dependent) {
        // W2's destruction undoes its parameters' registrations (its close undid the node's).
        if (acted || dependent != dependents[W2] || object == &hostChannels[W2]->node()) return;
        acted = true;
        act(GetParam().act);
    });

    host.mixer().setGain(1.5);
    ASSERT_TRUE(gaveBack);
    ASSERT_TRUE(acted) << "W2 was destroyed at the walk's end";
    hub().setUnregisterAction({});
    for (int w : {W1, W2}) {
        EXPECT_THAT(closedTags(strips[w]), ElementsAre(tagOf(*hostChannels[w]))) << w;
        EXPECT_EQ(registrationsOf(dependents[w]), 0u) << "channel " << w << " was let go";
    }
    EXPECT_EQ(closedTags(strips[B]).size(), GetParam().actorCached ? 0u : 1u);

    // A later change reaches the cached channels alone; a channel built from inside reads it.
    IChannel* rebuilt = built >= 0 ? acquire(*plugins[built]) : nullptr;
    RecordingObserver rebuiltStrip;
    if (rebuilt) {
        ASSERT_EQ(rebuilt->subscribe(&rebuiltStrip, kGroupStrip), kResultOk);
    }
    host.mixer().setGain(3.0);
    EXPECT_EQ(gainsHeard(strips[B]), GetParam().actorHeard);
    EXPECT_EQ(gainsHeard(strips[C]), GetParam().otherHeard);
    for (int w : {W1, W2}) EXPECT_THAT(gainsHeard(strips[w]), IsEmpty()) << "departed before its turn: " << w;
    if (rebuilt) {
        EXPECT_EQ(read(rebuilt, kMixerGain), 3.0);
        EXPECT_THAT(gainsHeard(rebuiltStrip), ElementsAre(3.0));
        EXPECT_EQ(rebuilt->unsubscribe(&rebuiltStrip), kResultOk);
    }
    // terminate gives back what is still claimed; nothing may stay registered after it.
    EXPECT_EQ(startup.terminate(), kResultOk);
    EXPECT_EQ(hub().registrationCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    HostActs, DepartingAtTheWalksEnd,
    ::testing::Values(
        DepartingCase{"GiveBackTheActor", HostAct::giveBackTheActor, false, {1.5}, {1.5, 3.0}},
        DepartingCase{"ReportAGainChange", HostAct::reportAGainChange, true, {1.5, 2.5, 3.0}, {1.5, 2.5, 3.0}},
        DepartingCase{"AcquireANewChannel", HostAct::acquireANewChannel, true, {1.5, 3.0}, {1.5, 3.0}},
        DepartingCase{
            "AcquireTheDepartingPlugInAgain", HostAct::acquireTheDepartingPlugInAgain, true, {1.5, 3.0}, {1.5, 3.0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
