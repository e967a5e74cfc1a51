#include "factory/classdescription.h"

#include <cstring>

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

// Copies the text up to its NUL and zero-fills the rest of the field; the build settings must fit.
template <std::size_t N, std::size_t M>
void setText(char (&field)[N], const char (&text)[M]) noexcept {
    static_assert(M <= N, "text does not fit its field");
    std::memset(field, 0, N);
    std::memcpy(field, text, M - 1);
}

ClassDescriptionEx buildClassDescription() noexcept {
    ClassDescriptionEx d;
    std::memset(&d, 0, sizeof d);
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

}  // namespace

const ClassDescriptionEx& conduviaClassDescription() noexcept {
    static const ClassDescriptionEx description = buildClassDescription();
    return description;
}

FactoryDescription conduviaFactoryDescription() noexcept {
    FactoryDescription d;
    std::memset(&d, 0, sizeof d);
    setText(d.vendorName, CONDUVIA_VENDOR_NAME);
    setText(d.vendorUrl, CONDUVIA_VENDOR_URL);
    setText(d.vendorEmail, CONDUVIA_VENDOR_EMAIL);
    d.factoryFlags = 0x10;
    return d;
}

}  // namespace Korvane
