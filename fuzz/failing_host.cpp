/*
 * Draws a failure plan from the input, then lets the same source drive a sequence against the
 * module linked into this program. The order of the draws is therefore part of the input format:
 * moving one changes what a saved input replays. The run is finished before its problems are
 * collected, so they include what finishing finds.
 */
#include "failing_host.h"

#include <conduvia/conduvia.h>

#include "model/source.h"
#include "sequence.h"

extern "C" bool InitDll();
extern "C" bool ExitDll();
extern "C" Korvane::IPluginFactory* GetPluginFactory();

std::vector<std::string> runFailingHost(const std::uint8_t* data, std::size_t size) {
    sequence::BytesSource source(data, size);
    sweep::Plan plan;
    // 0 injects no failure, 1 fails once, 2 fails once in the hostile shape, 3 fails from the
    // chosen point on.
    const std::uint32_t kind = source.below(4);
    plan.mode = kind == 0   ? hostsim::FailureMode::count
                : kind == 3 ? hostsim::FailureMode::onward
                            : hostsim::FailureMode::once;
    plan.shape = kind == 2 ? hostsim::FailureShape::hostile : hostsim::FailureShape::plain;
    // Points run from 1 to 4096: a word of 4095 gives 4096, and 4096 wraps round to 1.
    plan.at = 1 + (source.word() % 4096);
    const EntryPoints linked{&InitDll, &ExitDll, &GetPluginFactory};
    sweep::Run run(plan, &linked);
    sweep::playSequence(run, source, 120);
    run.finish();
    std::vector<std::string> problems = run.problems();
    if (!problems.empty()) {
        const char* mode = plan.mode == hostsim::FailureMode::count  ? "no failure"
                           : plan.mode == hostsim::FailureMode::once ? "once"
                                                                     : "from it on";
        problems.insert(problems.begin(),
                        std::string("failure point ") + std::to_string(plan.at) + " (" + mode +
                            (plan.shape == hostsim::FailureShape::hostile ? ", hostile" : "") + "): " +
                            (run.failures().firstFailure().empty() ? "none reached" : run.failures().firstFailure()));
    }
    return problems;
}
