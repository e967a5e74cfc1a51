/*
 * Names parameter identifiers and finds what they belong to, using two constant tables: parameter
 * families, whose rows can cover a run of consecutive identifiers, and derived values with one
 * identifier each. familyOf and derivedValue search these tables from the top, and
 * isKnownIdentifier and identifierName build on both searches. The spans and pointers handed out
 * lead straight into the tables, so they stay valid for the whole run. groupName uses neither
 * table.
 */
#include "files/catalog.h"

#include <algorithm>
#include <iterator>

#include "text.h"

namespace conduvia_host {

namespace P = Korvane::Kep::Pellacor;

namespace {

// Widths of the identifier runs that familyOf accepts. They are the same for every channel, which
// can have fewer instances than this.
constexpr uint32 kSends = 8;
constexpr uint32 kOutputs = 8;
constexpr uint32 kFoldbacks = 4;

// familyOf takes the first row whose run holds the identifier, so the runs must not overlap. An
// instanced row fills both last columns; a single parameter has 0 in both.
constexpr ParameterFamily kFamilies[] = {
    {P::kVolume, "Volume", 0, 0},
    {P::kInputGain, "InputGain", 0, 0},
    {P::kInputPhase, "InputPhase", 0, 0},
    {P::kInputFilterBypass, "InputFilterBypass", 0, 0},
    {P::kLowCutOn, "LowCutOn", 0, 0},
    {P::kLowCutFreq, "LowCutFreq", 0, 0},
    {P::kLowCutSlope, "LowCutSlope", 0, 0},
    {P::kHighCutOn, "HighCutOn", 0, 0},
    {P::kHighCutFreq, "HighCutFreq", 0, 0},
    {P::kHighCutSlope, "HighCutSlope", 0, 0},
    {P::kPanX, "PanX", 0, 0},
    {P::kPanY, "PanY", 0, 0},
    {P::kPanZ, "PanZ", 0, 0},
    {P::kPanX2, "PanX2", 0, 0},
    {P::kStereoPanType, "StereoPanType", 0, 0},
    {P::kSendOn, "SendOn", kSends, P::kSendCount},
    {P::kSendVolume, "SendVolume", kSends, P::kSendCount},
    {P::kSendPrePost, "SendPrePost", kSends, P::kSendCount},
    {P::kSendPanX, "SendPanX", kSends, P::kSendCount},
    {P::kSendPanY, "SendPanY", kSends, P::kSendCount},
    {P::kSendPanZ, "SendPanZ", kSends, P::kSendCount},
    {P::kRecordEnable, "RecordEnable", 0, 0},
    {P::kMonitor, "Monitor", 0, 0},
    {P::kReadAutomation, "ReadAutomation", 0, 0},
    {P::kWriteAutomation, "WriteAutomation", 0, 0},
    {P::kMute, "Mute", 0, 0},
    {P::kSolo, "Solo", 0, 0},
    {P::kSoloDefeat, "SoloDefeat", 0, 0},
    {P::kListen, "Listen", 0, 0},
    {P::kSelected, "Selected", 0, 0},
    {P::kSummingMode, "SummingMode", 0, 0},
    {P::kOutputBusEnable, "OutputBusEnable", 0, 0},
    {P::kDirectRoutingOn, "DirectRoutingOn", kOutputs, P::kDirectRoutingCount},
    {P::kFoldbackOn, "FoldbackOn", kFoldbacks, P::kFoldbackCount},
    {P::kFoldbackVolume, "FoldbackVolume", kFoldbacks, P::kFoldbackCount},
    {P::kFoldbackPrePost, "FoldbackPrePost", kFoldbacks, P::kFoldbackCount},
    {P::kFoldbackPanX, "FoldbackPanX", kFoldbacks, P::kFoldbackCount},
};

// identifierName looks here before the families, so an identifier in both tables would take its
// name from this one.
constexpr DerivedValue kDerived[] = {
    {P::kMixerGain, "MixerGain", "mixer gain property"},
    {P::kInputGainAt0, "InputGainAt0", "linear input gain at 0"},
    {P::kInputGainAt1, "InputGainAt1", "linear input gain at 1"},
    {P::kPanType, "PanType", "pan-type code"},
    {P::kSendCount, "SendCount", "sends"},
    {P::kSendMixerGain, "SendMixerGain", "mixer gain, for sends"},
    {P::kDirectRoutingCount, "DirectRoutingCount", "direct-routing outputs"},
    {P::kFoldbackCount, "FoldbackCount", "foldbacks"},
    {P::kFoldbackMixerGain, "FoldbackMixerGain", "mixer gain, for foldbacks"},
    {P::kMeterChannelCount, "MeterChannelCount", "meter channels"},
};

}  // namespace

std::span<const ParameterFamily> parameterFamilies() { return kFamilies; }
std::span<const DerivedValue> derivedValues() { return kDerived; }

const ParameterFamily* familyOf(uint32 id) {
    for (const auto& family : kFamilies) {
        // A single parameter stores 0 instances yet covers one identifier.
        const uint32 span = std::max<uint32>(family.instances, 1);
        // Comparing the offset avoids the sum of family.id and span, which could overflow 32 bits.
        // With 8 sends, offsets 0 to 7 from kSendVolume match and 8 does not.
        if (id >= family.id && id - family.id < span) return &family;
    }
    return nullptr;
}

const DerivedValue* derivedValue(uint32 id) {
    const auto* found =
        std::find_if(std::begin(kDerived), std::end(kDerived), [&](const auto& d) { return d.id == id; });
    return found == std::end(kDerived) ? nullptr : found;
}

// True for each identifier within a family's full run, whether or not a particular channel has
// that instance.
bool isKnownIdentifier(uint32 id) { return familyOf(id) || derivedValue(id); }

std::string identifierName(uint32 id) {
    if (const auto* derived = derivedValue(id)) return derived->name;
    const auto* family = familyOf(id);
    if (!family) return "?";
    if (family->instances == 0) return family->name;
    // The offset counts from 0 and the printed number from 1, so kSendVolume + 2 becomes
    // "SendVolume 3".
    return format("%s %u", family->name, static_cast<unsigned>(id - family->id + 1));
}

std::string groupName(uint64 group) {
    switch (group) {
        case P::kGroupStrip:
            return "strip";
        case P::kGroupPanner:
            return "panner";
        case P::kGroupSends:
            return "sends";
        case P::kGroupDirectRouting:
            return "routing";
        case P::kGroupFoldbacks:
            return "foldbacks";
        case P::kGroupRecord:
            return "record";
        case P::kGroupAutomation:
            return "automation";
        case P::kGroupSoloMute:
            return "solo/mute";
        case P::kGroupSelection:
            return "selection";
        case P::kGroupMeters:
            return "meters";
        default:
            // The switch compares the whole value, so a mask of several bits is printed in hex,
            // not split into names.
            return format("0x%llX", static_cast<unsigned long long>(group));
    }
}

}  // namespace conduvia_host
