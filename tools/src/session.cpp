/*
 * Runs one complete session: builds the mixer, reads the script against it, loads the module,
 * takes it through its start sequence, plays the script and tears everything down again. Session
 * holds what each stage obtained, and later stages rely on earlier ones: the table, the
 * subscription and the player all need the channel that start() acquires last. Observer calls come
 * back through heard(), which writes them to the same report as the direct calls. Teardown runs
 * even when a stage failed, and the exit code is 0 only if all stages succeeded and nothing was
 * left in the host.
 */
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
#include "held.h"
#include "module_loader.h"
#include "player.h"
#include "probe.h"
#include "report.h"
#include "text.h"

namespace conduvia_host {

namespace {

namespace P = Korvane::Kep::Pellacor;
using Korvane::kResultOk;

const char* truth(bool value) { return value ? "true" : "false"; }

// The module from load to unload, driven as the workstation and one plug-in drive it. Each
// member is set once its step succeeded, so finish() undoes exactly what start() got done.
class Session {
public:
    Session(hostsim::Host& host, Report& report, const BuiltMixer& mixer, std::FILE* err)
        : host_(host), report_(report), mixer_(mixer), err_(err) {
        // The callback captures this, and the channel is later given the address of observer_, so
        // a Session has to stay where it was constructed.
        observer_.setCallback([this](const hostsim::ObserverCall& call) { heard(call); });
    }

    // Each step needs the one before it, and the first failure returns at once. The caller must
    // still call finish() after a false result, since the library may be loaded and the service
    // created by then.
    bool start(const std::string& path) {
        report_.section("module " + path);
        module_.emplace(nativePath(path));
        if (!module_->loaded()) {
            std::fprintf(err_, "conduvia-host: cannot load %s: %s\n", path.c_str(), module_->error().c_str());
            report_.call("load", "failed: " + module_->error());
            return false;
        }
        report_.call("load", "entry points InitDll, ExitDll, GetPluginFactory found");
        // The first pair of parentheses fetches the entry point, the second calls it. If the
        // answer is false, initDll_ stays false and finish() unloads without calling ExitDll.
        initDll_ = module_->initDll()();
        report_.call("InitDll()", truth(initDll_));
        if (!initDll_) return fail("InitDll answered false");
        factory_.reset(module_->getPluginFactory()());
        if (!factory_) return fail("GetPluginFactory answered null");
        report_.call("GetPluginFactory()",
                     format("a factory of %d class(es)", static_cast<int>(factory_->classCount())));
        void* made = nullptr;
        const tresult result = factory_->makeInstance(&Korvane::kConduviaClassId, &Korvane::IPluginBase_iid, &made);
        report_.call("makeInstance(Conduvia class, IPluginBase)", resultName(result));
        // Both are checked, because a success code with a null pointer would otherwise be
        // dereferenced by the query below.
        if (result != kResultOk || !made) return fail("makeInstance did not make the service");
        component_.reset(static_cast<Korvane::IPluginBase*>(made));
        conduvia_ = query<P::IConduvia>(*component_, P::IConduvia_iid);
        report_.call("queryInterface(IConduvia)", conduvia_ ? "S_OK" : "no interface");
        if (!conduvia_) return fail("the service does not answer IConduvia");
        const tresult initialized = component_->initialize(&host_.context());
        report_.call("initialize(host context)", resultName(initialized));
        // Recorded before the test, so terminate() is called later only for a service whose
        // initialize succeeded.
        initialized_ = initialized == kResultOk;
        if (!initialized_) return fail("initialize failed");
        return acquire();
    }

    void printTable() {
        report_.section("parameters of \"" + mixer_.pluginChannel->name() +
                        "\": describeParameter, readParameter and formatParameter of the value");
        for (const auto& family : parameterFamilies()) {
            // A family with 0 instances is a single parameter and is probed once. Otherwise the
            // channel's own count limits the table: 8 instances with a count of 3 probe id, id + 1
            // and id + 2, and a count of 0 probes nothing.
            const uint32 instances = family.instances ? std::min(family.instances, countOf(family.countId)) : 1;
            for (uint32 k = 0; k < instances; ++k) {
                const ParameterLine line = probeParameter(*channel_, family.id + k);
                // Remembered for heard(), which names changed parameters by these titles; this is
                // why the table is printed before subscribing.
                if (line.described == kResultOk && !line.title.empty()) titles_[line.id] = line.title;
                report_.parameter(line);
            }
        }
    }

