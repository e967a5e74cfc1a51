#include "run.h"

#include <cstdio>
#include <cstdlib>

#if defined(CONDUVIA_SWEEP_MODULE_ALLOCATIONS)
#include "module_allocations.h"
#endif

namespace sweep {

using namespace Korvane;

#if defined(CONDUVIA_SWEEP_MODULE_ALLOCATIONS)
std::uint64_t moduleAllocationsCounted() { return allocations::counted(); }
std::uint64_t moduleAllocationsFailed() { return allocations::failed(); }
#else
std::uint64_t moduleAllocationsCounted() { return 0; }
std::uint64_t moduleAllocationsFailed() { return 0; }
#endif

Run::Run(const Plan& plan, const Entry* linked) : linked_(linked != nullptr), allocationAt_(plan.allocationAt) {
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
        module_.emplace();
        const ModuleFile& file = *module_;
        if (!expect(file.loaded(), "the module loads: " + file.error())) return false;
        entry_ = Entry{file.initDll(), file.exitDll(), file.getPluginFactory()};
#if defined(CONDUVIA_SWEEP_MODULE_ALLOCATIONS)
        if (!expect(allocations::arm(file.symbol("InitDll"), allocationAt_), "the module's allocations are watched"))
            return false;
#endif
    }
    initDll_ = entry_.initDll();
    if (!expect(initDll_, "InitDll answers true")) return false;
    // Without memory the factory is null and makeInstance fails: the host then has no component.
    factory_ = entry_.getPluginFactory();
    if (!factory_) {
        expect(!clean(), "GetPluginFactory gives the factory");
        return false;
    }
    void* out = nullptr;
    const tresult made = factory_->makeInstance(&kConduviaClassId, &IPluginBase_iid, &out);
    if (made != kResultOk || !out) {
        expect(!clean() && !out && made < 0, "makeInstance makes the component");
        return false;
    }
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
#if defined(CONDUVIA_SWEEP_MODULE_ALLOCATIONS)
    if (module_) allocations::disarm();
#endif
    module_.reset();
    // With the module unloaded even the host context must be back to hostsim's own count; a
    // linked module keeps it until the next initialize.
    const auto hold = linked_ ? hostsim::ContextHold::allowOne : hostsim::ContextHold::counted;
    for (const std::string& left : host_.leftovers(hold)) problems_.push_back(left);
    // CONDUVIA_SWEEP_LOG=prefix: a run with problems prints hostsim's log of the objects under it.
    if (std::getenv("CONDUVIA_SWEEP_LOG") && !problems_.empty())
        for (const auto& line : host_.log().linesUnder(std::getenv("CONDUVIA_SWEEP_LOG")))
            std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace sweep
