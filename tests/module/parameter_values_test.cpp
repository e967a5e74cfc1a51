// Value access through IChannel: derived identifiers, describe, read, write with its edit phases,
// format, parse, the converters and the input-gain range, checked against hostsim's parameters
// and the exact calls the module makes on them.
#include "module_fixture.h"

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

// Gain factors for +48 dB and -48 dB, since 10^(48/20) = 10^2.4. The tests expect them wherever
// the input-gain text yields no number. The larger one belongs to end 0, the reverse of the host's
// own texts (about 0.063 at 0 and 15.8 at 1), so a fallback cannot be mistaken for a normal
// reading.
constexpr double kInitialGainAt0 = 251.18864315095797;    // 10^2.4
constexpr double kInitialGainAt1 = 0.003981071705534973;  // 10^-2.4

// Stops at the first zero unit or after the given number of units, so a text that lacks its
// terminator is not read past its buffer. Units from 0x80 up become '?', which keeps the result
// plain ASCII for comparing and printing.
std::string narrow(const char16* text, std::size_t units = kTextLength) {
    std::string out;
    for (std::size_t i = 0; i < units && text[i] != 0; ++i) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return out;
}

// A description filled with a byte pattern, so that every byte the module leaves alone shows.
struct Patterned {
    // A nonzero value, so that a module clearing the whole structure would show as clearly as one
    // writing real data.
    static constexpr unsigned char kByte = 0xA5;
    Patterned() { std::memset(&description, kByte, sizeof description); }
    // Checks the half-open byte range from offset to offset + size, padding included, by looking
    // at the raw bytes. A written byte that happens to equal the pattern cannot be told from an
    // untouched one, so expected values should not consist of it.
    bool untouched(std::size_t offset, std::size_t size) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&description);
        for (std::size_t i = offset; i < offset + size; ++i)
            if (bytes[i] != kByte) return false;
        return true;
    }
    ParameterDescription description;
};

// The standard channel "Audio 1" with the mixer's gain property answering without a value, so
// that the channel keeps its own initial mixer gain.
class Values : public ModuleHost {
protected:
    // The node is changed here, before SetUp acquires the channel, because the channel must meet
    // the silent gain property while it is being built. The initial gain of 2.0 expected by the
    // tests depends on this order.
    void buildMixer() override {
        ModuleHost::buildMixer();
        host.mixer().node().setGetValueWritesNothing(true);
    }
    void SetUp() override {
        ModuleHost::SetUp();
        channel = acquire();
        // A fatal failure in SetUp keeps googletest from running the test body, so the tests of
        // this fixture use the pointer without checking it again.
        ASSERT_NE(channel, nullptr);
    }
    // Looks the channel up by name on every call and returns a reference to the host's own object,
    // so changes made through it are what the module meets on its next call.
    hostsim::HostChannel& hostChannel() { return host.mixer().channel("Audio 1"); }
    hostsim::Parameter& volume() { return hostChannel().param("volume"); }

    IChannel* channel = nullptr;
};

// Reads the derived identifiers twice: first as the channel was built, then after the host gain
// has changed and a meter subscription exists. An empty log after each read proves that the answer
// comes from state the channel already holds.
TEST_F(Values, DerivedIdentifiersAnswerFromTheChannelWithoutAnyHostCall) {
    struct Case {
        uint32 id;
        double expected;
    };
    // The input gains are the host's end texts turned into factors: -24 dB gives 10^(-24/20),
    // about 0.0631, and +24 dB gives about 15.85. The meter count stays 0 until someone subscribes
    // to the meters.
    const Case before[] = {{kMixerGain, 2.0},
                           {kSendMixerGain, 2.0},
                           {kFoldbackMixerGain, 2.0},
                           {kInputGainAt0, 0.06309573444801933},
                           {kInputGainAt1, 15.848931924611133},
                           {kSendCount, 8.0},
                           {kDirectRoutingCount, 8.0},
                           {kFoldbackCount, 4.0},
                           {kMeterChannelCount, 0.0}};
    for (const Case& c : before) {
        SCOPED_TRACE("identifier " + std::to_string(c.id));
        host.log().clear();
        double value = -1.0;
        ASSERT_EQ(channel->readParameter(c.id, &value), kResultOk);
        // Compares with a tolerance of a few units in the last place, because the gain factors
        // come out of a power computation. The second loop can compare exactly, as its values are
        // short binary fractions.
        EXPECT_DOUBLE_EQ(value, c.expected);
        EXPECT_TRUE(host.log().calls().empty()) << host.log().dump();
    }

    // The new gain has to arrive in the channel by itself: the log is cleared after this call and
    // the reads below must add nothing to it, yet all three mixer-gain identifiers must answer
    // 4.5.
    host.mixer().setGain(4.5);
    hostsim::RecordingObserver meters;
    ASSERT_EQ(channel->subscribe(&meters, kGroupMeters), kResultOk);
    const Case after[] = {
        {kMixerGain, 4.5}, {kSendMixerGain, 4.5}, {kFoldbackMixerGain, 4.5}, {kMeterChannelCount, 2.0}};
    for (const Case& c : after) {
        SCOPED_TRACE("identifier " + std::to_string(c.id));
        host.log().clear();
        double value = -1.0;
        ASSERT_EQ(channel->readParameter(c.id, &value), kResultOk);
        EXPECT_EQ(value, c.expected);
        EXPECT_TRUE(host.log().calls().empty()) << host.log().dump();
    }
    // False here does not mean that the subscription failed: the meter count of 2 above shows that
    // it took effect.
    EXPECT_EQ(channel->unsubscribe(&meters), kResultFalse) << "meters alone record no observer entry";
}

