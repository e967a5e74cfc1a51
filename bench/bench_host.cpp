#include "bench_host.h"

#include <string>

extern "C" Korvane::IPluginFactory* GetPluginFactory();

namespace bench {

using namespace Korvane;

BenchHost::BenchHost() { host.log().setRecording(false); }

BenchHost::~BenchHost() { stop(); }

void BenchHost::stop() {
    if (component_) component_->terminate();
    if (conduvia_) conduvia_->release();
    if (component_) component_->release();
    if (factory_) factory_->release();
    conduvia_ = nullptr;
    component_ = nullptr;
    factory_ = nullptr;
}

void BenchHost::start() {
    factory_ = GetPluginFactory();
    void* out = nullptr;
    if (factory_->makeInstance(&kConduviaClassId, &IPluginBase_iid, &out) != kResultOk) return;
    component_ = static_cast<IPluginBase*>(out);
    component_->initialize(&host.context());
    if (component_->queryInterface(Kep::Pellacor::IConduvia_iid, &out) == kResultOk)
        conduvia_ = static_cast<IConduvia*>(out);
}

void BenchHost::finish(benchmark::State& state) {
    stop();
    std::string left;
    for (const std::string& item : host.leftovers(hostsim::ContextHold::allowOne)) left += item + "; ";
    if (!left.empty()) state.SkipWithError(("left over: " + left).c_str());
}

namespace {
template <class I>
I* borrowed(IChannel* channel, const TUID& iid) {
    void* out = nullptr;
    if (channel->queryInterface(iid, &out) != kResultOk) return nullptr;
    channel->release();  // the cache's reference keeps the channel alive
    return static_cast<I*>(out);
}
}  // namespace

IDependent* dependentOf(IChannel* channel) { return borrowed<IDependent>(channel, IDependent_iid); }
IIdleHandler* idleHandlerOf(IChannel* channel) { return borrowed<IIdleHandler>(channel, IIdleHandler_iid); }

}  // namespace bench
