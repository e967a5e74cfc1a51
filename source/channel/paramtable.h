// The fixed table of channel parameters and its index: each identifier's slot, group, host section
// and key. Constant data built at compile time: no initialisation at load, no allocation, nothing
// to guard. The parameter reference (docs/parameters.md) is generated from it by tools/paramref.
// Guarded by tests/unit/paramtable_test.cpp and the reference's check (tools/paramref).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "conduvia/funknown.h"
#include "conduvia/ichannel.h"

namespace Korvane::Conduvia {

struct ChannelParamDef {
    uint32 id;               // identifier of the row; for an indexed row, of its first instance
    const char* section;     // child of the host channel holding the parameter; "" = the channel node
    const char* key;         // the host's parameter key, passed to findMember whole
    const char* title;       // ASCII; "" for none
    const char* shortTitle;  // ASCII; "" for none
    const char* units;       // ASCII; "" for none
    uint64 group;            // exactly one group bit
    uint32 count;            // instances of an indexed row; 0 for a single parameter
};

inline constexpr int gParamDefCount = 37;

// Every identifier of the table has a fixed slot, 0 to kParamSlotCount - 1, in table order (rows
// in order, each row's instances in order), so that per-channel state is an array by slot.
inline constexpr int kParamSlotCount = 98;
inline constexpr int kNoSlot = -1;

struct ParamSlot {
    uint32 id;
    std::uint8_t row;  // index into gParamDefs
};

// Deliberate: 50003 is unused (listen is 50004); outputBusEnable sits on the channel node though
// it belongs to the direct-routing group; the direct-routing outputs start at 70003.
inline constexpr ChannelParamDef gParamDefs[gParamDefCount] = {
    {0, "", "volume", "Volume", "Vol", "dB", Kep::Pellacor::kGroupStrip, 0},
    {4, "", "inputGain", "Gain", "Gain", "dB", Kep::Pellacor::kGroupStrip, 0},
    {5, "", "inputPhase", "Phase", "Phase", "", Kep::Pellacor::kGroupStrip, 0},
    {6, "InputFilter", "bypass", "Filter Bypass", "Bypass", "", Kep::Pellacor::kGroupStrip, 0},
    {7, "InputFilter", "lowCutOn", "LowCut On", "LCOn", "", Kep::Pellacor::kGroupStrip, 0},
    {8, "InputFilter", "lowCutFreq", "LowCut Freq", "LCFreq", "Hz", Kep::Pellacor::kGroupStrip, 0},
    {9, "InputFilter", "lowCutSlope", "LowCut Slope", "LCSlope", "", Kep::Pellacor::kGroupStrip, 0},
    {10, "InputFilter", "highCutOn", "HighCut On", "HCOn", "", Kep::Pellacor::kGroupStrip, 0},
    {11, "InputFilter", "highCutFreq", "HighCut Freq", "HCFreq", "Hz", Kep::Pellacor::kGroupStrip, 0},
    {12, "InputFilter", "highCutSlope", "HighCut Slope", "HCSlope", "", Kep::Pellacor::kGroupStrip, 0},
    {10000, "Panner", "panX", "", "", "", Kep::Pellacor::kGroupPanner, 0},
    {10001, "Panner", "panY", "", "", "", Kep::Pellacor::kGroupPanner, 0},
    {10002, "Panner", "panZ", "", "", "", Kep::Pellacor::kGroupPanner, 0},
    {10003, "Panner", "panX2", "", "", "", Kep::Pellacor::kGroupPanner, 0},
    {10100, "Panner", "stereoPanType", "", "", "", Kep::Pellacor::kGroupPanner, 0},
    {21000, "Sends", "on", "Enable", "On", "", Kep::Pellacor::kGroupSends, 8},
    {22000, "Sends", "volume", "Volume", "Vol", "dB", Kep::Pellacor::kGroupSends, 8},
    {23000, "Sends", "prePost", "PrePost", "PrePost", "", Kep::Pellacor::kGroupSends, 8},
    {24000, "Sends", "panner:panX", "Pan Left-Right", "PanLR", "", Kep::Pellacor::kGroupSends, 8},
    {25000, "Sends", "panner:panY", "Pan Front-Rear", "PanFR", "", Kep::Pellacor::kGroupSends, 8},
    {26000, "Sends", "panner:panZ", "Pan Bottom-Top", "PanBT", "", Kep::Pellacor::kGroupSends, 8},
    {30000, "", "recordEnable", "Record", "Rec", "", Kep::Pellacor::kGroupRecord, 0},
    {30001, "", "monitor", "Monitor", "Mon", "", Kep::Pellacor::kGroupRecord, 0},
    {40000, "", "readEnable", "Read Automation", "R", "", Kep::Pellacor::kGroupAutomation, 0},
    {40001, "", "writeEnable", "Write Automation", "W", "", Kep::Pellacor::kGroupAutomation, 0},
    {50000, "", "mute", "Mute", "M", "", Kep::Pellacor::kGroupSoloMute, 0},
    {50001, "", "solo", "Solo", "S", "", Kep::Pellacor::kGroupSoloMute, 0},
    {50002, "", "soloDefeat", "SoloDefeat", "SD", "", Kep::Pellacor::kGroupSoloMute, 0},
    {50004, "", "listen", "Listen", "L", "", Kep::Pellacor::kGroupSoloMute, 0},
    {60000, "", "selected", "Select", "sel.", "", Kep::Pellacor::kGroupSelection, 0},
    {70001, "DirectRouting", "summingMode", "Summing Mode", "Mode", "", Kep::Pellacor::kGroupDirectRouting, 0},
    {70002, "", "outputBusEnable", "Enable", "On", "", Kep::Pellacor::kGroupDirectRouting, 0},
    {70003, "DirectRouting", "on", "Enable", "On", "", Kep::Pellacor::kGroupDirectRouting, 8},
    {81000, "Foldbacks", "on", "Enable", "On", "", Kep::Pellacor::kGroupFoldbacks, 4},
    {82000, "Foldbacks", "volume", "Volume", "Vol", "dB", Kep::Pellacor::kGroupFoldbacks, 4},
    {83000, "Foldbacks", "prePost", "PrePost", "PrePost", "", Kep::Pellacor::kGroupFoldbacks, 4},
    {84000, "Foldbacks", "panner:panX", "Pan Left-Right", "PanLR", "", Kep::Pellacor::kGroupFoldbacks, 4},
};

namespace paramtable_detail {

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
inline constexpr Slots kSlots = makeSlots();
static_assert(kSlots.count == kParamSlotCount, "the table holds 98 identifiers");

struct SlotGroups {
    uint64 groups[kParamSlotCount];
};

constexpr SlotGroups makeSlotGroups() {
    SlotGroups g{};
    for (int slot = 0; slot < kParamSlotCount; ++slot) g.groups[slot] = gParamDefs[kSlots.slots[slot].row].group;
    return g;
}
inline constexpr SlotGroups kSlotGroups = makeSlotGroups();

// A perfect hash: a multiplier, found at compile time, that gives every identifier a place of
// its own among ten times as many places, so that a look-up is one probe and one comparison.
constexpr int kIndexBits = 10;
constexpr int kIndexSize = 1 << kIndexBits;

constexpr uint32 hashWith(uint32 multiplier, uint32 id) { return (id * multiplier) >> (32 - kIndexBits); }

constexpr bool separatesAll(uint32 multiplier) {
    bool taken[kIndexSize] = {};
    for (const ParamSlot& slot : kSlots.slots) {
        const uint32 at = hashWith(multiplier, slot.id);
        if (taken[at]) return false;
        taken[at] = true;
    }
    return true;
}

constexpr uint32 findMultiplier() {
    uint32 multiplier = 2654435761u;
    while (!separatesAll(multiplier)) multiplier += 2;
    return multiplier;
}
constexpr uint32 kMultiplier = findMultiplier();

constexpr uint32 hashOf(uint32 id) { return hashWith(kMultiplier, id); }

struct Index {
    uint32 ids[kIndexSize];
    std::uint8_t slots[kIndexSize];
};

// A free place holds an identifier of the table that belongs elsewhere, so that no identifier
// hashed to it can compare equal: the look-up needs no test for free places.
constexpr Index makeIndex() {
    Index index{};
    bool taken[kIndexSize] = {};
    for (int s = 0; s < kParamSlotCount; ++s) {
        const uint32 at = hashOf(kSlots.slots[s].id);
        index.ids[at] = kSlots.slots[s].id;
        index.slots[at] = static_cast<std::uint8_t>(s);
        taken[at] = true;
    }
    const uint32 first = kSlots.slots[0].id;
    const uint32 second = kSlots.slots[1].id;
    for (int at = 0; at < kIndexSize; ++at)
        if (!taken[at]) index.ids[at] = hashOf(first) != static_cast<uint32>(at) ? first : second;
    return index;
}
inline constexpr Index kIndex = makeIndex();

// Every identifier once; the subscribe order of earlier releases (see gSubscribeOrder).
inline constexpr uint32 kSubscribeIds[kParamSlotCount] = {
    84002, 84001, 84000, 83003, 83002, 83001, 83000, 82003, 82002, 82001, 82000, 81003, 81002, 81001,
    81000, 70004, 70003, 70002, 70001, 84003, 60000, 50002, 50001, 50000, 40001, 40000, 70005, 30000,
    26007, 26006, 22005, 21002, 70010, 22004, 21001, 23007, 70009, 22003, 21000, 23006, 70008, 22002,
    23005, 70007, 22001, 23004, 70006, 30001, 22000, 23003, 24006, 26005, 10003, 21004, 22007, 24007,
    4,     5,     26004, 10002, 6,     21003, 22006, 7,     10100, 11,    8,     21005, 9,     21006,
    10,    21007, 12,    23000, 0,     24003, 25006, 23001, 24004, 25007, 23002, 24005, 24000, 25003,
    24001, 25004, 24002, 25005, 25000, 10001, 26003, 25001, 25002, 26000, 50004, 26001, 10000, 26002,
};

constexpr int constSlotOf(uint32 id) {
    const uint32 at = hashOf(id);
    return kIndex.ids[at] == id ? kIndex.slots[at] : kNoSlot;
}

constexpr uint32 kTableGroups = 0x3FF;  // the group bits rows may have

struct GroupSizes {
    std::uint8_t identifiers[10];  // by group bit
};

constexpr GroupSizes makeGroupSizes() {
    GroupSizes sizes{};
    for (const ParamSlot& slot : kSlots.slots)
        for (int bit = 0; bit < 10; ++bit)
            if (gParamDefs[slot.row].group & (uint64{1} << bit)) ++sizes.identifiers[bit];
    return sizes;
}
inline constexpr GroupSizes kGroupSizes = makeGroupSizes();

constexpr bool groupsWithinTableGroups() {
    for (const ChannelParamDef& row : gParamDefs)
        if ((row.group & ~uint64{kTableGroups}) != 0) return false;
    return true;
}
static_assert(groupsWithinTableGroups(), "kGroupSizes counts the ten group bits rows have");

struct Order {
    std::uint8_t slots[kParamSlotCount];
    std::uint8_t groupBits[kParamSlotCount];  // the bit position of the group of each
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
        order.groupBits[i] = static_cast<std::uint8_t>(std::countr_zero(gParamDefs[kSlots.slots[slot].row].group));
    }
    return order;
}
inline constexpr Order kOrder = makeOrder();
static_assert(kOrder.complete, "the subscribe order names every identifier once");

// The subscribe order split by group: the slots of group bit b, in that order, are
// slots[begin[b]] up to slots[begin[b + 1]]. Each row has one group bit, so the ten runs hold
// every slot once.
struct GroupOrder {
    std::uint8_t slots[kParamSlotCount];
    std::uint8_t begin[11];
};

constexpr GroupOrder makeGroupOrder() {
    GroupOrder order{};
    int at = 0;
    for (int bit = 0; bit < 10; ++bit) {
        order.begin[bit] = static_cast<std::uint8_t>(at);
        for (int i = 0; i < kParamSlotCount; ++i)
            if (kOrder.groupBits[i] == bit) order.slots[at++] = kOrder.slots[i];
    }
    order.begin[10] = static_cast<std::uint8_t>(at);
    return order;
}
inline constexpr GroupOrder kGroupOrder = makeGroupOrder();
constexpr bool oneGroupBitEach() {
    for (const ChannelParamDef& row : gParamDefs)
        if (!std::has_single_bit(row.group)) return false;
    return true;
}
static_assert(oneGroupBitEach(), "a row's group bit position stands for its groups");

}  // namespace paramtable_detail

