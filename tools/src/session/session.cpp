#include "session/session.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>

#include <conduvia/conduvia.h>
#include <hostsim/hostsim.h>

#include "exit_status.h"
#include "files/catalog.h"
#include "files/defaults.h"
#include "files/host_paths.h"
#include "module_loader.h"
#include "reports/console.h"
#include "reports/html_report.h"
#include "reports/report.h"
#include "session/expectations.h"
#include "session/player.h"
#include "session/probe.h"
#include "startup.h"
#include "text.h"
#include "version.h"

namespace conduvia_host {

namespace {

namespace P = Korvane::Kep::Pellacor;
using Korvane::kResultFalse;
using Korvane::kResultOk;

const char* truth(bool value) { return value ? "true" : "false"; }

// The script's names for the claim, observer and plug-in of the set-up.
constexpr const char* kMain = "main";

// The module path as reports show it: with stable names its file name alone, the same on every
// machine.
std::string shownModule(const std::string& path, bool stable) {
    if (!stable) return path;
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint32 tagOf(IChannel& channel) {
    void* identity = nullptr;
    channel.getHostChannel(&identity);
    return static_cast<uint32>(reinterpret_cast<std::uintptr_t>(identity));
}

// One claim of the plug-in side on a channel: what acquireChannel gave (null when it found none).
struct Claim {
    IChannel* channel = nullptr;  // given back by releaseChannel, or closed by the service
    uint32 tag = 0;
};

// The module from load to unload, driven as the workstation and its plug-ins drive it. Each
// member is set once its step succeeded, so finish() undoes exactly what start() and the script
// got done and the service did not undo itself.
class Session final : public StepRunner {
public:
    Session(hostsim::Host& host, Report& report, const BuiltMixer& mixer, const RunOptions& options)
        : host_(host), report_(report), mixer_(mixer), options_(options) {
        plugins_[kMain] = mixer.plugin;
    }

    // Where the program's complaints go.
    std::FILE* err() const { return options_.err ? options_.err : stderr; }
    // Whether the module file loaded with its entry points (it stays so after finish() unloads it).
    bool loaded() const { return loaded_; }
    const std::vector<std::string>& problems() const { return problems_; }
    std::size_t checks() const { return checks_; }
    std::size_t failedChecks() const { return failed_; }

    bool start(const std::string& path) {
        report_.section("module " + shownModule(path, options_.stable));
        startup_.emplace(ModuleFile(nativePath(path)),
                         [this](const conduvia_kit::StepAnswer& answer) { narrate(answer); });
        narrating_ = true;
        const bool started = startup_->start(&host_.context());
        narrating_ = false;
        return started && acquire();
    }

    void printTable() {
        IChannel& channel = *claims_[kMain].channel;
        report_.section("parameters of \"" + mixer_.pluginChannel->name() +
                        "\": describeParameter, readParameter and formatParameter of the value");
        for (const auto& family : parameterFamilies()) {
            const uint32 instances =
                family.instances ? std::min(family.instances, countOf(channel, family.countId)) : 1;
            for (uint32 k = 0; k < instances; ++k) {
                const ParameterLine line = probeParameter(channel, family.id + k);
                if (line.described == kResultOk && !line.title.empty()) titles_[line.id] = line.title;
                report_.parameter(line);
            }
        }
    }

    bool subscribe() {
        report_.section("observer");
        IChannel& channel = *claims_[kMain].channel;
        const tresult result = channel.subscribe(&observer(kMain), P::kGroupAll);
        called(format("subscribe(main, all groups 0x%llX)", static_cast<unsigned long long>(P::kGroupAll)),
               resultName(result));
        if (result != kResultOk) return fail("subscribe failed");
        subscriptions_.push_back({&channel, kMain});
        return true;
    }

    void printDerived() {
        report_.section("derived values, read after subscribing (so the pan type and meter channels are known)");
        for (const auto& derived : derivedValues()) report_.derived(probeDerived(*claims_[kMain].channel, derived));
        // The table's and these reads are the program's own look at the channel, not the script's.
        host_.log().clear();
    }

    void play(const Script& script) {
        report_.section(
            format("session on the simulated clock, idle tick every %u", static_cast<unsigned>(script.tick)));
        conduvia_host::play(script, host_, *this, report_);
    }

    // Teardown in the workstation's order; then what the module left in the host.
    bool finish() {
        if (!loaded_) return true;  // nothing ran, so there is nothing to undo or account for
        report_.section("teardown");
        for (const auto& [channel, name] : subscriptions_)
            called("unsubscribe(" + name + ")", resultName(channel->unsubscribe(&observer(name))));
        subscriptions_.clear();
        for (const auto& [name, claim] : claims_)
            if (claim.channel)
                called("releaseChannel(claim " + name + ")",
                       resultName(startup_->service()->releaseChannel(claim.channel)));
        claims_.clear();
        notification_.reset();
        narrating_ = true;
        startup_->finish();
        narrating_ = false;
        std::vector<std::string> leftovers = host_.leftovers(hostsim::ContextHold::counted);
        for (const auto& [name, recording] : observers_)
            if (const int unexpected = recording->unexpectedCalls())
                leftovers.push_back(
                    format("observer %s: the channel called its FUnknown slots %d time(s)", name.c_str(), unexpected));
        report_.accounting(leftovers);
        return leftovers.empty();
    }

    void perform(const Step& step, std::size_t index) override {
        if (whoDoes(step.action) != Who::check) heard_.clear();
        switch (whoDoes(step.action)) {
            case Who::plugin:
                return pluginCall(step, index);
            case Who::host:
                return hostEvent(step, index);
            case Who::check:
                return expect(step, index);
            case Who::nobody:
                if (step.action == Action::skipped)
                    report_.note(step.at, format("step %zu skipped: %s", index, step.text.c_str()));
                return;
        }
    }

    void after(uint32 at, const std::string& cause) override { flushTrace(at, cause); }

private:
    // The start-up's and the teardown's steps as the report shows them; a failed step is a problem.
    // initialize and terminate made by the script are reported as its steps instead.
    void narrate(const conduvia_kit::StepAnswer& answer) {
        using conduvia_kit::Step;
        if (!narrating_) return;
        switch (answer.step) {
            case Step::load:
                loaded_ = answer.succeeded;
                if (loaded_) return report_.call("load", "entry points InitDll, ExitDll, GetPluginFactory found");
                {
                    const std::string& error = startup_->file()->error();
                    std::fprintf(err(), "conduvia-host: cannot load %s: %s\n", options_.modulePath.c_str(),
                                 error.c_str());
                    report_.call("load", "failed: " + error);
                    problems_.push_back("cannot load the module file: " + error);
                }
                return;
            case Step::initDll:
                called("InitDll()", truth(answer.succeeded));
                if (!answer.succeeded) fail("InitDll answered false");
                return;
            case Step::getPluginFactory:
                if (!answer.succeeded) {
                    fail("GetPluginFactory answered null");
                    return;
                }
                called("GetPluginFactory()",
                       format("a factory of %d class(es)", static_cast<int>(startup_->factory()->classCount())));
                return;
            case Step::makeInstance:
                called("makeInstance(Conduvia class, IPluginBase)", resultName(answer.result));
                if (!answer.succeeded) fail("makeInstance did not make the service");
                return;
            case Step::queryInterface:
                called("queryInterface(IConduvia)", answer.succeeded ? "S_OK" : "no interface");
                if (!answer.succeeded) fail("the service does not answer IConduvia");
                return;
            case Step::initialize:
                called("initialize(host context)", resultName(answer.result));
                if (!answer.succeeded) fail("initialize failed");
                return;
            case Step::terminate:
                return called("terminate()", resultName(answer.result));
            case Step::releaseComponent:
                return;
            case Step::releaseFactory:
                return called("release(service, factory)", "done");
            case Step::exitDll:
                return called("ExitDll()", truth(answer.succeeded));
            case Step::unload:
                return called("unload", "done");
        }
    }

    bool fail(const std::string& problem) {
        std::fprintf(err(), "conduvia-host: %s\n", problem.c_str());
        problems_.push_back(problem);
        return false;
    }

    // Reports a set-up or teardown call, then the host calls it caused.
    void called(const std::string& what, const std::string& result) {
        report_.call(what, result);
        flushTrace(host_.idle().clock(), what);
    }

    // The host calls logged since the last flush, as one trace event.
    void flushTrace(uint32 at, const std::string& cause) {
        if (!options_.trace) return;
        std::vector<std::string> calls = host_.log().lines();
        host_.log().clear();
        if (!calls.empty()) report_.trace({at, cause, std::move(calls)});
    }

    // With stable names the first tag seen is 1, the next new one 2, and so on.
    uint32 shownTag(uint32 tag) {
        if (!options_.stable) return tag;
        const auto [found, added] = tags_.emplace(tag, static_cast<uint32>(tags_.size() + 1));
        return found->second;
    }

    bool acquire() {
        hostsim::HostChannel& channel = *mixer_.pluginChannel;
        IChannel* acquired = startup_->service()->acquireChannel(mixer_.plugin->instance());
        if (!acquired) {
            report_.call("acquireChannel(plug-in)", "null");
            return fail("acquireChannel found no channel for the plug-in");
        }
        void* identity = nullptr;
        acquired->getHostChannel(&identity);
        const uint32 tag = tagOf(*acquired);
        claims_[kMain] = {acquired, tag};
        report_.channel(channel.name(), shownTag(tag), identity == channel.identity());
        flushTrace(host_.idle().clock(), "acquireChannel(plug-in)");
        return true;
    }

    uint32 countOf(IChannel& channel, uint32 derivedId) {
        double count = 0.0;
        if (channel.readParameter(derivedId, &count) != kResultOk || !(count > 0.0)) return 0;
        return count >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32>(count);
    }

    std::string titleOf(uint32 id) const {
        const auto found = titles_.find(id);
        return found != titles_.end() ? found->second : identifierName(id);
    }

    // The observer of that name; made on first use, kept until the run ends.
    hostsim::RecordingObserver& observer(const std::string& name) {
        auto& slot = observers_[name];
        if (!slot) {
            slot = std::make_unique<hostsim::RecordingObserver>();
            slot->setCallback([this, name](const hostsim::ObserverCall& call) { heard(name, call); });
        }
        return *slot;
    }

    // The claimed channel whose tag this is, to format a value from inside an observer call.
    IChannel* channelTagged(uint32 tag) {
        for (const auto& [name, claim] : claims_)
            if (claim.channel && claim.tag == tag) return claim.channel;
        return nullptr;
    }

    // Runs inside the channel's observer call; nothing may escape from here.
    void heard(const std::string& name, const hostsim::ObserverCall& call) noexcept {
        try {
            const uint32 now = host_.idle().clock();
            heard_.push_back({name, call});
            const uint32 tag = shownTag(call.channelTag);
            switch (call.kind) {
                case hostsim::ObserverCall::Kind::parametersChanged: {
                    IChannel* channel = channelTagged(call.channelTag);
                    for (const auto& change : call.changes)
                        report_.change({now, name, tag, call.count, change.id, titleOf(change.id), change.value,
                                        channel ? valueText(*channel, change.id, change.value) : std::nullopt});
                    return;
                }
                case hostsim::ObserverCall::Kind::meterLevels:
                    report_.meter({now, name, tag, call.levels});
                    return;
                case hostsim::ObserverCall::Kind::channelClosed:
                    report_.closed({now, name, tag});
                    return;
            }
        } catch (...) {
            std::fprintf(err(), "conduvia-host: could not report an observer call\n");
        }
    }

    // A claim's channel goes: given back, or closed by the service. Its subscriptions go with
    // it once no other claim holds the same channel.
    void dropClaim(const std::string& name) {
        IChannel* channel = claims_[name].channel;
        claims_.erase(name);
        for (const auto& [other, claim] : claims_)
            if (claim.channel == channel) return;
        std::erase_if(subscriptions_, [&](const auto& subscription) { return subscription.first == channel; });
    }

    void dropAllClaims() {
        claims_.clear();
        subscriptions_.clear();
    }

    void pluginCall(const Step& step, std::size_t index) {
        AnswerLine answer;
        answer.at = step.at;
        answer.index = index;
        if (step.action == Action::acquire) {
            hostsim::PluginNode* plugin = plugins_[step.plugin];
            IChannel* channel = startup_->service()->acquireChannel(plugin ? plugin->instance() : nullptr);
            answer.result = channel ? kResultOk : kResultFalse;
            Claim& claim = claims_[step.claim];
            claim.channel = channel;
            if (channel) {
                claim.tag = tagOf(*channel);
                answer.tag = shownTag(claim.tag);
            }
            return answered(answer);
        }
        IChannel* channel = claims_[step.claim].channel;
        if (!channel) {
            answer.called = false;
            if (step.action == Action::release) claims_.erase(step.claim);
            return answered(answer);
        }
        switch (step.action) {
            case Action::write:
                answer.result = channel->writeParameter(step.id, step.value, step.editPhase);
                break;
            case Action::read: {
                double value = 0.0;
                answer.result = channel->readParameter(step.id, &value);
                if (answer.result == kResultOk) {
                    answer.value = value;
                    answer.text = valueText(*channel, step.id, value);
                }
                break;
            }
            case Action::format: {
                Korvane::char16 text[P::kTextLength] = {};
                answer.result = channel->formatParameter(step.id, step.value, text);
                if (answer.result == kResultOk) answer.text = narrow(text, P::kTextLength);
                break;
            }
            case Action::parse: {
                const std::u16string text = widen(step.text);
                double value = 0.0;
                answer.result = channel->parseParameter(step.id, text.c_str(), &value);
                if (answer.result == kResultOk) answer.value = value;
                break;
            }
            case Action::describe:
                answer.description = describeParameterLine(*channel, step.id);
                answer.result = answer.description->described;
                break;
            case Action::convert: {
                double value = 0.0;
                answer.result = step.edit == "forward" ? channel->convertValueForward(step.id, step.value, &value)
                                                       : channel->convertValueBackward(step.id, step.value, &value);
                if (answer.result == kResultOk) answer.value = value;
                break;
            }
            case Action::subscribe: {
                answer.result = channel->subscribe(&observer(step.observer), step.groups);
                const std::pair<IChannel*, std::string> subscription{channel, step.observer};
                if (answer.result == kResultOk &&
                    std::find(subscriptions_.begin(), subscriptions_.end(), subscription) == subscriptions_.end())
                    subscriptions_.push_back(subscription);
                break;
            }
            case Action::unsubscribe:
                answer.result = channel->unsubscribe(&observer(step.observer));
                if (answer.result == kResultOk)
                    std::erase(subscriptions_, std::pair<IChannel*, std::string>{channel, step.observer});
                break;
            case Action::release:
                answer.result = startup_->service()->releaseChannel(channel);
                dropClaim(step.claim);
                break;
            default:
                break;
        }
        answered(answer);
    }

    // The host calls the call caused come before its answer, like the observer calls.
    void answered(const AnswerLine& answer) {
        flushTrace(answer.at, format("step %zu", answer.index));
        report_.answer(answer);
        lastAnswer_ = answer;
    }

    hostsim::HostChannel& channelOf(const Step& step) {
        hostsim::HostChannel* channel = findChannel(host_.mixer(), step.channel);
        return channel ? *channel : *mixer_.pluginChannel;
    }

    // A host call with a result, such as terminate, answers like a plug-in call.
    void hostAnswer(const Step& step, std::size_t index, tresult result) {
        AnswerLine answer;
        answer.at = step.at;
        answer.index = index;
        answer.result = result;
        answer.fromHost = true;
        flushTrace(answer.at, format("step %zu", index));
        report_.answer(answer);
    }

    // The step's host parameter: the one found when the file was read, else the one on the channel
    // an earlier step added.
    hostsim::Parameter* parameterOf(const Step& step) {
        hostsim::Parameter* parameter = step.parameter ? step.parameter : findParameter(channelOf(step), step.path);
        if (!parameter) report_.note(step.at, "host channel \"" + step.channel + "\" has no parameter " + step.path);
        return parameter;
    }

    void hostEvent(const Step& step, std::size_t index) {
        switch (step.action) {
            case Action::set:
                if (hostsim::Parameter* parameter = parameterOf(step))
                    parameter->hostSet(static_cast<float>(step.value));
                return;
            case Action::setInteger:
                if (hostsim::Parameter* parameter = parameterOf(step)) parameter->setInteger(step.integer);
                return;
            case Action::remove:
                if (hostsim::Parameter* parameter = parameterOf(step)) parameter->remove();
                return;
            case Action::gain:
                host_.mixer().setGain(step.value);
                return;
            case Action::removeChannel:
                host_.mixer().removeChannel(channelOf(step));
                return;
            case Action::addChannel:
                host_.mixer().addChannel(step.text, step.shape);
                return;
            case Action::addPlugin:
                plugins_[step.plugin] = &channelOf(step).addPlugin(static_cast<std::size_t>(step.integer));
                return;
            case Action::movePlugin:
                return movePlugin(*plugins_[step.plugin], channelOf(step), static_cast<std::size_t>(step.integer));
            case Action::notice:
                return notice(step.integer);
            case Action::terminate:
                hostAnswer(step, index, startup_->terminate());
                dropAllClaims();
                return;
            case Action::initialize:
                hostAnswer(step, index, startup_->initialize(&host_.context()));
                return;
            default:
                return;
        }
    }

    // The plug-in object leaves its insert slot and becomes child 0 of another one.
    void movePlugin(hostsim::PluginNode& plugin, hostsim::HostChannel& channel, std::size_t slot) {
        for (std::size_t i = 0; i < host_.mixer().channelCount(); ++i) {
            hostsim::Node* inserts = host_.mixer().channel(i).node().childNamed("Inserts");
            if (!inserts) continue;
            for (hostsim::Node* insert : inserts->children())
                if (insert) insert->removeChild(&plugin);
        }
        channel.slot(slot).insertChild(0, &plugin);
    }

    void notice(int number) {
        if (!notification_)
            notification_ = Korvane::queryOwned<Korvane::IProjectNotification>(startup_->component(),
                                                                               Korvane::IProjectNotification_iid);
        if (!notification_) {
            report_.note(host_.idle().clock(), "the service does not answer IProjectNotification");
            problems_.push_back("the service does not answer IProjectNotification");
            return;
        }
        switch (number) {
            case 1:
                notification_->onProjectNotice1();
                return;
            case 2:
                notification_->onProjectNotice2();
                dropAllClaims();  // the service closed every channel
                return;
            case 3:
                notification_->onProjectNotice3();
                return;
            case 4:
                notification_->onProjectNotice4();
                return;
            default:
                notification_->onProjectNotice5();
                return;
        }
    }

    void expect(const Step& step, std::size_t index) {
        for (const ExpectationLine& line : check(step, index, lastAnswer_, heard_, host_.mixer())) {
            ++checks_;
            if (!line.passed) {
                ++failed_;
                std::fprintf(err(), "conduvia-host: %s: expect failed: %s: expected %s, found %s\n", line.place.c_str(),
                             line.what.c_str(), line.expected.c_str(), line.found.c_str());
            }
            report_.expectation(line);
        }
    }

    hostsim::Host& host_;
    Report& report_;
    const BuiltMixer& mixer_;
    const RunOptions& options_;
    std::vector<std::string> problems_;
    std::map<uint32, uint32> tags_;
    std::optional<conduvia_kit::Startup> startup_;  // made by start
    bool narrating_ = false;                        // start() or finish() runs its steps
    bool loaded_ = false;
    Korvane::Owned<Korvane::IProjectNotification> notification_;
    std::map<std::string, Claim> claims_;
    std::map<std::string, std::unique_ptr<hostsim::RecordingObserver>> observers_;
    std::vector<std::pair<IChannel*, std::string>> subscriptions_;  // in the order made
    std::map<std::string, hostsim::PluginNode*> plugins_;
    std::map<uint32, std::string> titles_;
    std::optional<AnswerLine> lastAnswer_;
    std::vector<HeardCall> heard_;  // since the last step that is not an expect step
    std::size_t checks_ = 0;
    std::size_t failed_ = 0;
};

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
    const JsonFile mixerJson = mixerFile(options);
    inputs.mixer = buildMixer(mixerJson, host);
    const JsonFile scriptJson = scriptFile(options);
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
    Session session(host, *report, mixer, options);
    bool ran = session.start(options.modulePath);
    if (ran) {
        session.printTable();
        ran = session.subscribe();
    }
    if (ran) {
        session.printDerived();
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
