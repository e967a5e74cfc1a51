// Prints the parameter reference (docs/parameters.md) from the module's own table, so that the
// document cannot drift from what describeParameter and resolution use. The paramref test compares
// the checked-in file with this program's output.
#include <cstdio>
#include <string>

#include "channel/channel.h"
#include "channel/paramtable.h"
#include "conduvia/ichannel.h"

namespace {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;
using Korvane::Conduvia::ChannelParamDef;

struct Named {
    uint32 id;
    const char* name;
};

// The names of the header's ParameterId constants, by value: every table row must have one.
constexpr Named kRowNames[] = {
    {kVolume, "kVolume"},
    {kInputGain, "kInputGain"},
    {kInputPhase, "kInputPhase"},
    {kInputFilterBypass, "kInputFilterBypass"},
    {kLowCutOn, "kLowCutOn"},
    {kLowCutFreq, "kLowCutFreq"},
    {kLowCutSlope, "kLowCutSlope"},
    {kHighCutOn, "kHighCutOn"},
    {kHighCutFreq, "kHighCutFreq"},
    {kHighCutSlope, "kHighCutSlope"},
    {kPanX, "kPanX"},
    {kPanY, "kPanY"},
    {kPanZ, "kPanZ"},
    {kPanX2, "kPanX2"},
    {kStereoPanType, "kStereoPanType"},
    {kSendOn, "kSendOn"},
    {kSendVolume, "kSendVolume"},
    {kSendPrePost, "kSendPrePost"},
    {kSendPanX, "kSendPanX"},
    {kSendPanY, "kSendPanY"},
    {kSendPanZ, "kSendPanZ"},
    {kRecordEnable, "kRecordEnable"},
    {kMonitor, "kMonitor"},
    {kReadAutomation, "kReadAutomation"},
    {kWriteAutomation, "kWriteAutomation"},
    {kMute, "kMute"},
    {kSolo, "kSolo"},
    {kSoloDefeat, "kSoloDefeat"},
    {kListen, "kListen"},
    {kSelected, "kSelected"},
    {kSummingMode, "kSummingMode"},
    {kOutputBusEnable, "kOutputBusEnable"},
    {kDirectRoutingOn, "kDirectRoutingOn"},
    {kFoldbackOn, "kFoldbackOn"},
    {kFoldbackVolume, "kFoldbackVolume"},
    {kFoldbackPrePost, "kFoldbackPrePost"},
    {kFoldbackPanX, "kFoldbackPanX"},
};

struct Group {
    uint64 bit;
    const char* name;
};

constexpr Group kGroups[] = {
    {kGroupStrip, "kGroupStrip"},           {kGroupPanner, "kGroupPanner"},
    {kGroupSends, "kGroupSends"},           {kGroupDirectRouting, "kGroupDirectRouting"},
    {kGroupFoldbacks, "kGroupFoldbacks"},   {kGroupRecord, "kGroupRecord"},
    {kGroupAutomation, "kGroupAutomation"}, {kGroupSoloMute, "kGroupSoloMute"},
    {kGroupSelection, "kGroupSelection"},   {kGroupMeters, "kGroupMeters"},
};

// Answered by readParameter from the channel's own fields; they have no row and no host parameter.
struct Derived {
    uint32 id;
    const char* name;
    const char* value;
    const char* reported;
};

constexpr Derived kDerived[] = {
    {kMixerGain, "kMixerGain", "the mixer's gain-property value (2.0 until the host gives one)",
     "to `kGroupStrip` observers, before the new value is stored"},
    {kInputGainAt0, "kInputGainAt0", "linear gain factor 10^(dB/20) of the input gain's display text at normalized 0.0",
     "never"},
    {kInputGainAt1, "kInputGainAt1", "linear gain factor 10^(dB/20) of the input gain's display text at normalized 1.0",
     "never"},
    {kPanType, "kPanType",
     "pan-type code of the host's `Panner/pannerType` (table below); `S_FALSE` until a `kGroupPanner` "
     "subscription",
     "to `kGroupPanner` observers while the pan type is watched"},
    {kSendCount, "kSendCount", "number of children of the channel's `Sends`", "never"},
    {kSendMixerGain, "kSendMixerGain", "the same value as `kMixerGain`",
     "to `kGroupSends` observers, before the new value is stored"},
    {kDirectRoutingCount, "kDirectRoutingCount", "number of children of the channel's `DirectRouting`", "never"},
    {kFoldbackCount, "kFoldbackCount", "number of children of the channel's `Foldbacks`", "never"},
    {kFoldbackMixerGain, "kFoldbackMixerGain", "the same value as `kMixerGain`", "never"},
    {kMeterChannelCount, "kMeterChannelCount",
     "number of meter channels the host meter reports; 0 until a meter observer subscribed",
     "to `kGroupMeters` observers when the meter's count changes"},
};

// Host pannerType values 0..kLastPanType have codes of their own; every other value gives -1.
constexpr int kLastPanType = 10;

const char* nameOf(uint32 id) {
    for (const Named& named : kRowNames)
        if (named.id == id) return named.name;
    return nullptr;
}

const char* groupOf(uint64 bit) {
    for (const Group& group : kGroups)
        if (group.bit == bit) return group.name;
    return nullptr;
}

std::string orDash(const std::string& text) { return text.empty() ? "—" : text; }

// The identifier as a plug-in writes it, the title as describeParameter gives it, and the host path
// below the host channel node, for one instance of a row.
void printRow(const ChannelParamDef& row, uint32 instance, const char* name, const char* group) {
    const bool indexed = row.count != 0;
    std::string constant = name;
    std::string title = row.title;
    std::string path;
    if (*row.section) path = std::string(row.section) + "/";
    if (indexed) {
        if (instance != 0) constant += " + " + std::to_string(instance);
        if (!title.empty()) title += " " + std::to_string(instance + 1);
        path += std::to_string(instance) + "/";
    }
    path += row.key;
    std::printf("| %u | `%s` | %s | %s | %s | `%s` | `%s` |\n", static_cast<unsigned>(row.id + instance),
                constant.c_str(), orDash(title).c_str(), orDash(row.shortTitle).c_str(), orDash(row.units).c_str(),
                group, path.c_str());
}

}  // namespace

