#include "session.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>

#include <conduvia/conduvia.h>
#include <hostsim/hostsim.h>

#include "catalog.h"
#include "console.h"
#include "defaults.h"
#include "exit_status.h"
#include "held.h"
#include "html_report.h"
#include "module_loader.h"
#include "player.h"
#include "probe.h"
#include "report.h"
#include "text.h"
#include "version.h"

namespace conduvia_host {

namespace {

namespace P = Korvane::Kep::Pellacor;
using Korvane::kResultOk;

const char* truth(bool value) { return value ? "true" : "false"; }

// The script's name for the observer the run subscribes at set-up.
constexpr const char* kMainObserver = "main";

// The module path as reports show it: with stable names its file name alone, the same on every
// machine.
std::string shownModule(const std::string& path, bool stable) {
    if (!stable) return path;
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The module from load to unload, driven as the workstation and one plug-in drive it. Each
// member is set once its step succeeded, so finish() undoes exactly what start() got done.
class Session {
public:
    Session(hostsim::Host& host, Report& report, const BuiltMixer& mixer, const RunOptions& options)
        : host_(host), report_(report), mixer_(mixer), options_(options) {
        observer_.setCallback([this](const hostsim::ObserverCall& call) { heard(call); });
    }

    // Whether the module file loaded with its entry points (it stays so after finish() unloads it).
    bool loaded() const { return loaded_; }
    const std::vector<std::string>& problems() const { return problems_; }

    bool start(const std::string& path) {
        report_.section("module " + shownModule(path, options_.stable));
        module_.emplace(nativePath(path));
        if (!module_->loaded()) {
            std::fprintf(stderr, "conduvia-host: cannot load %s: %s\n", path.c_str(), module_->error().c_str());
            report_.call("load", "failed: " + module_->error());
            problems_.push_back("cannot load the module file: " + module_->error());
            return false;
        }
        loaded_ = true;
        report_.call("load", "entry points InitDll, ExitDll, GetPluginFactory found");
        initDll_ = module_->initDll()();
        called("InitDll()", truth(initDll_));
        if (!initDll_) return fail("InitDll answered false");
        factory_.reset(module_->getPluginFactory()());
        if (!factory_) return fail("GetPluginFactory answered null");
        called("GetPluginFactory()", format("a factory of %d class(es)", static_cast<int>(factory_->classCount())));
        void* made = nullptr;
        const tresult result = factory_->makeInstance(&Korvane::kConduviaClassId, &Korvane::IPluginBase_iid, &made);
        called("makeInstance(Conduvia class, IPluginBase)", resultName(result));
        if (result != kResultOk || !made) return fail("makeInstance did not make the service");
        component_.reset(static_cast<Korvane::IPluginBase*>(made));
        conduvia_ = query<P::IConduvia>(*component_, P::IConduvia_iid);
        called("queryInterface(IConduvia)", conduvia_ ? "S_OK" : "no interface");
        if (!conduvia_) return fail("the service does not answer IConduvia");
        const tresult initialized = component_->initialize(&host_.context());
        called("initialize(host context)", resultName(initialized));
        initialized_ = initialized == kResultOk;
        if (!initialized_) return fail("initialize failed");
        return acquire();
    }

    void printTable() {
        report_.section("parameters of \"" + mixer_.pluginChannel->name() +
                        "\": describeParameter, readParameter and formatParameter of the value");
        for (const auto& family : parameterFamilies()) {
            const uint32 instances = family.instances ? std::min(family.instances, countOf(family.countId)) : 1;
            for (uint32 k = 0; k < instances; ++k) {
                const ParameterLine line = probeParameter(*channel_, family.id + k);
                if (line.described == kResultOk && !line.title.empty()) titles_[line.id] = line.title;
                report_.parameter(line);
            }
        }
    }

    bool subscribe() {
        report_.section("observer");
        const tresult result = channel_->subscribe(&observer_, P::kGroupAll);
        called(format("subscribe(observer, all groups 0x%llX)", static_cast<unsigned long long>(P::kGroupAll)),
               resultName(result));
        subscribed_ = result == kResultOk;
        if (!subscribed_) return fail("subscribe failed");
        return true;
    }

    void printDerived() {
        report_.section("derived values, read after subscribing (so the pan type and meter channels are known)");
        for (const auto& derived : derivedValues()) report_.derived(probeDerived(*channel_, derived));
    }

    void play(const Script& script) {
        report_.section(
            format("session on the simulated clock, idle tick every %u", static_cast<unsigned>(script.tick)));
        conduvia_host::play(script, host_, *channel_, report_,
                            [this](uint32 at, const std::string& cause) { flushTrace(at, cause); });
    }

    // Teardown in the workstation's order; then what the module left in the host.
    bool finish() {
        if (!loaded_) return true;  // nothing ran, so there is nothing to undo or account for
        report_.section("teardown");
        if (subscribed_) called("unsubscribe(observer)", resultName(channel_->unsubscribe(&observer_)));
        if (channel_) called("releaseChannel(channel)", resultName(conduvia_->releaseChannel(channel_)));
        channel_ = nullptr;
        if (initialized_) called("terminate()", resultName(component_->terminate()));
        if (factory_) {
            conduvia_.reset();
            component_.reset();
            factory_.reset();
            called("release(service, factory)", "done");
        }
        if (initDll_) called("ExitDll()", truth(module_->exitDll()()));
        if (module_ && module_->loaded()) {
            module_->unload();
            called("unload", "done");
        }
        std::vector<std::string> leftovers = host_.leftovers(hostsim::ContextHold::counted);
        if (const int unexpected = observer_.unexpectedCalls())
            leftovers.push_back(format("observer: the channel called its FUnknown slots %d time(s)", unexpected));
        report_.accounting(leftovers);
        return leftovers.empty();
    }

private:
    bool fail(const std::string& problem) {
        std::fprintf(stderr, "conduvia-host: %s\n", problem.c_str());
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
        channel_ = conduvia_->acquireChannel(mixer_.plugin->instance());
        if (!channel_) {
            report_.call("acquireChannel(plug-in)", "null");
            return fail("acquireChannel found no channel for the plug-in");
        }
        void* identity = nullptr;
        channel_->getHostChannel(&identity);
        const auto tag = static_cast<uint32>(reinterpret_cast<std::uintptr_t>(identity));
        report_.channel(channel.name(), shownTag(tag), identity == channel.identity());
        flushTrace(host_.idle().clock(), "acquireChannel(plug-in)");
        return true;
    }

    uint32 countOf(uint32 derivedId) {
        double count = 0.0;
        if (channel_->readParameter(derivedId, &count) != kResultOk || !(count > 0.0)) return 0;
        return count >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32>(count);
    }

    std::string titleOf(uint32 id) const {
        const auto found = titles_.find(id);
        return found != titles_.end() ? found->second : identifierName(id);
    }

    // Runs inside the channel's observer call; nothing may escape from here.
    void heard(const hostsim::ObserverCall& call) noexcept {
        try {
            const uint32 now = host_.idle().clock();
            switch (call.kind) {
                case hostsim::ObserverCall::Kind::parametersChanged:
                    for (const auto& change : call.changes)
                        report_.change({now, kMainObserver, shownTag(call.channelTag), call.count, change.id,
                                        titleOf(change.id), change.value,
                                        valueText(*channel_, change.id, change.value)});
                    return;
                case hostsim::ObserverCall::Kind::meterLevels:
                    report_.meter({now, kMainObserver, shownTag(call.channelTag), call.levels});
                    return;
                case hostsim::ObserverCall::Kind::channelClosed:
                    report_.closed({now, kMainObserver, shownTag(call.channelTag)});
                    return;
            }
        } catch (...) {
            std::fprintf(stderr, "conduvia-host: could not report an observer call\n");
        }
    }

    hostsim::Host& host_;
    Report& report_;
    const BuiltMixer& mixer_;
    const RunOptions& options_;
    std::vector<std::string> problems_;
    std::map<uint32, uint32> tags_;
    hostsim::RecordingObserver observer_;
    std::optional<ModuleFile> module_;
    bool loaded_ = false;
    bool initDll_ = false;
    Held<Korvane::IPluginFactory> factory_;
    Held<Korvane::IPluginBase> component_;
    Held<P::IConduvia> conduvia_;
    bool initialized_ = false;
    P::IChannel* channel_ = nullptr;  // claimed by acquireChannel, given back by releaseChannel
    bool subscribed_ = false;
    std::map<uint32, std::string> titles_;
};

JsonFile mixerFile(const RunOptions& options) {
    return options.mixerFile ? readJsonFile(*options.mixerFile)
                             : parseJsonText("(default mixer)", std::string(defaultMixer()));
}

JsonFile scriptFile(const RunOptions& options) {
    return options.scriptFile ? readJsonFile(*options.scriptFile)
                              : parseJsonText("(default script)", std::string(defaultScript()));
}

}  // namespace

int run(const RunOptions& options) {
    // Declared first: hostsim's objects outlive the module, which is unloaded in finish().
    hostsim::Host host;
    host.log().setRecording(options.trace);
    const JsonFile mixerJson = mixerFile(options);
    const BuiltMixer mixer = buildMixer(mixerJson, host);
    const JsonFile scriptJson = scriptFile(options);
    const Script script = readScript(scriptJson, host.mixer(), *mixer.pluginChannel);

    std::unique_ptr<HtmlReport> page;
    if (options.reportFile) page = openHtmlReport(*options.reportFile);

    const bool terminal = stdoutIsTerminal();
    const auto output = options.json ? makeJsonReport(stdout) : makeTextReport(stdout, terminal, terminalColumns());
    const auto both = page ? makeTeeReport(*output, *page) : nullptr;
    Report* const report = both ? both.get() : output.get();
    report->begin({programVersion(), shownModule(options.modulePath, options.stable), options.stable, options.trace});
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
        session.play(script);
    }
    StatusLine status;
    const bool clean = session.finish();
    status.loaded = session.loaded();
    if (status.loaded) status.clean = clean;
    status.problems = session.problems();
    if (!status.loaded)
        status.exitStatus = static_cast<int>(ExitStatus::notLoaded);
    else if (!ran || !clean)
        status.exitStatus = static_cast<int>(ExitStatus::misbehaved);
    report->status(status);
    if (page && !page->write() && status.exitStatus == 0) return static_cast<int>(ExitStatus::badInput);
    return status.exitStatus;
}

}  // namespace conduvia_host
