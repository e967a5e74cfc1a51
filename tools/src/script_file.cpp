/*
 * Turns the JSON script into a list of steps whose names are already resolved against the built
 * mixer, so that mistakes surface before anything is played. The top object gives the tick and the
 * steps array; each element gets its own reader, and its "do" text decides which other keys are
 * read. Host steps look up their channel first and then a parameter on it, while plug-in steps
 * carry only a checked identifier. Problems are reported through the reader together with the key
 * they belong to, which ends the reading.
 */
#include "script_file.h"

#include <iterator>

#include "catalog.h"
#include "host_paths.h"
#include "text.h"

namespace conduvia_host {

namespace {

// Bounds that keep a run's idle loop short whatever the file says.
constexpr long long kLatest = 10'000'000;
constexpr long long kLongestTick = 1'000'000;
// Limits both the length of a list of levels and the count that meterChannels may ask for.
constexpr std::size_t kMostLevels = 24;

struct Named {
    const char* name;
    Action action;
};
constexpr Named kActions[] = {
    {"write", Action::write},
    {"read", Action::read},
    {"set", Action::set},
    {"setInteger", Action::setInteger},
    {"meter", Action::meter},
    {"meterChannels", Action::meterChannels},
    {"gain", Action::gain},
    {"remove", Action::remove},
    {"removeChannel", Action::removeChannel},
    {"idle", Action::idle},
};

struct Edit {
    const char* name;
    Korvane::int32 phase;
};
constexpr Edit kEdits[] = {{"begin", Korvane::Kep::Pellacor::kEditBegin},
                           {"perform", Korvane::Kep::Pellacor::kEditPerform},
                           {"end", Korvane::Kep::Pellacor::kEditEnd}};

template <class Entry, std::size_t N>
std::string namesOf(const Entry (&entries)[N]) {
    std::string names;
    // The first name opens with a bare quote and later ones with a comma before it, so kEdits
    // gives "begin", "perform", "end" with no comma left over.
    for (const auto& entry : entries) names += (names.empty() ? "\"" : ", \"") + std::string(entry.name) + "\"";
    return names;
}

// Compares the whole text, case included. The function has no return after the loop, so it relies
// on fail() not coming back. The entry returned lives in a static table, so callers may keep the
// reference.
template <class Entry, std::size_t N>
const Entry& lookUp(ObjectReader& reader, const char* key, const Entry (&entries)[N]) {
    const std::string name = reader.text(key);
    for (const auto& entry : entries)
        if (name == entry.name) return entry;
    reader.fail(key, "expected one of " + namesOf(entries) + ", found \"" + name + "\"");
}

hostsim::HostChannel& readChannel(ObjectReader& reader, hostsim::Mixer& mixer, hostsim::HostChannel& pluginChannel) {
    const auto name = reader.optionalText("channel");
    // Only a missing key means the plug-in's channel; a name that is given but unknown is an
    // error, not a reason to fall back.
    if (!name) return pluginChannel;
    hostsim::HostChannel* channel = findChannel(mixer, *name);
    if (!channel)
        reader.fail("channel", "no host channel named \"" + *name + "\" (expected one of " + channelNames(mixer) + ")");
    return *channel;
}

void readParameter(ObjectReader& reader, Step& step) {
    step.path = reader.text("param");
    // The search starts from step.channel, so readChannel must have filled it in before this is
    // called.
    step.parameter = findParameter(*step.channel, step.path);
    if (!step.parameter)
        reader.fail("param",
                    "host channel \"" + step.channel->name() + "\" has no parameter \"" + step.path +
                        "\" (expected a host path such as \"volume\", \"Panner/pannerType\" or \"Sends/0/volume\")");
}

void readIdentifier(ObjectReader& reader, Step& step) {
    // The bounds are exactly the range of uint32, so the casts below lose nothing: 4294967296 is
    // refused here instead of wrapping round to 0, which is a known identifier.
    const long long id = reader.integer("id", 0, 0xFFFFFFFFLL);
    if (!isKnownIdentifier(static_cast<Korvane::uint32>(id)))
        reader.fail("id", format("no parameter has the identifier %lld (expected an identifier of conduvia/ichannel.h, "
                                 "such as 0 for the volume or 22000 for the first send's volume)",
                                 id));
    step.id = static_cast<Korvane::uint32>(id);
}

std::vector<double> readDecibels(ObjectReader& reader, const char* key) {
    const Json& levels = reader.array(key);
    if (levels.empty() || levels.size() > kMostLevels)
        reader.fail(key, format("expected 1 to %zu levels in dB, found %zu", kMostLevels, levels.size()));
    std::vector<double> decibels;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (!levels[i].is_number())
            failAt(reader.file(), reader.placeOf(key) / i, "expected a level in dB, found " + describeFound(levels[i]));
        decibels.push_back(levels[i].get<double>());
    }
    return decibels;
}

// Without "to" the levels simply apply, and "over" alone is an error. With "to", both lists must
// pair up one to one and "over" becomes required: levels [-60, -60] to [-6, -12] over 500 is
// accepted, but a single target level is not.
void readLevels(ObjectReader& reader, Step& step) {
    step.levelsDb = readDecibels(reader, "levels");
    if (!reader.has("to")) {
        if (reader.has("over")) reader.fail("over", "\"over\" needs \"to\": the levels to move to");
        return;
    }
    step.targetDb = readDecibels(reader, "to");
    if (step.targetDb.size() != step.levelsDb.size())
        reader.fail("to", format("expected %zu levels in dB, as many as \"levels\" has, found %zu",
                                 step.levelsDb.size(), step.targetDb.size()));
    step.over = static_cast<Korvane::uint32>(reader.integer("over", 1, kLatest));
}

Step readStep(ObjectReader& reader, hostsim::Mixer& mixer, hostsim::HostChannel& pluginChannel) {
    Step step;
    step.at = static_cast<Korvane::uint32>(reader.integer("at", 0, kLatest));
    const Named& action = lookUp(reader, "do", kActions);
    step.action = action.action;
    step.name = action.name;
    switch (step.action) {
        case Action::write: {
            readIdentifier(reader, step);
            step.value = reader.number("value");
            const Edit& edit = lookUp(reader, "edit", kEdits);
            step.edit = edit.name;
            step.editPhase = edit.phase;
            break;
        }
        case Action::read:
            readIdentifier(reader, step);
            break;
        case Action::set:
            // A reference is returned, so the pointer is never null for host steps that act on a
            // channel; the gain step takes none and leaves it null.
            step.channel = &readChannel(reader, mixer, pluginChannel);
            readParameter(reader, step);
            step.value = reader.number("value");
            break;
        case Action::setInteger:
            step.channel = &readChannel(reader, mixer, pluginChannel);
            readParameter(reader, step);
            step.integer = static_cast<Korvane::int32>(reader.integer("value", -1'000'000, 1'000'000));
            break;
        case Action::meter:
            step.channel = &readChannel(reader, mixer, pluginChannel);
            readLevels(reader, step);
            break;
        case Action::meterChannels:
            step.channel = &readChannel(reader, mixer, pluginChannel);
            step.integer = static_cast<Korvane::int32>(reader.integer("count", 0, kMostLevels));
            break;
        case Action::gain:
            step.value = reader.number("value");
            break;
        case Action::remove:
            step.channel = &readChannel(reader, mixer, pluginChannel);
            readParameter(reader, step);
            break;
        case Action::removeChannel:
            step.channel = &readChannel(reader, mixer, pluginChannel);
            break;
        case Action::idle:
            break;
    }
    // Comes after the switch, once the keys that belong to this action have been read.
    reader.finish();
    return step;
}

}  // namespace

