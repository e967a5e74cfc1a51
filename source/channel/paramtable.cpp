/*
 * Holds the rows that describe the channel parameters and a hash map from identifier to row.
 * buildParamIndex fills the map from the rows, and findParamDef only reads it, so a look-up made
 * before a successful build answers null. The map is shared by all callers and has no lock here: a
 * build must not overlap a look-up or another build on a different thread.
 */
#include "channel/paramtable.h"

#include "conduvia/ichannel.h"

namespace Korvane::Conduvia {

using namespace Kep::Pellacor;

// Deliberate: 50003 is unused (listen is 50004); outputBusEnable sits on the channel node though
// it belongs to the direct-routing group; the direct-routing outputs start at 70003.
const ChannelParamDef gParamDefs[gParamDefCount] = {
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

// Points into gParamDefs, whose static storage keeps the rows in place, so the pointers stay good
// however the map rehashes.
std::unordered_map<uint32, const ChannelParamDef*> gParamIndex;

// Can be called repeatedly: a map that is not empty counts as complete, which holds because a
// failed build clears whatever it had entered.
void buildParamIndex() noexcept {
    if (!gParamIndex.empty()) return;
    try {
        // The reference matters: &row has to be the address of the table's own element, not of a
        // loop copy.
        for (const ChannelParamDef& row : gParamDefs) {
            gParamIndex.insert_or_assign(row.id, &row);
            // Starts at 1 because the first identifier is already in, which also covers rows with
            // count 0. Row 70003 with count 8 enters 70003 to 70010, all leading to that one row.
            for (uint32 k = 1; k < row.count; ++k) gParamIndex.insert_or_assign(row.id + k, &row);
        }
    } catch (...) {
        // Out of memory: leave the index empty so that the next channel tries again.
        gParamIndex.clear();
    }
}

// Null for an identifier no row covers, such as 50003. For an indexed row the instance is id minus
// the row's id: 21005 finds the row of 21000, so instance 5.
const ChannelParamDef* findParamDef(uint32 id) noexcept {
    auto it = gParamIndex.find(id);
    return it == gParamIndex.end() ? nullptr : it->second;
}

}  // namespace Korvane::Conduvia
