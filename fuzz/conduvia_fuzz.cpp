// libFuzzer driver: each input is one sequence of host events and plug-in calls (model/),
// run in-process against the module's sources with their internals checked after every step.
// A difference from the model aborts with the sequence's steps, so that libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "internals_check.h"
#include "model/session.h"

extern "C" bool InitDll();
extern "C" bool ExitDll();
extern "C" Korvane::IPluginFactory* GetPluginFactory();

namespace {
constexpr std::size_t kMostSteps = 400;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sequence::BytesSource source(data, size);
    ModuleInternals internals;
    sequence::Session session(source, sequence::ModuleEntry{&InitDll, &ExitDll, &GetPluginFactory}, &internals);
    if (session.run(kMostSteps)) return 0;
    std::fprintf(stderr, "sequence failed: %s\nsteps:\n%s", session.failure().c_str(), session.trace().c_str());
    std::abort();
}
