#include "platform/platform.h"

#include <cwchar>

namespace Korvane::Platform {

// wchar_t is 16-bit on Windows and 32-bit natively: widen into a terminated local buffer of the
// platform's wide type and let the runtime's "%lf" conversion read it. Texts longer than the
// buffer are cut; only their leading number matters.
bool scanDouble(const char16_t* text, double* value) noexcept {
    if (!text || !value) return false;
    constexpr int kMax = 128;
    wchar_t wide[kMax];
    int n = 0;
    for (; n < kMax - 1 && text[n] != 0; ++n) wide[n] = static_cast<wchar_t>(text[n]);
    wide[n] = 0;
    double parsed = 0.0;
    if (std::swscanf(wide, L"%lf", &parsed) != 1) return false;
    *value = parsed;
    return true;
}

}  // namespace Korvane::Platform
