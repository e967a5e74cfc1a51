// The fixed table of channel parameters and its index. Everything here is constant data built at
// compile time: no initialisation at load, no allocation, nothing to guard.
#pragma once

#include <cstdint>

#include "conduvia/funknown.h"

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
extern const ChannelParamDef gParamDefs[gParamDefCount];

// Every identifier of the table has a fixed slot, 0 to kParamSlotCount - 1, in table order (rows
// in order, each row's instances in order), so that per-channel state is an array by slot.
inline constexpr int kParamSlotCount = 98;
inline constexpr int kNoSlot = -1;

struct ParamSlot {
    uint32 id;
    std::uint8_t row;  // index into gParamDefs
};
extern const ParamSlot (&gParamSlots)[kParamSlotCount];

// The slots in the order subscribe resolves and registers them. It is the order hosts have seen
// since the first release (registration order reaches the host's change hub, and which of two
// identifiers resolving to one host object keeps it depends on it), so it is kept as it is.
extern const std::uint8_t (&gSubscribeOrder)[kParamSlotCount];

// The slot of an identifier, or kNoSlot. One or two probes of a constant table; never calls the host.
int paramSlotOf(uint32 id) noexcept;

// The row of an identifier, or null. Never calls the host.
const ChannelParamDef* findParamDef(uint32 id) noexcept;

inline const ChannelParamDef& paramRowOf(int slot) noexcept { return gParamDefs[gParamSlots[slot].row]; }

}  // namespace Korvane::Conduvia
