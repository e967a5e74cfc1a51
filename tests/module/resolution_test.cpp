// Parameter resolution, seen from a plug-in: every identifier of the channel's parameter table
// reaches the host parameter its row names, through the walk of the host channel's object model
// (checked call by call in hostsim's log) or through the cache of subscribed parameters.
#include "module_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

// One row of the channel's parameter table, as the plug-in documentation lists it.
struct Row {
    // For an indexed row this is the identifier of instance 0, and instance k is id + k. The row
    // 22000 with count 8 covers 22000 to 22007.
    uint32 id;
    uint32 count;  // instances of an indexed row; 0 for a single parameter
    // Name of the host channel's child that holds the parameter. Empty means the key is looked up
    // on the host channel node itself, with no walk over its children.
    const char* section;
    // Handed to findMember whole. A key with a colon, such as "panner:panX", is still one lookup
    // and not a further step down the tree.
    const char* key;
    // For an indexed row this is only the stem: the description must add a space and the instance
    // number counted from 1, so 22002 reads "Volume 3". The short title gets no number.
    const char* title;
    const char* shortTitle;
    const char* units;
    uint64 group;
};

// The expectations are written out as literal identifiers and texts, so a changed constant or
// table row in the module shows up as a mismatch here. A new row also changes the total of 98
// checked below.
constexpr Row kRows[] = {
    {0, 0, "", "volume", "Volume", "Vol", "dB", kGroupStrip},
    {4, 0, "", "inputGain", "Gain", "Gain", "dB", kGroupStrip},
    {5, 0, "", "inputPhase", "Phase", "Phase", "", kGroupStrip},
    {6, 0, "InputFilter", "bypass", "Filter Bypass", "Bypass", "", kGroupStrip},
    {7, 0, "InputFilter", "lowCutOn", "LowCut On", "LCOn", "", kGroupStrip},
    {8, 0, "InputFilter", "lowCutFreq", "LowCut Freq", "LCFreq", "Hz", kGroupStrip},
    {9, 0, "InputFilter", "lowCutSlope", "LowCut Slope", "LCSlope", "", kGroupStrip},
    {10, 0, "InputFilter", "highCutOn", "HighCut On", "HCOn", "", kGroupStrip},
    {11, 0, "InputFilter", "highCutFreq", "HighCut Freq", "HCFreq", "Hz", kGroupStrip},
    {12, 0, "InputFilter", "highCutSlope", "HighCut Slope", "HCSlope", "", kGroupStrip},
    {10000, 0, "Panner", "panX", "", "", "", kGroupPanner},
    {10001, 0, "Panner", "panY", "", "", "", kGroupPanner},
    {10002, 0, "Panner", "panZ", "", "", "", kGroupPanner},
    {10003, 0, "Panner", "panX2", "", "", "", kGroupPanner},
    {10100, 0, "Panner", "stereoPanType", "", "", "", kGroupPanner},
    {21000, 8, "Sends", "on", "Enable", "On", "", kGroupSends},
    {22000, 8, "Sends", "volume", "Volume", "Vol", "dB", kGroupSends},
    {23000, 8, "Sends", "prePost", "PrePost", "PrePost", "", kGroupSends},
    {24000, 8, "Sends", "panner:panX", "Pan Left-Right", "PanLR", "", kGroupSends},
    {25000, 8, "Sends", "panner:panY", "Pan Front-Rear", "PanFR", "", kGroupSends},
    {26000, 8, "Sends", "panner:panZ", "Pan Bottom-Top", "PanBT", "", kGroupSends},
    {30000, 0, "", "recordEnable", "Record", "Rec", "", kGroupRecord},
    {30001, 0, "", "monitor", "Monitor", "Mon", "", kGroupRecord},
    {40000, 0, "", "readEnable", "Read Automation", "R", "", kGroupAutomation},
    {40001, 0, "", "writeEnable", "Write Automation", "W", "", kGroupAutomation},
    {50000, 0, "", "mute", "Mute", "M", "", kGroupSoloMute},
    {50001, 0, "", "solo", "Solo", "S", "", kGroupSoloMute},
    {50002, 0, "", "soloDefeat", "SoloDefeat", "SD", "", kGroupSoloMute},
    {50004, 0, "", "listen", "Listen", "L", "", kGroupSoloMute},
    {60000, 0, "", "selected", "Select", "sel.", "", kGroupSelection},
    {70001, 0, "DirectRouting", "summingMode", "Summing Mode", "Mode", "", kGroupDirectRouting},
    {70002, 0, "", "outputBusEnable", "Enable", "On", "", kGroupDirectRouting},
    {70003, 8, "DirectRouting", "on", "Enable", "On", "", kGroupDirectRouting},
    {81000, 4, "Foldbacks", "on", "Enable", "On", "", kGroupFoldbacks},
    {82000, 4, "Foldbacks", "volume", "Volume", "Vol", "dB", kGroupFoldbacks},
    {83000, 4, "Foldbacks", "prePost", "PrePost", "PrePost", "", kGroupFoldbacks},
    {84000, 4, "Foldbacks", "panner:panX", "Pan Left-Right", "PanLR", "", kGroupFoldbacks},
};

