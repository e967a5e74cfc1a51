#include "platform/platform.h"

#include <cwchar>

namespace Korvane::Platform {

namespace {

constexpr int kMax = 128;

bool isBlank(char16_t c) noexcept { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool isDigit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }

// Length of the decimal number at the start of text (sign, digits, fraction, exponent), at most
// limit units; 0 when the text does not begin with one. "inf", "nan" and hexadecimal forms are no
// decimal numbers: some runtimes' "%lf" would read them, and an input-gain text such as "-inf"
// must leave its factor alone on every platform alike.
int decimalPrefix(const char16_t* text, int limit) noexcept {
    int n = 0;
    if (n < limit && (text[n] == u'+' || text[n] == u'-')) ++n;
    int digits = 0;
    for (; n < limit && isDigit(text[n]); ++n) ++digits;
    if (n < limit && text[n] == u'.')
        for (++n; n < limit && isDigit(text[n]); ++n) ++digits;
    if (digits == 0) return 0;
    if (n < limit && (text[n] == u'e' || text[n] == u'E')) {
        int e = n + 1;
        if (e < limit && (text[e] == u'+' || text[e] == u'-')) ++e;
        if (e < limit && isDigit(text[e]))
            for (n = e; n < limit && isDigit(text[n]);) ++n;
    }
    return n;
}

}  // namespace

// wchar_t is 16-bit on Windows and 32-bit natively: the number alone is widened into a terminated
// local buffer of the platform's wide type for the runtime's "%lf" conversion. Texts longer than
// the buffer are cut; only their leading number matters.
bool scanDouble(const char16_t* text, double* value) noexcept {
    if (!text || !value) return false;
    int start = 0;
    while (start < kMax - 1 && isBlank(text[start])) ++start;
    int length = decimalPrefix(text + start, kMax - 1 - start);
    if (length == 0) return false;
    wchar_t wide[kMax];
    for (int i = 0; i < length; ++i) wide[i] = static_cast<wchar_t>(text[start + i]);
    wide[length] = 0;
    double parsed = 0.0;
    if (std::swscanf(wide, L"%lf", &parsed) != 1) return false;
    *value = parsed;
    return true;
}

}  // namespace Korvane::Platform
