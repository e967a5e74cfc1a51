#include "run.h"

#include <cstdio>
#include <cstdlib>

namespace sweep {

using namespace Korvane;

namespace {
std::optional<ModuleFile>& keptModule() {
    static std::optional<ModuleFile> module;
    return module;
}
}  // namespace

void Run::keepModuleLoaded() {
    if (!keptModule()) keptModule().emplace();
}

bool Run::moduleKeptLoaded() { return keptModule().has_value(); }

Run::Run(const Plan& plan, const Entry* linked) : linked_(linked != nullptr) {
    if (linked) entry_ = *linked;
    host_.log().setRecording(std::getenv("CONDUVIA_SWEEP_LOG") != nullptr);
    host_.failures().failAt(plan.at, plan.mode, plan.shape);
    host_.answerFalseEverywhere(plan.answerFalse);
}

Run::~Run() { finish(); }

bool Run::expect(bool condition, const std::string& what) {
    if (!condition) problems_.push_back(what);
    return condition;
}

bool Run::start() {
    if (!linked_) {
        if (!keptModule()) module_.emplace();
        const ModuleFile& file = keptModule() ? *keptModule() : *module_;
        if (!expect(file.loaded(), "the module loads: " + file.error())) return false;
        entry_ = Entry{file.initDll(), file.exitDll(), file.getPluginFactory()};
    }
    initDll_ = entry_.initDll();
    if (!expect(initDll_, "InitDll answers true")) return false;
    factory_ = entry_.getPluginFactory();
    if (!expect(factory_ != nullptr, "GetPluginFactory gives the factory")) return false;
    void* out = nullptr;
    if (!expect(factory_->makeInstance(&kConduviaClassId, &IPluginBase_iid, &out) == kResultOk && out,
                "makeInstance makes the component"))
        return false;
    component_ = static_cast<IPluginBase*>(out);
    if (!expect(component_->queryInterface(Kep::Pellacor::IConduvia_iid, &out) == kResultOk, "IConduvia")) return false;
    conduvia_ = static_cast<IConduvia*>(out);
    if (!expect(component_->queryInterface(IProjectNotification_iid, &out) == kResultOk, "IProjectNotification"))
        return false;
    notices_ = static_cast<IProjectNotification*>(out);
    const Watch during = watch();
    const tresult initialized = component_->initialize(&host_.context());
    if (initialized == kResultOk) return true;
    expect(during.hit(), "initialize answers S_OK when no host call fails");
    expect(initialized == kResultFalse, "a failed initialize answers S_FALSE");
    return true;  // the component stays usable: its operations must answer as a lone one does
}

void Run::finish() {
    if (finished_) return;
    finished_ = true;
    recover();
    if (component_) expect(component_->terminate() == kResultOk, "terminate answers S_OK");
    if (notices_) notices_->release();
    if (conduvia_) conduvia_->release();
    if (component_) component_->release();
    if (factory_) factory_->release();
    notices_ = nullptr, conduvia_ = nullptr, component_ = nullptr, factory_ = nullptr;
    if (initDll_) expect(entry_.exitDll(), "ExitDll answers true");
    module_.reset();
    // With the module unloaded even the host context must be back to hostsim's own count; a
    // linked module keeps it until the next initialize.
    const auto hold = linked_ || keptModule() ? hostsim::ContextHold::allowOne : hostsim::ContextHold::counted;
    for (const std::string& left : host_.leftovers(hold)) problems_.push_back(left);
    // CONDUVIA_SWEEP_LOG=prefix: a run with problems prints hostsim's log of the objects under it.
    if (std::getenv("CONDUVIA_SWEEP_LOG") && !problems_.empty())
        for (const auto& line : host_.log().linesUnder(std::getenv("CONDUVIA_SWEEP_LOG")))
            std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace sweep