// One concrete identifier with the row it came from. The pointer refers into kRows, which lives
// for the whole program, so identifiers can be copied and kept freely.
struct Identifier {
    uint32 id;
    const Row* row;
    // Counts from 0, as the host's child index does; only the title shows it plus one.
    int instance;  // -1 for a single parameter
};

// Expands the table into single identifiers. A row with count 0 gives one entry with instance -1
// and skips the loop; a row with count 4 gives instances 0 to 3 and no -1 entry.
std::vector<Identifier> everyIdentifier() {
    std::vector<Identifier> ids;
    for (const Row& row : kRows) {
        if (row.count == 0) ids.push_back({row.id, &row, -1});
        for (uint32 k = 0; k < row.count; ++k) ids.push_back({row.id + k, &row, static_cast<int>(k)});
    }
    return ids;
}

// Stops at the first NUL or after the given number of units, so a field without a terminator is
// not read past its end. A character outside ASCII becomes a question mark, so it can't be cut
// down to a letter that happens to match.
std::string narrow(const char16* text, std::size_t units = kTextLength) {
    std::string out;
    for (std::size_t i = 0; i < units && text[i] != 0; ++i) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return out;
}

// Passes the string's own length, so host texts are not cut at kTextLength.
std::string narrow(const std::u16string& text) { return narrow(text.c_str(), text.size()); }

// The calls a resolution must make on the host, derived from hostsim's own tree: childCount and
// child/name up to the first exact section match, the instance's child, then findMember.
std::vector<std::string> walkTo(hostsim::Node& channelNode, const char* section, int instance, const char* key) {
    std::vector<std::string> calls;
    hostsim::Node* target = &channelNode;
    // Without a section the expected list is a single findMember on the channel node; for "volume"
    // that is "Audio 1.findMember(volume)".
    if (*section) {
        calls.push_back(channelNode.label() + ".childCount()");
        target = nullptr;
        const auto& children = channelNode.children();
        // The loop ends as soon as a target is set, so the children after the match must not be
        // asked for at all.
        for (std::size_t i = 0; i < children.size() && !target; ++i) {
            calls.push_back(channelNode.label() + ".child(" + std::to_string(i) + ")");
            // A null child costs the child call but has no object to ask for a name, and the walk
            // goes on past it.
            if (!children[i]) continue;
            calls.push_back(children[i]->label() + ".name()");
            if (children[i]->nodeName() == std::string(section)) target = children[i];
        }
        // With no matching section the list ends after the last child, and no findMember may
        // follow.
        if (!target) return calls;
        if (instance >= 0) {
            // The instance's child call is expected even when the index is out of range: the
            // module has to ask the host to learn that it is missing. Only the findMember after it
            // drops out.
            calls.push_back(target->label() + ".child(" + std::to_string(instance) + ")");
            if (static_cast<std::size_t>(instance) >= target->children().size()) return calls;
            target = target->children()[static_cast<std::size_t>(instance)];
        }
    }
    calls.push_back(target->label() + ".findMember(" + key + ")");
    return calls;
}

