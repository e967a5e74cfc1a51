/*
 * Converts result codes, numbers, identifiers and text between forms the reports can print. format
 * does the printf work for resultName, number and registryForm. widen and narrow walk their input
 * one character at a time, in opposite directions between UTF-8 and UTF-16.
 */
#include "text.h"

#include <cstdarg>
#include <cstdio>

namespace conduvia_host {

std::string resultName(Korvane::tresult result) {
    switch (result) {
        case Korvane::kResultOk:
            return "S_OK";
        case Korvane::kResultFalse:
            return "S_FALSE";
        case Korvane::kInvalidArgument:
            return "E_INVALIDARG";
        case Korvane::kNotImplemented:
            return "E_NOTIMPL";
        case Korvane::kNoInterface:
            return "E_NOINTERFACE";
        default:
            return format("0x%08X", static_cast<unsigned>(result));
    }
}

std::u16string widen(const std::string& text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length. A continuation byte, 0x80 to 0xBF, cannot begin
        // one and gets 0, which counts as invalid.
        const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
        bool valid = length > 0 && i + length <= text.size();
        // Runs only once the whole sequence is known to fit in the text, so it does not read past
        // the end.
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!valid) {
            // Only this byte is consumed, and decoding resumes at the next one: a lone 0xE9
            // becomes U+00E9.
            out += static_cast<char16_t>(byte);
            ++i;
            continue;
        }
        // The mask strips the length bits from the lead byte. For 0xC3 0xA9 it is 0x1F, leaving 3,
        // and the loop below makes (3 << 6) | 0x29 = 0xE9.
        char32_t c = length == 1 ? byte : byte & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, which splits into
        // 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return out;
}

std::string narrow(const Korvane::char16* text, std::size_t capacity) {
    std::string out;
    for (std::size_t i = 0; i < capacity && text[i]; ++i) {
        char32_t c = text[i];
        // The capacity is tested before the next unit is read, so a high surrogate in the last
        // place does not cause a read past the buffer.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < capacity && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string format(const char* pattern, ...) {
    va_list arguments;
    va_start(arguments, pattern);
    // The measuring pass uses up its argument list, so the writing pass needs a copy made
    // beforehand.
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, pattern, arguments);
    va_end(arguments);
    std::string out(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    // The extra byte is for the terminator, which lands on the string's own. A negative length,
    // meaning a formatting error, gives an empty string.
    if (length > 0) std::vsnprintf(out.data(), out.size() + 1, pattern, again);
    va_end(again);
    return out;
}

std::string number(double value, int digits) { return format("%.*g", digits, value); }

// The first three groups are stored low byte first, so their bytes print in reverse: 01 02 03 04
// shows as 04030201. The last eight bytes print in memory order.
std::string registryForm(const Korvane::TUID& id) {
    const auto* b = id.bytes;
    return format("{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3], b[2], b[1], b[0],
                  b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

}  // namespace conduvia_host
