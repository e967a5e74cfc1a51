/*
 * Turns a script document into a list of steps, checking each one against the state that the steps
 * before it leave. readScript walks the steps in order and hands them to readStep, which reads the
 * fields an action needs through one ObjectReader and records the effects in a shared Context of
 * open claims, observers, plug-ins and added channels. The reading order therefore matters: a
 * claim that one step acquires can be named only by later steps. Expect steps can hold steps of
 * their own for the inside of observer calls, so readStep is entered again through readExpectation
 * and readInsideCall.
 */
#include "files/script_file.h"

#include <memory>
#include <set>

#include "files/catalog.h"
#include "files/host_paths.h"
#include "text.h"

namespace conduvia_host {

namespace P = Korvane::Kep::Pellacor;

namespace {

// Bounds that keep a run's idle loop short whatever the file says.
constexpr long long kLatest = 10'000'000;
constexpr long long kLongestTick = 1'000'000;
constexpr std::size_t kMostLevels = 24;
constexpr long long kMostChildren = 64;
constexpr long long kMostCalls = 100'000;

struct Edit {
    const char* name;
    Korvane::int32 phase;
};
constexpr Edit kEdits[] = {{"begin", P::kEditBegin}, {"perform", P::kEditPerform}, {"end", P::kEditEnd}};
// Shares the Edit type so that lookUp and namesOf work on it; the convert step keeps only the
// name.
constexpr Edit kDirections[] = {{"forward", 0}, {"backward", 1}};

struct Group {
    const char* name;
    Korvane::uint64 bit;
};
constexpr Group kGroups[] = {
    {"strip", P::kGroupStrip},
    {"panner", P::kGroupPanner},
    {"sends", P::kGroupSends},
    {"routing", P::kGroupDirectRouting},
    {"foldbacks", P::kGroupFoldbacks},
    {"record", P::kGroupRecord},
    {"automation", P::kGroupAutomation},
    {"solo/mute", P::kGroupSoloMute},
    {"selection", P::kGroupSelection},
    {"meters", P::kGroupMeters},
    {"all", P::kGroupAll},
};

// The failure message in readExpectation spells these names out by hand, so a change here has to
// be made there too.
constexpr const char* kResults[] = {"S_OK", "S_FALSE", "E_INVALIDARG", "E_NOTIMPL", "E_NOINTERFACE"};

// Works on any table whose entries have a name. The opening quote also carries the separator, so
// kEdits gives "begin", "perform", "end" with no comma at either end.
template <class Entry, std::size_t N>
std::string namesOf(const Entry (&entries)[N]) {
    std::string names;
    for (const auto& entry : entries) names += (names.empty() ? "\"" : ", \"") + std::string(entry.name) + "\"";
    return names;
}

// Returns a reference into the caller's table, not a copy; the tables here have static storage, so
// a caller may hold on to it. No return follows the loop because fail() does not come back.
template <class Entry, std::size_t N>
const Entry& lookUp(ObjectReader& reader, const char* key, const Entry (&entries)[N]) {
    const std::string name = reader.text(key);
    for (const auto& entry : entries)
        if (name == entry.name) return entry;
    reader.fail(key, "expected one of " + namesOf(entries) + ", found \"" + name + "\"");
}

// The set keeps the names sorted, so a message lists them alphabetically, not in the order the
// steps made them. "none" stands for an empty set, as after notice 2 has closed every claim.
std::string quotedNames(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "\"" : ", \"") + name + "\"";
    return text.empty() ? "none" : text;
}

// What the steps read so far leave in place, so that each step is checked against the mixer as
// it will be when the step runs.
class Context {
public:
    Context(hostsim::Mixer& mixer, hostsim::HostChannel& pluginChannel) : mixer_(mixer), plugin_(pluginChannel) {}

