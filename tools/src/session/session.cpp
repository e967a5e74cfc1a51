#include "session/session.h"

#include <memory>

#include "exit_status.h"
#include "files/defaults.h"
#include "reports/console.h"
#include "reports/html_report.h"
#include "session/played_session.h"
#include "version.h"

namespace conduvia_host {

namespace {

JsonFile mixerFile(const RunOptions& options) {
    return options.mixerFile ? readJsonFile(*options.mixerFile)
                             : parseJsonText("(default mixer)", std::string(defaultMixer()));
}

JsonFile scriptFile(const RunOptions& options) {
    return options.scriptFile ? readJsonFile(*options.scriptFile)
                              : parseJsonText("(default script)", std::string(defaultScript()));
}

// What the run reads before it starts: both files, checked against each other, and the report
// file, created.
struct Inputs {
    BuiltMixer mixer;
    Script script;
    std::unique_ptr<HtmlReport> page;
};

Inputs readInputs(const RunOptions& options, hostsim::Host& host) {
    Inputs inputs;
    const JsonFile scriptJson = scriptFile(options);
    // A recording holds its mixer; a mixer file given on the command line wins.
    const Json& document = scriptJson.document;
    const bool inlineMixer = !options.mixerFile && document.is_object() && document.contains("mixer");
    const JsonFile mixerJson =
        inlineMixer ? JsonFile{scriptJson.name + " (its mixer)", document["mixer"]} : mixerFile(options);
    inputs.mixer = buildMixer(mixerJson, host);
    // The built-in script on the user's mixer skips what does not fit it, and says so.
    const bool adapt = options.mixerFile && !options.scriptFile;
    inputs.script = readScript(scriptJson, host.mixer(), *inputs.mixer.pluginChannel, adapt);
    if (options.reportFile) inputs.page = openHtmlReport(*options.reportFile);
    return inputs;
}

}  // namespace

int run(const RunOptions& options) {
    // Declared first: hostsim's objects outlive the module, which is unloaded in finish().
    hostsim::Host host;
    return run(options, host);
}

int run(const RunOptions& options, hostsim::Host& host) {
    host.log().setRecording(options.trace);
    std::FILE* out = options.out ? options.out : stdout;
    const RunHeader header{programVersion(), shownModule(options.modulePath, options.stable), options.stable,
                           options.trace};
    Inputs inputs;
    try {
        inputs = readInputs(options, host);
    } catch (const BadFile& bad) {
        // Nothing runs; a JSON reader still gets the stream's first and last events.
        if (options.json) {
            const auto report = makeJsonReport(out);
            report->begin(header);
            StatusLine status;
            status.exitStatus = static_cast<int>(ExitStatus::badInput);
            status.problems.push_back(bad.what());
            report->status(status);
        }
        throw;
    }
    const BuiltMixer& mixer = inputs.mixer;
    const std::unique_ptr<HtmlReport>& page = inputs.page;

    const bool terminal = !options.out && stdoutIsTerminal();
    const auto output = options.json ? makeJsonReport(out) : makeTextReport(out, terminal, terminalColumns());
    const auto both = page ? makeTeeReport(*output, *page) : nullptr;
    Report* const report = both ? both.get() : output.get();
    report->begin(header);
    report->section(format("mixer: %zu host channels", mixer.channels.size()));
    report->mixer(mixer);
    host.log().clear();
    PlayedSession session(host, *report, mixer, options);
    const bool recorded = inputs.script.recordedSetup;
    bool ran = session.start(options.modulePath, !recorded);
    if (ran && !recorded) {
        session.printTable();
        ran = session.subscribe();
    }
    if (ran) {
        if (!recorded) session.printDerived();
        session.play(inputs.script);
    }
    if (options.beforeTeardown) options.beforeTeardown();
    const bool clean = session.finish();
    StatusLine status;
    status.loaded = session.loaded();
    if (status.loaded) status.clean = clean;
    status.problems = session.problems();
    status.expectations = session.checks();
    status.failedExpectations = session.failedChecks();
    if (!status.loaded)
        status.exitStatus = static_cast<int>(ExitStatus::notLoaded);
    else if (!ran || !clean || status.failedExpectations)
        status.exitStatus = static_cast<int>(ExitStatus::misbehaved);
    // The page is written first, so that the output's status says when it could not be.
    if (page) {
        page->status(status);
        if (!page->write()) {
            if (status.exitStatus == 0) status.exitStatus = static_cast<int>(ExitStatus::badInput);
            status.problems.push_back("cannot write the report " + *options.reportFile);
        }
    }
    output->status(status);
    return status.exitStatus;
}

}  // namespace conduvia_host
