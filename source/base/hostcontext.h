// gHostContext: the host context's service interface, shared by the whole module. Set by
// initialize; released at module unload (static destruction), never by terminate. It lives in base
// so that the channel code reaches the host's services without the component.
// Guarded by tests/module/component_test.cpp and tests/loadcycles (given back at unload).
#pragma once

#include "base/owned.h"
#include "conduvia/host.h"

namespace Korvane {

extern Owned<IHostServiceProvider> gHostContext;

// A host service with one reference, or nothing when the host has no context or no such service.
template <class T>
Owned<T> hostService(const TUID& iid) noexcept {
    return getServiceOwned<T>(gHostContext.get(), iid);
}

}  // namespace Korvane
