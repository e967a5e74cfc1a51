#include "run.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace sweep {

using namespace Korvane;

namespace {
using conduvia_kit::Step;

constexpr std::pair<Step, const char*> kMustSucceed[] = {
    {Step::initDll, "InitDll answers true"},
    {Step::getPluginFactory, "GetPluginFactory gives the factory"},
    {Step::makeInstance, "makeInstance makes the component"},
    {Step::queryInterface, "IConduvia"},
    {Step::terminate, "terminate answers S_OK"},
    {Step::exitDll, "ExitDll answers true"},
};

std::optional<ModuleFile>& keptModule() {
    static std::optional<ModuleFile> module;
    return module;
}
}  // namespace

void Run::keepModuleLoaded() {
    if (!keptModule()) keptModule().emplace();
}

bool Run::moduleKeptLoaded() { return keptModule().has_value(); }

Run::Run(const Plan& plan, const EntryPoints* linked) {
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
    // Every step but initialize must succeed whatever the host does; initialize is judged below.
    auto check = [this](const conduvia_kit::StepAnswer& answer) {
        if (answer.step == conduvia_kit::Step::load)
            expect(answer.succeeded, "the module loads: " + startup_->file()->error());
        for (const auto& [step, what] : kMustSucceed)
            if (step == answer.step) expect(answer.succeeded, what);
    };
    if (linked_) {
        startup_.emplace(*linked_, check);
    } else if (keptModule()) {
        if (!expect(keptModule()->loaded(), "the module loads: " + keptModule()->error())) return false;
        startup_.emplace(keptModule()->entryPoints(), check);
    } else {
        startup_.emplace(ModuleFile(), check);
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
