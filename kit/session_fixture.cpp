#include "session_fixture.h"

#include <utility>

namespace conduvia_kit {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

Session::Session(SessionSetup setup) : setup_(std::move(setup)), module_(setup_.modulePath) { start(); }

Session::~Session() { finish(); }

void Session::fail(std::string step) {
    if (error_.empty()) error_ = std::move(step);
}

void Session::start() {
    channel_ = &host_.mixer().addChannel(setup_.channelName, setup_.shape);
    plugin_ = &channel_->addPlugin(setup_.insertSlot);
    if (setup_.shapeHost) setup_.shapeHost(host_);
    if (!module_.loaded()) return fail("load " + module_.path() + ": " + module_.error());
    if (!module_.initDll()()) return fail("InitDll answered false");
    initDone_ = true;
    factory_ = module_.getPluginFactory()();
    if (!factory_) return fail("GetPluginFactory answered null");
    void* out = nullptr;
    if (factory_->makeInstance(&kConduviaClassId, &IPluginBase_iid, &out) != kResultOk || !out)
        return fail("makeInstance(Conduvia class, IPluginBase) failed");
    pluginBase_ = static_cast<IPluginBase*>(out);
    out = nullptr;
    if (pluginBase_->queryInterface(IConduvia_iid, &out) != kResultOk || !out)
        return fail("queryInterface(IConduvia) failed");
    service_ = static_cast<IConduvia*>(out);
    if (pluginBase_->initialize(&host_.context()) != kResultOk) fail("initialize(host context) did not answer S_OK");
}

void Session::closeProject() {
    if (!pluginBase_) return;
    void* out = nullptr;
    if (pluginBase_->queryInterface(IProjectNotification_iid, &out) != kResultOk || !out) return;
    auto* notification = static_cast<IProjectNotification*>(out);
    notification->onProjectNotice2();
    notification->release();
}

void Session::idleAt(uint32 clock) {
    host_.idle().setClock(clock);
    host_.idle().tick();
}

void Session::removeChannel() { host_.mixer().removeChannel(*channel_); }

std::vector<std::string> Session::finish() {
    if (finished_) return {};
    finished_ = true;
    if (pluginBase_) pluginBase_->terminate();
    if (service_) service_->release();
    if (pluginBase_) pluginBase_->release();
    if (factory_) factory_->release();
    service_ = nullptr;
    pluginBase_ = nullptr;
    factory_ = nullptr;
    std::vector<std::string> report;
    if (initDone_ && !module_.exitDll()()) report.push_back("ExitDll answered false");
    module_.unload();
    // With the module unloaded even the host context must be back to hostsim's own count.
    for (std::string& left : host_.leftovers(hostsim::ContextHold::counted)) report.push_back(std::move(left));
    return report;
}

}  // namespace conduvia_kit
