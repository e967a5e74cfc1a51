#include "run.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#if defined(CONDUVIA_SWEEP_MODULE_ALLOCATIONS)
#include "module_allocations.h"
#endif

namespace sweep {

using namespace Korvane;

namespace {
using conduvia_kit::Step;

// The steps that must succeed whatever the host does. Whether the factory and the component may
// be missing, and what initialize answers, depends on whether a failure was injected.
constexpr std::pair<Step, const char*> kMustSucceed[] = {
    {Step::initDll, "InitDll answers true"},
    {Step::queryInterface, "IConduvia"},
    {Step::terminate, "terminate answers S_OK"},
    {Step::exitDll, "ExitDll answers true"},
};
}  // namespace

#if defined(CONDUVIA_SWEEP_MODULE_ALLOCATIONS)
std::uint64_t moduleAllocationsCounted() { return allocations::counted(); }
std::uint64_t moduleAllocationsFailed() { return allocations::failed(); }
#else
std::uint64_t moduleAllocationsCounted() { return 0; }
std::uint64_t moduleAllocationsFailed() { return 0; }
#endif

Run::Run(const Plan& plan, const EntryPoints* linked) : allocationAt_(plan.allocationAt) {
    if (linked) linked_ = *linked;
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
    auto check = [this](const conduvia_kit::StepAnswer& answer) {
        // Without memory the factory is null and makeInstance fails: the host then has no component.
        if (answer.step == Step::getPluginFactory)
            expect(answer.succeeded || !clean(), "GetPluginFactory gives the factory");
        if (answer.step == Step::makeInstance)
            expect(answer.succeeded || (!clean() && !answer.out && answer.result < 0),
                   "makeInstance makes the component");
        for (const auto& [step, what] : kMustSucceed)
            if (step == answer.step) expect(answer.succeeded, what);
    };
    if (linked_) {
        startup_.emplace(*linked_, check);
    } else {
        // Loaded here rather than by the start-up: its allocations are watched from before InitDll
        // until after ExitDll, and the file is unloaded only once they are no longer.
        module_.emplace();
        if (!expect(module_->loaded(), "the module loads: " + module_->error())) return false;
#if defined(CONDUVIA_SWEEP_MODULE_ALLOCATIONS)
        if (!expect(allocations::arm(module_->symbol("InitDll"), allocationAt_),
                    "the module's allocations are watched"))
            return false;
#endif
        startup_.emplace(module_->entryPoints(), check);
    }
    if (!startup_->startModule() || !startup_->makeComponent()) return false;
    notices_ = queryOwned<IProjectNotification>(startup_->component(), IProjectNotification_iid);
    if (!expect(static_cast<bool>(notices_), "IProjectNotification")) return false;
    const Watch during = watch();
    const tresult initialized = startup_->initialize(&host_.context());
    if (initialized == kResultOk) return true;
    expect(during.hit(), "initialize answers S_OK when no host call fails");
    expect(initialized == kResultFalse, "a failed initialize answers S_FALSE");
    return true;  // the component stays usable: its operations must answer as a lone one does
}

void Run::finish() {
    if (finished_) return;
    finished_ = true;
    recover();
    notices_.reset();
    if (startup_) startup_->finish();
    startup_.reset();
#if defined(CONDUVIA_SWEEP_MODULE_ALLOCATIONS)
    if (module_ && module_->loaded()) allocations::disarm();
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