// Finds the parameter on the host side by the same three cases as the table: directly on the
// channel, in a section, or in one instance of a section. It does not go through the module, so it
// can serve as the reference.
hostsim::Parameter& parameterOf(hostsim::HostChannel& channel, const Identifier& ident) {
    const Row& row = *ident.row;
    if (!*row.section) return channel.param(row.key);
    if (ident.instance < 0) return channel.param(row.section, row.key);
    return channel.param(row.section, static_cast<std::size_t>(ident.instance), row.key);
}

// Steps are the intervals between values, not the values: a range of 0 to 5 gives 5. A toggle has
// one step, and 0 stands for every other kind.
int32 stepCountOf(const hostsim::ParamSetup& setup) {
    if (setup.kind == hostsim::kValueKindToggle) return 1;
    if (setup.kind == hostsim::kValueKindSteps) return setup.integerMaximum - setup.integerMinimum;
    return 0;
}

// Maps the host's default into 0 to 1: minimum 0, maximum 4 and default 1 give 0.25. The
// arithmetic stays in float and is widened only at the end, because the test compares for exact
// equality and double arithmetic could differ in the last bits. A missing default or an empty
// range gives 0.0, which also avoids a division by zero.
double defaultOf(const hostsim::ParamSetup& setup) {
    if (!setup.defaultValue) return 0.0;
    float range = setup.maximum - setup.minimum;
    return range == 0.0f ? 0.0 : static_cast<double>((*setup.defaultValue - setup.minimum) / range);
}

// The text the host shows for a normalized value, read on the host side without the module.
std::string hostTextAt(hostsim::Parameter& parameter, float value) {
    // The parameter is changed only to read its text and then put back, since the caller checks
    // afterwards that the value is still 0.375.
    float before = parameter.value();
    parameter.hostSet(value);
    std::string text = narrow(parameter.text());
    parameter.hostSet(before);
    return text;
}

using Resolution = ModuleHost;

// Each pass leaves its parameter at 0.375, and the read and format checks build on that write. The
// values 0.375 and 0.625 are exact in float, so the trip through the host's float loses nothing
// and equality can be tested directly.
TEST_F(Resolution, EveryIdentifierDescribesReadsWritesAndFormatsItsOwnHostParameter) {
    IChannel* channel = acquire();
    ASSERT_NE(channel, nullptr);
    hostsim::HostChannel& hostChannel = host.mixer().channel("Audio 1");
    const std::vector<Identifier> ids = everyIdentifier();
    // 26 single rows, 7 rows of 8 and 4 rows of 4 make 26 + 56 + 16 = 98.
    ASSERT_EQ(ids.size(), 98u) << "the documented table";

    for (const Identifier& ident : ids) {
        const Row& row = *ident.row;
        SCOPED_TRACE("identifier " + std::to_string(ident.id));
        hostsim::Parameter& parameter = parameterOf(hostChannel, ident);

        ParameterDescription description;
        // Filled with a pattern first, so a field the module leaves unwritten fails its comparison
        // and can't pass as a lucky zero. This matters most for flags and for empty texts.
        std::memset(&description, 0xA5, sizeof description);
        ASSERT_EQ(channel->describeParameter(ident.id, &description), kResultOk);
        std::string title = row.title;
        if (ident.instance >= 0) title.append(" ").append(std::to_string(ident.instance + 1));
        EXPECT_EQ(narrow(description.title), title);
        EXPECT_EQ(narrow(description.shortTitle), row.shortTitle);
        EXPECT_EQ(narrow(description.units), row.units);
        EXPECT_EQ(description.group, row.group);
        EXPECT_EQ(description.stepCount, stepCountOf(parameter.setup()));
        EXPECT_EQ(description.defaultNormalizedValue, defaultOf(parameter.setup()));
        EXPECT_EQ(description.flags, 0);

        // Cleared after describeParameter, which may call the host too, so the log below holds the
        // write alone.
        host.log().clear();
        ASSERT_EQ(channel->writeParameter(ident.id, 0.375, kEditEnd), kResultOk);
        std::vector<std::string> expected = walkTo(hostChannel.node(), row.section, ident.instance, row.key);
        // With kEditEnd the value is set first and the edit closed after it; the whole log is
        // compared, so the order counts and an extra call fails.
        expected.push_back(parameter.label() + ".setNormalizedValue(0.375, true)");
        expected.push_back(parameter.label() + ".setEditOpen(false)");
        EXPECT_EQ(host.log().lines(), expected);
        EXPECT_EQ(parameter.value(), 0.375f);

        double read = -1.0;
        ASSERT_EQ(channel->readParameter(ident.id, &read), kResultOk);
        EXPECT_EQ(read, 0.375);

        char16 text[kTextLength];
        // Formats a value other than the current one. The parameter must still hold 0.375
        // afterwards, so formatting can't work by setting it.
        ASSERT_EQ(channel->formatParameter(ident.id, 0.625, text), kResultOk);
        EXPECT_EQ(narrow(text), hostTextAt(parameter, 0.625f));
        EXPECT_EQ(parameter.value(), 0.375f);
    }
}

