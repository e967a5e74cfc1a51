// White-box: the wide-text number reading against the C library's correctly rounded strtod, on a
// table of hard and odd forms and on many generated decimal texts. Native only: the reference
// is glibc's strtod.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "platform/platform.h"

namespace Korvane::Platform {
namespace {

std::u16string widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::uint64_t bitsOf(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// What the reading must give for a text that begins with a decimal number: strtod of it.
void expectSameAsStrtod(const std::string& text) {
    double read = -12345.0;
    ASSERT_TRUE(scanDouble(widen(text).c_str(), &read)) << text;
    const double expected = std::strtod(text.c_str(), nullptr);
    EXPECT_EQ(bitsOf(read), bitsOf(expected)) << text << ": " << read << " vs " << expected;
}

TEST(ScanDouble, ReadsDecimalFormsExactlyAsStrtod) {
    const char* texts[] = {"0",
                           "-0",
                           "+0.000",
                           "1",
                           "-24.00 dB",
                           "  \t\n12.5dB",
                           "6",
                           ".5",
                           "5.",
                           "2e1",
                           "2E+1x",
                           "1e",
                           "1e+",
                           "1e-x",
                           "123456789012345678901234567890",
                           "0.1",
                           "0.30000000000000004",
                           "9007199254740993",
                           "9007199254740992.5",
                           "2.2250738585072011e-308",
                           "2.2250738585072014e-308",
                           "4.9406564584124654e-324",
                           "2.4703282292062327e-324",
                           "2.4703282292062328e-324",
                           "1e-400",
                           "1.7976931348623157e308",
                           "1.7976931348623158e308",
                           "1.7976931348623159e308",
                           "1e309",
                           "1e99999999999",
                           "-1e-99999999999",
                           "00000000000000000000001.5",
                           "0.000000000000000000000000000000000000000000001e45",
                           "7.038531e-26",
                           "8.533e+68",
                           "4.1006e-184",
                           "9.998e+307",
                           "9.9538452227e-280",
                           "6.47660115e-260",
                           "7.4e+47",
                           "5.92e+48",
                           "5.24e-300",
                           "1.00000000000000011102230246251565404236316680908203125",
                           "1.00000000000000011102230246251565404236316680908203124",
                           "1.00000000000000011102230246251565404236316680908203126",
                           "00x10",
                           "0e0x"};
    for (const char* text : texts) expectSameAsStrtod(text);
}

TEST(ScanDouble, GeneratedDecimalTextsReadAsStrtod) {
    std::mt19937_64 random(20261224);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        if (random() % 4 == 0) text += random() % 2 ? "-" : "+";
        const int whole = static_cast<int>(random() % 25), fraction = static_cast<int>(random() % 25);
        for (int d = 0; d < whole; ++d) text += static_cast<char>('0' + random() % 10);
        if (fraction || whole == 0) text += '.';
        for (int d = 0; d < fraction || (whole == 0 && d == 0); ++d) text += static_cast<char>('0' + random() % 10);
        if (random() % 2) text += "e" + std::to_string(static_cast<int>(random() % 700) - 350);
        expectSameAsStrtod(text);
    }
}

// No number: nothing but blanks, signs or points, the words of infinity and not-a-number, and
// hexadecimal forms, which some runtimes' "%lf" would read.
TEST(ScanDouble, FindsNoNumberInOtherForms) {
    const char16_t* texts[] = {u"",        u"   ",    u"dB -6", u"-",        u"+.",        u".",
                               u"e5",      u"inf",    u"-inf",  u"INFINITY", u"nan",       u"NaN(1)",
                               u"0x10 dB", u"-0X1p3", u"+0x.8", u"0x",       u"\u22126 dB"};
    for (const char16_t* text : texts) {
        double read = 42.0;
        EXPECT_FALSE(scanDouble(text, &read)) << std::string(text, text + std::char_traits<char16_t>::length(text));
        EXPECT_EQ(read, 42.0);
    }
}

}  // namespace
}  // namespace Korvane::Platform

#endif  // !defined(_WIN32)

// Leading blanks against the C library's own swscanf "%lf" on this platform, natively and under
// wine: every UTF-16 code unit but 0 before "12.5" reads alike, whether or not it is a blank,
// natively in the C locale and in a UTF-8 one. Under Windows U+FFFF is left out: it is WEOF of
// the runtime's 16-bit wint_t, which its swscanf passes over as the end of input, not as a blank
// (iswspace(U+FFFF) is 0); the module reads no number after it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/platform.h"

namespace Korvane::Platform {
namespace {

TEST(ScanDouble, SkipsTheBlanksTheRuntimesFormattedInputSkips) {
    struct Restore {
        std::string saved = std::setlocale(LC_ALL, nullptr);
        ~Restore() { std::setlocale(LC_ALL, saved.c_str()); }
    } restore;
#if defined(_WIN32)
    const char* locales[] = {"C"};
#else
    const char* locales[] = {"C", "C.UTF-8"};
#endif
    for (const char* locale : locales) {
        SCOPED_TRACE(locale);
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
        int skipped = 0;
#if defined(_WIN32)
        constexpr std::uint32_t kLast = 0xFFFE;
#else
        constexpr std::uint32_t kLast = 0xFFFF;
#endif
        for (std::uint32_t unit = 1; unit <= kLast; ++unit) {
            const char16_t text[] = {static_cast<char16_t>(unit), u'1', u'2', u'.', u'5', 0};
            const wchar_t wide[] = {static_cast<wchar_t>(unit), L'1', L'2', L'.', L'5', 0};
            double expected = -1.0, read = -1.0;
            const bool reference = std::swscanf(wide, L"%lf", &expected) == 1;
            ASSERT_EQ(scanDouble(text, &read), reference) << "U+" << std::hex << unit;
            if (!reference) continue;
            ASSERT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << "U+" << std::hex << unit << ": " << read;
            if (read == 12.5 && unit != u'0' && unit != u'+') ++skipped;
        }
        EXPECT_GE(skipped, 6) << "at least the ASCII blanks";
    }
}

}  // namespace
}  // namespace Korvane::Platform
