// GroupLists' growth, removal and compaction (see grouplists.h). Room is made in every list at once,
// before subscribe changes anything, so that running out of memory leaves the lists as they were.
// Guarded by tests/unit/no_allocation_test.cpp and the allocation points of the sweep (tests/sweep).
#include "channel/grouplists.h"

#include <algorithm>

namespace Korvane::Conduvia {

namespace {
class RemovedObserver final : public IChannelObserver {
public:
    tresult queryInterface(const TUID&, void** obj) noexcept override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() noexcept override { return 1; }
    uint32 release() noexcept override { return 1; }
    tresult onParametersChanged(uint32, const Kep::Pellacor::ParameterChange*, int32) noexcept override {
        return kResultOk;
    }
    tresult onMeterLevels(uint32, const float*, int32) noexcept override { return kResultOk; }
    tresult onChannelClosed(uint32) noexcept override { return kResultOk; }
};
constinit RemovedObserver gRemoved;
}  // namespace

IChannelObserver* GroupLists::removed() noexcept { return &gRemoved; }

bool GroupLists::makeRoom() noexcept {
    uint32 largest = 0;
    for (const uint32 size : sizes) largest = std::max(largest, size);
    if (largest < capacity) return true;
    // Grows twofold, as a vector would, so that steady subscribing allocates rarely.
    const uint32 grown = capacity == 0 ? 1 : 2 * capacity;
    std::vector<IChannelObserver*> larger;
    try {
        larger = std::vector<IChannelObserver*>(static_cast<std::size_t>(kCount) * grown);
    } catch (...) {
        return false;
    }
    for (int list = 0; list < kCount; ++list)
        std::copy_n(lists[list], sizes[list], larger.data() + static_cast<std::size_t>(list) * grown);
    block.swap(larger);
    capacity = grown;
    for (int list = 0; list < kCount; ++list) lists[list] = block.data() + static_cast<std::size_t>(list) * grown;
    return true;
}

bool GroupLists::append(int list, IChannelObserver* observer) noexcept {
    if (sizes[list] == capacity && !makeRoom()) return false;
    lists[list][sizes[list]++] = observer;
    return true;
}

void GroupLists::appendToGroups(IChannelObserver* observer, uint64 groups) noexcept {
    // groupListOf reads only the lowest set bit, which bits &= bits - 1 then clears.
    for (uint64 bits = groups & kEntryGroups; bits; bits &= bits - 1) append(groupListOf(bits), observer);
}

void GroupLists::remove(int list, IChannelObserver* observer, uint32 held, bool mark) noexcept {
    IChannelObserver** const first = lists[list];
    IChannelObserver** const last = first + sizes[list];
    // The held-th occurrence from the end is the first.
    IChannelObserver** found = last;
    while (found != first)
        if (*--found == observer && --held == 0) break;
    // Fewer than held (an append that ran out of memory inside a call back): the first, if any.
    if (held != 0 && (found = std::find(first, last, observer)) == last) return;
    if (mark) {
        *found = removed();
        return;
    }
    std::copy(found + 1, last, found);
    --sizes[list];
}

void GroupLists::removeFromGroups(IChannelObserver* observer, uint64 groups, const uint32 (&held)[kCount],
                                  bool mark) noexcept {
    for (uint64 bits = groups & kEntryGroups; bits; bits &= bits - 1) {
        const int list = groupListOf(bits);
        remove(list, observer, held[list], mark);
    }
}

bool GroupLists::hasLive(int list) const noexcept {
    // A plain loop: std::any_of's unrolled search is a few hundred bytes of the module file, and
    // the first place is nearly always live.
    for (uint32 i = 0; i < sizes[list]; ++i)
        if (!marked(lists[list][i])) return true;
    return false;
}

void GroupLists::compact() noexcept {
    for (int list = 0; list < kCount; ++list)
        sizes[list] = static_cast<uint32>(std::remove(lists[list], lists[list] + sizes[list], removed()) - lists[list]);
}

}  // namespace Korvane::Conduvia
