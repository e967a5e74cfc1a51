#include "channel/paramtable.h"

#include <cstdint>

#include "conduvia/ichannel.h"

namespace Korvane::Conduvia {

using namespace Kep::Pellacor;

// Deliberate: 50003 is unused (listen is 50004); outputBusEnable sits on the channel node though
// it belongs to the direct-routing group; the direct-routing outputs start at 70003.
constexpr ChannelParamDef gParamDefs[gParamDefCount] = {
    {0, "", "volume", "Volume", "Vol", "dB", kGroupStrip, 0},
    {4, "", "inputGain", "Gain", "Gain", "dB", kGroupStrip, 0},
    {5, "", "inputPhase", "Phase", "Phase", "", kGroupStrip, 0},
    {6, "InputFilter", "bypass", "Filter Bypass", "Bypass", "", kGroupStrip, 0},
    {7, "InputFilter", "lowCutOn", "LowCut On", "LCOn", "", kGroupStrip, 0},
    {8, "InputFilter", "lowCutFreq", "LowCut Freq", "LCFreq", "Hz", kGroupStrip, 0},
    {9, "InputFilter", "lowCutSlope", "LowCut Slope", "LCSlope", "", kGroupStrip, 0},
    {10, "InputFilter", "highCutOn", "HighCut On", "HCOn", "", kGroupStrip, 0},
    {11, "InputFilter", "highCutFreq", "HighCut Freq", "HCFreq", "Hz", kGroupStrip, 0},
    {12, "InputFilter", "highCutSlope", "HighCut Slope", "HCSlope", "", kGroupStrip, 0},
    {10000, "Panner", "panX", "", "", "", kGroupPanner, 0},
    {10001, "Panner", "panY", "", "", "", kGroupPanner, 0},
    {10002, "Panner", "panZ", "", "", "", kGroupPanner, 0},
    {10003, "Panner", "panX2", "", "", "", kGroupPanner, 0},
    {10100, "Panner", "stereoPanType", "", "", "", kGroupPanner, 0},
    {21000, "Sends", "on", "Enable", "On", "", kGroupSends, 8},
    {22000, "Sends", "volume", "Volume", "Vol", "dB", kGroupSends, 8},
    {23000, "Sends", "prePost", "PrePost", "PrePost", "", kGroupSends, 8},
    {24000, "Sends", "panner:panX", "Pan Left-Right", "PanLR", "", kGroupSends, 8},
    {25000, "Sends", "panner:panY", "Pan Front-Rear", "PanFR", "", kGroupSends, 8},
    {26000, "Sends", "panner:panZ", "Pan Bottom-Top", "PanBT", "", kGroupSends, 8},
    {30000, "", "recordEnable", "Record", "Rec", "", kGroupRecord, 0},
    {30001, "", "monitor", "Monitor", "Mon", "", kGroupRecord, 0},
    {40000, "", "readEnable", "Read Automation", "R", "", kGroupAutomation, 0},
    {40001, "", "writeEnable", "Write Automation", "W", "", kGroupAutomation, 0},
    {50000, "", "mute", "Mute", "M", "", kGroupSoloMute, 0},
    {50001, "", "solo", "Solo", "S", "", kGroupSoloMute, 0},
    {50002, "", "soloDefeat", "SoloDefeat", "SD", "", kGroupSoloMute, 0},
    {50004, "", "listen", "Listen", "L", "", kGroupSoloMute, 0},
    {60000, "", "selected", "Select", "sel.", "", kGroupSelection, 0},
    {70001, "DirectRouting", "summingMode", "Summing Mode", "Mode", "", kGroupDirectRouting, 0},
    {70002, "", "outputBusEnable", "Enable", "On", "", kGroupDirectRouting, 0},
    {70003, "DirectRouting", "on", "Enable", "On", "", kGroupDirectRouting, 8},
    {81000, "Foldbacks", "on", "Enable", "On", "", kGroupFoldbacks, 4},
    {82000, "Foldbacks", "volume", "Volume", "Vol", "dB", kGroupFoldbacks, 4},
    {83000, "Foldbacks", "prePost", "PrePost", "PrePost", "", kGroupFoldbacks, 4},
    {84000, "Foldbacks", "panner:panX", "Pan Left-Right", "PanLR", "", kGroupFoldbacks, 4},
};

namespace {

struct Slots {
    ParamSlot slots[kParamSlotCount];
    int count;
};

constexpr Slots makeSlots() {
    Slots s{};
    for (int r = 0; r < gParamDefCount; ++r)
        for (uint32 k = 0; k < (gParamDefs[r].count > 1 ? gParamDefs[r].count : 1); ++k)
            if (s.count < kParamSlotCount)
                s.slots[s.count++] = ParamSlot{gParamDefs[r].id + k, static_cast<std::uint8_t>(r)};
    return s;
}
constexpr Slots kSlots = makeSlots();
static_assert(kSlots.count == kParamSlotCount, "the table holds 98 identifiers");

// Open addressing, linear probing, four times as many places as identifiers.
constexpr int kIndexSize = 512;
constexpr uint32 kNoId = 0xFFFFFFFFu;

constexpr uint32 hashOf(uint32 id) { return (id * 2654435761u) >> 23; }

struct Index {
    uint32 ids[kIndexSize];
    std::uint8_t slots[kIndexSize];
    int longestProbe;
};

constexpr Index makeIndex() {
    Index index{};
    for (uint32& id : index.ids) id = kNoId;
    for (int s = 0; s < kParamSlotCount; ++s) {
        int probe = 1;
        uint32 at = hashOf(kSlots.slots[s].id);
        for (; index.ids[at] != kNoId; at = (at + 1) % kIndexSize) ++probe;
        index.ids[at] = kSlots.slots[s].id;
        index.slots[at] = static_cast<std::uint8_t>(s);
        if (probe > index.longestProbe) index.longestProbe = probe;
    }
    return index;
}
constexpr Index kIndex = makeIndex();
static_assert(kIndex.longestProbe <= 3, "the index finds every identifier within three probes");

// Every identifier once; the subscribe order of earlier releases (see gSubscribeOrder).
constexpr uint32 kSubscribeIds[kParamSlotCount] = {
    84002, 84001, 84000, 83003, 83002, 83001, 83000, 82003, 82002, 82001, 82000, 81003, 81002, 81001,
    81000, 70004, 70003, 70002, 70001, 84003, 60000, 50002, 50001, 50000, 40001, 40000, 70005, 30000,
    26007, 26006, 22005, 21002, 70010, 22004, 21001, 23007, 70009, 22003, 21000, 23006, 70008, 22002,
    23005, 70007, 22001, 23004, 70006, 30001, 22000, 23003, 24006, 26005, 10003, 21004, 22007, 24007,
    4,     5,     26004, 10002, 6,     21003, 22006, 7,     10100, 11,    8,     21005, 9,     21006,
    10,    21007, 12,    23000, 0,     24003, 25006, 23001, 24004, 25007, 23002, 24005, 24000, 25003,
    24001, 25004, 24002, 25005, 25000, 10001, 26003, 25001, 25002, 26000, 50004, 26001, 10000, 26002,
};

constexpr int constSlotOf(uint32 id) {
    if (id == kNoId) return kNoSlot;
    for (uint32 at = hashOf(id);; at = (at + 1) % kIndexSize) {
        if (kIndex.ids[at] == id) return kIndex.slots[at];
        if (kIndex.ids[at] == kNoId) return kNoSlot;
    }
}

struct Order {
    std::uint8_t slots[kParamSlotCount];
    bool complete;
};

constexpr Order makeOrder() {
    Order order{};
    bool seen[kParamSlotCount] = {};
    order.complete = true;
    for (int i = 0; i < kParamSlotCount; ++i) {
        const int slot = constSlotOf(kSubscribeIds[i]);
        if (slot == kNoSlot || seen[slot]) {
            order.complete = false;
            continue;
        }
        seen[slot] = true;
        order.slots[i] = static_cast<std::uint8_t>(slot);
    }
    return order;
}
constexpr Order kOrder = makeOrder();
static_assert(kOrder.complete, "the subscribe order names every identifier once");

}  // namespace

const ParamSlot (&gParamSlots)[kParamSlotCount] = kSlots.slots;
const std::uint8_t (&gSubscribeOrder)[kParamSlotCount] = kOrder.slots;

int paramSlotOf(uint32 id) noexcept { return constSlotOf(id); }

const ChannelParamDef* findParamDef(uint32 id) noexcept {
    const int slot = constSlotOf(id);
    return slot == kNoSlot ? nullptr : &paramRowOf(slot);
}

}  // namespace Korvane::Conduvia
