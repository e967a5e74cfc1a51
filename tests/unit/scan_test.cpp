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
