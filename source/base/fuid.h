// FUID: an object holding one 16-byte interface identifier.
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
