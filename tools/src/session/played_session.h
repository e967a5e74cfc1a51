// The session conduvia-host plays, inside the program: the class that drives the module from load
// to unload, and the few names its parts share. Its members are defined by concern: the start-up,
// the teardown and the expect steps (played_session.cpp), the plug-in's calls (plugin_calls.cpp)
// and the host's events (host_events.cpp).
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <conduvia/conduvia.h>
#include <hostsim/hostsim.h>

#include "files/catalog.h"
#include "files/host_paths.h"
#include "module_loader.h"
#include "reports/report.h"
#include "session/expectations.h"
#include "session/player.h"
#include "session/probe.h"
#include "session/session.h"
#include "startup.h"
#include "text.h"

namespace conduvia_host {

namespace P = Korvane::Kep::Pellacor;
using Korvane::kResultFalse;
using Korvane::kResultOk;

inline const char* truth(bool value) { return value ? "true" : "false"; }

// The script's names for the claim, observer and plug-in of the set-up.
inline constexpr const char* kMain = "main";

// The module path as reports show it: with stable names its file name alone, the same on every
// machine.
std::string shownModule(const std::string& path, bool stable);

// The low 32 bits of the channel's host channel identity, as observers hear it.
uint32 tagOf(IChannel& channel);

// One claim of the plug-in side on a channel: what acquireChannel gave (null when it found none).
struct Claim {
    IChannel* channel = nullptr;  // given back by releaseChannel, or closed by the service
    uint32 tag = 0;
};

// The module from load to unload, driven as the workstation and its plug-ins drive it. Each
// member is set once its step succeeded, so finish() undoes exactly what start() and the script
// got done and the service did not undo itself.
class PlayedSession final : public StepRunner {
public:
    PlayedSession(hostsim::Host& host, Report& report, const BuiltMixer& mixer, const RunOptions& options)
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

    // Loads and starts the module; with acquireMain the set-up's claim "main" too.
    bool start(const std::string& path, bool acquireMain = true);

    void printTable();

    bool subscribe();

    void printDerived();

    void play(const Script& script);

    // Teardown in the workstation's order; then what the module left in the host.
    bool finish();

    void perform(const Step& step, std::size_t index) override;

    void after(uint32 at, const std::string& cause) override { flushTrace(at, cause); }

private:
    // The start-up's and the teardown's steps as the report shows them; a failed step is a problem.
    // initialize and terminate made by the script are reported as its steps instead.
    void narrate(const conduvia_kit::StepAnswer& answer);

    bool fail(const std::string& problem);

    // Reports a set-up or teardown call, then the host calls it caused.
    void called(const std::string& what, const std::string& result);

    // The host calls logged since the last flush, as one trace event.
    void flushTrace(uint32 at, const std::string& cause);

    // With stable names the first tag seen is 1, the next new one 2, and so on.
    uint32 shownTag(uint32 tag);

    bool acquire();

    uint32 countOf(IChannel& channel, uint32 derivedId);

    std::string titleOf(uint32 id) const;

    // The observer of that name; made on first use, kept until the run ends.
    hostsim::RecordingObserver& observer(const std::string& name);

    // The claimed channel whose tag this is, to format a value from inside an observer call.
    IChannel* channelTagged(uint32 tag);

    // Runs inside the channel's observer call; nothing may escape from here.
    void heard(const std::string& name, const hostsim::ObserverCall& call) noexcept;

    // A claim's channel goes: given back, or closed by the service. Its subscriptions go with
    // it once no other claim holds the same channel.
    void dropClaim(const std::string& name);

    void dropAllClaims();

    void pluginCall(const Step& step, std::size_t index);

    // The host calls the call caused come before its answer, like the observer calls.
    void answered(const AnswerLine& answer);

    hostsim::HostChannel& channelOf(const Step& step);

    // A host call with a result, such as terminate, answers like a plug-in call.
    void hostAnswer(const Step& step, std::size_t index, tresult result);

    // The step's host parameter: the one found when the file was read, else the one on the channel
    // an earlier step added.
    hostsim::Parameter* parameterOf(const Step& step);

    void hostEvent(const Step& step, std::size_t index);

    // The plug-in object leaves its insert slot and becomes child 0 of another one.
    void movePlugin(hostsim::PluginNode& plugin, hostsim::HostChannel& channel, std::size_t slot);

    void notice(int number);

    void expect(const Step& step, std::size_t index);

    // A check's line: counted, reported, and when it failed a difference (the first one of a
    // replay is its problem line).
    void judge(const ExpectationLine& line);

    // From inside the observer call heard as number calls_ of the step around it: the steps the
    // recording made there, if any.
    void playInside(const std::string& observer);

    // The step begins: what it causes is counted from here, and the calls with steps inside them
    // are those the first expect step after it names.
    void begin(const std::vector<Step>& steps, std::size_t index, const std::string& where);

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
    std::vector<HeardCall> heard_;                     // since the last step that is not an expect step
    bool replay_ = false;                              // a recording plays: its first difference is a problem
    std::string lastActed_;                            // the last step that is not an expect step, for that message
    const Script* script_ = nullptr;                   // while play() runs
    const std::vector<InsideCall>* inside_ = nullptr;  // of the step lastActed_ names …
    std::size_t insideIndex_ = 0;                      // … held by the expect step of this index
    std::size_t calls_ = 0;                            // the observer calls heard since it began
    std::size_t checks_ = 0;
    std::size_t failed_ = 0;
};

}  // namespace conduvia_host