// A channel whose layout puts near misses of "Sends" before two real ones, a null child and a
// child without a name among them, three sends in the first real one and no input filter.
class OddSections : public ModuleHost {
protected:
    void buildMixer() override {
        using hostsim::Section;
        using hostsim::SectionKind;
        hostsim::ChannelShape shape;
        // The child indexes matter: the first real "Sends" is at 6 and the second at 7. The near
        // misses have 8 instances each, so a loose name match would succeed on the wrong child and
        // show in the log.
        shape.layout = {Section::of(SectionKind::inserts),
                        Section::nullChild(),
                        Section::of(SectionKind::sends, 8).named("sends"),
                        Section::of(SectionKind::sends, 8).named("Sends "),
                        Section::of(SectionKind::sends, 8).named("Send"),
                        Section::of(SectionKind::sends, 8).withNullName(),
                        Section::of(SectionKind::sends, 3),
                        Section::of(SectionKind::sends, 8),
                        Section::of(SectionKind::panner)};
        auto& channel = host.mixer().addChannel("Audio 1", shape);
        plugin = &channel.addPlugin(0);
    }
};

// A full walk to "Sends" here makes one childCount, seven child calls for indexes 0 to 6, and six
// name calls, since child 1 is null.
TEST_F(OddSections, SectionIsTheFirstChildWithExactlyItsNameAndInstancesStayInIt) {
    IChannel* channel = acquire();
    ASSERT_NE(channel, nullptr);
    hostsim::HostChannel& hostChannel = host.mixer().channel("Audio 1");
    hostsim::Node& firstSends = hostChannel.section("Sends");
    // Confirms that the host-side lookup also returns the first real section; the second one has 8
    // instances.
    ASSERT_EQ(firstSends.children().size(), 3u);

    host.log().clear();
    ASSERT_EQ(channel->writeParameter(kSendOn + 2, 0.5, kEditEnd), kResultOk);
    std::vector<std::string> expected = walkTo(hostChannel.node(), "Sends", 2, "on");
    // Checks the expectation itself: walkTo must have ended in the first "Sends", or the
    // comparison below would prove nothing.
    EXPECT_EQ(expected.back(), firstSends.label() + "/2.findMember(on)");
    expected.push_back(hostChannel.param("Sends", 2, "on").label() + ".setNormalizedValue(0.5, true)");
    expected.push_back(hostChannel.param("Sends", 2, "on").label() + ".setEditOpen(false)");
    EXPECT_EQ(host.log().lines(), expected);

    // Instance 3 is missing from the first "Sends"; the second one, which has it, is not asked.
    host.log().clear();
    double value = -1.0;
    EXPECT_EQ(channel->readParameter(kSendOn + 3, &value), kResultFalse);
    EXPECT_EQ(value, -1.0);
    EXPECT_EQ(host.log().lines(), walkTo(hostChannel.node(), "Sends", 3, "on"));

    // No "InputFilter" child: the whole list is walked and no member asked for.
    host.log().clear();
    EXPECT_EQ(channel->readParameter(kLowCutOn, &value), kResultFalse);
    // All nine children are asked for and the eight that are not null are asked for their names.
    EXPECT_EQ(host.log().lines(), walkTo(hostChannel.node(), "InputFilter", -1, "lowCutOn"));
    EXPECT_EQ(host.log().count("", "findMember"), 0u);
}

