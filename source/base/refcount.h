// The module's one reference count: FObject and CPluginFactory count through it, so that the
// count's atomicity, its start at 1 and the sentinel while an object is destroyed are written
// once. It is the only state that may change from several threads at once.
// Guarded by tests/tsan/refcount_tsan_test.cpp (racing addRef/release, each object destroyed once),
// tests/module/factory_test.cpp and tests/unit/class_identity_test.cpp.
#pragma once

#include <atomic>

#include "conduvia/funknown.h"

namespace Korvane {

class ReferenceCount {
public:
    // The count stands here while the owner's destructors run, so that an addRef/release made
    // from inside them never reaches 0 and destroys the object a second time.
    static constexpr int32 kDestroying = -1000;

    // Starts at 1: the creator's reference.
    ReferenceCount() noexcept = default;
    ReferenceCount(const ReferenceCount&) = delete;
    ReferenceCount& operator=(const ReferenceCount&) = delete;

    // addRef of the owner: the count after the addition.
    uint32 add() noexcept { return static_cast<uint32>(count.fetch_add(1, std::memory_order_acq_rel) + 1); }

    // release of the owner: the count after the subtraction. The call that brings it to 0 sets
    // kDestroying and deletes owner (whose destructor is virtual), then answers 0; owner must not
    // be touched after that.
    template <class Owner>
    uint32 release(Owner* owner) noexcept {
        const int32 left = count.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left != 0) return static_cast<uint32>(left);
        count.store(kDestroying, std::memory_order_relaxed);
        delete owner;
        return 0;
    }

private:
    std::atomic<int32> count{1};
};

}  // namespace Korvane