// The steps keep raw pointers to channels and parameters of this mixer, so the mixer must outlive
// the script. Lookups happen while reading, before any step has run, so a step may name a
// parameter that an earlier step will remove.
Script readScript(const JsonFile& file, hostsim::Mixer& mixer, hostsim::HostChannel& pluginChannel) {
    ObjectReader top(file, file.document, JsonPointer());
    Script script;
    top.optionalText("$schema");  // the file's JSON Schema, for editors; not checked here
    script.tick = static_cast<Korvane::uint32>(top.optionalInteger("tick", 1, kLongestTick).value_or(script.tick));
    const Json& steps = top.array("steps");
    for (std::size_t i = 0; i < steps.size(); ++i) {
        ObjectReader reader(file, steps[i], top.placeOf("steps") / i);
        Step step = readStep(reader, mixer, pluginChannel);
        // Equal times are allowed and keep their order in the file: 0, 60, 60 passes, while 0, 60,
        // 59 fails at the third step. The empty test guards back() for the first step.
        if (!script.steps.empty() && step.at < script.steps.back().at)
            reader.fail("at", format("expected a time not before the previous step's %u, found %u",
                                     static_cast<unsigned>(script.steps.back().at), static_cast<unsigned>(step.at)));
        script.steps.push_back(std::move(step));
    }
    top.finish();
    return script;
}

}  // namespace conduvia_host