// Covers a member missing on the channel and one missing inside a section that exists. Both walks
// run to their findMember, then fail with kResultFalse and leave the output alone; the write makes
// no call that sets a value.
TEST_F(Resolution, MissingMemberResolvesToNothing) {
    IChannel* channel = acquire();
    ASSERT_NE(channel, nullptr);
    hostsim::HostChannel& hostChannel = host.mixer().channel("Audio 1");
    ASSERT_TRUE(hostChannel.node().removeMember("volume"));
    ASSERT_TRUE(hostChannel.section("Panner").removeMember("panY"));

    host.log().clear();
    double value = -1.0;
    EXPECT_EQ(channel->readParameter(kVolume, &value), kResultFalse);
    EXPECT_EQ(channel->writeParameter(kPanY, 0.5, kEditBegin), kResultFalse);
    EXPECT_EQ(value, -1.0);
    std::vector<std::string> expected = {"Audio 1.findMember(volume)"};
    for (const std::string& call : walkTo(hostChannel.node(), "Panner", -1, "panY")) expected.push_back(call);
    EXPECT_EQ(host.log().lines(), expected);
}

// Between subscribe and unsubscribe an identifier resolves to the object subscribe found, with
// one reference more for each use and no walk, even after the host swapped the member.
TEST_F(Resolution, SubscribedIdentifierResolvesToTheObjectSubscribeFound) {
    IChannel* channel = acquire();
    ASSERT_NE(channel, nullptr);
    hostsim::HostChannel& hostChannel = host.mixer().channel("Audio 1");
    hostsim::Parameter& oldLowCut = hostChannel.param("InputFilter", "lowCutOn");
    // The old object holds 0.25 and the replacement 0.75, so the value read tells which of the two
    // answered.
    oldLowCut.hostSet(0.25f);
    hostsim::RecordingObserver observer;
    // Has to come before the swap, so that the object found here is the old one.
    ASSERT_EQ(channel->subscribe(&observer, kGroupStrip), kResultOk);

    hostsim::Node& filter = hostChannel.section("InputFilter");
    hostsim::ParamSetup setup = hostsim::ParamSetup::toggle();
    setup.value = 0.75f;
    hostsim::Parameter& newLowCut = host.makeParameter("replacement lowCutOn", setup);
    ASSERT_TRUE(filter.removeMember("lowCutOn"));
    filter.addMember("lowCutOn", newLowCut);

    host.log().clear();
    double value = -1.0;
    // The second round shows that a use gives back only the reference it took and leaves the
    // cached object in place.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(channel->readParameter(kLowCutOn, &value), kResultOk);
        EXPECT_EQ(value, 0.25);
    }
    // The expected list includes the reference calls: each read takes one reference, reads, and
    // releases it, with no findMember between them.
    EXPECT_EQ(host.log().lines(true), (std::vector<std::string>{
                                          oldLowCut.label() + ".addRef()",
                                          oldLowCut.label() + ".normalizedValue()",
                                          oldLowCut.label() + ".release()",
                                          oldLowCut.label() + ".addRef()",
                                          oldLowCut.label() + ".normalizedValue()",
                                          oldLowCut.label() + ".release()",
                                      }));

    // Not subscribed: walked afresh on every call.
    host.log().clear();
    // kGroupStrip does not cover the sends, so this parameter was never cached, although the
    // channel has a subscriber.
    for (int round = 0; round < 2; ++round) ASSERT_EQ(channel->readParameter(kSendVolume + 2, &value), kResultOk);
    EXPECT_EQ(host.log().count("Audio 1/Sends/2", "findMember"), 2u);
    EXPECT_EQ(host.log().count("Audio 1", "childCount"), 2u);

    ASSERT_EQ(channel->unsubscribe(&observer), kResultOk);
    host.log().clear();
    // With the last subscriber gone the cached object is dropped, and a fresh walk finds the
    // replacement.
    ASSERT_EQ(channel->readParameter(kLowCutOn, &value), kResultOk);
    EXPECT_EQ(value, 0.75);
    EXPECT_EQ(host.log().count(filter.label(), "findMember"), 1u);
    EXPECT_EQ(observer.unexpectedCalls(), 0);
}

enum class CloseBy { hostRemovesChannel, lastReleaseWhilePlugInHoldsReference };

class ClosedChannel : public ModuleHost, public ::testing::WithParamInterface<CloseBy> {};

