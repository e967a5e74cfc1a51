// The channel's parameter identifiers as a plug-in developer knows them: each row's host section,
// key, instance count and group. The sequences predict resolution from it, independently of the
// module's own table.
#pragma once

#include <cstdint>
#include <vector>

#include <conduvia/ichannel.h>

namespace sequence {

struct Row {
    std::uint32_t id;     // the first identifier of the row
    const char* section;  // child of the channel node; "" for the node itself
    const char* key;
    std::uint32_t count;  // instances of an indexed row; 0 for a single parameter
    std::uint64_t group;
};

namespace groups = Korvane::Kep::Pellacor;

inline constexpr Row kRows[] = {
    {0, "", "volume", 0, groups::kGroupStrip},
    {4, "", "inputGain", 0, groups::kGroupStrip},
    {5, "", "inputPhase", 0, groups::kGroupStrip},
    {6, "InputFilter", "bypass", 0, groups::kGroupStrip},
    {7, "InputFilter", "lowCutOn", 0, groups::kGroupStrip},
    {8, "InputFilter", "lowCutFreq", 0, groups::kGroupStrip},
    {9, "InputFilter", "lowCutSlope", 0, groups::kGroupStrip},
    {10, "InputFilter", "highCutOn", 0, groups::kGroupStrip},
    {11, "InputFilter", "highCutFreq", 0, groups::kGroupStrip},
    {12, "InputFilter", "highCutSlope", 0, groups::kGroupStrip},
    {10000, "Panner", "panX", 0, groups::kGroupPanner},
    {10001, "Panner", "panY", 0, groups::kGroupPanner},
    {10002, "Panner", "panZ", 0, groups::kGroupPanner},
    {10003, "Panner", "panX2", 0, groups::kGroupPanner},
    {10100, "Panner", "stereoPanType", 0, groups::kGroupPanner},
    {21000, "Sends", "on", 8, groups::kGroupSends},
    {22000, "Sends", "volume", 8, groups::kGroupSends},
    {23000, "Sends", "prePost", 8, groups::kGroupSends},
    {24000, "Sends", "panner:panX", 8, groups::kGroupSends},
    {25000, "Sends", "panner:panY", 8, groups::kGroupSends},
    {26000, "Sends", "panner:panZ", 8, groups::kGroupSends},
    {30000, "", "recordEnable", 0, groups::kGroupRecord},
    {30001, "", "monitor", 0, groups::kGroupRecord},
    {40000, "", "readEnable", 0, groups::kGroupAutomation},
    {40001, "", "writeEnable", 0, groups::kGroupAutomation},
    {50000, "", "mute", 0, groups::kGroupSoloMute},
    {50001, "", "solo", 0, groups::kGroupSoloMute},
    {50002, "", "soloDefeat", 0, groups::kGroupSoloMute},
    {50004, "", "listen", 0, groups::kGroupSoloMute},
    {60000, "", "selected", 0, groups::kGroupSelection},
    {70001, "DirectRouting", "summingMode", 0, groups::kGroupDirectRouting},
    {70002, "", "outputBusEnable", 0, groups::kGroupDirectRouting},
    {70003, "DirectRouting", "on", 8, groups::kGroupDirectRouting},
    {81000, "Foldbacks", "on", 4, groups::kGroupFoldbacks},
    {82000, "Foldbacks", "volume", 4, groups::kGroupFoldbacks},
    {83000, "Foldbacks", "prePost", 4, groups::kGroupFoldbacks},
    {84000, "Foldbacks", "panner:panX", 4, groups::kGroupFoldbacks},
};

// The row that answers an identifier, or null (derived and unknown identifiers).
inline const Row* rowOf(std::uint32_t id) {
    for (const Row& row : kRows) {
        const std::uint32_t instances = row.count > 1 ? row.count : 1;
        if (id >= row.id && id - row.id < instances) return &row;
    }
    return nullptr;
}

// The instance of an identifier within its row.
inline std::uint32_t instanceOf(const Row& row, std::uint32_t id) { return id - row.id; }

// Every identifier the table answers (98), in table order.
inline const std::vector<std::uint32_t>& tableIdentifiers() {
    static const std::vector<std::uint32_t> ids = [] {
        std::vector<std::uint32_t> all;
        for (const Row& row : kRows)
            for (std::uint32_t k = 0; k < (row.count > 1 ? row.count : 1); ++k) all.push_back(row.id + k);
        return all;
    }();
    return ids;
}

// The identifiers readParameter answers from the channel itself.
inline constexpr std::uint32_t kDerivedIdentifiers[] = {1, 2, 3, 10101, 20000, 20001, 70000, 80000, 80001, 90000};

// The pan-type code of the host's "pannerType" value; -1 for values without one.
inline double panTypeCode(std::int32_t hostValue) {
    static constexpr int kCodes[] = {1, 1, 1, -1, 2, 4, 0, -1, 3, -1, 4};
    if (hostValue < 0 || hostValue > 10) return -1.0;
    return kCodes[hostValue];
}

}  // namespace sequence
