// GroupLists: the observers each group's walk calls, one list per group, all in one heap block,
// so that a change walks its own group's list with no test of every entry's groups. The channel
// keeps it in step with its observer entries; the meters list is its meter observers.
// Observers are borrowed; removed() marks one removed during a walk, until compact drops it: a
// stand-in whose calls do nothing, so that a walk calls every place it finds without a test.
// Thread: the channel's host thread, like the channel's other state. Guarded by
// tests/module/propagation_test.cpp, observer_reentrancy_test.cpp and tests/unit/no_allocation_test.cpp.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "conduvia/ichannel.h"

namespace Korvane::Conduvia {

using Kep::Pellacor::IChannelObserver;

// The list of the lowest group bit of group: one list per group bit of kGroupAll, by bit
// position with the unused bit 1 left out.
constexpr int groupListOf(uint64 group) noexcept {
    const int bit = std::countr_zero(group);
    return bit - (bit > 1);
}

class GroupLists {
public:
    static constexpr int kCount = std::popcount(Kep::Pellacor::kGroupAll);
    static constexpr int kMeters = groupListOf(Kep::Pellacor::kGroupMeters);
    // The groups whose lists follow the observer entries; the meters list follows the meter
    // subscriptions instead.
    static constexpr uint64 kEntryGroups = Kep::Pellacor::kGroupAll & ~Kep::Pellacor::kGroupMeters;
    static_assert(kMeters == kCount - 1 && groupListOf(Kep::Pellacor::kGroupPanner) == 1,
                  "every group bit of kGroupAll has a list of its own");

    GroupLists() noexcept = default;
    GroupLists(const GroupLists&) = delete;
    GroupLists& operator=(const GroupLists&) = delete;

    std::size_t size(int list) const noexcept { return sizes[list]; }
    // Read anew at every call: a call from inside a walk may append, which may move the block.
    // Never null; removed() where an observer left during a walk.
    IChannelObserver* at(int list, std::size_t i) const noexcept { return lists[list][i]; }
    // The mark of a removed observer: an observer of the module's own, whose calls do nothing.
    static IChannelObserver* removed() noexcept;
    static bool marked(const IChannelObserver* observer) noexcept { return observer == removed(); }

    // Room for one more observer in every list; false when memory ran out (nothing changed).
    // Subscribe makes it before it changes anything, so that the appends find it.
    bool makeRoom() noexcept;
    // Appends observer to list. The room is made again when a call from inside the subscribe
    // took it; false when memory then ran out (the list unchanged).
    bool append(int list, IChannelObserver* observer) noexcept;
    // append to the list of each group of groups but the meters.
    void appendToGroups(IChannelObserver* observer, uint64 groups) noexcept;
    // Takes out the first occurrence of observer (not null), of the held the list holds, or marks
    // it removed() while a walk may be reading the list (mark); nothing when it holds none.
    // Searched from the end: it passes over what lies after the occurrence, which the removal
    // moves anyway, and never over the observers before it.
    void remove(int list, IChannelObserver* observer, uint32 held, bool mark) noexcept;
    // remove for each group of groups but the meters, held[list] being the observer's occurrences
    // in each list.
    void removeFromGroups(IChannelObserver* observer, uint64 groups, const uint32 (&held)[kCount], bool mark) noexcept;
    bool hasLive(int list) const noexcept;
    // Drops the marked ones, keeping the order of the rest.
    void compact() noexcept;

private:
    std::vector<IChannelObserver*> block;   // kCount lists of capacity each
    IChannelObserver** lists[kCount] = {};  // lists[i]: the start of list i in block
    uint32 sizes[kCount] = {};
    uint32 capacity = 0;
};

}  // namespace Korvane::Conduvia
