/*
 * Turns identifiers, numbers and flags into text for the call log, and converts between the 16-bit
 * texts of the parameter interfaces and 8-bit strings. Reading a number from a parameter text
 * builds on this: the text is first narrowed to ASCII and then parsed. Numbers go through to_chars
 * and from_chars, so the locale has no influence on them. The functions share no state beyond a
 * constant table of interface names.
 */
#include "text.h"

#include <charconv>
#include <cstdio>

#include <conduvia/conduvia.h>

namespace hostsim::text {

namespace {

struct NamedIid {
    Korvane::TUID iid;
    const char* name;
};

constexpr NamedIid kNamedIids[] = {
    {Korvane::FUnknown_iid, "FUnknown"},
    {Korvane::IDependent_iid, "IDependent"},
    {Korvane::IIdleHandler_iid, "IIdleHandler"},
    {Korvane::IHostServiceProvider_iid, "IHostServiceProvider"},
    {Korvane::IPlugInstance_iid, "IPlugInstance"},
    {Korvane::IInstanceRegistry_iid, "IInstanceRegistry"},
    {Korvane::IHostObjectDirectory_iid, "IHostObjectDirectory"},
    {Korvane::IMixerGainProperty_iid, "IMixerGainProperty"},
    {Korvane::IChangeHub_iid, "IChangeHub"},
    {Korvane::IHostIdleService_iid, "IHostIdleService"},
    {Korvane::IHostParameter_iid, "IHostParameter"},
    {Korvane::IHostParameterTraits_iid, "IHostParameterTraits"},
    {Korvane::IHostValueConverter_iid, "IHostValueConverter"},
    {Korvane::IHostMeter_iid, "IHostMeter"},
    {Korvane::IPluginBase_iid, "IPluginBase"},
    {Korvane::IProjectNotification_iid, "IProjectNotification"},
    {Korvane::IMixerGainPropertyNotification_iid, "IMixerGainPropertyNotification"},
    {Korvane::Kep::Pellacor::IConduvia_iid, "IConduvia"},
    {Korvane::Kep::Pellacor::IChannel_iid, "IChannel"},
};

template <class Float>
std::string shortest(Float value) {
    char buffer[64];
    // The shortest form of a float or double fits well within 64 characters, so the error code
    // needs no check. to_chars writes no terminator, which is why the string is built up to
    // result.ptr.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string iidName(const Korvane::TUID& iid) {
    for (const auto& named : kNamedIids)
        if (named.iid == iid) return named.name;
    const auto* b = iid.bytes;
    char buffer[40];
    // The first three groups are stored with their low byte first, so their bytes are printed in
    // reverse: 3 to 0, then 5 and 4, then 7 and 6. The rest follow in order. The 38 characters and
    // the terminator fit into 40.
    std::snprintf(buffer, sizeof buffer, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return buffer;
}

std::string number(float value) { return shortest(value); }
std::string number(double value) { return shortest(value); }
std::string flag(bool value) { return value ? "true" : "false"; }
std::string orNull(const char* text) { return text ? std::string(text) : std::string("null"); }

std::u16string widen(std::string_view text) {
    std::u16string wide;
    // Taking the bytes as unsigned matters where char is signed: 0xE9 becomes 0x00E9, not 0xFFE9.
    // Each byte gives one unit, with no UTF-8 decoding.
    for (unsigned char c : text) wide.push_back(c);
    return wide;
}

std::string narrow(const Korvane::char16* text, std::size_t limit) {
    std::string result;
    // The limit is tested before the unit is read, so nothing beyond it is touched. A character
    // made of two surrogates gives two question marks.
    for (std::size_t i = 0; i < limit && text[i] != 0; ++i)
        result.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
    return result;
}

std::optional<double> leadingNumber(const Korvane::char16* text) {
    std::string ascii = narrow(text, 256);
    std::size_t at = ascii.find_first_not_of(" \t");
    if (at == std::string::npos) return std::nullopt;
    // from_chars does not accept a leading plus, so it is stepped over here.
    if (ascii[at] == '+') ++at;
    std::size_t digits = at;
    if (digits < ascii.size() && ascii[digits] == '-') ++digits;
    if (digits < ascii.size() && ascii[digits] == '.') ++digits;
    // from_chars would also take "inf" and "nan"; requiring a digit after the optional minus and
    // point keeps them out. "-.5" passes, "-inf" does not.
    if (digits >= ascii.size() || ascii[digits] < '0' || ascii[digits] > '9') return std::nullopt;
    double value = 0.0;
    // Parsing stops at the first character that does not belong to the number, so "3.5 dB" gives
    // 3.5. A number too large for a double, such as "1e999", reports an error and yields no value.
    auto result = std::from_chars(ascii.data() + at, ascii.data() + ascii.size(), value);
    if (result.ec != std::errc()) return std::nullopt;
    return value;
}

}  // namespace hostsim::text
