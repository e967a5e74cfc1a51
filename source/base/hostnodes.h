// Walking the host's object model by name: findChild is the one way every walk (channel lookup,
// resolution, discovery) finds a child, so that all agree which child a name means. Nodes are
// borrowed: never released. Guarded by tests/module/resolution_test.cpp (OddSections) and
// tests/module/channel_object_test.cpp.
#pragma once

#include <cstring>

#include "conduvia/host.h"

namespace Korvane {

// The first child, in index order, whose name equals name byte for byte and whole; missing
// children and missing names are skipped. Null when there is none.
inline IHostNode* findChild(IHostNode* node, const char* name) noexcept {
    if (!node) return nullptr;
    for (int32 i = 0, n = node->childCount(); i < n; ++i) {
        IHostNode* child = node->child(i);
        if (!child) continue;
        const char* childName = child->name();
        // The first letters first: most siblings differ there (docs/benchmarks.md, the walked read).
        if (childName && childName[0] == name[0] && std::strcmp(childName, name) == 0) return child;
    }
    return nullptr;
}

}  // namespace Korvane
