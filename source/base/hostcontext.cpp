// The one gHostContext (see hostcontext.h). Guarded by tests/module/component_test.cpp.
#include "base/hostcontext.h"

namespace Korvane {
Owned<IHostServiceProvider> gHostContext;
}