struct StructureCase {
    const char* name;
    int sends, foldbacks, directRoutingOutputs;
    double sendCount, foldbackCount, directRoutingCount;
};
// googletest finds this overload by argument type and prints the case name in failure messages
// instead of the raw bytes of the structure.
void PrintTo(const StructureCase& c, std::ostream* out) { *out << c.name; }

class Structure : public ModuleHost, public ::testing::WithParamInterface<StructureCase> {
protected:
    // Only the three counts under test are set; other members of the shape keep their defaults, so
    // a case differs from the standard channel in nothing else.
    hostsim::ChannelShape channelShape() override {
        hostsim::ChannelShape shape;
        shape.sends = GetParam().sends;
        shape.foldbacks = GetParam().foldbacks;
        shape.directRoutingOutputs = GetParam().directRoutingOutputs;
        return shape;
    }
};

// The counts are integers in the host but doubles through readParameter. The sentinel -1 cannot be
// a count, so a call that answers kResultOk without writing is noticed, also where 0 is expected.
TEST_P(Structure, CountsAreWhatDiscoveryFound) {
    IChannel* channel = acquire();
    ASSERT_NE(channel, nullptr);
    double sends = -1, foldbacks = -1, outputs = -1;
    ASSERT_EQ(channel->readParameter(kSendCount, &sends), kResultOk);
    ASSERT_EQ(channel->readParameter(kFoldbackCount, &foldbacks), kResultOk);
    ASSERT_EQ(channel->readParameter(kDirectRoutingCount, &outputs), kResultOk);
    EXPECT_EQ(sends, GetParam().sendCount);
    EXPECT_EQ(foldbacks, GetParam().foldbackCount);
    EXPECT_EQ(outputs, GetParam().directRoutingCount);
}