inline constexpr const ParamSlot (&gParamSlots)[kParamSlotCount] = paramtable_detail::kSlots.slots;

// The slots in the order subscribe resolves and registers them. It is the order hosts have seen
// since the first release (registration order reaches the host's change hub, and which of two
// identifiers resolving to one host object keeps it depends on it), so it is kept as it is.
inline constexpr const std::uint8_t (&gSubscribeOrder)[kParamSlotCount] = paramtable_detail::kOrder.slots;
// The bit position of the group of each slot of gSubscribeOrder, at the same place.
inline constexpr const std::uint8_t (&gSubscribeOrderGroupBits)[kParamSlotCount] = paramtable_detail::kOrder.groupBits;
// The slots of gSubscribeOrder whose group is the one group bit bit (0 to 9), in that order.
inline const std::uint8_t* groupOrderBegin(int bit) noexcept {
    return paramtable_detail::kGroupOrder.slots + paramtable_detail::kGroupOrder.begin[bit];
}
inline const std::uint8_t* groupOrderEnd(int bit) noexcept {
    return paramtable_detail::kGroupOrder.slots + paramtable_detail::kGroupOrder.begin[bit + 1];
}

// The slot of an identifier, or kNoSlot. One probe of a constant table; never calls the host.
inline int paramSlotOf(uint32 id) noexcept { return paramtable_detail::constSlotOf(id); }