    // The host channel a step names ("channel", else the plug-in's), in the mixer file's mixer
    // or among those that earlier steps add.
    hostsim::HostChannel& channel(ObjectReader& reader, Step& step) {
        const auto name = reader.optionalText("channel");
        if (!name) {
            step.channel = plugin_.name();
            return plugin_;
        }
        step.channel = *name;
        if (hostsim::HostChannel* found = findChannel(mixer_, *name)) return *found;
        if (hostsim::HostChannel* added = findChannel(added_.mixer(), *name)) return *added;
        reader.fail("channel", "no host channel named \"" + *name + "\" (expected one of " + names() + ")");
    }

    // The parameter when it belongs to the mixer file's mixer, null for a stand-in's.
    hostsim::Parameter* real(hostsim::Parameter* parameter) {
        return parameter && added_.objectAt(parameter->hostParameter()) ? nullptr : parameter;
    }

    // Looks in both mixers, so an added channel can take neither a name from the mixer file nor
    // one from an earlier step.
    bool hasChannel(const std::string& name) { return findChannel(mixer_, name) || findChannel(added_.mixer(), name); }
    void addChannel(const std::string& name, const hostsim::ChannelShape& shape) {
        added_.mixer().addChannel(name, shape);
    }
    std::string names() {
        const std::string added = channelNames(added_.mixer());
        return channelNames(mixer_) + (added.empty() ? "" : ", " + added);
    }

    // A script starts with the claim, observer and plug-in "main" in place. readScript empties the
    // first two sets for a recorded setup, which has to make its own.
    std::set<std::string> openClaims{"main"};
    // Names are added by subscribe and stay after unsubscribe, so a later expect step can still
    // ask what that observer heard.
    std::set<std::string> observers{"main"};
    std::set<std::string> plugins{"main"};
    // The step whose answer "result", "text", "channel" or a "value" without "param" refers to.
    // Steps of other kinds leave it alone, so an expect step may come after a host step and still
    // check the plug-in call before that.
    std::optional<Action> lastPluginCall;
    int expectsSinceStep = -1;  // expect steps since the last other step; -1 before any
    // The claims the last step closed (notice 2, terminate): open still inside its observer calls.
    std::set<std::string> closing;

private:
    hostsim::Mixer& mixer_;
    hostsim::HostChannel& plugin_;
    hostsim::Host added_;  // stand-ins for the channels that steps add, to check paths on
};

// Fills path for the caller and never returns null, since an unknown path ends in fail(). The path
// is looked up on the given channel, so the same text can be right for one channel and wrong for
// another with fewer sends.
hostsim::Parameter* readParameter(ObjectReader& reader, hostsim::HostChannel& channel, std::string& path) {
    path = reader.text("param");
    hostsim::Parameter* parameter = findParameter(channel, path);
    if (!parameter)
        reader.fail("param",
                    "host channel \"" + channel.name() + "\" has no parameter \"" + path +
                        "\" (expected a host path such as \"volume\", \"Panner/pannerType\" or \"Sends/0/volume\")");
    return parameter;
}

// The upper bound is the largest 32-bit number, so neither cast can change the identifier. The
// range alone is not enough: a number in it that names no parameter is refused as well.
void readIdentifier(ObjectReader& reader, Step& step) {
    const long long id = reader.integer("id", 0, 0xFFFFFFFFLL);
    if (!isKnownIdentifier(static_cast<Korvane::uint32>(id)))
        reader.fail("id", format("no parameter has the identifier %lld (expected an identifier of conduvia/ichannel.h, "
                                 "such as 0 for the volume or 22000 for the first send's volume)",
                                 id));
    step.id = static_cast<Korvane::uint32>(id);
}

// Takes 1 to 24 levels and sets no range for the levels themselves. The elements are not fields,
// so no accessor checks them; each is tested here and a failure names the element's own place,
// such as /steps/3/levels/1.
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

// One list holds the levels still; a second one in "to" makes a move, which needs the same number
// of levels and a length in "over".
void readLevels(ObjectReader& reader, Step& step) {
    step.levelsDb = readDecibels(reader, "levels");
    if (!reader.has("to")) {
        // finish() would reject a lone "over" too, but only as an unknown key; this message says
        // what is missing.
        if (reader.has("over")) reader.fail("over", "\"over\" needs \"to\": the levels to move to");
        return;
    }
    step.targetDb = readDecibels(reader, "to");
    if (step.targetDb.size() != step.levelsDb.size())
        reader.fail("to", format("expected %zu levels in dB, as many as \"levels\" has, found %zu",
                                 step.levelsDb.size(), step.targetDb.size()));
    step.over = static_cast<Korvane::uint32>(reader.integer("over", 1, kLatest));
}

// "groups": a mask as a number, or group names; every group and the meters when absent.
Korvane::uint64 readGroups(ObjectReader& reader) {
    // The result before the comma is dropped. The call is there because it asks for the key, so
    // that finish() counts "groups" among the expected ones even when it is absent.
    if (!reader.has("groups")) return reader.optionalInteger("groups", 0, 0), P::kGroupAll;
    const Json& groups = reader.value("groups");
    // Negative numbers count as integers too and are then refused by the range. The upper bound is
    // the largest long long, so the top bit of the 64-bit mask cannot be given as a number.
    if (groups.is_number_integer())
        return static_cast<Korvane::uint64>(reader.integer("groups", 0, 0x7FFFFFFFFFFFFFFFLL));
    if (!groups.is_array())
        reader.fail("groups",
                    "expected a mask as an integer or an array of group names, found " + describeFound(groups));
    // Names are joined with OR, so their order and repeats make no difference: "strip" and "sends"
    // give the two bits together, and adding "strip" again changes nothing. An empty array gives
    // the mask 0, unlike an absent field, which gives all groups.
    Korvane::uint64 mask = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const Json& name = groups[i];
        // Stays null for an element that is not a text as well as for an unknown name, so both
        // fail with one message.
        const Group* found = nullptr;
        for (const auto& group : kGroups)
            if (name.is_string() && name.get<std::string>() == group.name) found = &group;
        if (!found)
            failAt(reader.file(), reader.placeOf("groups") / i,
                   "expected one of " + namesOf(kGroups) + ", found " + describeFound(name));
        mask |= found->bit;
    }
    return mask;
}