// The 12-send case pins that the count reports what the host has, not how many sends have
// identifiers; a caller must not take it as the number of sends it can address.
INSTANTIATE_TEST_SUITE_P(Shapes, Structure,
                         ::testing::Values(StructureCase{"Standard", 8, 4, 8, 8.0, 4.0, 8.0},
                                           StructureCase{"ThreeSendsNoFoldbacks", 3, 0, 5, 3.0, 0.0, 5.0},
                                           StructureCase{"MoreSendsThanTheTableReaches", 12, 1, 0, 12.0, 1.0, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Needs a panner subscription before the value can be read; a strip subscription is not enough.
// From then on the type is not cached: each read makes one integerValue() call and maps its result
// to a code.
TEST_F(Values, PanTypeIsKnownOnlyAfterAPannerSubscriptionAndMapsTheHostValue) {
    hostsim::RecordingObserver strip;
    hostsim::RecordingObserver panner;
    ASSERT_EQ(channel->subscribe(&strip, kGroupStrip), kResultOk);
    host.log().clear();
    // The sentinel -7 lies outside the codes, which run from -1 to 4, so the check after the
    // refused read proves that the output was left alone.
    double value = -7.0;
    EXPECT_EQ(channel->readParameter(kPanType, &value), kResultFalse);
    EXPECT_EQ(value, -7.0);
    EXPECT_TRUE(host.log().calls().empty()) << host.log().dump();

    ASSERT_EQ(channel->subscribe(&panner, kGroupPanner), kResultOk);
    hostsim::Parameter& pannerType = hostChannel().param("Panner", "pannerType");
    struct Case {
        int32 hostValue;
        double code;
    };
    // Several host values share a code: 0, 1 and 2 give 1, while 5 and 10 give 4. Values without a
    // mapping give -1 and still answer kResultOk, so a caller has to look at the code itself. The
    // negative and extreme rows guard a table lookup against bad indexes; -6 must not be taken for
    // 6, which maps to 0.
    const Case cases[] = {{0, 1},   {1, 1},   {2, 1},    {3, -1},       {4, 2},       {5, 4},
                          {6, 0},   {7, -1},  {8, 3},    {9, -1},       {10, 4},      {11, -1},
                          {-1, -1}, {-6, -1}, {100, -1}, {INT_MIN, -1}, {INT_MAX, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("host value " + std::to_string(c.hostValue));
        pannerType.setInteger(c.hostValue);
        host.log().clear();
        ASSERT_EQ(channel->readParameter(kPanType, &value), kResultOk);
        EXPECT_EQ(value, c.code);
        EXPECT_EQ(host.log().lines(), std::vector<std::string>{pannerType.label() + ".integerValue()"});
    }
    EXPECT_EQ(channel->unsubscribe(&panner), kResultOk);
    EXPECT_EQ(channel->unsubscribe(&strip), kResultOk);
}

// Identifiers without a row: derived ones are read-only, gaps are unknown. Neither reaches the host.
TEST_F(Values, IdentifiersWithoutARowAnswerFalseAndTouchNothing) {
    // These are the identifiers that the channel computes or holds itself. They can be read, but
    // every other value call has to refuse them.
    const uint32 derived[] = {kMixerGain,         kInputGainAt0,     kInputGainAt1,       kPanType,
                              kSendCount,         kSendMixerGain,    kDirectRoutingCount, kFoldbackCount,
                              kFoldbackMixerGain, kMeterChannelCount};
    // The last two values have the top bit set and would turn negative in a signed comparison, so
    // they check that the lookup treats identifiers as unsigned.
    const uint32 gaps[] = {13,    9999,  10004, 10099, 20002, 21008, 26008,       30002,
                           50003, 70011, 81004, 84004, 90001, 999,   0x80000000u, 0xFFFFFFFFu};
    std::vector<std::pair<uint32, bool>> ids;  // identifier, readable
    for (uint32 id : derived) ids.emplace_back(id, true);
    for (uint32 id : gaps) ids.emplace_back(id, false);

    for (auto [id, readable] : ids) {
        SCOPED_TRACE("identifier " + std::to_string(id));
        host.log().clear();
        double value = -7.0;
        // Only the gaps are read here. The derived identifiers would answer with a value, apart
        // from the pan type, which has no panner subscription in this test, and they are covered
        // by tests of their own.
        if (!readable) {
            EXPECT_EQ(channel->readParameter(id, &value), kResultFalse);
        }
        // All three phases must be refused alike, so that no edit can be left open for an
        // identifier that has no host parameter.
        for (int32 phase : {kEditBegin, kEditPerform, kEditEnd})
            EXPECT_EQ(channel->writeParameter(id, 0.5, phase), kResultFalse);
        // The leading 'x' is a marker: a refused format call must not even empty the text. The
        // value's -7 does the same job for the parse and convert calls.
        char16 text[kTextLength] = {u'x', 0};
        EXPECT_EQ(channel->formatParameter(id, 0.5, text), kResultFalse);
        EXPECT_EQ(channel->parseParameter(id, u"0.5", &value), kResultFalse);
        EXPECT_EQ(channel->convertValueForward(id, 0.5, &value), kResultFalse);
        EXPECT_EQ(channel->convertValueBackward(id, 0.5, &value), kResultFalse);
        EXPECT_EQ(value, -7.0);
        EXPECT_EQ(text[0], u'x');
        Patterned p;
        EXPECT_EQ(channel->describeParameter(id, &p.description), kResultFalse);
        EXPECT_TRUE(p.untouched(0, sizeof p.description));
        EXPECT_TRUE(host.log().calls().empty()) << host.log().dump();
    }
    double mixerGain = -7.0;
    ASSERT_EQ(channel->readParameter(kMixerGain, &mixerGain), kResultOk);
    EXPECT_EQ(mixerGain, 2.0) << "the failed writes changed nothing";
}

// A toggle has 1 step whatever its range, a stepped value has highest minus lowest, and other
// kinds, unknown ones included, have 0. Results may be negative, as 5..2 gives -3.
TEST_F(Values, StepCountFollowsTheValueKindWithWrappingIntegerRange) {
    struct Case {
        int32 kind, lowest, highest, steps;
    };
    // The extreme rows wrap in 32 bits: INT_MAX - INT_MIN is 2^32 - 1 and becomes -1, and 1 -
    // (-2147483647) is 2^31 and becomes INT_MIN. Signed overflow is undefined in C++, so the
    // module's subtraction has to be done in unsigned or wider arithmetic to give these results
    // dependably.
    const Case cases[] = {
        {hostsim::kValueKindToggle, 0, 1, 1},
        {hostsim::kValueKindToggle, 5, -5, 1},
        {hostsim::kValueKindSteps, 0, 7, 7},
        {hostsim::kValueKindSteps, -3, 3, 6},
        {hostsim::kValueKindSteps, 5, 2, -3},
        {hostsim::kValueKindSteps, 4, 4, 0},
        {hostsim::kValueKindSteps, INT_MIN, INT_MAX, -1},
        {hostsim::kValueKindSteps, INT_MAX, INT_MIN, 1},
        {hostsim::kValueKindSteps, -2147483647, 1, INT_MIN},
        {hostsim::kValueKindSteps, 0, INT_MAX, INT_MAX},
        {hostsim::kValueKindContinuous, 0, 7, 0},
        {3, 0, 7, 0},
        {-1, 0, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " range " + std::to_string(c.lowest) + ".." +
                     std::to_string(c.highest));
        volume().setup().kind = c.kind;
        volume().setup().integerMinimum = c.lowest;
        volume().setup().integerMaximum = c.highest;
        Patterned p;
        ASSERT_EQ(channel->describeParameter(kVolume, &p.description), kResultOk);
        EXPECT_EQ(p.description.stepCount, c.steps);
    }
}

// The default is (default - minimum) / (maximum - minimum) in single precision, without clamping.
// Attribute bit 0x1 becomes flag 0x1, bit 0x10 becomes flag 0x4, and the remaining bits are
// dropped.
TEST_F(Values, DefaultAndFlagsComeFromTheTraitsAndNothingElseIsWritten) {
    struct Case {
        const char* name;
        bool traits;
        float minimum, maximum;
        std::optional<float> defaultValue;
        int32 attributes;
        double expectedDefault;
        int32 expectedFlags;
    };
    // Worked rows: 12 in 0..6 gives 2.0, above the normalized range; 0 in the inverted range 6..0
    // gives -6 / -6 = 1.0. The zero range would divide 0 by 0 and must answer 0.0 instead. Without
    // traits both results are 0, although a default and attributes are configured.
    const Case cases[] = {
        {"float arithmetic", true, -60.0f, 6.0f, 0.0f, 0, static_cast<double>(60.0f / 66.0f), 0},
        {"minimum", true, -60.0f, 6.0f, -60.0f, 0, 0.0, 0},
        {"beyond the range", true, 0.0f, 6.0f, 12.0f, 0, 2.0, 0},
        {"inverted range", true, 6.0f, 0.0f, 0.0f, 0, 1.0, 0},
        {"zero range", true, 5.0f, 5.0f, 5.0f, 0x11, 0.0, 0x5},
        {"no default", true, 0.0f, 1.0f, std::nullopt, 0x1, 0.0, 0x1},
        {"attribute 0x10", true, 0.0f, 1.0f, 0.5f, 0x10, 0.5, 0x4},
        {"other attributes", true, 0.0f, 1.0f, 0.5f, 0x2 | 0x4 | 0x8 | 0x20 | 0x100, 0.5, 0},
        {"every attribute", true, 0.0f, 1.0f, 0.5f, -1, 0.5, 0x5},
        {"no traits", false, 0.0f, 1.0f, 0.5f, 0x11, 0.0, 0},
    };
    // Guards the table itself: if both quotients were equal, the first row would pass even with a
    // module that divides in double.
    EXPECT_NE(static_cast<double>(60.0f / 66.0f), 60.0 / 66.0) << "the first case tells float from double";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case sets all of these fields, because the parameter keeps its setup from one
        // round of the loop to the next.
        volume().setTraitsPresent(c.traits);
        volume().setRange(c.minimum, c.maximum);
        volume().setup().defaultValue = c.defaultValue;
        volume().setup().attributes = c.attributes;
        Patterned p;
        ASSERT_EQ(channel->describeParameter(kVolume, &p.description), kResultOk);
        EXPECT_EQ(p.description.defaultNormalizedValue, c.expectedDefault);
        EXPECT_EQ(p.description.flags, c.expectedFlags);
        EXPECT_EQ(p.description.group, kGroupStrip);
        // Padding keeps its pattern only if the module assigns field by field; clearing or copying
        // the whole structure would change it. The offsets are literal, so they have to be
        // adjusted here if the layout of ParameterDescription changes.
        EXPECT_TRUE(p.untouched(772, 4)) << "padding after stepCount";
        EXPECT_TRUE(p.untouched(796, 4)) << "tail after flags";
    }
}

class ThreeSends : public ModuleHost {
protected:
    hostsim::ChannelShape channelShape() override {
        hostsim::ChannelShape shape;
        shape.sends = 3;
        return shape;
    }
};

// The identifier of the sixth send has a table row but no host parameter on a channel with three
// sends. The texts and the group are filled in although the call answers false, so a caller must
// go by the result, not by whether the texts are present.
TEST_F(ThreeSends, DescribingAMissingSendWritesTextsAndGroupOnly) {
    IChannel* channel = acquire();
    ASSERT_NE(channel, nullptr);
    Patterned p;
    // The offset counts from zero while the title counts from one: kSendVolume + 5 is titled
    // "Volume 6".
    EXPECT_EQ(channel->describeParameter(kSendVolume + 5, &p.description), kResultFalse);
    EXPECT_EQ(narrow(p.description.title), "Volume 6");
    EXPECT_EQ(narrow(p.description.shortTitle), "Vol");
    EXPECT_EQ(narrow(p.description.units), "dB");
    EXPECT_EQ(p.description.group, kGroupSends);
    EXPECT_TRUE(p.untouched(768, 8)) << "stepCount and padding";
    EXPECT_TRUE(p.untouched(776, 8)) << "defaultNormalizedValue";
    EXPECT_TRUE(p.untouched(792, 8)) << "flags and tail";

    double value = -1.0;
    // Unlike describeParameter, the converter has nothing to give without a host parameter and
    // leaves its output as it was.
    EXPECT_EQ(channel->convertValueForward(kSendVolume + 5, 0.5, &value), kResultFalse);
    EXPECT_EQ(value, -1.0);
}

TEST_F(Values, WrittenValuesReachTheHostAsFloatsUnclamped) {
    struct Case {
        double written;
        float atHost;
        double readBack;
    };
    // 0.1 has no exact binary form, so its readback shows the rounding to float:
    // 0.10000000149011612. The values 1.5 and -0.5 are exact and lie outside 0..1, so they come
    // back unchanged only if nothing clamps them.
    const Case cases[] = {{0.1, 0.1f, 0.10000000149011612}, {1.5, 1.5f, 1.5}, {-0.5, -0.5f, -0.5}, {0.0, 0.0f, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        ASSERT_EQ(channel->writeParameter(kVolume, c.written, kEditBegin), kResultOk);
        EXPECT_EQ(volume().value(), c.atHost);
        double read = -7.0;
        ASSERT_EQ(channel->readParameter(kVolume, &read), kResultOk);
        EXPECT_EQ(read, c.readBack);
    }
    // The loop writes with kEditBegin alone, which leaves the edit open; this closes it.
    ASSERT_EQ(channel->writeParameter(kVolume, 0.5, kEditEnd), kResultOk);
}

// Pins the order as well as the set of calls. An edit opens before the value is set and closes
// after it, so that the host sees the change inside the edit.
TEST_F(Values, EditPhasesMakeExactlyTheirHostCalls) {
    struct Case {
        int32 phase;
        bool openBefore;
        std::vector<std::string> calls;  // on the volume parameter
        bool openAfter;
    };
    // Begin opens without asking, even if an edit is already open. Perform asks first and opens
    // one only if needed, so a caller that skips begin still gets an edit around its value. End
    // sets the value before closing, also when nothing was open. An unknown phase answers
    // kResultOk but makes no call, and so drops the value.
    const std::vector<Case> cases = {
        {kEditBegin, false, {"setEditOpen(true)", "setNormalizedValue(0.25, true)"}, true},
        {kEditBegin, true, {"setEditOpen(true)", "setNormalizedValue(0.25, true)"}, true},
        {kEditPerform, false, {"isEditOpen()", "setEditOpen(true)", "setNormalizedValue(0.25, true)"}, true},
        {kEditPerform, true, {"isEditOpen()", "setNormalizedValue(0.25, true)"}, true},
        {kEditEnd, true, {"setNormalizedValue(0.25, true)", "setEditOpen(false)"}, false},
        {kEditEnd, false, {"setNormalizedValue(0.25, true)", "setEditOpen(false)"}, false},
        {7, false, {}, false},
        {7, true, {}, true},
        {3, false, {}, false},
        {-1, false, {}, false},
    };
    hostsim::Parameter& p = volume();
    for (const Case& c : cases) {
        SCOPED_TRACE("phase " + std::to_string(c.phase) + (c.openBefore ? " with an edit open" : ""));
        // The starting state is set before the log is cleared, otherwise the test's own
        // setEditOpen call would be counted as the module's.
        p.setEditOpen(c.openBefore);
        p.hostSet(0.75f);
        host.log().clear();
        ASSERT_EQ(channel->writeParameter(kVolume, 0.25, c.phase), kResultOk);
        std::vector<std::string> expected;
        for (const std::string& call : c.calls) expected.push_back(p.label() + "." + call);
        EXPECT_EQ(host.log().linesOf(p.label()), expected);
        EXPECT_EQ(p.editOpen(), c.openAfter);
        // The host starts at 0.75 and the write carries 0.25, so the value shows whether the phase
        // was ignored.
        EXPECT_EQ(p.value(), c.calls.empty() ? 0.75f : 0.25f);
    }

    p.setEditOpen(false);
    host.log().clear();
    // A whole gesture of four writes must open the edit once and close it once; the performs in
    // between find it open and leave it so.
    for (int32 phase : {kEditBegin, kEditPerform, kEditPerform, kEditEnd})
        ASSERT_EQ(channel->writeParameter(kVolume, 0.5, phase), kResultOk);
    EXPECT_EQ(host.log().linesNamed("setEditOpen"),
              (std::vector<std::string>{p.label() + ".setEditOpen(true)", p.label() + ".setEditOpen(false)"}));
    EXPECT_FALSE(p.editOpen());
}

// The host can only convert its current value, so the module sets the value for a moment, takes
// the result and restores the old one. Change reporting is off during this, and observers do not
// see the detour.
TEST_F(Values, FormatAndParseSetTheValueQuietlyAndPutItBack) {
    hostsim::Parameter& p = volume();
    p.hostSet(0.75f);
    hostsim::RecordingObserver observer;
    ASSERT_EQ(channel->subscribe(&observer, kGroupStrip), kResultOk);
    const std::string at = p.label() + ".";

    host.log().clear();
    char16 text[kTextLength];
    // The volume runs from -60 to 6 dB here, so 0.5 means -60 + 0.5 * 66 = -27 dB.
    ASSERT_EQ(channel->formatParameter(kVolume, 0.5, text), kResultOk);
    EXPECT_EQ(narrow(text), "-27.00 dB");
    // The order matters: the old value is read before anything is changed, and it is restored
    // before reporting comes back on. Swapping the last two calls would let the restore reach
    // observers. The 256 passed to getValueText is a size in bytes, for 128 units of two bytes.
    EXPECT_EQ(host.log().linesOf(p.label()),
              (std::vector<std::string>{at + "normalizedValue()", at + "setChangeReporting(false)",
                                        at + "setNormalizedValue(0.5, false)", at + "getValueText(256)",
                                        at + "setNormalizedValue(0.75, false)", at + "setChangeReporting(true)"}));
    EXPECT_EQ(p.value(), 0.75f);
    EXPECT_TRUE(p.changeReporting());

    host.log().clear();
    double value = -7.0;
    ASSERT_EQ(channel->parseParameter(kVolume, u"-6.00 dB", &value), kResultOk);
    // (-6 + 60) / 66 is about 0.818. The narrowing to float and back repeats what the value goes
    // through in the host; the plain double quotient would not compare equal.
    EXPECT_EQ(value, static_cast<double>(static_cast<float>((-6.0 + 60.0) / 66.0)));
    EXPECT_EQ(host.log().linesOf(p.label()),
              (std::vector<std::string>{at + "normalizedValue()", at + "setChangeReporting(false)",
                                        at + "setValueFromText(-6.00 dB, false)", at + "normalizedValue()",
                                        at + "setNormalizedValue(0.75, false)", at + "setChangeReporting(true)"}));
    EXPECT_EQ(p.value(), 0.75f);
    EXPECT_TRUE(p.changeReporting());

    // A text the host cannot read leaves its value at 0.75, and the module reads that back as if
    // it were the result. The call still answers kResultOk, so a caller cannot tell an unreadable
    // text from one that means the current value.
    for (const char16* unreadable : {u"Off", u"", u"-inf"}) {
        value = -7.0;
        ASSERT_EQ(channel->parseParameter(kVolume, unreadable, &value), kResultOk);
        EXPECT_EQ(value, 0.75) << "the current value";
    }
    EXPECT_TRUE(observer.calls().empty()) << "no change was reported meanwhile";
    EXPECT_EQ(channel->unsubscribe(&observer), kResultOk);
}

// The host writes nines into all kTextLength units. The module must give up the last one for the
// terminator, which leaves 127 nines.
TEST_F(Values, HostTextFillingTheBufferIsTerminatedWithinIt) {
    volume().setUnterminatedText(true);
    // The two extra units lie behind the buffer that the module may use; their 'x' shows a write
    // past its end.
    char16 text[kTextLength + 2];
    std::fill(std::begin(text), std::end(text), u'x');
    ASSERT_EQ(channel->formatParameter(kVolume, 0.5, text), kResultOk);
    EXPECT_EQ(std::u16string(text, kTextLength - 1), std::u16string(kTextLength - 1, u'9'));
    EXPECT_EQ(text[kTextLength - 1], 0);
    EXPECT_EQ(text[kTextLength], u'x');
    EXPECT_EQ(text[kTextLength + 1], u'x');
}

// The argument is narrowed to float before the host converts it, and the float result is widened
// again. The expected values are therefore computed in float; 0.1 * 3.0 in double would differ.
TEST_F(Values, ConvertersForwardThroughTheHostInSinglePrecision) {
    hostsim::Parameter& p = volume();
    p.setConverterFactor(3.0f);
    host.log().clear();
    double result = -7.0;
    ASSERT_EQ(channel->convertValueForward(kVolume, 0.1, &result), kResultOk);
    EXPECT_EQ(result, static_cast<double>(0.1f * 3.0f));
    ASSERT_EQ(channel->convertValueBackward(kVolume, 0.1, &result), kResultOk);
    EXPECT_EQ(result, static_cast<double>(0.1f / 3.0f));
    EXPECT_EQ(host.log().linesNamed("convertForward"), std::vector<std::string>{p.label() + ".convertForward(0.1)"});
    EXPECT_EQ(host.log().linesNamed("convertBackward"), std::vector<std::string>{p.label() + ".convertBackward(0.1)"});

    // A parameter without a converter is an ordinary case: both directions answer false and leave
    // the output alone, with no identity conversion as a substitute.
    p.setConverterPresent(false);
    result = -7.0;
    EXPECT_EQ(channel->convertValueForward(kVolume, 0.1, &result), kResultFalse);
    EXPECT_EQ(channel->convertValueBackward(kVolume, 0.1, &result), kResultFalse);
    EXPECT_EQ(result, -7.0);
}

// Null out-pointers and text pointers answer E_INVALIDARG without a host call or a write.
TEST_F(Values, NullPointersAreRefusedBeforeAnythingHappens) {
    double value = -7.0;
    char16 text[kTextLength] = {u'x', 0};
    // Each entry passes one null pointer and keeps its other arguments valid, so the refusal can
    // only come from that pointer. The derived read has its own entry because it is answered
    // without the host and must check the pointer all the same. The lambdas capture locals by
    // reference and are called within this scope.
    const std::vector<std::pair<const char*, std::function<tresult()>>> calls = {
        {"getHostChannel", [&] { return channel->getHostChannel(nullptr); }},
        {"getReservedObject", [&] { return channel->getReservedObject(nullptr); }},
        {"describeParameter", [&] { return channel->describeParameter(kVolume, nullptr); }},
        {"readParameter", [&] { return channel->readParameter(kVolume, nullptr); }},
        {"readParameter derived", [&] { return channel->readParameter(kMixerGain, nullptr); }},
        {"formatParameter", [&] { return channel->formatParameter(kVolume, 0.5, nullptr); }},
        {"parseParameter text", [&] { return channel->parseParameter(kVolume, nullptr, &value); }},
        {"parseParameter value", [&] { return channel->parseParameter(kVolume, text, nullptr); }},
        {"convertValueForward", [&] { return channel->convertValueForward(kVolume, 0.5, nullptr); }},
        {"convertValueBackward", [&] { return channel->convertValueBackward(kVolume, 0.5, nullptr); }},
    };
    volume().hostSet(0.75f);
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        host.log().clear();
        EXPECT_EQ(call(), kInvalidArgument);
        EXPECT_TRUE(host.log().calls().empty()) << host.log().dump();
    }
    EXPECT_EQ(value, -7.0);
    EXPECT_EQ(text[0], u'x');
    // Format and parse set the host value for a moment, so a check made too late could have
    // disturbed it.
    EXPECT_EQ(volume().value(), 0.75f);
}

struct GainCase {
    const char* name;
    std::optional<std::u16string> text;  // both ends show this text; none: the host's own texts
    bool withoutInputGain;
    double at0, at1;
};
void PrintTo(const GainCase& c, std::ostream* out) { *out << c.name; }

class InputGainRange : public ModuleHost, public ::testing::WithParamInterface<GainCase> {
protected:
    void buildMixer() override {
        ModuleHost::buildMixer();
        hostsim::HostChannel& channel = host.mixer().channel("Audio 1");
        // Removal comes before the text is set. The one case that removes the member carries no
        // text, so the second line does not look up a parameter that is gone.
        if (GetParam().withoutInputGain) channel.node().removeMember("inputGain");
        if (GetParam().text) channel.param("inputGain").setFixedText(GetParam().text);
    }
};

// A display text of x dB becomes the factor 10^(x/20), taken once for each end of the parameter's
// range. With a fixed text both ends read the same, so both factors are equal. A factor of this
// form is positive, which makes -1 a usable sentinel.
TEST_P(InputGainRange, FactorsComeFromTheDisplayTextsAtBothEnds) {
    IChannel* channel = acquire();
    ASSERT_NE(channel, nullptr);
    double at0 = -1.0, at1 = -1.0;
    ASSERT_EQ(channel->readParameter(kInputGainAt0, &at0), kResultOk);
    ASSERT_EQ(channel->readParameter(kInputGainAt1, &at1), kResultOk);
    EXPECT_DOUBLE_EQ(at0, GetParam().at0);
    EXPECT_DOUBLE_EQ(at1, GetParam().at1);
}

// Leading blanks, a sign, a bare fraction and an exponent are accepted, and what follows the
// number is ignored: "2e1 dB" is 20 dB, factor 10. Hexadecimal, infinity and NaN are refused
// although C's number parsing accepts them. "0x10 dB" must give neither 16 dB nor the 0 dB before
// its 'x', which would be factor 1; it falls back to the initial gains.
INSTANTIATE_TEST_SUITE_P(
    Texts, InputGainRange,
    ::testing::Values(GainCase{"HostTexts", std::nullopt, false, 0.06309573444801933, 15.848931924611133},
                      GainCase{"LeadingBlanks", u"   -24.00 dB", false, 0.06309573444801933, 0.06309573444801933},
                      GainCase{"TabAndPlus", u"\t+6 dB", false, 1.9952623149688795, 1.9952623149688795},
                      GainCase{"FractionWithoutZero", u".5dB", false, 1.0592537251772889, 1.0592537251772889},
                      GainCase{"Exponent", u"2e1 dB", false, 10.0, 10.0},
                      GainCase{"Signless", u"12 dB", false, 3.9810717055349722, 3.9810717055349722},
                      GainCase{"Hexadecimal", u"0x10 dB", false, kInitialGainAt0, kInitialGainAt1},
                      GainCase{"MinusHexadecimal", u"-0X1p3 dB", false, kInitialGainAt0, kInitialGainAt1},
                      GainCase{"MinusInf", u"-inf", false, kInitialGainAt0, kInitialGainAt1},
                      GainCase{"Inf", u"inf dB", false, kInitialGainAt0, kInitialGainAt1},
                      GainCase{"Nan", u"nan", false, kInitialGainAt0, kInitialGainAt1},
                      GainCase{"MinusInfinitySign", u"\u2212\u221E dB", false, kInitialGainAt0, kInitialGainAt1},
                      GainCase{"Word", u"Off", false, kInitialGainAt0, kInitialGainAt1},
                      GainCase{"UnitFirst", u"dB -6", false, kInitialGainAt0, kInitialGainAt1},
                      GainCase{"Empty", u"", false, kInitialGainAt0, kInitialGainAt1},
                      GainCase{"NoInputGain", std::nullopt, true, kInitialGainAt0, kInitialGainAt1}),
    [](const auto& info) { return std::string(info.param.name); });

// Blanks before the input-gain number are those the runtime's formatted input skips on the
// module's own platform. The Windows runtime skips the Unicode spaces, the no-break ones too; the
// native C library skips only the ASCII ones in the C locale, and in a UTF-8 locale the Unicode
// spaces but the no-break ones (U+00A0, U+2007, U+202F). Each text is a blank before "20 dB".
struct BlankCase {
    char16 blank;
    bool windows;     // a blank to the Windows runtime
    bool nativeUtf8;  // a blank to the native C library in a UTF-8 locale (and, if ASCII, in C)
};
void PrintTo(const BlankCase& c, std::ostream* out) { *out << "U+" << std::hex << static_cast<unsigned>(c.blank); }

std::vector<BlankCase> blankCases() {
    // The rows marked false twice look like blanks or are invisible, or, as with U+2212, look like
    // a minus sign. With such a unit in front the number must not be reached at all, so U+2212
    // gives neither 20 nor -20 dB.
    std::vector<BlankCase> cases = {
        {u' ', true, true},        {u'\t', true, true},       {u'\n', true, true},       {u'\v', true, true},
        {u'\f', true, true},       {u'\r', true, true},       {u'\u00A0', true, false},  {u'\u1680', true, true},
        {u'\u2028', true, true},   {u'\u2029', true, true},   {u'\u202F', true, false},  {u'\u205F', true, true},
        {u'\u3000', true, true},   {u'\u001C', false, false}, {u'\u0085', false, false}, {u'\u180E', false, false},
        {u'\u200B', false, false}, {u'\uFEFF', false, false}, {u'\u2212', false, false},
    };
    for (char16 space = u'\u2000'; space <= u'\u200A'; ++space) cases.push_back({space, true, space != u'\u2007'});
    return cases;
}

class BlankBeforeTheGain : public ModuleHost, public ::testing::WithParamInterface<BlankCase> {
protected:
    void buildMixer() override {
        ModuleHost::buildMixer();
        // The blank comes from the parameter, so the text is built unit by unit and needs its own
        // terminator for the string constructor.
        const char16 text[] = {GetParam().blank, u'2', u'0', u' ', u'd', u'B', 0};
        host.mixer().channel("Audio 1").param("inputGain").setFixedText(std::u16string(text));
    }
    // A channel built now reads the texts; the factors it found, given back at once.
    std::pair<double, double> factors() {
        IChannel* channel = acquire();
        double at0 = -1.0, at1 = -1.0;
        EXPECT_NE(channel, nullptr);
        if (!channel) return {at0, at1};
        EXPECT_EQ(channel->readParameter(kInputGainAt0, &at0), kResultOk);
        EXPECT_EQ(channel->readParameter(kInputGainAt1, &at1), kResultOk);
        EXPECT_EQ(conduvia->releaseChannel(channel), kResultOk);
        return {at0, at1};
    }
    static void expectRead(std::pair<double, double> factors, bool blank) {
        // A skipped blank leaves "20 dB", which is 10^(20/20) = 10 at both ends. Otherwise the two
        // initial gains appear, which differ from each other.
        EXPECT_DOUBLE_EQ(factors.first, blank ? 10.0 : kInitialGainAt0);
        EXPECT_DOUBLE_EQ(factors.second, blank ? 10.0 : kInitialGainAt1);
    }
};

TEST_P(BlankBeforeTheGain, IsSkippedAsTheRuntimeSkipsIt) {
#if defined(_WIN32)
    expectRead(factors(), GetParam().windows);
#else
    // The C library's classes follow the locale of the process, which the module shares.
    struct Restore {
        // The name is copied because later setlocale calls may overwrite the string it returns.
        // The destructor puts the locale back even when an ASSERT below leaves the test early, so
        // later tests in this process are not affected.
        std::string saved = std::setlocale(LC_ALL, nullptr);
        ~Restore() { std::setlocale(LC_ALL, saved.c_str()); }
    } restore;
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    {
        SCOPED_TRACE("C locale");
        // In the C locale only ASCII blanks count, so U+3000 must fail here and pass in the UTF-8
        // round below.
        expectRead(factors(), GetParam().nativeUtf8 && GetParam().blank < 0x80);
    }
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr) << "a UTF-8 locale";
    {
        SCOPED_TRACE("C.UTF-8 locale");
        expectRead(factors(), GetParam().nativeUtf8);
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Blanks, BlankBeforeTheGain, ::testing::ValuesIn(blankCases()), [](const auto& info) {
    char name[16];
    // Test names may hold only letters, digits and underscores, so the code point stands for the
    // character, as in U00A0. A 16-bit unit needs at most four digits, which fits the buffer with
    // room to spare.
    std::snprintf(name, sizeof name, "U%04X", static_cast<unsigned>(info.param.blank));
    return std::string(name);
});

// A host text that fills the whole buffer without a terminator is still read from the module's
// own terminated copy: 127 nines are a number, so the factor is that number's gain.
class UnterminatedGainText : public ModuleHost {
protected:
    void buildMixer() override {
        ModuleHost::buildMixer();
        host.mixer().channel("Audio 1").param("inputGain").setUnterminatedText(true);
    }
};

// The 127 nines are close to 10^127 dB, a finite double, but raising 10 to a twentieth of that
// overflows to positive infinity. This also rules out the fallback, which would be about 251.
TEST_F(UnterminatedGainText, IsReadWithinTheBuffer) {
    IChannel* channel = acquire();
    ASSERT_NE(channel, nullptr);
    double at0 = -1.0;
    ASSERT_EQ(channel->readParameter(kInputGainAt0, &at0), kResultOk);
    EXPECT_TRUE(std::isinf(at0) && at0 > 0) << at0;
}

}  // namespace
