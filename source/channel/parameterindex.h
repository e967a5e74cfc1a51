// ParameterIndex: the watched host parameters of one channel by address, to the slot of their
// subscription, so that a host change finds its subscription without a search. A fixed
// open-addressing table inside the channel: no allocation, one or two probes.
// Guarded by tests/module/propagation_test.cpp, subscription_test.cpp and fuzz/internals_check.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel/paramtable.h"
#include "conduvia/host.h"

namespace Korvane::Conduvia {

class ParameterIndex {
public:
    // The slot of parameter, or kNoSlot.
    int find(const IHostParameter* parameter) const noexcept {
        if (!parameter) return kNoSlot;
        std::size_t at = homeOf(parameter);
        if (parameters[at] == parameter) [[likely]]
            return slots[at];  // the usual case: found at home
        while (parameters[at] != parameter) {
            if (!parameters[at]) return kNoSlot;
            at = (at + 1) % kCapacity;
        }
        return slots[at];
    }
    // The slot of parameter when present; otherwise enters parameter (not null) under slot and
    // answers kNoSlot. One probe sequence where find and insert would make two; the table has
    // room for every slot.
    int findOrInsert(const IHostParameter* parameter, int slot) noexcept {
        std::size_t at = homeOf(parameter);
        for (; parameters[at]; at = (at + 1) % kCapacity)
            if (parameters[at] == parameter) return slots[at];
        parameters[at] = parameter;
        slots[at] = static_cast<std::uint8_t>(slot);
        ++count;
        return kNoSlot;
    }
    // Removes parameter when present. Later members of its run move back, so that no lookup ever
    // stops early at the hole.
    void erase(const IHostParameter* parameter) noexcept;
    void clear() noexcept {
        for (const IHostParameter*& parameter : parameters) parameter = nullptr;
        count = 0;
    }
    int size() const noexcept { return count; }

private:
    static constexpr std::size_t kCapacity = 256;  // more than twice the slots: short runs
    static std::size_t homeOf(const IHostParameter* parameter) noexcept {
        const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(parameter));
        return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 56);  // the top 8 bits
    }

    const IHostParameter* parameters[kCapacity] = {};
    std::uint8_t slots[kCapacity] = {};
    int count = 0;
};

static_assert(kParamSlotCount * 2 < 256, "the index stays less than half full");

}  // namespace Korvane::Conduvia
