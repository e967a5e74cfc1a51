// FUID: one 16-byte interface identifier as an object, compared with the interfaces' TUID;
// generateNew asks the platform for a new one. It exists for the identifier table (iids.h) and the
// FObject identity. Guarded by tests/unit/class_identity_test.cpp, and by tests/loadcycles with
// CoCreateGuid failing at load.
#pragma once

#include "conduvia/funknown.h"

namespace Korvane {

class FUID {
public:
    constexpr FUID() noexcept : data{} {}
    constexpr explicit FUID(const TUID& uid) noexcept : data(uid) {}
    virtual ~FUID() = default;

    // Replaces the identifier with a new one from the operating system; false leaves it as it was.
    bool generateNew() noexcept;

    const TUID& uid() const noexcept { return data; }
    bool operator==(const TUID& other) const noexcept { return data == other; }

private:
    TUID data;
};

}  // namespace Korvane
