// Reading a decimal number from wide text without the runtime's formatted-input family: the
// digits are converted exactly, rounded once to the nearest double (ties to even), as a correctly
// rounding "%lf" does, overflow giving infinity and underflow zero or a subnormal. So the DLL links
// none of that family, and both builds read an input-gain text alike.
// Guarded by tests/unit/scan_test.cpp (against strtod) and tests/module/parameter_values_test.cpp.
#include <cstdint>
#include <cstring>
#include <cwctype>

#include "platform/platform.h"

namespace Korvane::Platform {

namespace {

constexpr int kMax = 128;

// Leading white space as the runtime's own formatted input skips it: its iswspace, so that a text
// reads here as "%lf" reads it on the same platform (the set differs between runtimes and,
// natively, with the process's locale).
bool isBlank(char16_t c) noexcept { return std::iswspace(static_cast<std::wint_t>(c)) != 0; }
bool isDigit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }

// Length of the decimal number at the start of text (sign, digits, fraction, exponent), at most
// limit units; 0 when the text does not begin with one. "inf", "nan" and hexadecimal forms ("0x"
// after the sign) are no decimal numbers: an input-gain text such as "-inf" or "0x10 dB" must
// leave its factor alone on every platform alike.
int decimalPrefix(const char16_t* text, int limit) noexcept {
    int n = 0;
    if (n < limit && (text[n] == u'+' || text[n] == u'-')) ++n;
    if (n + 1 < limit && text[n] == u'0' && (text[n + 1] == u'x' || text[n + 1] == u'X')) return 0;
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

// An unsigned integer of up to kWords 32-bit words, least significant first: enough for 127
// digits times the largest power of ten that still matters, shifted by a few dozen bits.
class Big {
public:
    static constexpr int kWords = 96;

    explicit Big(std::uint32_t value = 0) noexcept {
        words[0] = value;
        used = value != 0 ? 1 : 0;
    }
    void multiplyAdd(std::uint32_t factor, std::uint32_t addend) noexcept {
        std::uint64_t carry = addend;
        for (int i = 0; i < used; ++i) {
            carry += static_cast<std::uint64_t>(words[i]) * factor;
            words[i] = static_cast<std::uint32_t>(carry);
            carry >>= 32;
        }
        if (carry != 0 && used < kWords) words[used++] = static_cast<std::uint32_t>(carry);
    }
    void multiplyByPowerOfTen(int power) noexcept {
        for (; power >= 9; power -= 9) multiplyAdd(1000000000u, 0);
        static constexpr std::uint32_t kSmall[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
        if (power > 0) multiplyAdd(kSmall[power], 0);
    }
    void shiftLeft(int bits) noexcept {
        const int wordShift = bits / 32, bitShift = bits % 32;
        if (used == 0) return;
        int top = used + wordShift + 1;
        if (top > kWords) top = kWords;  // callers stay far below
        for (int i = top - 1; i >= 0; --i) {
            const int from = i - wordShift;
            std::uint64_t high = from >= 0 && from < used ? words[from] : 0;
            std::uint64_t low = from - 1 >= 0 && from - 1 < used ? words[from - 1] : 0;
            words[i] = static_cast<std::uint32_t>(bitShift == 0 ? high : (high << bitShift) | (low >> (32 - bitShift)));
        }
        used = top;
        trim();
    }
    int bitLength() const noexcept {
        if (used == 0) return 0;
        int bits = (used - 1) * 32;
        for (std::uint32_t top = words[used - 1]; top != 0; top >>= 1) ++bits;
        return bits;
    }
    bool isZero() const noexcept { return used == 0; }
    int compare(const Big& other) const noexcept {
        if (used != other.used) return used < other.used ? -1 : 1;
        for (int i = used - 1; i >= 0; --i)
            if (words[i] != other.words[i]) return words[i] < other.words[i] ? -1 : 1;
        return 0;
    }
    // this -= other; other must not be greater.
    void subtract(const Big& other) noexcept {
        std::int64_t borrow = 0;
        for (int i = 0; i < used; ++i) {
            std::int64_t d = static_cast<std::int64_t>(words[i]) - (i < other.used ? other.words[i] : 0) - borrow;
            borrow = d < 0 ? 1 : 0;
            words[i] = static_cast<std::uint32_t>(d + (borrow << 32));
        }
        trim();
    }

private:
    void trim() noexcept {
        while (used > 0 && words[used - 1] == 0) --used;
    }

    std::uint32_t words[kWords] = {};
    int used = 0;
};

double fromBits(std::uint64_t bits) noexcept {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// significand x 2^exponent, with sticky telling that nonzero bits lie below the significand,
// rounded to the nearest double.
double roundToDouble(std::uint64_t significand, int exponent, bool sticky) noexcept {
    int length = 0;
    for (std::uint64_t s = significand; s != 0; s >>= 1) ++length;
    const int top = exponent + length - 1;  // the value lies in [2^top, 2^(top+1))
    if (top > 1023) return fromBits(0x7FF0000000000000ull);
    // Bits kept: 53 for a normal result, fewer below 2^-1022.
    const int keep = top >= -1022 ? 53 : 53 - (-1022 - top);
    if (keep < 0) return 0.0;
    const int drop = length - keep;  // length is 63 or 64 here, so drop > 0
    std::uint64_t kept = keep == 0 ? 0 : significand >> drop;
    const std::uint64_t rest = drop >= 64 ? significand : significand & ((std::uint64_t{1} << drop) - 1);
    const std::uint64_t half = std::uint64_t{1} << (drop - 1);
    if (rest > half || (rest == half && (sticky || (kept & 1) != 0))) ++kept;
    // kept x 2^(exponent + drop); carrying into a new bit moves the value up one binade.
    if (top >= -1022) {
        int biased = top + 1023;
        if (kept >> 53) {
            kept >>= 1;
            ++biased;
        }
        if (biased >= 2047) return fromBits(0x7FF0000000000000ull);
        return fromBits((static_cast<std::uint64_t>(biased) << 52) | (kept & ((std::uint64_t{1} << 52) - 1)));
    }
    return fromBits(kept);  // subnormal, or the smallest normal when rounding carried into it
}

// The value of digits x 10^exponent, digits without sign or point.
double decimalToDouble(const char* digits, int count, int exponent) noexcept {
    while (count > 0 && *digits == '0') {
        ++digits;
        --count;
    }
    if (count == 0) return 0.0;
    // Both factors exact as doubles: the one operation rounds once, correctly.
    if (count <= 15 && exponent >= -22 && exponent <= 22) {
        static constexpr double kPowers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        std::uint64_t whole = 0;
        for (int i = 0; i < count; ++i) whole = whole * 10 + static_cast<std::uint64_t>(digits[i] - '0');
        const auto exact = static_cast<double>(whole);
        return exponent >= 0 ? exact * kPowers[exponent] : exact / kPowers[-exponent];
    }
    if (exponent + count > 310) return fromBits(0x7FF0000000000000ull);
    if (exponent + count < -325) return 0.0;
    Big numerator, denominator(1);
    for (int i = 0; i < count; ++i) numerator.multiplyAdd(10, static_cast<std::uint32_t>(digits[i] - '0'));
    if (exponent >= 0)
        numerator.multiplyByPowerOfTen(exponent);
    else
        denominator.multiplyByPowerOfTen(-exponent);
    // Scale so that the quotient has 63 or 64 bits: the value is quotient x 2^-shift, and the
    // remainder tells whether anything lies below.
    const int shift = 63 + denominator.bitLength() - numerator.bitLength();
    if (shift >= 0)
        numerator.shiftLeft(shift);
    else
        denominator.shiftLeft(-shift);
    std::uint64_t quotient = 0;
    for (int bit = 63; bit >= 0; --bit) {
        Big part = denominator;
        part.shiftLeft(bit);
        if (numerator.compare(part) < 0) continue;
        numerator.subtract(part);
        quotient |= std::uint64_t{1} << bit;
    }
    return roundToDouble(quotient, -shift, !numerator.isZero());
}

}  // namespace

bool scanDouble(const char16_t* text, double* value) noexcept {
    if (!text || !value) return false;
    int start = 0;
    while (start < kMax - 1 && isBlank(text[start])) ++start;
    const int length = decimalPrefix(text + start, kMax - 1 - start);
    if (length == 0) return false;
    const char16_t* at = text + start;
    const char16_t* end = at + length;
    const bool negative = *at == u'-';
    if (*at == u'+' || *at == u'-') ++at;
    char digits[kMax];
    int count = 0, exponent = 0;
    bool point = false;
    for (; at < end && (isDigit(*at) || *at == u'.'); ++at) {
        if (*at == u'.') {
            point = true;
            continue;
        }
        digits[count++] = static_cast<char>(*at);
        if (point) --exponent;
    }
    if (at < end) {  // the exponent part: decimalPrefix took it only with digits
        ++at;
        const bool down = *at == u'-';
        if (*at == u'+' || *at == u'-') ++at;
        int written = 0;
        for (; at < end; ++at) written = written < 100000 ? written * 10 + (*at - u'0') : written;
        exponent += down ? -written : written;
    }
    const double magnitude = decimalToDouble(digits, count, exponent);
    *value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace Korvane::Platform
