// ObserverIndex's entry, removal and growth (see observerindex.h). Growth is the only allocation,
// made in subscribe before anything changes, so that running out of memory leaves the index as it
// was. Guarded by tests/module/subscription_test.cpp, tests/unit/no_allocation_test.cpp and the
// allocation points of the sweep (tests/sweep).
#include "channel/observerindex.h"

#include <bit>

namespace Korvane::Conduvia {

bool ObserverIndex::dropOrGrow() noexcept {
    // Each place of an observer holding nothing goes. Later members of its run move back, so that
    // no look-up ever stops early at the hole: a member may fill it when its home does not lie
    // after the hole within the run. The place is then looked at again.
    for (std::size_t at = 0; at < places.size(); ++at) {
        while (places[at].observer && places[at].entries == 0 && places[at].meters == 0) {
            --taken;
            std::size_t hole = at;
            for (std::size_t next = (hole + 1) & mask; places[next].observer; next = (next + 1) & mask) {
                const std::size_t home = homeOf(places[next].observer);
                if (hole < next ? (home > hole && home <= next) : (home > hole || home <= next)) continue;
                places[hole] = places[next];
                hole = next;
            }
            places[hole].observer = nullptr;
        }
    }
    // Kept when at most an eighth is left taken, so that many subscriptions come before the next
    // pass; otherwise twofold, as a vector grows, so that steady subscribing allocates rarely.
    if (8 * (taken + 1) <= places.size()) return true;
    std::vector<Held> grown;
    try {
        grown = std::vector<Held>(places.empty() ? 8 : 2 * places.size());
    } catch (...) {
        return false;
    }
    grown.swap(places);
    mask = places.size() - 1;
    shift = 64 - std::countr_zero(places.size());
    taken = 0;
    for (const Held& held : grown)
        if (held.observer) enter(held.observer) = held;
    return true;
}

ObserverIndex::Held& ObserverIndex::enter(const IChannelObserver* observer) noexcept {
    std::size_t at = homeOf(observer);
    for (; places[at].observer; at = (at + 1) & mask)
        if (places[at].observer == observer) return places[at];
    ++taken;
    places[at] = Held{observer, 0, 0};
    return places[at];
}

}  // namespace Korvane::Conduvia
