// FUID::generateNew through the platform's GUID source; a failure leaves the identifier as it was.
// Guarded by tests/unit/class_identity_test.cpp, and by tests/loadcycles with CoCreateGuid failing.
#include "base/fuid.h"

#include <cstring>

#include "platform/platform.h"

namespace Korvane {

bool FUID::generateNew() noexcept {
    std::uint8_t fresh[16];
    if (!Platform::generateGuid(fresh)) return false;
    std::memcpy(data.bytes, fresh, 16);
    return true;
}

}  // namespace Korvane
