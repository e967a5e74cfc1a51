// The module's reference holder is the public Owned<T> (conduvia/owned.h); this adds the getService
// form the module uses on the host's service provider, so that no service reference is held bare.
// Guarded by tests/unit/owned_test.cpp and tests/module/component_test.cpp (a failed service).
#pragma once

#include "conduvia/owned.h"

namespace Korvane {

// getService into an owning holder; any answer but kResultOk counts as no object.
template <class T, class Provider>
Owned<T> getServiceOwned(Provider* provider, const TUID& iid) noexcept {
    if (!provider) return {};
    void* out = nullptr;
    if (provider->getService(iid, &out) != kResultOk) return {};
    return Owned<T>(static_cast<T*>(out));
}

}  // namespace Korvane
