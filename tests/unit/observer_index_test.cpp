// The channel's observer index alone (white-box): places of observers that hold nothing are taken
// out while the table's runs are long, and every observer still holding something must be found
// again with its counts. The black-box side is tests/module/subscription_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "channel/observerindex.h"

namespace {

using Korvane::Conduvia::ObserverIndex;
using Korvane::Kep::Pellacor::IChannelObserver;

// Scattered addresses, as the heap hands them out, so that homes collide and runs form; the index
// only compares and hashes them, never calls an observer.
const IChannelObserver* observerAt(std::uint64_t n) {
    std::uint64_t z = n * 0x9E3779B97F4A7C15ull + 0x1234567ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return reinterpret_cast<const IChannelObserver*>(static_cast<std::uintptr_t>((z ^ (z >> 31)) & ~0xFull));
}

TEST(ObserverIndex, PlacesHoldingNothingGoAndEveryObserverHoldingSomethingIsFoundAgain) {
    constexpr int kObservers = 2000;
    ObserverIndex index;
    std::vector<bool> holds(kObservers, false);
    for (int n = 0; n < kObservers; ++n) {
        ASSERT_TRUE(index.makeRoom());
        ObserverIndex::Held& entered = index.enter(observerAt(n));
        entered.entries = 1;
        entered.meters = n % 3 == 0 ? 1 : 0;
        holds[n] = true;
        // Seven of every eight leave a little later: makeRoom takes their places out and finds
        // room enough without growing the table, whose runs then must stay whole.
        if (n >= 7 && (n - 7) % 8 != 0) {
            ObserverIndex::Held* leaving = index.find(observerAt(n - 7));
            ASSERT_NE(leaving, nullptr) << n - 7;
            leaving->entries = 0;
            leaving->meters = 0;
            holds[n - 7] = false;
        }
        for (int m = 0; m <= n; m += 97) {  // a sample along the way, all of them at the end
            const ObserverIndex::Held* found = index.find(observerAt(m));
            if (holds[m]) {
                ASSERT_TRUE(found && found->entries == 1) << m << " after " << n;
            }
        }
    }
    std::size_t placesHolding = 0;
    for (const ObserverIndex::Held& place : index.all()) placesHolding += place.observer && place.entries;
    std::size_t holding = 0;
    for (int m = 0; m < kObservers; ++m) {
        const ObserverIndex::Held* found = index.find(observerAt(m));
        if (!holds[m]) continue;
        ++holding;
        ASSERT_NE(found, nullptr) << m;
        EXPECT_EQ(found->entries, 1u) << m;
        EXPECT_EQ(found->meters, m % 3 == 0 ? 1u : 0u) << m;
    }
    EXPECT_EQ(placesHolding, holding) << "one place each";
    EXPECT_LT(index.all().size(), 16u * holding) << "places holding nothing were taken out, not kept growing";
}

}  // namespace
