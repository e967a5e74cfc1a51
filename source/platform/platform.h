// What the module asks of the operating system, or must read alike on Windows and Linux: a new
// GUID, and a decimal number from wide text. Guarded by tests/unit/scan_test.cpp and
// tests/loadcycles (CoCreateGuid failing at load).
#pragma once

#include <cstdint>

namespace Korvane::Platform {

// Fills 16 bytes with a new random identifier in GUID memory layout. False leaves out untouched.
bool generateGuid(std::uint8_t (&out)[16]) noexcept;

// Reads a decimal number from the start of a terminated UTF-16 text the way "%lf" reads wide text:
// leading white space skipped (each code unit the C runtime's iswspace calls a space, in the
// process's locale), trailing text ignored. False when the text does not begin with a decimal
// number ("inf", "nan" and hexadecimal forms included).
bool scanDouble(const char16_t* text, double* value) noexcept;

}  // namespace Korvane::Platform