// The last argument finishes the sentence of the message, so it is written with its article, as in
// "a claim".
std::string readName(ObjectReader& reader, const char* key, const char* what) {
    const std::string name = reader.text(key);
    if (name.empty()) reader.fail(key, std::string("expected the name of ") + what + ", found an empty text");
    return name;
}

// Without "claim" the step keeps the name it was created with, and that name is checked as well.
// Once notice 2 or terminate has closed the claims, even a step that names none fails until an
// acquire step makes a claim and the step names it.
void readClaim(ObjectReader& reader, Step& step, Context& context) {
    if (const auto claim = reader.optionalText("claim")) step.claim = *claim;
    if (!context.openClaims.contains(step.claim))
        reader.fail("claim", "no open claim named \"" + step.claim +
                                 "\" here (open: " + quotedNames(context.openClaims) + "; acquire makes one)");
}

// Leaves open whether the observer exists, because subscribe may introduce a new name; unsubscribe
// makes that check itself.
void readObserver(ObjectReader& reader, Step& step) {
    if (const auto observer = reader.optionalText("observer")) step.observer = *observer;
    if (step.observer.empty()) reader.fail("observer", "expected the name of an observer, found an empty text");
}

// Keeps an absent field (nullopt) apart from an empty array (an empty list). For an absent one the
// array call only asks for the key, so that finish() lists it.
std::optional<std::vector<Korvane::uint32>> readIdentifiers(ObjectReader& reader, const char* key) {
    if (!reader.has(key)) return reader.array(key, false), std::nullopt;
    const Json& ids = reader.array(key);
    std::vector<Korvane::uint32> found;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The parser stores a whole number of 0 or more as unsigned, so -1 and 2.5 fail here. The
        // size is tested before the conversion below, which would otherwise cut a larger number
        // down to 32 bits.
        if (!ids[i].is_number_unsigned() || ids[i].get<unsigned long long>() > 0xFFFFFFFFull)
            failAt(reader.file(), reader.placeOf(key) / i,
                   "expected a parameter identifier, found " + describeFound(ids[i]));
        found.push_back(ids[i].get<Korvane::uint32>());
    }
    return found;
}

