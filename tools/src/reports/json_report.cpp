// The report for scripts and tests: one JSON object per line, each with its "event".
#include <cmath>

#include <nlohmann/json.hpp>

#include "files/catalog.h"
#include "reports/report.h"
#include "text.h"

namespace conduvia_host {

namespace {

// Keys in the order written, so every line starts with its "event".
using Json = nlohmann::ordered_json;

// None becomes JSON null, so the key stays in the event and a reader can tell a missing text from
// an empty one, which is written as "".
Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// Builds the part of a step event that depends on its action; step() merges it in after "event",
// "t" and "index", so a field added here must not use one of those names or it would overwrite
// them. The switch has no default, which lets a compiler that checks enum switches point out an
// action it doesn't list.
Json stepFields(const Step& step) {
    Json fields = {{"do", step.name}};
    fields["who"] = whoName(whoDoes(step.action));
    // Only plug-in steps act through a claim, so the key is absent for the others rather than
    // empty.
    if (whoDoes(step.action) == Who::plugin) fields["claim"] = step.claim;
    switch (step.action) {
        case Action::write:
            fields["id"] = step.id;
            fields["value"] = step.value;
            fields["edit"] = step.edit;
            fields["editPhase"] = step.editPhase;
            break;
        case Action::read:
        case Action::describe:
            fields["id"] = step.id;
            break;
        case Action::format:
            fields["id"] = step.id;
            fields["value"] = step.value;
            break;
        case Action::parse:
            fields["id"] = step.id;
            fields["text"] = step.text;
            break;
        case Action::convert:
            fields["id"] = step.id;
            fields["value"] = step.value;
            // A convert step carries its direction in the member that holds the edit mode of a
            // write, so the same member goes out under another key here.
            fields["direction"] = step.edit;
            break;
        case Action::subscribe:
            fields["observer"] = step.observer;
            fields["groups"] = step.groups;
            break;
        case Action::unsubscribe:
            fields["observer"] = step.observer;
            break;
        case Action::acquire:
            fields["plugin"] = step.plugin;
            break;
        case Action::set:
        case Action::gain:
            fields["value"] = step.value;
            break;
        case Action::setInteger:
            fields["value"] = step.integer;
            break;
        case Action::meter:
            fields["levels"] = step.levelsDb;
            // A target makes the step a move from the first levels to the second; without one the
            // levels are simply set, and both "to" and "over" are left out.
            if (!step.targetDb.empty()) {
                fields["to"] = step.targetDb;
                fields["over"] = step.over;
            }
            break;
        case Action::meterChannels:
            fields["count"] = step.integer;
            break;
        case Action::addChannel:
            // The new channel's name comes from the step's text; the "channel" key added after the
            // switch is filled from a different member.
            fields["name"] = step.text;
            fields["inserts"] = step.shape.inserts;
            fields["sends"] = step.shape.sends;
            fields["foldbacks"] = step.shape.foldbacks;
            fields["directRoutingOutputs"] = step.shape.directRoutingOutputs;
            fields["meterChannels"] = step.shape.meterChannels;
            break;
        case Action::addPlugin:
        case Action::movePlugin:
            fields["plugin"] = step.plugin;
            fields["slot"] = step.integer;
            break;
        case Action::notice:
            fields["number"] = step.integer;
            break;
        case Action::skipped:
            fields["why"] = step.text;
            break;
        case Action::release:
        case Action::remove:
        case Action::removeChannel:
        case Action::terminate:
        case Action::initialize:
        case Action::idle:
        case Action::expect:
            break;
    }
    // These two apply whatever the action is, so they stand after the switch; an empty string
    // means the step names none, and the key is then left out.
    if (!step.channel.empty()) fields["channel"] = step.channel;
    if (!step.path.empty()) fields["param"] = step.path;
    return fields;
}

class JsonReport final : public Report {
public:
    // The stream is borrowed: nothing in this class closes it, so it must stay open for as long as
    // events are reported.
    explicit JsonReport(std::FILE* out) : out_(out) {}

    void begin(const RunHeader& header) override {
        // A braced list whose entries are all pairs starting with a string becomes a JSON object,
        // here and in the other events; one entry of another form would turn the whole list into
        // an array.
        emit({{"event", "format"},
              {"version", kEventFormatVersion},
              {"program", header.program},
              {"module", header.module},
              {"stable", header.stable},
              {"trace", header.trace}});
    }

    void section(const std::string&) override {}

    void call(const std::string& what, const std::string& result) override {
        emit({{"event", "call"}, {"call", what}, {"result", result}});
    }

    // Reads the plug-in's channel through its pointer without a check, so the mixer must already
    // have that channel when it is reported.
    void mixer(const BuiltMixer& mixer) override {
        // Starting from an explicit array makes a mixer without channels come out as [] instead of
        // null.
        Json channels = Json::array();
        for (const auto& channel : mixer.channels) {
            const auto& shape = channel.shape;
            channels.push_back({{"name", channel.name},
                                {"inserts", shape.inserts},
                                {"sends", shape.sends},
                                {"foldbacks", shape.foldbacks},
                                {"directRoutingOutputs", shape.directRoutingOutputs},
                                {"meterChannels", shape.meterChannels}});
        }
        emit({{"event", "mixer"},
              {"channels", channels},
              {"plugin", {{"channel", mixer.pluginChannel->name()}, {"slot", mixer.pluginSlot}}},
              {"gain", mixer.gain}});
    }

    void channel(const std::string& name, uint32 tag, bool identityMatches) override {
        emit({{"event", "channel"}, {"name", name}, {"tag", tag}, {"identityMatches", identityMatches}});
    }

