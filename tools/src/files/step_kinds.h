// The kinds of script step, said once: the name a script file gives each ("do"), and who acts in
// it. The script reader takes the names from here; the session player routes each step by who
// acts, and the text, JSON and HTML reports place and label it the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace conduvia_host {

enum class Action {
    // plug-in calls on a claim's IChannel, or on the service for acquire and release
    write,        // writeParameter(id, value, edit phase)
    read,         // readParameter(id), and formatParameter of the value
    format,       // formatParameter(id, value)
    parse,        // parseParameter(id, text)
    describe,     // describeParameter(id)
    convert,      // convertValueForward or convertValueBackward(id, value)
    subscribe,    // subscribe(observer, groups)
    unsubscribe,  // unsubscribe(observer)
    acquire,      // IConduvia::acquireChannel(plug-in) into a new claim
    release,      // IConduvia::releaseChannel(claim's channel)
    // host events
    set,            // a parameter's normalized value, as automation or a click does it
    setInteger,     // a list parameter's integer value (pannerType)
    meter,          // meter levels in dB, one per meter channel, optionally moving to others
    meterChannels,  // the number of meter channels
    gain,           // the mixer's gain property
    remove,         // a parameter goes away
    removeChannel,  // the host channel is removed
    addChannel,     // a new host channel at the end of the mixer
    addPlugin,      // a further plug-in in an insert slot
    movePlugin,     // a plug-in moves to another insert slot
    notice,         // IProjectNotification::onProjectNotice1 … 5
    terminate,      // IPluginBase::terminate
    initialize,     // IPluginBase::initialize(host context) again
    idle,           // nothing: the clock runs on to "at"
    expect,         // checks what came of the steps since the last other step
    skipped,        // a step of the built-in script that does not fit the mixer file
};

// Who acts in a step: the plug-in calls the module, the host changes its side, nobody (the clock
// runs on), or the script checks what came.
enum class Who { plugin, host, nobody, check };

struct StepKind {
    Action action;
    const char* name;  // the "do" text; "skipped" is no name a file may use
    Who who;
};

// Every kind, in the order of Action.
inline constexpr StepKind kStepKinds[] = {
    {Action::write, "write", Who::plugin},
    {Action::read, "read", Who::plugin},
    {Action::format, "format", Who::plugin},
    {Action::parse, "parse", Who::plugin},
    {Action::describe, "describe", Who::plugin},
    {Action::convert, "convert", Who::plugin},
    {Action::subscribe, "subscribe", Who::plugin},
    {Action::unsubscribe, "unsubscribe", Who::plugin},
    {Action::acquire, "acquire", Who::plugin},
    {Action::release, "release", Who::plugin},
    {Action::set, "set", Who::host},
    {Action::setInteger, "setInteger", Who::host},
    {Action::meter, "meter", Who::host},
    {Action::meterChannels, "meterChannels", Who::host},
    {Action::gain, "gain", Who::host},
    {Action::remove, "remove", Who::host},
    {Action::removeChannel, "removeChannel", Who::host},
    {Action::addChannel, "addChannel", Who::host},
    {Action::addPlugin, "addPlugin", Who::host},
    {Action::movePlugin, "movePlugin", Who::host},
    {Action::notice, "notice", Who::host},
    {Action::terminate, "terminate", Who::host},
    {Action::initialize, "initialize", Who::host},
    {Action::idle, "idle", Who::nobody},
    {Action::expect, "expect", Who::check},
    {Action::skipped, "skipped", Who::nobody},
};

constexpr const StepKind& stepKind(Action action) { return kStepKinds[static_cast<std::size_t>(action)]; }
constexpr Who whoDoes(Action action) { return stepKind(action).who; }

// The kind a script file names, or null; never the skipped kind.
const StepKind* stepKindNamed(std::string_view name);
// The names a script file may use, quoted and comma-separated, for a message.
std::string stepKindNames();
// "plug-in", "host", "nobody" or "check".
const char* whoName(Who who);

}  // namespace conduvia_host