int main() {
    int identifiers = 0;
    for (const ChannelParamDef& row : Conduvia::gParamDefs) {
        if (!nameOf(row.id) || !groupOf(row.group)) {
            std::fprintf(stderr, "paramref: row %u has no constant or group name in tools/paramref\n",
                         static_cast<unsigned>(row.id));
            return 1;
        }
        identifiers += row.count != 0 ? static_cast<int>(row.count) : 1;
    }

    std::printf(
        "# Parameter reference\n\n"
        "<!-- Generated by tools/paramref from the module's parameter table; do not edit. Regenerate with\n"
        "     build/native/conduvia-paramref > docs/parameters.md -->\n\n"
        "Every parameter a plug-in reaches through `IChannel` (`conduvia/ichannel.h`), %d identifiers in %d\n"
        "table rows, then the derived identifiers. Sends, direct-routing outputs and foldbacks are indexed:\n"
        "instance *n* (from 0) of a row is its first identifier + *n*, its title carries *n* + 1, and its host\n"
        "parameter lives under child *n* of the section node. A channel with fewer sends, outputs or\n"
        "foldbacks than the table has answers `S_FALSE` for the missing ones.\n\n"
        "The host path is where resolution finds the host parameter, below the host channel node: a\n"
        "section child by name, the instance's child for indexed rows, then the key (passed to the host\n"
        "whole, colon included). Steps and the default value are not in the table: `describeParameter`\n"
        "asks the host parameter (`stepCount` 1 for a toggle, integer maximum − minimum for steps, 0 for a\n"
        "continuous value). A subscription with a group bit watches every identifier of that group.\n\n",
        identifiers, Conduvia::gParamDefCount);

    std::printf("## Parameters\n\n");
    std::printf("| id | constant | title | short title | units | group | host path |\n");
    std::printf("|---:|---|---|---|---|---|---|\n");
    for (const ChannelParamDef& row : Conduvia::gParamDefs) {
        const uint32 instances = row.count != 0 ? row.count : 1;
        for (uint32 instance = 0; instance < instances; ++instance)
            printRow(row, instance, nameOf(row.id), groupOf(row.group));
    }

    std::printf(
        "\n## Derived identifiers\n\n"
        "Read-only values that `readParameter` answers from the channel itself (`S_FALSE` on a closed\n"
        "channel); every other operation answers `S_FALSE` for them.\n\n");
    std::printf("| id | constant | value | reported |\n");
    std::printf("|---:|---|---|---|\n");
    for (const Derived& derived : kDerived)
        std::printf("| %u | `%s` | %s | %s |\n", static_cast<unsigned>(derived.id), derived.name, derived.value,
                    derived.reported);

    std::printf("\n## Pan-type codes\n\n| host `pannerType` |");
    for (int value = 0; value <= kLastPanType; ++value) std::printf(" %d |", value);
    std::printf(" other |\n|---|");
    for (int value = 0; value <= kLastPanType + 1; ++value) std::printf("---:|");
    std::printf("\n| `kPanType` |");
    for (int value = 0; value <= kLastPanType; ++value)
        std::printf(" %d |", static_cast<int>(Conduvia::panTypeCode(value)));
    std::printf(" %d |\n\n", static_cast<int>(Conduvia::panTypeCode(kLastPanType + 1)));
    std::printf("## Groups\n\n| bit | constant |\n|---:|---|\n");
    for (const Group& group : kGroups)
        std::printf("| 0x%03llX | `%s` |\n", static_cast<unsigned long long>(group.bit), group.name);
    std::printf("\n`kGroupAll` (0x7FD) is every group and the meters; bit 0x002 is not assigned.\n");
    return 0;
}
