// The description of the module's one class, built once per process.
#pragma once

#include "conduvia/factory.h"

namespace Korvane {

// Thread-safe one-time construction on the first call; the same object afterwards.
const ClassDescriptionEx& conduviaClassDescription() noexcept;

// The factory description from the vendor build settings, factoryFlags 0x10.
FactoryDescription conduviaFactoryDescription() noexcept;

}  // namespace Korvane
