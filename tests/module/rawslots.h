// Calls through raw virtual-table slots and reads records by byte offset, so that a reordered
// declaration or a padded record fails the tests the same way it would fail a host.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

// The function in slot `slot` of the interface pointer's table, called with the pointer first.
template <class Result, class... Args>
Result callSlot(void* interfacePointer, int slot, Args... args) {
    using Fn = Result (*)(void*, Args...);
    void** table = *static_cast<void***>(interfacePointer);
    return reinterpret_cast<Fn>(table[slot])(interfacePointer, args...);
}

template <class T>
T readAt(const void* record, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
    return value;
}

// An 8-bit text field at offset, up to its NUL or the field's end.
inline std::string narrowAt(const void* record, std::size_t offset, std::size_t size) {
    const char* p = static_cast<const char*>(record) + offset;
    return std::string(p, strnlen(p, size));
}

// A 16-bit text field at offset, narrowed (the module's texts are ASCII).
inline std::string wideAt(const void* record, std::size_t offset, std::size_t units) {
    std::string out;
    for (std::size_t i = 0; i < units; ++i) {
        char16_t c = readAt<char16_t>(record, offset + 2 * i);
        if (c == 0) break;
        out += static_cast<char>(c);
    }
    return out;
}

inline bool allZero(const void* record, std::size_t offset, std::size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(record) + offset;
    for (std::size_t i = 0; i < size; ++i)
        if (p[i] != 0) return false;
    return true;
}