// Absent and empty are kept apart as in readIdentifiers, but fractions and negative numbers are
// accepted.
std::optional<std::vector<double>> readNumbers(ObjectReader& reader, const char* key) {
    if (!reader.has(key)) return reader.array(key, false), std::nullopt;
    const Json& numbers = reader.array(key);
    std::vector<double> found;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (!numbers[i].is_number())
            failAt(reader.file(), reader.placeOf(key) / i, "expected a number, found " + describeFound(numbers[i]));
        found.push_back(numbers[i].get<double>());
    }
    return found;
}

// The bound of 100,000 is what makes the cast to int lossless. An absent count stays absent and
// does not become 0.
std::optional<int> optionalCount(ObjectReader& reader, const char* key) {
    const auto count = reader.optionalInteger(key, 0, kMostCalls);
    return count ? std::optional<int>(static_cast<int>(*count)) : std::nullopt;
}

// Takes the reader by value and finishes it here, since the finish() of the expect step does not
// look into the nested object.
Heard readHeard(ObjectReader reader, Context& context) {
    Heard heard;
    heard.observer = reader.optionalText("observer");
    if (heard.observer && !context.observers.contains(*heard.observer))
        reader.fail("observer", "no observer named \"" + *heard.observer + "\" (expected one of " +
                                    quotedNames(context.observers) + ")");
    heard.changes = optionalCount(reader, "changes");
    heard.ids = readIdentifiers(reader, "ids");
    heard.values = readNumbers(reader, "values");
    heard.meters = optionalCount(reader, "meters");
    heard.closed = optionalCount(reader, "closed");
    reader.finish();
    return heard;
}

// Declared ahead because the calls go in a circle: readStep, readExpectation, readInside,
// readInsideCall and back to readStep.
Step readStep(ObjectReader& reader, Context& context);

// The steps of one observer call: plug-in steps and expect steps, checked against the claims and
// observers as they are at that point of the run.
InsideCall readInsideCall(ObjectReader reader, Context& context, std::size_t after) {
    InsideCall inside;
    inside.place = reader.file().name + ": " + placeName(reader.place());
    // The lowest number allowed is one more than the previous call's: 1 for the first entry, 4
    // after call 3. This rules out repeats as well as steps back.
    inside.call = static_cast<std::size_t>(reader.integer("call", static_cast<long long>(after) + 1, kMostCalls));
    inside.observer = reader.optionalText("observer");
    const Json& steps = reader.array("steps");
    // The nested steps count as a sequence of their own. With these two reset, an expect step in
    // here cannot check the answer of the outer plug-in call, and cannot hold "inside" until a
    // nested step of another kind has come before it.
    const auto outerCall = context.lastPluginCall;
    const int outerExpects = context.expectsSinceStep;
    context.lastPluginCall.reset();
    context.expectsSinceStep = -1;
    // Claims that the outer step closes can still be used inside its observer calls, so they are
    // opened again for these steps. They are held in a local set because a nested step other than
    // expect clears context.closing.
    const std::set<std::string> closing = std::move(context.closing);
    context.openClaims.insert(closing.begin(), closing.end());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        ObjectReader stepReader(reader.file(), steps[i], reader.placeOf("steps") / i);
        Step step = readStep(stepReader, context);
        // Tested after readStep because the action is known only once "do" has been read.
        if (whoDoes(step.action) != Who::plugin && whoDoes(step.action) != Who::check)
            failAt(reader.file(), reader.placeOf("steps") / i,
                   "only plug-in steps and expect steps are made from inside an observer call, found \"" + step.name +
                       "\"");
        inside.steps.push_back(std::move(step));
    }
    // Closes the outer step's claims again and puts the set back for the next entry of "inside".
    // Other effects of the nested steps stay: a claim acquired in here under a new name is open
    // for the steps that follow.
    for (const std::string& claim : closing) context.openClaims.erase(claim);
    context.closing = closing;
    // Gives the outer sequence its own state back, so later expect steps check the outer plug-in
    // call and not the last nested one.
    context.lastPluginCall = outerCall;
    context.expectsSinceStep = outerExpects;
    reader.finish();
    return inside;
}

