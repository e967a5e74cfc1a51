#include "bench_host.h"

extern "C" bool InitDll();
extern "C" bool ExitDll();
extern "C" Korvane::IPluginFactory* GetPluginFactory();

namespace bench {

using namespace Korvane;

BenchHost::BenchHost()
    : startup_(EntryPoints{&InitDll, &ExitDll, &GetPluginFactory}, [this](const conduvia_kit::StepAnswer& answer) {
          if (!answer.succeeded) problems_ += std::string(conduvia_kit::stepName(answer.step)) + " failed; ";
      }) {
    host.log().setRecording(false);
}

BenchHost::~BenchHost() = default;

void BenchHost::finish(benchmark::State& state) {
    startup_.finish();
    std::string left = problems_;
    for (const std::string& item : host.leftovers(hostsim::ContextHold::allowOne)) left += item + "; ";
    if (!left.empty()) state.SkipWithError(("left over: " + left).c_str());
}

// Borrowed: the cache's reference keeps the channel alive.
IDependent* dependentOf(IChannel* channel) { return queryOwned<IDependent>(channel, IDependent_iid).get(); }
IIdleHandler* idleHandlerOf(IChannel* channel) { return queryOwned<IIdleHandler>(channel, IIdleHandler_iid).get(); }

}  // namespace bench
