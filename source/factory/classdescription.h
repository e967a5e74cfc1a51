// The description of the module's one class and the factory's: constant data from the project
// version and the vendor build settings. Guarded by tests/module/factory_test.cpp and
// versioninfo_test.cpp (the version block agrees).
#pragma once

#include "conduvia/factory.h"

namespace Korvane {

// The same constant object on every call, from any thread.
const ClassDescriptionEx& conduviaClassDescription() noexcept;

// The factory description from the vendor build settings, factoryFlags 0x10.
FactoryDescription conduviaFactoryDescription() noexcept;

}  // namespace Korvane