void readInside(ObjectReader& reader, Step& step, Context& context) {
    if (!reader.has("inside")) return static_cast<void>(reader.array("inside", false));
    // readStep raises the counter only after it has read an expect step. The first one after
    // another step therefore sees 0 and passes, the second sees 1 and fails, and one before any
    // other step sees -1 and fails.
    if (context.expectsSinceStep != 0)
        reader.fail("inside",
                    "\"inside\" belongs to the first expect step after the step whose observer calls it "
                    "names");
    const Json& calls = reader.array("inside");
    std::size_t after = 0;  // the numbers go up
    for (std::size_t i = 0; i < calls.size(); ++i) {
        ObjectReader callReader(reader.file(), calls[i], reader.placeOf("inside") / i);
        step.expectation.inside.push_back(readInsideCall(callReader, context, after));
        // Carries this call's number into the lower bound for the next entry.
        after = step.expectation.inside.back().call;
    }
}

// Reads what a step expects in two kinds: the answer of the last plug-in step, and things that
// need no such step, namely a host parameter's value or what observers heard. The checks at the
// end tell them apart, so they need all fields read first.
void readExpectation(ObjectReader& reader, Step& step, Context& context) {
    Expectation& expect = step.expectation;
    if (reader.has("result")) {
        const std::string result = reader.text("result");
        bool known = false;
        for (const char* name : kResults) known = known || result == name;
        if (!known)
            reader.fail("result",
                        "expected one of \"S_OK\", \"S_FALSE\", \"E_INVALIDARG\", \"E_NOTIMPL\", "
                        "\"E_NOINTERFACE\", found \"" +
                            result + "\"");
        expect.result = result;
    } else {
        // Only asks for the key, so that finish() lists it among the expected ones.
        reader.optionalText("result");
    }
    expect.value = reader.optionalNumber("value");
    if (const auto within = reader.optionalNumber("within")) {
        if (!(*within >= 0.0)) reader.fail("within", "expected a distance of 0 or more");
        expect.within = *within;
    }
    expect.text = reader.optionalText("text");
    // "channel" has two meanings here. A boolean is about the answer of an acquire step; a text
    // names the host channel that "param" is looked up on. The boolean is tried first, and since
    // that branch does not ask for "param", finish() refuses the two together.
    if (reader.has("channel") && reader.value("channel").is_boolean()) {
        expect.channel = reader.boolean("channel");
    } else if (reader.has("param")) {
        hostsim::HostChannel& channel = context.channel(reader, step);
        // The returned parameter is not needed: the call checks the path and stores it in
        // expect.path. The expectation keeps the channel and parameter by name.
        readParameter(reader, channel, expect.path);
        expect.channelName = step.channel;
        if (!expect.value) reader.fail("param", "\"param\" needs \"value\": the host value expected");
    } else {
        reader.optionalText("channel");
        reader.optionalText("param");
    }
    if (auto heard = reader.optionalObject("heard")) expect.heard = readHeard(*heard, context);
    // "inside" and "within" do not count, because neither states an expected result by itself.
    if (!expect.result && !expect.value && !expect.text && !expect.channel && !expect.heard)
        failAt(reader.file(), reader.place(),
               "an expect step needs at least one of \"result\", \"value\", \"text\", \"channel\", \"heard\"");
    // The path decides what "value" means. With "param" it is the host's value, which may be
    // checked before any plug-in step; a lone "value" of 0.5 is the plug-in's answer and needs a
    // call before it.
    const bool ofAnswer = expect.result || expect.text || expect.channel || (expect.value && expect.path.empty());
    if (ofAnswer && !context.lastPluginCall)
        failAt(reader.file(), reader.place(), "expects an answer, but no plug-in step comes before it");
    if (expect.channel && context.lastPluginCall != Action::acquire)
        reader.fail("channel", "\"channel\" checks an acquire step, and the last plug-in step is another");
    readInside(reader, step, context);
}

