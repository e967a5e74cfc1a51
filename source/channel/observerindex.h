// ObserverIndex: what each observer of one channel holds there, by observer address: its live
// observer entries and its meter subscriptions. subscribe and unsubscribe look an observer up
// here, so that neither passes over the entries of the observers subscribed before it.
// An open-addressing table in one heap block, at most a quarter full. An observer that comes to
// hold nothing keeps its place, so that one leaving and coming back again and again (from inside
// its calls, say) finds it; makeRoom takes such places out before it grows the table. Only
// makeRoom allocates, and subscribe makes it before it changes anything; unsubscribe, from inside
// any call, only counts down.
// Thread: the channel's host thread. Guarded by tests/module/subscription_test.cpp,
// observer_reentrancy_test.cpp, tests/unit/no_allocation_test.cpp and the allocation points of
// the sweep (tests/sweep).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "conduvia/ichannel.h"

namespace Korvane::Conduvia {

using Kep::Pellacor::IChannelObserver;

class ObserverIndex {
public:
    struct Held {
        const IChannelObserver* observer;  // borrowed; null: a free place
        uint32 entries;                    // its live observer entries
        uint32 meters;                     // its occurrences in the meters list
    };

    // The place of observer, or null. Valid until the next makeRoom.
    Held* find(const IChannelObserver* observer) noexcept {
        if (!observer || mask == 0) return nullptr;  // null marks removed entries; no table yet
        for (std::size_t at = homeOf(observer);; at = (at + 1) & mask) {
            if (places[at].observer == observer) return &places[at];
            if (!places[at].observer) return nullptr;
        }
    }
    // Room for one more observer; false when memory ran out (nothing changed but places of
    // observers holding nothing taken out). Invalidates every place.
    bool makeRoom() noexcept { return 4 * (taken + 1) <= mask + 1 || dropOrGrow(); }
    // The place of observer (not null), entered holding nothing when absent, in the room makeRoom made.
    [[gnu::noinline]] Held& enter(const IChannelObserver* observer) noexcept;  // one copy, also grow's
    // Every place, free ones included (for the channel's invariant asserts).
    const std::vector<Held>& all() const noexcept { return places; }

private:
    // Takes out the places of observers holding nothing, then grows when room is still short.
    bool dropOrGrow() noexcept;
    std::size_t homeOf(const IChannelObserver* observer) const noexcept {
        const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(observer));
        return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> shift);  // the top bits
    }

    std::vector<Held> places;  // empty, or a power of two of places
    std::size_t mask = 0;      // places.size() - 1; 0 while empty
    int shift = 0;             // 64 - log2(places.size()); none while empty
    std::size_t taken = 0;     // places with an observer, those holding nothing included
};

}  // namespace Korvane::Conduvia
