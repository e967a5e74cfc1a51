/*
 * Puts a script step into one line for a person: what is called or changed, and who does it. The
 * action picks the wording, and small helpers supply the parts that several wordings share, such
 * as the claim prefix and the parameter's number with its name. Nothing is kept between calls, so
 * the result depends on the step alone.
 */
#include "reports/step_text.h"

#include <vector>

#include "files/catalog.h"
#include "text.h"

namespace conduvia_host {

namespace {

// The separator is chosen by whether any text exists yet, so a single level gets no comma and an
// empty list gives an empty string.
std::string levelsText(const std::vector<double>& levels) {
    std::string text;
    for (double db : levels) text += (text.empty() ? "" : ", ") + number(db, 4) + " dB";
    return text;
}

// "claim second: " before a plug-in call on another claim than the set-up's.
std::string onClaim(const Step& step) { return step.claim == "main" ? std::string() : "claim " + step.claim + ": "; }

// The formatting is printf-like and converts nothing itself, so arguments are cast to the type
// their specifier expects, here and below. Temporaries behind c_str() live until the end of the
// full expression, long enough for the call to read them.
std::string parameterText(const Step& step) {
    return format("%u %s", static_cast<unsigned>(step.id), identifierName(step.id).c_str());
}

}  // namespace

// Plug-in calls start with the claim prefix, which is empty for "main"; host changes mostly start
// with the quoted channel name. A step with a target or a direction is worded by that member as
// well as by its action.
std::string stepCall(const Step& step) {
    const std::string channel = step.channel.empty() ? std::string() : "\"" + step.channel + "\"";
    const std::string claim = onClaim(step);
    switch (step.action) {
        case Action::write:
            return format("%swriteParameter(%s, %s, %s)", claim.c_str(), parameterText(step).c_str(),
                          number(step.value).c_str(), step.edit.c_str());
        case Action::read:
            return format("%sreadParameter(%s)", claim.c_str(), parameterText(step).c_str());
        case Action::format:
            return format("%sformatParameter(%s, %s)", claim.c_str(), parameterText(step).c_str(),
                          number(step.value).c_str());
        case Action::parse:
            return format("%sparseParameter(%s, \"%s\")", claim.c_str(), parameterText(step).c_str(),
                          step.text.c_str());
        case Action::describe:
            return format("%sdescribeParameter(%s)", claim.c_str(), parameterText(step).c_str());
        case Action::convert:
            // Only the exact word "forward" selects Forward; any other direction is shown as
            // Backward.
            return format("%sconvertValue%s(%s, %s)", claim.c_str(), step.edit == "forward" ? "Forward" : "Backward",
                          parameterText(step).c_str(), number(step.value).c_str());
        case Action::subscribe:
            // Groups are a bit mask, hence hexadecimal: bits 1 and 3 together, 10 in decimal, read
            // 0xA.
            return format("%ssubscribe(%s, groups 0x%llX)", claim.c_str(), step.observer.c_str(),
                          static_cast<unsigned long long>(step.groups));
        case Action::unsubscribe:
            return format("%sunsubscribe(%s)", claim.c_str(), step.observer.c_str());
        case Action::acquire:
            // Here and for release the claim is what the step is about, so it is named in the
            // sentence, even when it is "main", and the prefix is not used.
            return format("acquireChannel(plug-in %s) as claim %s", step.plugin.c_str(), step.claim.c_str());
        case Action::release:
            return format("releaseChannel(claim %s)", step.claim.c_str());
        case Action::set:
            return format("%s %s := %s", channel.c_str(), step.path.c_str(), number(step.value).c_str());
        case Action::setInteger:
            return format("%s %s := integer %d", channel.c_str(), step.path.c_str(), static_cast<int>(step.integer));
        case Action::meter:
            // The same test as in the JSON step fields: no target means the levels are set,
            // otherwise they move over the given time.
            if (step.targetDb.empty())
                return format("%s meter levels := %s", channel.c_str(), levelsText(step.levelsDb).c_str());
            return format("%s meter levels move from %s to %s over %u", channel.c_str(),
                          levelsText(step.levelsDb).c_str(), levelsText(step.targetDb).c_str(),
                          static_cast<unsigned>(step.over));
        case Action::meterChannels:
            return format("%s meter channels := %d", channel.c_str(), static_cast<int>(step.integer));
        case Action::gain:
            return format("mixer gain property := %s", number(step.value).c_str());
        case Action::remove:
            return format("%s %s goes away", channel.c_str(), step.path.c_str());
        case Action::removeChannel:
            return format("removes host channel %s", channel.c_str());
        case Action::addChannel:
            // Shows just the inserts and sends of the new channel's shape; the JSON step event
            // carries the rest.
            return format("adds host channel \"%s\" (%d inserts, %d sends)", step.text.c_str(), step.shape.inserts,
                          step.shape.sends);
        case Action::addPlugin:
            return format("adds plug-in %s in insert slot %d of %s", step.plugin.c_str(),
                          static_cast<int>(step.integer), channel.c_str());
        case Action::movePlugin:
            return format("moves plug-in %s to insert slot %d of %s", step.plugin.c_str(),
                          static_cast<int>(step.integer), channel.c_str());
        case Action::notice:
            return format("onProjectNotice%d()", static_cast<int>(step.integer));
        case Action::terminate:
            return "terminate()";
        case Action::initialize:
            return "initialize(host context)";
        case Action::idle:
            return "(the clock runs on)";
        case Action::expect:
        case Action::skipped:
            // These leave the switch and are shown by the step's own name, as would be any action
            // without a wording above.
            break;
    }
    return step.name;
}

// The labels are padded to nine characters each, so what follows them lines up in a column; a new
// label needs the same width. They are string literals, so the caller may keep the pointer and
// must not free it.
const char* stepActor(const Step& step) {
    switch (whoDoes(step.action)) {
        case Who::plugin:
            return "plug-in  ";
        case Who::host:
            return "host     ";
        default:
            return "idle     ";
    }
}

}  // namespace conduvia_host