// Reads one step in three parts: the fields that all steps share, those of its action, and last
// the update of the counters in Context that expect steps depend on. Effects on claims, observers,
// plug-ins and channels are recorded within the action's own case.
Step readStep(ObjectReader& reader, Context& context) {
    Step step;
    step.at = static_cast<Korvane::uint32>(reader.integer("at", 0, kLatest));
    const std::string name = reader.text("do");
    const StepKind* kind = stepKindNamed(name);
    if (!kind) reader.fail("do", "expected one of " + stepKindNames() + ", found \"" + name + "\"");
    step.action = kind->action;
    step.name = kind->name;
    // Kept in the step because the reader, which knows the place, does not outlive the reading.
    step.place = reader.file().name + ": " + placeName(reader.place());
    switch (step.action) {
        case Action::write: {
            readClaim(reader, step, context);
            readIdentifier(reader, step);
            step.value = reader.number("value");
            const Edit& edit = lookUp(reader, "edit", kEdits);
            step.edit = edit.name;
            step.editPhase = edit.phase;
            break;
        }
        case Action::read:
        case Action::describe:
            readClaim(reader, step, context);
            readIdentifier(reader, step);
            break;
        case Action::format:
            readClaim(reader, step, context);
            readIdentifier(reader, step);
            step.value = reader.number("value");
            break;
        case Action::parse:
            readClaim(reader, step, context);
            readIdentifier(reader, step);
            step.text = reader.text("text");
            break;
        case Action::convert: {
            readClaim(reader, step, context);
            readIdentifier(reader, step);
            step.value = reader.number("value");
            // The direction goes into the same field that write uses for its edit name.
            step.edit = lookUp(reader, "direction", kDirections).name;
            break;
        }
        case Action::subscribe:
            readClaim(reader, step, context);
            readObserver(reader, step);
            step.groups = readGroups(reader);
            // Recorded after the checks, so the name counts from the next step on. Subscribing
            // again under a known name is accepted.
            context.observers.insert(step.observer);
            break;
        case Action::unsubscribe:
            readClaim(reader, step, context);
            readObserver(reader, step);
            if (!context.observers.contains(step.observer))
                reader.fail("observer", "no observer named \"" + step.observer + "\" (expected one of " +
                                            quotedNames(context.observers) + ")");
            break;
        case Action::acquire:
            step.claim = readName(reader, "claim", "a claim");
            // A name can be used again once its claim is released or closed; only an open one is
            // refused.
            if (context.openClaims.contains(step.claim))
                reader.fail("claim", "the claim \"" + step.claim + "\" is open already; release it first");
            if (const auto plugin = reader.optionalText("plugin")) step.plugin = *plugin;
            if (!context.plugins.contains(step.plugin))
                reader.fail("plugin", "no plug-in named \"" + step.plugin + "\" (expected one of " +
                                          quotedNames(context.plugins) + ")");
            context.openClaims.insert(step.claim);
            break;
        case Action::release:
            readClaim(reader, step, context);
            context.openClaims.erase(step.claim);
            break;
        case Action::set:
            // The value has no range check, unlike the start values in the mixer file. The
            // parameter is null when the channel is one that an earlier step adds.
            step.parameter = context.real(readParameter(reader, context.channel(reader, step), step.path));
            step.value = reader.number("value");
            break;
        case Action::setInteger:
            step.parameter = context.real(readParameter(reader, context.channel(reader, step), step.path));
            step.integer = static_cast<Korvane::int32>(reader.integer("value", -1'000'000, 1'000'000));
            break;
        case Action::meter:
            // Called for its check and for the name it stores in the step.
            context.channel(reader, step);
            readLevels(reader, step);
            break;
        case Action::meterChannels:
            context.channel(reader, step);
            step.integer = static_cast<Korvane::int32>(reader.integer("count", 0, kMostLevels));
            break;
        case Action::gain:
            step.value = reader.number("value");
            break;
        case Action::remove:
            step.parameter = context.real(readParameter(reader, context.channel(reader, step), step.path));
            break;
        case Action::removeChannel:
            context.channel(reader, step);
            break;
        case Action::addChannel: {
            step.text = readName(reader, "name", "the new host channel");
            if (context.hasChannel(step.text)) reader.fail("name", "a second host channel named \"" + step.text + "\"");
            const hostsim::ChannelShape standard;
            const auto count = [&](const char* key, int fallback, long long highest) {
                return static_cast<int>(reader.optionalInteger(key, 0, highest).value_or(fallback));
            };
            step.shape.inserts = count("inserts", standard.inserts, kMostChildren);
            step.shape.sends = count("sends", standard.sends, kMostChildren);
            step.shape.foldbacks = count("foldbacks", standard.foldbacks, kMostChildren);
            step.shape.directRoutingOutputs =
                count("directRoutingOutputs", standard.directRoutingOutputs, kMostChildren);
            step.shape.meterChannels = static_cast<hostsim::uint32>(
                count("meterChannels", static_cast<int>(standard.meterChannels), static_cast<long long>(kMostLevels)));
            context.addChannel(step.text, step.shape);
            break;
        }
        case Action::addPlugin:
        case Action::movePlugin: {
            step.plugin = readName(reader, "plugin", "a plug-in");
            const bool known = context.plugins.contains(step.plugin);
            // A plug-in object in no insert slot, which acquireChannel must not find.
            if (step.action == Action::addPlugin && reader.has("loose") && reader.boolean("loose")) {
                if (known) reader.fail("plugin", "a second plug-in named \"" + step.plugin + "\"");
                // -1 marks a plug-in without a slot, as real slots start at 0. Leaving the case
                // here means "channel" and "slot" are not asked for, so finish() refuses them
                // beside a true "loose".
                step.integer = -1;
                context.plugins.insert(step.plugin);
                break;
            }
            if (step.action == Action::addPlugin && known)
                reader.fail("plugin", "a second plug-in named \"" + step.plugin + "\"");
            if (step.action == Action::movePlugin && !known)
                reader.fail("plugin", "no plug-in named \"" + step.plugin + "\" (expected one of " +
                                          quotedNames(context.plugins) + ")");
            hostsim::HostChannel& channel = context.channel(reader, step);
            const hostsim::Node* inserts = channel.node().childNamed("Inserts");
            const long long slots = inserts ? static_cast<long long>(inserts->children().size()) : 0;
            if (slots == 0) reader.fail("channel", "host channel \"" + channel.name() + "\" has no insert slots");
            step.integer = static_cast<Korvane::int32>(reader.integer("slot", 0, slots - 1));
            context.plugins.insert(step.plugin);
            break;
        }
        case Action::notice:
            step.integer = static_cast<Korvane::int32>(reader.integer("number", 1, 5));
            if (step.integer == 2) {  // notice 2 closes every channel
                context.closing = std::move(context.openClaims);
                // A set that has been moved from may hold anything, so it is emptied explicitly.
                // The names live on in closing for an expect step with "inside".
                context.openClaims.clear();
            }
            break;
        case Action::terminate:
            context.closing = std::move(context.openClaims);
            context.openClaims.clear();
            break;
        case Action::idle:
            step.runIdle = reader.has("run") && reader.boolean("run");
            break;
        case Action::initialize:
        case Action::skipped:
            break;
        case Action::expect:
            readExpectation(reader, step, context);
            break;
    }
    // Has to follow the switch: finish() refuses each key that has not been asked for by then.
    reader.finish();
    if (whoDoes(step.action) == Who::plugin) context.lastPluginCall = step.action;
    if (step.action == Action::expect) {
        // Stays at -1 until a step of another kind has been read, so expect steps at the start of
        // a sequence never count as following one.
        context.expectsSinceStep += context.expectsSinceStep >= 0 ? 1 : 0;
    } else {
        context.expectsSinceStep = 0;
        const bool closes = (step.action == Action::notice && step.integer == 2) || step.action == Action::terminate;
        // The closed claims last through the expect steps that follow and go with the next other
        // step. After notice 2 closes "main", an expect step can use it inside a call; an idle
        // step then drops it. A step that closes claims has just filled the set, so it is kept.
        if (!closes) context.closing.clear();
    }
    return step;
}

