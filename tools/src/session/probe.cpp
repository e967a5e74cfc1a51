/*
 * Asks a channel about one parameter and gathers the answers into report lines. probeParameter
 * starts from describeParameterLine, reads the value and, if that succeeds, has valueText format
 * it. A failed call does not end a probe: it leaves a result code in the line or an absent text.
 */
#include "session/probe.h"

#include "text.h"

namespace conduvia_host {

namespace P = Korvane::Kep::Pellacor;

ParameterLine describeParameterLine(IChannel& channel, uint32 id) {
    ParameterLine line;
    line.id = id;
    line.name = identifierName(id);
    // Zeroed because its fields are copied below whatever describeParameter answers.
    P::ParameterDescription description{};
    line.described = channel.describeParameter(id, &description);
    line.title = fieldText(description.title);
    line.shortTitle = fieldText(description.shortTitle);
    line.units = fieldText(description.units);
    line.group = description.group;
    line.stepCount = description.stepCount;
    line.defaultValue = description.defaultNormalizedValue;
    line.flags = description.flags;
    return line;
}

ParameterLine probeParameter(IChannel& channel, uint32 id) {
    ParameterLine line = describeParameterLine(channel, id);
    // Tried even when describeParameter failed, so that the line carries both results.
    line.read = channel.readParameter(id, &line.value);
    if (line.read == Korvane::kResultOk) line.text = valueText(channel, id, line.value);
    return line;
}

DerivedLine probeDerived(IChannel& channel, const DerivedValue& derived) {
    DerivedLine line;
    line.id = derived.id;
    line.name = derived.name;
    line.meaning = derived.meaning;
    line.read = channel.readParameter(derived.id, &line.value);
    return line;
}

std::optional<std::string> valueText(IChannel& channel, uint32 id, double value) {
    Korvane::char16 text[P::kTextLength] = {};
    if (channel.formatParameter(id, value, text) != Korvane::kResultOk) return std::nullopt;
    return narrow(text, P::kTextLength);
}

}  // namespace conduvia_host
