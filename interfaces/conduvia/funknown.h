// Result codes, 16-byte interface identifiers and the root interfaces.
// Header-only and self-contained, C++17 or later: no standard-library types cross these interfaces.
//
// Interfaces have a protected non-virtual destructor: an object is destroyed by its own release(),
// never by delete through an interface pointer, and a virtual destructor would add a slot that
// hosts and the module do not have.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvane {

using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using char16 = char16_t;
using tresult = std::int32_t;

inline constexpr tresult kResultOk = 0;                                        // S_OK
inline constexpr tresult kResultFalse = 1;                                     // S_FALSE: nothing to act on
inline constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057);  // E_INVALIDARG
inline constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001);   // E_NOTIMPL
inline constexpr tresult kNoInterface = static_cast<tresult>(0x80004002);      // E_NOINTERFACE

// An interface identifier in Windows GUID memory layout: the first group little-endian 32-bit,
// the next two little-endian 16-bit, the last eight bytes in the order written.
struct TUID {
    std::uint8_t bytes[16];
};
static_assert(sizeof(TUID) == 16);

constexpr bool operator==(const TUID& a, const TUID& b) noexcept {
    for (int i = 0; i < 16; ++i)
        if (a.bytes[i] != b.bytes[i]) return false;
    return true;
}

namespace detail {
constexpr std::uint8_t hexNibble(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    throw "not a hexadecimal digit";  // in a constant expression: a compile-time error
}
constexpr std::uint8_t hexByte(const char* s, int at) {
    return static_cast<std::uint8_t>(hexNibble(s[at]) << 4 | hexNibble(s[at + 1]));
}
}  // namespace detail

// Builds an identifier from its registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". Meant for
// constexpr initializers, where a malformed text fails to compile; every identifier below is one.
constexpr TUID uidFromString(const char (&s)[39]) {
    if (s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-' || s[37] != '}')
        throw "not an identifier in registry form";
    TUID u{};
    // First group: 32-bit little-endian.
    for (int i = 0; i < 4; ++i) u.bytes[i] = detail::hexByte(s, 1 + (3 - i) * 2);
    // Second and third groups: 16-bit little-endian.
    u.bytes[4] = detail::hexByte(s, 12);
    u.bytes[5] = detail::hexByte(s, 10);
    u.bytes[6] = detail::hexByte(s, 17);
    u.bytes[7] = detail::hexByte(s, 15);
    // Last two groups: bytes in the order written.
    u.bytes[8] = detail::hexByte(s, 20);
    u.bytes[9] = detail::hexByte(s, 22);
    for (int i = 0; i < 6; ++i) u.bytes[10 + i] = detail::hexByte(s, 25 + i * 2);
    return u;
}

// Root interface. A pointer returned through an out-parameter carries one reference;
// a failed query stores null. Any thread may call addRef/release.
class FUnknown {
public:
    virtual tresult queryInterface(const TUID& iid, void** obj) = 0;  // slot 0
    virtual uint32 addRef() = 0;                                      // slot 1
    virtual uint32 release() = 0;                                     // slot 2

protected:
    ~FUnknown() = default;
};
inline constexpr TUID FUnknown_iid = uidFromString("{00000000-0000-0000-C000-000000000046}");

// Change messages, called by the object being watched (here: by the host) on the thread that changed it.
class IDependent : public FUnknown {
public:
    // message: 1 changed, 2 going away, 3 host channel removed.
    virtual void update(FUnknown* changed, int32 message) = 0;  // slot 3

protected:
    ~IDependent() = default;
};
inline constexpr TUID IDependent_iid = uidFromString("{F52B7AAE-DE72-416D-8AF1-8ACE9DD7BD5E}");

// Host-called idle callback of an object registered with IHostIdleService.
class IIdleHandler : public FUnknown {
public:
    virtual void onIdle() = 0;  // slot 3

protected:
    ~IIdleHandler() = default;
};
inline constexpr TUID IIdleHandler_iid = uidFromString("{D70BBB58-C805-45B8-AB82-64180B673A84}");

static_assert(uidFromString("{F52B7AAE-DE72-416D-8AF1-8ACE9DD7BD5E}").bytes[0] == 0xAE);
static_assert(uidFromString("{F52B7AAE-DE72-416D-8AF1-8ACE9DD7BD5E}").bytes[5] == 0xDE);
static_assert(uidFromString("{F52B7AAE-DE72-416D-8AF1-8ACE9DD7BD5E}").bytes[8] == 0x8A);

}  // namespace Korvane