inline const ChannelParamDef& paramRowOf(int slot) noexcept { return gParamDefs[gParamSlots[slot].row]; }
// The group of each slot.
inline constexpr const uint64 (&gSlotGroups)[kParamSlotCount] = paramtable_detail::kSlotGroups.groups;

// The walk of the host's object model that resolves a slot's identifier: section, the name of
// the child of the channel node to find ("" for the channel node itself), held in the entry so
// that the search compares names without a pointer to follow; instance, the index of the
// instance's child under it (-1 for a single parameter); and row, whose key is the member to
// ask for. No pointers: the table needs no relocation in the module file.
inline constexpr int kSectionNameLength = 14;  // "DirectRouting" and its terminator

struct SlotWalk {
    char section[kSectionNameLength];
    std::int8_t instance;
    std::uint8_t row;
};

namespace paramtable_detail {
struct SlotWalks {
    SlotWalk walks[kParamSlotCount];
};
constexpr SlotWalks makeSlotWalks() {
    SlotWalks all{};
    for (int s = 0; s < kParamSlotCount; ++s) {
        const ChannelParamDef& row = gParamDefs[kSlots.slots[s].row];
        SlotWalk& walk = all.walks[s];
        for (int c = 0; c < kSectionNameLength - 1 && row.section[c] != 0; ++c) walk.section[c] = row.section[c];
        walk.instance = static_cast<std::int8_t>(row.count > 1 ? kSlots.slots[s].id - row.id : -1);
        walk.row = kSlots.slots[s].row;
    }
    return all;
}
inline constexpr SlotWalks kSlotWalks = makeSlotWalks();

constexpr bool sectionsFit() {
    for (const ChannelParamDef& row : gParamDefs) {
        int length = 0;
        while (row.section[length] != 0) ++length;
        if (length >= kSectionNameLength) return false;
    }
    return true;
}
static_assert(sectionsFit(), "every section name fits a SlotWalk");
}  // namespace paramtable_detail

inline const SlotWalk& slotWalkOf(int slot) noexcept { return paramtable_detail::kSlotWalks.walks[slot]; }

// How many identifiers the groups select, for the room subscribe makes before it changes anything.
inline std::size_t identifiersInGroups(uint64 groups) noexcept {
    std::size_t count = 0;
    for (uint64 bits = groups & paramtable_detail::kTableGroups; bits != 0; bits &= bits - 1)
        count += paramtable_detail::kGroupSizes.identifiers[std::countr_zero(bits)];
    return count;
}

// The row of an identifier, or null. Never calls the host.
inline const ChannelParamDef* findParamDef(uint32 id) noexcept {
    const int slot = paramSlotOf(id);
    return slot == kNoSlot ? nullptr : &paramRowOf(slot);
}

}  // namespace Korvane::Conduvia
