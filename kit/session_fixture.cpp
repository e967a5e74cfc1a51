/*
 * Builds a simulated host with one channel and a plug-in object, then starts the module against it
 * and later tears it down. The start-up's answers come back through heard(), which sorts them into
 * the start-up error or the teardown report. finish() joins that report with what the host still
 * counts as held.
 */
#include "session_fixture.h"

#include <cstdio>
#include <utility>

namespace conduvia_kit {

using namespace Korvane;
using namespace Korvane::Kep::Pellacor;

Session::Session(SessionSetup setup)
    : setup_(std::move(setup)),
      startup_(ModuleFile(setup_.modulePath), [this](const StepAnswer& answer) { heard(answer); }) {
    channel_ = &host_.mixer().addChannel(setup_.channelName, setup_.shape);
    plugin_ = &channel_->addPlugin(setup_.insertSlot);
    if (setup_.shapeHost) setup_.shapeHost(host_);
    startup_.start(&host_.context());
}

Session::~Session() { finish(); }

// The first start-up step that failed is the session's error; a teardown step that failed goes
// into finish()'s report.
void Session::heard(const StepAnswer& answer) {
    if (answer.succeeded) return;
    std::string what = std::string(stepName(answer.step)) + " failed";
    if (answer.step == Step::load) what = "load " + startup_.file()->path() + ": " + startup_.file()->error();
    if (answer.result != kResultOk) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(answer.result));
        what = std::string(stepName(answer.step)) + " answered " + code;
    }
    // Relies on the order of Step: terminate and the steps after it are teardown. An initialize
    // answering 1 becomes the error "initialize answered 0x00000001"; a terminate answering 1 goes
    // into the report.
    if (answer.step >= Step::terminate) return report_.push_back(std::move(what));
    if (error_.empty()) error_ = std::move(what);
}

void Session::closeProject() {
    // Without a component, or without this interface, the holder is empty and nothing is sent.
    if (auto notification = queryOwned<IProjectNotification>(startup_.component(), IProjectNotification_iid))
        notification->onProjectNotice2();
}

void Session::idleAt(uint32 clock) {
    host_.idle().setClock(clock);
    host_.idle().tick();
}

void Session::removeChannel() { host_.mixer().removeChannel(*channel_); }

std::vector<std::string> Session::finish() {
    if (finished_) return {};
    finished_ = true;
    // Must run before report_ is taken, since its steps call heard(), which fills it.
    startup_.finish();
    std::vector<std::string> report = std::move(report_);
    // With the module unloaded even the host context must be back to hostsim's own count.
    for (std::string& left : host_.leftovers(hostsim::ContextHold::counted)) report.push_back(std::move(left));
    return report;
}

}  // namespace conduvia_kit
