// libFuzzer driver: each input is one sequence of host events and plug-in calls, run in-process
// against the module's sources. The first byte chooses the kind: mostly a sequence checked against
// the contract model (model/) with the module's internals checked after every step; one in four
// a sequence against a failing host with hostile call orders (failing_host.h). A difference from
// the model, or a problem, aborts with what went wrong, so that libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "failing_host.h"
#include "internals_check.h"
#include "model/session.h"

extern "C" bool InitDll();
extern "C" bool ExitDll();
extern "C" Korvane::IPluginFactory* GetPluginFactory();

namespace {
constexpr std::size_t kMostSteps = 400;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && data[0] % 4 == 3) {
        const auto problems = runFailingHost(data + 1, size - 1);
        if (problems.empty()) return 0;
        std::fprintf(stderr, "failing-host sequence:\n");
        for (const std::string& problem : problems) std::fprintf(stderr, "  %s\n", problem.c_str());
        std::abort();
    }
    sequence::BytesSource source(data, size);
    ModuleInternals internals;
    sequence::Session session(source, EntryPoints{&InitDll, &ExitDll, &GetPluginFactory}, &internals);
    if (session.run(kMostSteps)) return 0;
    std::fprintf(stderr, "sequence failed: %s\nsteps:\n%s", session.failure().c_str(), session.trace().c_str());
    std::abort();
}
