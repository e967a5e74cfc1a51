// The class and factory descriptions, built at compile time so that nothing runs at load and no
// first call needs a guard (see classdescription.h). Guarded by tests/module/factory_test.cpp and
// versioninfo_test.cpp.
#include "factory/classdescription.h"

#include <cstddef>

#include "conduvia_version.h"

#ifndef CONDUVIA_VENDOR_NAME
#define CONDUVIA_VENDOR_NAME "Conduvia"
#endif
#ifndef CONDUVIA_VENDOR_URL
#define CONDUVIA_VENDOR_URL "https://conduvia.example"
#endif
#ifndef CONDUVIA_VENDOR_EMAIL
#define CONDUVIA_VENDOR_EMAIL "mailto:support@conduvia.example"
#endif

namespace Korvane {

namespace {

// Copies the text up to its NUL; the rest of the field stays zero. The build settings must fit.
template <std::size_t N, std::size_t M>
constexpr void setText(char (&field)[N], const char (&text)[M]) noexcept {
    static_assert(M <= N, "text does not fit its field");
    for (std::size_t i = 0; i + 1 < M; ++i) field[i] = text[i];
}

constexpr ClassDescriptionEx buildClassDescription() noexcept {
    ClassDescriptionEx d{};
    d.classId = kConduviaClassId;
    d.classCardinality = 1;
    d.classKindFlags = 0;
    setText(d.classCategory, "Service");
    setText(d.className, "Conduvia");
    setText(d.classSubcategories, "");
    setText(d.classVersion, CONDUVIA_VERSION_TEXT);
    setText(d.standardVersion, "1.0.0");
    // classVendor stays all zero.
    return d;
}

// Constant data: nothing runs at load, and no first call has to be guarded.
constexpr ClassDescriptionEx kClassDescription = buildClassDescription();

}  // namespace

const ClassDescriptionEx& conduviaClassDescription() noexcept { return kClassDescription; }

FactoryDescription conduviaFactoryDescription() noexcept {
    FactoryDescription d{};
    setText(d.vendorName, CONDUVIA_VENDOR_NAME);
    setText(d.vendorUrl, CONDUVIA_VENDOR_URL);
    setText(d.vendorEmail, CONDUVIA_VENDOR_EMAIL);
    d.factoryFlags = 0x10;
    return d;
}

}  // namespace Korvane
