// The interlocked count shared by FObject and the factory: the only state that may change from
// several threads at once.
#pragma once

#include <atomic>

#include "conduvia/funknown.h"

namespace Korvane {

using RefCount = std::atomic<int32>;

// Adds delta atomically and returns the value after the addition.
inline int32 interlockedAdd(RefCount& count, int32 delta) noexcept {
    return count.fetch_add(delta, std::memory_order_acq_rel) + delta;
}

}  // namespace Korvane
