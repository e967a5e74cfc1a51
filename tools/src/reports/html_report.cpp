// The HTML report: it keeps every event of the run and writes the page at the end, in this order:
// header (module, mixer, channel, result), the failed expectations, timeline, parameter table as
// read at the start, meter calls, event list. Styles and the one small script are inline; nothing is fetched.
#include "reports/html_report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>

#include "exit_status.h"
#include "files/catalog.h"
#include "files/json_reader.h"
#include "reports/session_record.h"
#include "reports/step_text.h"
#include "text.h"
#include "utf8_path.h"

namespace conduvia_host {

namespace {

// Selectors such as td.bar, span.scale.over, #failed and tr.problem match names that barCell,
// failedExpectations and eventList write as literals, so a rename has to be made in both places.
// The problem colour goes to a row's last cell, which relies on the event text staying the last
// column.
constexpr const char* kStyle = R"(
body { font: 14px/1.4 system-ui, sans-serif; color: #222; margin: 16px 24px; max-width: 1040px; }
h1 { font-size: 20px; margin: 0 0 8px; }
h2 { font-size: 16px; margin: 24px 0 8px; }
dl.facts { display: grid; grid-template-columns: max-content auto; gap: 2px 16px; margin: 0; }
dl.facts dt { color: #666; }
dl.facts dd { margin: 0; }
.bad { color: #b8323a; font-weight: 600; }
.good { color: #2b7a34; font-weight: 600; }
td { font-family: ui-monospace, monospace; font-size: 12.5px; }
table { border-collapse: collapse; }
th { text-align: left; font-weight: 600; border-bottom: 1px solid #999; padding: 2px 8px; font-size: 12.5px; }
td { padding: 1px 8px; vertical-align: top; white-space: pre; }
td.n { text-align: right; }
tbody tr:nth-child(even) { background: #f5f5f5; }
tr:target, #events tbody tr:hover { background: #fff2b3 !important; }
#events a { color: inherit; text-decoration: none; }
#events a:hover { text-decoration: underline; }
#events tr.problem td:last-child { color: #b8323a; }
.wide { overflow-x: auto; max-width: 100%; }
td.bar { white-space: nowrap; }
.bar span.scale { display: inline-block; vertical-align: middle; width: 120px; height: 8px; background: #e8e8e8;
  border: 1px solid #bbb; margin-right: 6px; }
.bar span.fill { display: block; height: 100%; background: #1f6fb4; }
.bar span.scale.over { border-right: 3px solid #b8323a; }
#failed { border: 1px solid #b8323a; background: #fdf1f1; padding: 4px 12px; margin: 12px 0; }
#failed h2 { margin: 4px 0; color: #b8323a; }
#failed li { font-family: ui-monospace, monospace; font-size: 12.5px; }
svg { display: block; background: #fff; width: 100%; height: auto; }
svg text { font: 11px system-ui, sans-serif; fill: #333; }
svg .axis text { text-anchor: middle; fill: #666; }
svg .axis-name { fill: #666; }
svg .grid { stroke: #e4e4e4; }
svg .band { fill: #f6f6f6; }
svg .label .detail { fill: #999; }
svg .db { text-anchor: end; fill: #888; font-size: 10px; }
svg .range { text-anchor: end; fill: #aaa; font-size: 9px; }
svg .range .shown { fill: #555; }
svg .baseline { stroke: #ccc; }
svg .span { fill: transparent; }
svg .span:hover { fill: rgba(31, 111, 180, 0.08); }
svg .step-line { fill: none; stroke: #1f6fb4; stroke-width: 1.6; }
svg .start { fill: #fff; stroke: #1f6fb4; }
svg .change { fill: #1f6fb4; }
svg .marker { fill: #555; stroke: none; }
svg .marker.step { fill: #1f6fb4; }
svg [data-row="host events"] .marker.step { fill: #e0761b; }
svg .marker.answer { fill: #2b9c3a; }
svg .marker.quiet { fill: #bbb; }
svg path.marker.expect { fill: none; stroke: #2b9c3a; stroke-width: 1.6; }
svg .marker.problem { fill: #b8323a; }
svg path.marker.problem { stroke: #b8323a; stroke-width: 2; }
svg .meter polyline { stroke-width: 1.6; }
svg .legend { font-weight: 600; }
svg .meter-at { stroke: transparent; stroke-width: 5; }
svg .closed-line { stroke: #b8323a; stroke-width: 2; stroke-dasharray: 5 3; }
svg .closed text { text-anchor: end; fill: #b8323a; font-weight: 600; }
svg .note { fill: #999; }
svg :target, svg .hot { stroke: #000 !important; stroke-width: 2.5; }
svg .meter-at:target, svg .meter-at.hot { stroke: rgba(0, 0, 0, 0.45) !important; stroke-width: 2; }
#cursor { stroke: #888; stroke-dasharray: 2 2; pointer-events: none; }
#cursor-time { fill: #555; pointer-events: none; }
)";

// A clock cursor over the timeline, and an event row under the pointer lights up its point.
constexpr const char* kScript = R"(
(function () {
  var root = document.documentElement;
  window.addEventListener('error', function (e) { root.setAttribute('data-script-error', e.message); });
  var svg = document.getElementById('timeline');
  var cursor = document.getElementById('cursor'), time = document.getElementById('cursor-time');
  var x0 = Number(svg.dataset.x0), x1 = Number(svg.dataset.x1), end = Number(svg.dataset.end);
  function show(visible) {
    cursor.setAttribute('display', visible ? 'inline' : 'none');
    time.setAttribute('display', visible ? 'inline' : 'none');
  }
  svg.addEventListener('mousemove', function (e) {
    var p = svg.createSVGPoint();
    p.x = e.clientX;
    p.y = e.clientY;
    var x = p.matrixTransform(svg.getScreenCTM().inverse()).x;
    show(x >= x0 && x <= x1);
    cursor.setAttribute('x1', x);
    cursor.setAttribute('x2', x);
    time.setAttribute('x', x + 4);
    time.textContent = 't ' + Math.round((x - x0) / (x1 - x0) * end);
  });
  svg.addEventListener('mouseleave', function () { show(false); });
  document.querySelectorAll('#events tr[data-point]').forEach(function (row) {
    var point = document.getElementById(row.dataset.point);
    row.addEventListener('mouseenter', function () { point.classList.add('hot'); });
    row.addEventListener('mouseleave', function () { point.classList.remove('hot'); });
  });
  root.setAttribute('data-ready', 'yes');
})();
)";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string valueWithText(double value, const std::optional<std::string>& text) {
    return number(value) + (text ? "  " + quoted(*text) : std::string());
}

// The separator depends on whether anything has been written yet, so an empty list gives "[]".
std::string numbers(const std::vector<double>& values) {
    std::string out;
    for (double value : values) out += (out.empty() ? "" : ", ") + number(value);
    return "[" + out + "]";
}

std::string identifiers(const std::vector<uint32>& ids) {
    std::string out;
    for (uint32 id : ids) out += (out.empty() ? "" : ", ") + std::to_string(id);
    return "[" + out + "]";
}

// What an expect step checks, in one line.
std::string expectText(const Expectation& expected) {
    std::string out = "expect";
    // "expect" is six characters long, so a longer string already holds a part: the first part
    // follows a space, later ones a comma.
    auto part = [&](const std::string& text) { out += (out.size() > 6 ? ", " : " ") + text; };
    if (expected.result) part("result " + *expected.result);
    if (expected.value) {
        part("value " + number(*expected.value) +
             (expected.path.empty() ? std::string() : " of " + expected.channelName + " " + expected.path));
    }
    if (expected.text) part("text " + quoted(*expected.text));
    // An optional bool: unset means that the step does not check this, while set to false means
    // that it expects no channel.
    if (expected.channel) part(*expected.channel ? "a channel" : "no channel");
    if (const auto& heard = expected.heard) {
        std::string what = "heard" + (heard->observer ? " by " + *heard->observer : std::string()) + ":";
        // Each count is an optional, so an expected count of 0 is still written, as " 0
        // change(s)"; only unset ones are left out.
        if (heard->changes) what += format(" %d change(s)", *heard->changes);
        if (heard->ids) what += " ids " + identifiers(*heard->ids);
        if (heard->values) what += " values " + numbers(*heard->values);
        if (heard->meters) what += format(" %d meter call(s)", *heard->meters);
        if (heard->closed) what += format(" %d closing(s)", *heard->closed);
        part(what);
    }
    return out;
}

// What a script step does, in one line; the event list's and the marker's text.
std::string stepText(const Step& step) {
    if (step.action == Action::expect) return expectText(step.expectation);
    if (step.action == Action::skipped) return "skipped: " + step.text;
    return stepCall(step);
}

// Chooses the timeline row by who acts. Steps that nobody carries out, such as skipped ones, share
// the host's row.
Place placeOf(const Step& step) {
    switch (whoDoes(step.action)) {
        case Who::plugin:
            return Place::pluginRow;
        case Who::check:
            return Place::expectRow;
        case Who::host:
        case Who::nobody:
            return Place::hostRow;
    }
    return Place::hostRow;
}

// The default for the event list's "from" column: add uses it when its caller names nobody.
const char* whoOf(Place place) {
    switch (place) {
        case Place::pluginRow:
            return "plug-in";
        case Place::hostRow:
            return "host";
        case Place::expectRow:
            return "check";
        case Place::lane:
        case Place::meter:
        case Place::closedLine:
            return "observer";
    }
    return "";
}

// The cast accepts any number; one that matches no enumerator leaves the switch and is shown as a
// bare exit status.
std::string exitMeaning(int status) {
    switch (static_cast<ExitStatus>(status)) {
        case ExitStatus::done:
            return "exit status 0: done";
        case ExitStatus::misbehaved:
            return "exit status 1: the module misbehaved";
        case ExitStatus::badInput:
            return "exit status 2: bad input";
        case ExitStatus::notLoaded:
            return "exit status 3: the module file could not be loaded";
    }
    return format("exit status %d", status);
}

// Exit status 1 covers a module that left something behind or answered against the contract, and
// an expect step that failed; with the accounting clean and no problem, it was the expectation.
std::string resultText(const StatusLine& line) {
    // An unset clean counts as not clean here, so a run without accounting keeps the general
    // wording of exitMeaning.
    if (line.exitStatus == static_cast<int>(ExitStatus::misbehaved) && line.failedExpectations > 0 &&
        line.problems.empty() && line.clean.value_or(false))
        return "exit status 1: an expectation failed";
    return exitMeaning(line.exitStatus);
}

// Escapes the text itself, so callers pass it raw; text escaped beforehand would show its entities
// on the page.
std::string cell(const std::string& text, bool numeric = false) {
    return std::string(numeric ? "<td class=\"n\">" : "<td>") + escapeHtml(text) + "</td>";
}

// A level as a filled bar, as the terminal draws meter levels: `fraction` of the scale, 0 to 1, and
// a mark at the right end when the level is past it.
std::string barCell(double fraction, const std::string& text) {
    // NaN and infinities draw an empty bar, because clamp would let a NaN through into the width.
    // The mark for "past the scale" looks at the unclamped fraction: 1.25 gives a width of 100.0%
    // with the mark.
    const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    return format(
               "<td class=\"bar\"><span class=\"scale%s\"><span class=\"fill\" style=\"width: %.1f%%\"></span></span>",
               fraction > 1.0 ? " over" : "", clamped * 100.0) +
           escapeHtml(text) + "</td>";
}

// A meter level on the terminal's scale, -60 to 0 dB.
std::string meterCell(double db) {
    // -30 dB gives (-30 + 60) / 60 = 0.5, half a bar; +6 dB gives 1.1, a full bar with the mark;
    // -72 dB gives a negative fraction, clamped to empty. Minus infinity, the level of 0, reads
    // "silence".
    constexpr double kFloorDb = -60.0;
    return barCell(std::isfinite(db) ? (db - kFloorDb) / -kFloorDb : 0.0,
                   std::isfinite(db) ? format("%.1f dB", db) : std::string("silence"));
}

// Collects the run in members and builds the page only in write(). An event's index in
// record_.events is its identity throughout: lanes, meter points, closings and failed checks store
// it, and the page turns it into the anchors e<index> for the list row and p<index> for the
// timeline point. Events are therefore only appended, not removed or reordered.
class Page final : public HtmlReport {
public:
    // Takes ownership of the open file; the path is kept for the error message.
    Page(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
    ~Page() override {
        // Closes the file only when write() has not run, since write() closes it and clears the
        // pointer.
        if (file_) std::fclose(file_);
    }

    // The program's version is left out: it names the system, and the page is the same on each.
    void begin(const RunHeader& header) override {
        module_ = header.module;
        record_.stableTags = header.stable;
    }

    void section(const std::string&) override {}

    // Set-up and teardown calls carry no clock time, so they stay out of the event record and go
    // into the header's folded table.
    void call(const std::string& what, const std::string& result) override { calls_.emplace_back(what, result); }

    void mixer(const BuiltMixer& mixer) override {
        std::string names;
        for (const auto& channel : mixer.channels) names += (names.empty() ? "" : ", ") + channel.name;
        mixer_ = format("%zu host channels: ", mixer.channels.size()) + names;
        // pluginChannel is dereferenced here, so the mixer must already have the plug-in's
        // channel.
        plugin_ = format("insert slot %d of ", mixer.pluginSlot) + quoted(mixer.pluginChannel->name()) +
                  "; mixer gain property " + number(mixer.gain);
    }

    void channel(const std::string& name, uint32 tag, bool identityMatches) override {
        // Needed before the first observer event: heardBy and change compare against this tag, and
        // until it is set the plug-in's own channel would be labelled as another one.
        channelTag_ = tag;
        channel_ = quoted(name) + ", tag " + record_.tagName(tag);
        if (!identityMatches) channel_ += " (getHostChannel names another node!)";
    }

    void parameter(const ParameterLine& line) override {
        parameters_.push_back(line);
        // Only a value that was really read becomes a starting point, placed at time 0; change()
        // later hands it to the parameter's lane. All rows, read or not, stay in parameters_ for
        // the table.
        if (line.read == Korvane::kResultOk) startValues_[line.id] = {0, line.value, line.text, {}};
    }

    void derived(const DerivedLine& line) override {
        derived_.push_back(line);
        // Derived values share the map with the parameters, keyed by id, but have no display text.
        if (line.read == Korvane::kResultOk) startValues_[line.id] = {0, line.value, {}, {}};
    }

    void step(uint32 at, std::size_t index, const Step& step) override {
        // The size before add is the index that the new event will get, so this line has to come
        // first. failedExpectations uses the entry to link a failed check to its step.
        stepEvents_[index] = record_.events.size();
        // An expect step is credited to "script", while its outcome, added later by expectation(),
        // falls back to "check". For other steps the empty name lets add choose by place.
        add("step", at, placeOf(step), stepText(step), false, step.action == Action::expect ? "script" : "");
        // add has just appended the event, so back() is this step. Expect steps are quiet because
        // their outcome is an event of its own.
        record_.events.back().quiet = whoDoes(step.action) == Who::nobody || step.action == Action::expect;
    }

    void answer(const AnswerLine& line) override {
        const Place place = line.fromHost ? Place::hostRow : Place::pluginRow;
        // Without a call there is no result to show, so this returns before line.result is looked
        // at, and the event is not marked as a problem.
        if (!line.called) {
            add("answer", line.at, place, "no call: the claim holds no channel");
            record_.events.back().quiet = true;
            return;
        }
        std::string text = "-> " + resultName(line.result);
        if (line.value) {
            text += " " + valueWithText(*line.value, line.text);
        } else if (line.text) {
            text += " " + quoted(*line.text);
        }
        if (line.description) text += " " + quoted(line.description->title) + " " + quoted(line.description->units);
        if (line.tag) text += ", tag " + record_.tagName(*line.tag);
        // Any result other than kResultOk marks the answer as a problem, which colours its row in
        // the event list.
        add("answer", line.at, place, text, line.result != Korvane::kResultOk);
    }

    void change(const ChangeLine& line) override {
        // The event is added first because the lane's point stores its index.
        const std::size_t event =
            add("parametersChanged", line.at, Place::lane,
                format("onParametersChanged %u %s = ", static_cast<unsigned>(line.id), line.title.c_str()) +
                    valueWithText(line.value, line.text),
                false, heardBy(line.observer, line.tag));
        record_.events.back().tag = line.tag;
        // Indexing creates the lane on its first change. The key holds tag and id, so the same
        // parameter on two channels gets two lanes.
        Lane& lane = record_.lanes[{line.tag, line.id}];
        // An empty name marks a lane that was just created; later changes only append to it.
        if (lane.name.empty()) {
            lane.tag = line.tag;
            lane.id = line.id;
            lane.name = identifierName(line.id);
            const auto start = startValues_.find(line.id);
            // The starting values were read from the plug-in's channel alone, so lanes of other
            // channels get none even when the id matches.
            if (line.tag == channelTag_ && start != startValues_.end()) lane.start = start->second;
        }
        lane.changes.push_back({line.at, line.value, line.text, event});
    }

    void meter(const MeterLine& line) override {
        // The event index is a placeholder until the text is complete and add has returned the
        // real one.
        MeterPoint point{line.at, {}, 0};
        std::string text = "onMeterLevels";
        for (std::size_t i = 0; i < line.levels.size(); ++i) {
            point.db.push_back(levelDb(line.levels[i]));
            const double db = point.db.back();
            text += "  " + meterChannelName(i, line.levels.size()) + " " +
                    (std::isfinite(db) ? format("%.1f dB", db) : std::string("silence"));
        }
        if (line.levels.empty()) text += "  (no meter channels)";
        point.event = add("meterLevels", line.at, Place::meter, text, false, heardBy(line.observer, line.tag));
        // Copies the levels before the point is moved into record_ below; in the other order this
        // would read a moved-from vector.
        meterCalls_.push_back({line.at, record_.events.back().who, point.db, point.event});
        record_.events.back().tag = line.tag;
        record_.meters[line.tag].push_back(std::move(point));
    }

    void closed(const ClosedLine& line) override {
        // Only the event's index is kept as the closing; its time and text are found through the
        // event.
        record_.closings.push_back(add("channelClosed", line.at, Place::closedLine,
                                       "onChannelClosed tag " + record_.tagName(line.tag), false,
                                       heardBy(line.observer, line.tag)));
        record_.events.back().tag = line.tag;
    }

    // Trace lines have no place on the page and are dropped.
    void trace(const TraceLine&) override {}

    void expectation(const ExpectationLine& line) override {
        // A check that held shows only what was expected; a failed one also shows what was found,
        // and is listed at the top of the page through failed_.
        const std::string text = line.passed ? line.what + " " + line.expected + ": held"
                                             : line.what + ": expected " + line.expected + ", found " + line.found;
        const std::size_t event = add("expect", line.at, Place::expectRow, text, !line.passed);
        if (!line.passed) failed_.push_back({event, line.index});
    }

    void note(uint32 at, const std::string& text) override {
        add("note", at, Place::hostRow, text);
        record_.events.back().quiet = true;
    }

    // Accounting and status are only stored; the header reads both, so they have to arrive before
    // write().
    void accounting(const std::vector<std::string>& leftovers) override { leftovers_ = leftovers; }

    void status(const StatusLine& line) override { status_ = line; }

    bool write() override {
        const std::string page = document();
        // A short count is a failure, but the file is still closed below before anything is
        // reported.
        const bool written = std::fwrite(page.data(), 1, page.size(), file_) == page.size();
        // Buffered bytes may reach the disk only at the close, so its result counts as much as
        // that of fwrite.
        const bool closed = std::fclose(file_) == 0;
        // Keeps the destructor from closing the file a second time. It also means that write() can
        // be called only once per page.
        file_ = nullptr;
        if (written && closed) return true;
        std::fprintf(stderr, "conduvia-host: %s: cannot write the report: %s\n", path_.c_str(), std::strerror(errno));
        return false;
    }

private:
    // The one way into record_.events; the returned index is what other records store. Callers set
    // quiet or tag through back() straight afterwards, so no other event may be added in between.
    std::size_t add(const char* kind, uint32 at, Place place, std::string text, bool problem = false,
                    std::string who = {}) {
        TimedEvent event;
        event.kind = kind;
        event.at = at;
        event.place = place;
        // An empty name means "use the default for this place".
        event.who = who.empty() ? whoOf(place) : std::move(who);
        event.text = std::move(text);
        event.problem = problem;
        record_.events.push_back(std::move(event));
        return record_.events.size() - 1;
    }

    // The observer's name from the script, and the channel when it is not the plug-in's own.
    std::string heardBy(const std::string& observer, uint32 tag) const {
        // An event on the plug-in's own channel reads "observer" and the name; one on another
        // channel adds that channel's tag name in brackets.
        return "observer " + observer + (tag == channelTag_ ? "" : " (" + record_.tagName(tag) + ")");
    }

    std::string document() const {
        std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
        page += "<title>" + escapeHtml("Session report: " + module_ + (channel_.empty() ? "" : ", " + channel_)) +
                "</title>\n";
        // Style and script are appended unescaped as constants. Used as a format pattern, the
        // "100%" in the style would be taken for a conversion.
        page += std::string("<style>") + kStyle + "</style>\n</head>\n<body>\n";
        page += header();
        page += failedExpectations();
        page += "<section id=\"session\">\n<h2>Session on the simulated clock</h2>\n" + timelineSvg(record_) +
                "</section>\n";
        page += parameterTable();
        page += meterTable();
        page += eventList();
        // The script comes last because it looks up the timeline, the cursor and the event rows as
        // soon as it runs, so they must already be in the document.
        page += std::string("<script>") + kScript + "</script>\n</body>\n</html>\n";
        return page;
    }

    std::string header() const {
        std::string out = "<header>\n<h1>Session report</h1>\n<dl class=\"facts\">\n";
        // Escapes the value but not the name, so names must be plain literals. A null style writes
        // no class attribute.
        auto fact = [&](const char* name, const std::string& value, const char* style = nullptr) {
            out += std::string("<dt>") + name + "</dt><dd" + (style ? std::string(" class=\"") + style + "\"" : "") +
                   ">" + escapeHtml(value) + "</dd>\n";
        };
        fact("module", module_);
        if (!mixer_.empty()) fact("mixer", mixer_);
        if (!plugin_.empty()) fact("plug-in", plugin_);
        fact("channel", channel_.empty() ? "not acquired" : channel_);
        fact("result", resultText(status_), status_.exitStatus == 0 ? "good" : "bad");
        if (status_.expectations > 0) {
            // With 5 expectations and 2 failures this reads "3 of 5 held". The row is left out
            // when the script had no expectations.
            fact("expectations",
                 format("%zu of %zu held", status_.expectations - status_.failedExpectations, status_.expectations),
                 status_.failedExpectations == 0 ? nullptr : "bad");
        }
        for (const auto& problem : status_.problems) fact("problem", problem, "bad");
        // Three cases: unset means that no accounting took place, and otherwise the leftovers
        // alone decide between clean and a count.
        if (!status_.clean) {
            fact("accounting", "none: the module never loaded");
        } else if (leftovers_.empty()) {
            fact("accounting", "clean, the module gave back every reference and undid every registration");
        } else {
            fact("accounting", format("the module left %zu thing(s) behind", leftovers_.size()), "bad");
            // The empty name leaves the left column blank, so the leftovers line up under the
            // count.
            for (const auto& left : leftovers_) fact("", left);
        }
        out += "</dl>\n";
        out += format("<details>\n<summary>set-up and teardown: %zu host calls</summary>\n<table>\n", calls_.size());
        for (const auto& [what, result] : calls_) out += "<tr>" + cell(what) + cell(result) + "</tr>\n";
        return out + "</table>\n</details>\n</header>\n";
    }

    std::string parameterTable() const {
        std::string out =
            "<section id=\"parameters\">\n<h2>Parameters as read at the start</h2>\n<div "
            "class=\"wide\"><table>\n<thead><tr><th>id</th>"
            "<th>name</th><th>title</th><th>short</th><th>units</th><th>group</th><th>steps</th><th>default</th>"
            "<th>value</th><th>level</th></tr></thead>\n<tbody>\n";
        for (const auto& line : parameters_) {
            out += "<tr>" + cell(std::to_string(line.id), true) + cell(line.name);
            // The id and name cells are already written, so one cell across 8 columns completes
            // the table's 10. A change to the header row must keep this number in step.
            if (line.described != Korvane::kResultOk) {
                out += "<td colspan=\"8\">" +
                       escapeHtml("describeParameter " + resultName(line.described) + ": not on this channel") +
                       "</td></tr>\n";
                continue;
            }
            out += cell(line.title) + cell(line.shortTitle) + cell(line.units) + cell(groupName(line.group)) +
                   cell(std::to_string(line.stepCount), true) + cell(format("%.4f", line.defaultValue), true) +
                   cell(line.read == Korvane::kResultOk ? format("%.4f", line.value) : resultName(line.read), true) +
                   (line.read == Korvane::kResultOk ? barCell(line.value, line.text.value_or(""))
                                                    : cell(line.text.value_or(""))) +
                   "</tr>\n";
        }
        out +=
            "</tbody>\n</table></div>\n<h2>Derived values</h2>\n<table>\n<thead><tr><th>id</th><th>name</th>"
            "<th>value</th></tr></thead>\n<tbody>\n";
        for (const auto& line : derived_) {
            out += "<tr>" + cell(std::to_string(line.id), true) + cell(line.name) +
                   cell(line.read == Korvane::kResultOk ? number(line.value, 10) : resultName(line.read), true) +
                   "</tr>\n";
        }
        return out + "</tbody>\n</table>\n</section>\n";
    }

    std::string eventList() const {
        std::string out =
            "<section id=\"events\">\n<h2>Events</h2>\n<div "
            "class=\"wide\"><table>\n<thead><tr><th>t</th><th>from</th><th>event</th>"
            "</tr></thead>\n<tbody>\n";
        for (std::size_t i = 0; i < record_.events.size(); ++i) {
            const TimedEvent& event = record_.events[i];
            // The script looks up data-point once at load and uses the element on hover, so every
            // event needs a timeline element with the id p<index>. The e<index> ids are the
            // targets of the links from the failed checks and the meter table.
            out += format("<tr id=\"e%zu\" data-event=\"%s\" data-point=\"p%zu\"%s>", i, escapeHtml(event.kind).c_str(),
                          i, event.problem ? " class=\"problem\"" : "");
            out += cell(std::to_string(event.at), true) + cell(event.who);
            out += format("<td><a href=\"#p%zu\">", i) + escapeHtml(event.text) + "</a></td></tr>\n";
        }
        return out + "</tbody>\n</table></div>\n</section>\n";
    }

    // Every failed check, first on the page, each linking to its expect step in the event list.
    std::string failedExpectations() const {
        if (failed_.empty()) return {};
        std::string out = format("<section id=\"failed\">\n<h2>%zu failed expectation(s)</h2>\n<ul>\n", failed_.size());
        for (const auto& [event, index] : failed_) {
            // Links to the step's row, which says what was asked, when that step was recorded;
            // otherwise to the outcome's own row. The time and text come from the outcome in
            // either case.
            const auto step = stepEvents_.find(index);
            const std::size_t target = step != stepEvents_.end() ? step->second : event;
            const TimedEvent& check = record_.events[event];
            out += format("<li><a href=\"#e%zu\">", target) +
                   escapeHtml(format("t %u, step %zu: ", static_cast<unsigned>(check.at), index) + check.text) +
                   "</a></li>\n";
        }
        return out + "</ul>\n</section>\n";
    }

    // Each onMeterLevels call with its levels as bars, as the terminal shows them.
    std::string meterTable() const {
        if (meterCalls_.empty()) return {};
        std::size_t channels = 0;
        // The widest call sets the number of columns. With calls of 1 and 2 levels the table has 2
        // columns, and the first call's second cell stays blank.
        for (const auto& call : meterCalls_) channels = std::max(channels, call.db.size());
        std::string out =
            "<section id=\"meters\">\n<h2>Meter levels</h2>\n<div class=\"wide\"><table>\n<thead><tr>"
            "<th>t</th><th>heard by</th>";
        for (std::size_t k = 0; k < channels; ++k) out += "<th>" + escapeHtml(meterChannelName(k, channels)) + "</th>";
        out += "</tr></thead>\n<tbody>\n";
        for (const auto& call : meterCalls_) {
            out += format("<tr><td class=\"n\"><a href=\"#e%zu\">%u</a></td>", call.event,
                          static_cast<unsigned>(call.at)) +
                   cell(call.who);
            for (std::size_t k = 0; k < channels; ++k) out += k < call.db.size() ? meterCell(call.db[k]) : cell("");
            out += "</tr>\n";
        }
        return out + "</tbody>\n</table></div>\n</section>\n";
    }

    // One row of the meter table. These stay in call order across all channels, whereas
    // record_.meters groups the points by tag.
    struct MeterCall {
        uint32 at;
        std::string who;
        std::vector<double> db;
        std::size_t event;
    };

    // Owned by the page; null once write() has closed it.
    std::FILE* file_;
    std::string path_;
    std::string module_;
    std::vector<std::pair<std::string, std::string>> calls_;
    std::string mixer_, plugin_, channel_;
    uint32 channelTag_ = 0;
    StatusLine status_;
    std::vector<ParameterLine> parameters_;
    std::vector<DerivedLine> derived_;
    // Keyed by id alone, because only the plug-in's channel is read at the start.
    std::map<uint32, ValuePoint> startValues_;
    std::vector<std::string> leftovers_;
    std::map<std::size_t, std::size_t> stepEvents_;            // a step's index: its event
    std::vector<std::pair<std::size_t, std::size_t>> failed_;  // a failed check's event and its step's index
    std::vector<MeterCall> meterCalls_;
    SessionRecord record_;
};

}  // namespace

// Opens the file at once, long before write(), so an unusable path throws BadFile before any event
// is collected. Opening with "wb" empties an existing file at that moment, and binary mode keeps
// '\n' unchanged on Windows.
std::unique_ptr<HtmlReport> openHtmlReport(const std::string& path) {
#if defined(_WIN32)
    std::FILE* file = _wfopen(conduvia_kit::pathFromUtf8(path).c_str(), L"wb");  // fopen reads the ANSI code page
#else
    std::FILE* file = std::fopen(path.c_str(), "wb");
#endif
    if (!file) throw BadFile(path, "", std::string("cannot write the report: ") + std::strerror(errno));
    // From here on the page owns the file and closes it, in write() or in its destructor.
    return std::make_unique<Page>(file, path);
}

}  // namespace conduvia_host