// Once closed, nothing resolves: neither cached nor uncached parameters nor derived identifiers,
// and no operation calls the host.
TEST_P(ClosedChannel, ResolvesNothingCachedOrNot) {
    IChannel* channel = acquire();
    ASSERT_NE(channel, nullptr);
    hostsim::RecordingObserver observer;
    // Subscribes strip, panner and meters but not sends, so the list below holds both cached
    // identifiers and an uncached one, kSendVolume + 2.
    ASSERT_EQ(channel->subscribe(&observer, kGroupStrip | kGroupPanner | kGroupMeters), kResultOk);
    double value = -1.0;
    ASSERT_EQ(channel->readParameter(kPanType, &value), kResultOk) << "open: the pan type is known";
    ASSERT_EQ(channel->readParameter(kVolume, &value), kResultOk);

    if (GetParam() == CloseBy::hostRemovesChannel) {
        host.mixer().removeChannel(host.mixer().channel("Audio 1"));
    } else {
        // The extra reference keeps the object alive after releaseChannel, so the calls below
        // still have a channel to reach. It is given back at the end of the test.
        channel->addRef();
        ASSERT_EQ(conduvia->releaseChannel(channel), kResultOk);
    }
    ASSERT_EQ(observer.count(hostsim::ObserverCall::Kind::channelClosed), 1u);

    // Closing may call the host itself; only what follows is held to making no calls.
    host.log().clear();
    const uint32 ids[] = {kVolume,
                          kLowCutOn,
                          kPanX,
                          kSendVolume + 2,
                          kMixerGain,
                          kInputGainAt0,
                          kInputGainAt1,
                          kPanType,
                          kSendCount,
                          kSendMixerGain,
                          kDirectRoutingCount,
                          kFoldbackCount,
                          kFoldbackMixerGain,
                          kMeterChannelCount};
    for (uint32 id : ids) {
        SCOPED_TRACE("identifier " + std::to_string(id));
        // Set again for each identifier, so that any write to the output by a failing call is
        // noticed.
        value = -1.0;
        EXPECT_EQ(channel->readParameter(id, &value), kResultFalse);
        EXPECT_EQ(value, -1.0);
        EXPECT_EQ(channel->writeParameter(id, 0.5, kEditBegin), kResultFalse);
        char16 text[kTextLength] = {u'x', 0};
        EXPECT_EQ(channel->formatParameter(id, 0.5, text), kResultFalse);
        EXPECT_EQ(text[0], u'x');
        EXPECT_EQ(channel->parseParameter(id, u"1", &value), kResultFalse);
        EXPECT_EQ(channel->convertValueForward(id, 0.5, &value), kResultFalse);
        EXPECT_EQ(channel->convertValueBackward(id, 0.5, &value), kResultFalse);
        EXPECT_EQ(value, -1.0);
    }
    ParameterDescription description;
    std::memset(&description, 0xA5, sizeof description);
    // The call fails but still fills in the title, which needs no host. The step count comes from
    // the host parameter, so it keeps the fill pattern, four bytes of 0xA5.
    EXPECT_EQ(channel->describeParameter(kVolume, &description), kResultFalse);
    EXPECT_EQ(narrow(description.title), "Volume") << "texts come from the table";
    EXPECT_EQ(description.stepCount, static_cast<int32>(0xA5A5A5A5));
    EXPECT_TRUE(host.log().calls().empty()) << host.log().dump();

    // An observer can still leave a closed channel, and does so before the last reference goes.
    EXPECT_EQ(channel->unsubscribe(&observer), kResultOk);
    if (GetParam() == CloseBy::lastReleaseWhilePlugInHoldsReference) {
        // Returns 0 because this was the last reference; the channel must not be used after it.
        EXPECT_EQ(channel->release(), 0u);
    }
    EXPECT_EQ(observer.unexpectedCalls(), 0);
}

INSTANTIATE_TEST_SUITE_P(Both, ClosedChannel,
                         ::testing::Values(CloseBy::hostRemovesChannel, CloseBy::lastReleaseWhilePlugInHoldsReference),
                         [](const auto& info) {
                             return info.param == CloseBy::hostRemovesChannel ? std::string("HostRemovesChannel")
                                                                              : std::string("ReleaseWhileHeld");
                         });

}  // namespace