// A step of the built-in script that the user's mixer cannot play.
Step skippedStep(const JsonFile& file, const Json& value, const JsonPointer& place, const std::string& why) {
    Step step;
    step.action = Action::skipped;
    step.name = "skipped";
    step.place = file.name + ": " + placeName(place);
    step.text = why;
    // Takes the time straight from the JSON, because the step may have failed for any reason. It
    // is capped before the cast: 20,000,000 becomes 10,000,000. Without a usable time the step
    // keeps its initial one.
    if (value.is_object() && value.contains("at") && value["at"].is_number_unsigned())
        step.at =
            static_cast<Korvane::uint32>(std::min<unsigned long long>(value["at"].get<unsigned long long>(), kLatest));
    return step;
}

}  // namespace

// With adapt, a step that fails to read becomes a skipped step carrying the reason, and reading
// goes on. Problems outside the steps, such as a bad "tick", still end in BadFile.
Script readScript(const JsonFile& file, hostsim::Mixer& mixer, hostsim::HostChannel& pluginChannel, bool adapt) {
    ObjectReader top(file, file.document, JsonPointer());
    Script script;
    top.optionalText("$schema");  // the file's JSON Schema, for editors; not checked here
    // 0: the idle loop runs only at the steps that say so ("idle" with "run": true), as a recording has it.
    script.tick = static_cast<Korvane::uint32>(top.optionalInteger("tick", 0, kLongestTick).value_or(script.tick));
    if (const auto setup = top.optionalText("setup")) {
        if (*setup != "recorded") top.fail("setup", "expected \"recorded\", found \"" + *setup + "\"");
        script.recordedSetup = true;
    }
    // Who recorded it, with which module: for people; and whether the recording was left unfinished.
    if (auto recording = top.optionalObject("recording"))
        script.unfinished = recording->has("unfinished") && recording->boolean("unfinished");
    top.optionalObject("mixer");  // a recording's mixer, read by the mixer reader
    const Json& steps = top.array("steps");
    Context context(mixer, pluginChannel);
    if (script.recordedSetup) {
        // A recorded script makes its claims and observers itself, so naming "main" before that is
        // an error. The plug-in "main" stays known.
        context.openClaims.clear();
        context.observers.clear();
    }
    bool skipping = false;  // the expect steps after a skipped step check it, so they go too
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const JsonPointer place = top.placeOf("steps") / i;
        ObjectReader reader(file, steps[i], place);
        Step step;
        if (!adapt) {
            step = readStep(reader, context);
        } else {
            const bool isExpect = steps[i].is_object() && steps[i].value("do", "") == "expect";
            try {
                if (skipping && isExpect)
                    step = skippedStep(file, steps[i], place, "it checks a step skipped before it");
                else
                    step = readStep(reader, context);
            } catch (const BadFile& bad) {
                step = skippedStep(file, steps[i], place, bad.what());
            }
            // Only steps other than expect change this. If a set step is skipped, the expect steps
            // behind it go too, until a step that can be played sets it back; an expect step that
            // fails alone does not affect the next one.
            if (!isExpect) skipping = step.action == Action::skipped;
        }
        // Equal times are allowed: 100 after 100 passes, 99 fails. The test stands outside the try
        // block, so with adapt too a step out of order fails the whole script.
        if (!script.steps.empty() && step.at < script.steps.back().at)
            reader.fail("at", format("expected a time not before the previous step's %u, found %u",
                                     static_cast<unsigned>(script.steps.back().at), static_cast<unsigned>(step.at)));
        script.steps.push_back(std::move(step));
    }
    top.finish();
    return script;
}

}  // namespace conduvia_host
