// The fixed table of channel parameters and gParamIndex, the index from identifier to row.
// Built at module load; the index is filled by the first channel and only read afterwards.
#pragma once

#include <string>
#include <unordered_map>

#include "conduvia/funknown.h"

namespace Korvane::Conduvia {

struct ChannelParamDef {
    uint32 id;            // identifier of the row; for an indexed row, of its first instance
    const char* section;  // child of the host channel holding the parameter; "" = the channel node
    const char* key;      // the host's parameter key, passed to findMember whole
    std::string title;
    std::string shortTitle;
    std::string units;
    uint64 group;  // exactly one group bit
    uint32 count;  // instances of an indexed row; 0 for a single parameter
};

inline constexpr int gParamDefCount = 37;
extern const ChannelParamDef gParamDefs[gParamDefCount];

// Row pointers stay valid for the life of the module; the index owns no rows.
extern std::unordered_map<uint32, const ChannelParamDef*> gParamIndex;

// Fills gParamIndex when it is empty. Called by every Channel constructor before anything reads it.
void buildParamIndex() noexcept;

// The row of an identifier, or null. Never calls the host.
const ChannelParamDef* findParamDef(uint32 id) noexcept;

}  // namespace Korvane::Conduvia
