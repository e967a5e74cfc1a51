// Text helpers for the call log and the parameters' display texts. Internal to hostsim.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <conduvia/funknown.h>

namespace hostsim::text {

// The interface's name for the identifiers of this system, else its registry form.
std::string iidName(const Korvane::TUID& iid);
// Shortest text that reads back as the same value.
std::string number(float value);
std::string number(double value);
std::string flag(bool value);
// The text itself, or "null".
std::string orNull(const char* text);
std::u16string widen(std::string_view text);
// ASCII units as they are, others as '?'; stops at the terminator or after limit units.
std::string narrow(const Korvane::char16* text, std::size_t limit = 512);
// A leading decimal number, blanks before it skipped; no "inf" or "nan".
std::optional<double> leadingNumber(const Korvane::char16* text);

}  // namespace hostsim::text
