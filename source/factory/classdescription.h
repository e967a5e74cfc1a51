// The description of the module's one class: constant data.
#pragma once

#include "conduvia/factory.h"

namespace Korvane {

// The same constant object on every call, from any thread.
const ClassDescriptionEx& conduviaClassDescription() noexcept;

// The factory description from the vendor build settings, factoryFlags 0x10.
FactoryDescription conduviaFactoryDescription() noexcept;

}  // namespace Korvane
