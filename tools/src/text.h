// Small text conversions shared by the commands.
#pragma once

#include <cstddef>
#include <string>

#include <conduvia/funknown.h>

namespace conduvia_host {

// "S_OK", "S_FALSE", "E_NOINTERFACE" … or the code in hexadecimal.
std::string resultName(Korvane::tresult result);

// A terminated UTF-16 text of at most `capacity` code units, as UTF-8; stops at the capacity
// when the text has no terminator.
std::string narrow(const Korvane::char16* text, std::size_t capacity);

// UTF-8 as UTF-16 code units; a byte that does not begin a valid sequence stands for itself.
std::u16string widen(const std::string& text);

// A fixed-size 8-bit text field up to its NUL, or whole when it has none.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
    std::size_t length = 0;
    while (length < N && field[length]) ++length;
    return std::string(field, length);
}
template <std::size_t N>
std::string fieldText(const Korvane::char16 (&field)[N]) {
    return narrow(field, N);
}

// printf-style formatting into a std::string. mingw's C++ runtime formats like C99 (%zu), so its
// checks follow gnu_printf there (g++; clang has no gnu_printf and checks printf as C99 there).
std::string format(const char* pattern, ...)
#if defined(__MINGW32__) && !defined(__clang__)
    __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A value with up to `digits` significant digits and no trailing zeros ("0.5", "15.8489").
std::string number(double value, int digits = 6);

// The interface identifier in registry form, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::string registryForm(const Korvane::TUID& id);

}  // namespace conduvia_host