    // Describing and reading can fail independently, so each has its own result in the event. The
    // description fields and "value" appear only after their own call succeeded, which keeps the
    // defaults of ParameterLine from passing for real zeros; "text" is there in every case, null
    // when there is none.
    void parameter(const ParameterLine& line) override {
        Json event = {
            {"event", "parameter"}, {"id", line.id}, {"name", line.name}, {"described", resultName(line.described)}};
        if (line.described == Korvane::kResultOk) {
            event.update({{"title", line.title},
                          {"shortTitle", line.shortTitle},
                          {"units", line.units},
                          {"group", line.group},
                          {"groupName", groupName(line.group)},
                          {"stepCount", line.stepCount},
                          {"defaultValue", line.defaultValue},
                          {"flags", line.flags}});
        }
        event["read"] = resultName(line.read);
        if (line.read == Korvane::kResultOk) event["value"] = line.value;
        event["text"] = optionalText(line.text);
        emit(event);
    }

    void derived(const DerivedLine& line) override {
        Json event = {{"event", "derived"}, {"id", line.id}, {"name", line.name}, {"read", resultName(line.read)}};
        // Unlike in a parameter event, the key stays when the read failed, with null as its value.
        event["value"] = line.read == Korvane::kResultOk ? Json(line.value) : Json();
        emit(event);
    }

    void step(uint32 at, std::size_t index, const Step& step) override {
        Json event = {{"event", "step"}, {"t", at}, {"index", index}};
        event.update(stepFields(step));
        emit(event);
    }

    // Null as "result" says that no call was made, which differs from a call that failed. The
    // optional parts that follow are left out when unset, so which keys appear depends on the kind
    // of step answered.
    void answer(const AnswerLine& line) override {
        Json event = {
            {"event", "answer"}, {"t", line.at}, {"index", line.index}, {"who", line.fromHost ? "host" : "plug-in"}};
        event["result"] = line.called ? Json(resultName(line.result)) : Json();
        if (line.value) event["value"] = *line.value;
        if (line.text) event["text"] = *line.text;
        if (line.tag) event["tag"] = *line.tag;
        // A description that failed is dropped whole; the event's "result" still tells how the
        // call went.
        if (line.description && line.description->described == Korvane::kResultOk) {
            const ParameterLine& d = *line.description;
            event["description"] = {{"title", d.title},
                                    {"shortTitle", d.shortTitle},
                                    {"units", d.units},
                                    {"group", d.group},
                                    {"groupName", groupName(d.group)},
                                    {"stepCount", d.stepCount},
                                    {"defaultValue", d.defaultValue},
                                    {"flags", d.flags}};
        }
        emit(event);
    }

    void change(const ChangeLine& line) override {
        emit({{"event", "parametersChanged"},
              {"t", line.at},
              {"observer", line.observer},
              {"tag", line.tag},
              {"count", line.count},
              {"id", line.id},
              {"title", line.title},
              {"value", line.value},
              {"text", optionalText(line.text)}});
    }

    void meter(const MeterLine& line) override {
        Json db = Json::array();
        // JSON has no infinity, so a silent channel gets null. It still takes its place in the
        // array, which keeps "db" and "levels" in step: levels 0.5 and 0 give two entries, the
        // second null.
        for (float level : line.levels) {
            const double value = levelDb(level);
            db.push_back(std::isinf(value) ? Json() : Json(value));
        }
        emit({{"event", "meterLevels"},
              {"t", line.at},
              {"observer", line.observer},
              {"tag", line.tag},
              {"levels", line.levels},
              {"db", db}});
    }

    void closed(const ClosedLine& line) override {
        emit({{"event", "channelClosed"}, {"t", line.at}, {"observer", line.observer}, {"tag", line.tag}});
    }

    void trace(const TraceLine& line) override {
        emit({{"event", "trace"}, {"t", line.at}, {"cause", line.cause}, {"calls", line.calls}});
    }

    // The line's place is not written; a reader finds the step through "index", which matches that
    // of the step event.
    void expectation(const ExpectationLine& line) override {
        emit({{"event", "expect"},
              {"t", line.at},
              {"index", line.index},
              {"what", line.what},
              {"passed", line.passed},
              {"expected", line.expected},
              {"found", line.found}});
    }

    void note(uint32 at, const std::string& text) override { emit({{"event", "note"}, {"t", at}, {"text", text}}); }

    void accounting(const std::vector<std::string>& leftovers) override {
        // "clean" is derived from the list, so the two can't disagree: true goes with an empty
        // array.
        emit({{"event", "accounting"}, {"clean", leftovers.empty()}, {"leftovers", leftovers}});
    }

    void status(const StatusLine& line) override {
        emit({{"event", "status"},
              {"exitStatus", line.exitStatus},
              {"loaded", line.loaded},
              {"clean", line.clean ? Json(*line.clean) : Json()},
              {"expectations", line.expectations},
              {"failedExpectations", line.failedExpectations},
              {"problems", line.problems}});
    }

private:
    // Every event leaves through here. Indent -1 keeps the object on one line, and line breaks
    // inside strings are escaped, so one line is one event. Other text stays UTF-8, and bytes that
    // are not valid UTF-8 are replaced, where the default handler would throw and end the report.
    void emit(const Json& event) {
        const std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace);
        std::fprintf(out_, "%s\n", line.c_str());
        // Flushing each line lets a reader on a pipe follow the run, and keeps the events already
        // written if the process dies later.
        std::fflush(out_);
    }

    std::FILE* out_;
};

}  // namespace

std::unique_ptr<Report> makeJsonReport(std::FILE* out) { return std::make_unique<JsonReport>(out); }

}  // namespace conduvia_host
