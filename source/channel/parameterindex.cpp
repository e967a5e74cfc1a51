// ParameterIndex::erase: removal that moves later members back instead of leaving a marker, so that
// no lookup stops early and the table never fills with markers (see parameterindex.h).
// Guarded by tests/module/subscription_test.cpp and fuzz/internals_check.cpp.
#include "channel/parameterindex.h"

namespace Korvane::Conduvia {

void ParameterIndex::erase(const IHostParameter* parameter) noexcept {
    std::size_t hole = homeOf(parameter);
    while (parameters[hole] != parameter) {
        if (!parameters[hole]) return;
        hole = (hole + 1) % kCapacity;
    }
    --count;
    for (std::size_t at = (hole + 1) % kCapacity; parameters[at]; at = (at + 1) % kCapacity) {
        // A member may fill the hole when its home does not lie after the hole within its run.
        const std::size_t home = homeOf(parameters[at]);
        const bool homeInRun = hole < at ? (home > hole && home <= at) : (home > hole || home <= at);
        if (homeInRun) continue;
        parameters[hole] = parameters[at];
        slots[hole] = slots[at];
        hole = at;
    }
    parameters[hole] = nullptr;
}

}  // namespace Korvane::Conduvia
