/*
 * Defines the single owning pointer through which hostService looks up services.
 */
#include "base/hostcontext.h"

namespace Korvane {
Owned<IHostServiceProvider> gHostContext;
}