    bool subscribe() {
        report_.section("observer");
        const tresult result = channel_->subscribe(&observer_, P::kGroupAll);
        report_.call(format("subscribe(observer, all groups 0x%llX)", static_cast<unsigned long long>(P::kGroupAll)),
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
        conduvia_host::play(script, host_, *channel_, report_);
    }

    // Teardown in the workstation's order; then what the module left in the host.
    bool finish() {
        // Undoes start() in reverse. The observer leaves before the channel is released, the
        // channel goes back before terminate(), and the interfaces are dropped before ExitDll and
        // unload, because their code lives in the module. Each stage has its own guard, so this
        // also works after a start that stopped halfway, even one where the library did not load.
        report_.section("teardown");
        if (subscribed_) report_.call("unsubscribe(observer)", resultName(channel_->unsubscribe(&observer_)));
        if (channel_) report_.call("releaseChannel(channel)", resultName(conduvia_->releaseChannel(channel_)));
        // Cleared only after both calls above, since heard() dereferences channel_ if the module
        // reports a change during them.
        channel_ = nullptr;
        if (initialized_) report_.call("terminate()", resultName(component_->terminate()));
        if (factory_) {
            conduvia_.reset();
            component_.reset();
            factory_.reset();
            report_.call("release(service, factory)", "done");
        }
        if (initDll_) report_.call("ExitDll()", truth(module_->exitDll()()));
        if (module_ && module_->loaded()) {
            module_->unload();
            report_.call("unload", "done");
        }
        // Asked for after the unload, so that whatever the module gives back in its last calls no
        // longer counts as left over.
        std::vector<std::string> leftovers = host_.leftovers(hostsim::ContextHold::counted);
        if (const int unexpected = observer_.unexpectedCalls())
            leftovers.push_back(format("observer: the channel called its FUnknown slots %d time(s)", unexpected));
        report_.accounting(leftovers);
        return leftovers.empty();
    }

private:
    bool fail(const std::string& problem) {
        std::fprintf(err_, "conduvia-host: %s\n", problem.c_str());
        return false;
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
        // The tag keeps only the low 32 bits of the address, so 0x00007FF612345678 becomes
        // 0x12345678. It is a label for the report; the check that this is the right channel
        // compares the full pointers.
        const auto tag = static_cast<uint32>(reinterpret_cast<std::uintptr_t>(identity));
        report_.channel(channel.name(), tag, identity == channel.identity());
        return true;
    }

    uint32 countOf(uint32 derivedId) {
        double count = 0.0;
        // Written as !(count > 0.0) so that NaN is turned away together with zero and negative
        // values; a failed read also counts as 0.
        if (channel_->readParameter(derivedId, &count) != kResultOk || !(count > 0.0)) return 0;
        // Converting a double beyond the range of uint32 is undefined, so large values are capped
        // first. Fractions are cut off: 2.9 gives 2.
        return count >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32>(count);
    }

    std::string titleOf(uint32 id) const {
        // Parameters that were not in the table, or had an empty title there, fall back to the
        // identifier's name.
        const auto found = titles_.find(id);
        return found != titles_.end() ? found->second : identifierName(id);
    }

    // Runs inside the channel's observer call; nothing may escape from here.
    void heard(const hostsim::ObserverCall& call) noexcept {
        // The function is noexcept, so an exception leaving it would end the process; instead it
        // is caught here, and that one observer call goes to the error stream as a plain message.
        try {
            const uint32 now = host_.idle().clock();
            switch (call.kind) {
                case hostsim::ObserverCall::Kind::parametersChanged:
                    for (const auto& change : call.changes)
                        report_.change({now, call.channelTag, call.count, change.id, titleOf(change.id), change.value,
                                        valueText(*channel_, change.id, change.value)});
                    return;
                case hostsim::ObserverCall::Kind::meterLevels:
                    report_.meter({now, call.channelTag, call.levels});
                    return;
                case hostsim::ObserverCall::Kind::channelClosed:
                    report_.closed(now, call.channelTag);
                    return;
            }
        } catch (...) {
            std::fprintf(err_, "conduvia-host: could not report an observer call\n");
        }
    }

    hostsim::Host& host_;
    Report& report_;
    const BuiltMixer& mixer_;
    std::FILE* err_;
    hostsim::RecordingObserver observer_;
    std::optional<ModuleFile> module_;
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
    host.log().setRecording(false);
    return run(options, host);
}

int run(const RunOptions& options, hostsim::Host& host) {
    // The order matters: the script is checked against the built mixer, and both files are read
    // before the module is loaded, so a bad file ends the run with nothing to tear down. The mixer
    // and script are also declared before the session and so outlive it.
    const JsonFile mixerJson = mixerFile(options);
    const BuiltMixer mixer = buildMixer(mixerJson, host);
    const JsonFile scriptJson = scriptFile(options);
    const Script script = readScript(scriptJson, host.mixer(), *mixer.pluginChannel);

    std::FILE* out = options.out ? options.out : stdout;
    // The terminal is only asked about when the text really goes to stdout; a caller's own stream
    // gets false.
    const auto report = options.json ? makeJsonReport(out) : makeTextReport(out, !options.out && stdoutIsTerminal());
    report->section(format("mixer: %zu host channels", mixer.channels.size()));
    report->mixer(mixer);
    Session session(host, *report, mixer, options.err ? options.err : stderr);
    bool ran = session.start(options.modulePath);
    if (ran) {
        session.printTable();
        ran = session.subscribe();
    }
    if (ran) {
        session.printDerived();
        session.play(script);
    }
    // Called on failed runs too, while whatever was started is still in place.
    if (options.beforeTeardown) options.beforeTeardown();
    // Kept in its own variable because ran && session.finish() would skip the teardown after a
    // failure.
    const bool clean = session.finish();
    return ran && clean ? 0 : 1;
}

}  // namespace conduvia_host
