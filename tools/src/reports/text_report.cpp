// The report for a person: aligned columns, and meter levels as bar graphs.
#include <chrono>
#include <cmath>

#include <algorithm>

#include "files/catalog.h"
#include "reports/report.h"
#include "reports/step_text.h"
#include "text.h"

namespace conduvia_host {

namespace {

// The top of the scale is 0 dB, so the negated floor also serves as the length of the scale in
// bar().
constexpr double kBarFloorDb = -60.0;
constexpr int kBarWidth = 24;
constexpr int kNarrowestBar = 4;
// On a terminal a meter line is redrawn at most this often, and the last one of a run of meter
// calls is always written before the next line. A redraw is flushed, so it costs a console write
// (several under wine); a fast run, whose simulated clock outruns the eye, makes none.
constexpr std::chrono::milliseconds kRedrawInterval{40};

// Both forms are nine characters wide, so the columns after a silent channel stay aligned.
std::string dbText(double db) { return std::isinf(db) ? "  -inf dB" : format("%6.1f dB", db); }

// '#' up to the level on a scale from -60 to 0 dB; a '+' past the end when the level is over 0 dB.
std::string bar(double db, int width) {
    // With 24 cells, -15 dB gives 45 / 60 * 24 = 18 filled cells and 6 dots. Silence is set to 0
    // here because an infinite level has no place on the scale.
    const double filled = std::isinf(db) ? 0.0 : (db - kBarFloorDb) / -kBarFloorDb * width;
    // The clamp keeps cells between 0 and width. Without it +6 dB would ask for 26 cells of 24,
    // and width - cells below would turn negative and become a huge count as a size_t.
    const int cells = static_cast<int>(std::lround(std::fmin(std::fmax(filled, 0.0), width)));
    std::string text(1, '|');
    text.append(static_cast<std::size_t>(cells), '#');
    text.append(static_cast<std::size_t>(width - cells), '.');
    text += db > 0.0 ? '+' : '|';
    return text;
}

// Two channels are taken as left and right; for any other count they are numbered from 1.
std::string meterLabel(std::size_t index, std::size_t count) {
    if (count == 2) return index == 0 ? "L" : "R";
    return format("%zu", index + 1);
}

std::string valueText(const std::optional<std::string>& text) { return text ? "  \"" + *text + "\"" : std::string(); }

// Shared by plain output and the terminal. A barWidth of 0 leaves the bars out and keeps the
// labels and dB figures, which fitted() uses when the terminal is narrow.
std::string meterText(const MeterLine& line, int barWidth) {
    std::string text = format("%7u      onMeterLevels", static_cast<unsigned>(line.at));
    for (std::size_t i = 0; i < line.levels.size(); ++i) {
        const double db = levelDb(line.levels[i]);
        text += "  " + meterLabel(i, line.levels.size()) + " " + dbText(db);
        if (barWidth > 0) {
            text += ' ';
            text += bar(db, barWidth);
        }
    }
    if (line.levels.empty()) text += "  (no meter channels)";
    return text;
}

// On a terminal, meter() leaves its line open without a newline so that the next call can redraw
// it. The other events that can follow a meter line therefore call endMeterLine() before they
// print, and a new event method of that kind must do so too, or its text lands on the open line.
// begin() comes first, since it decides how tags are written.
class TextReport final : public Report {
public:
    // lastDraw_ starts at the construction time, so a meter call within the first 40 ms is held
    // back like any other. columns matters only when terminal is true.
    TextReport(std::FILE* out, bool terminal, int columns)
        : out_(out), terminal_(terminal), columns_(columns), lastDraw_(std::chrono::steady_clock::now()) {}
    // Writes a meter line still held back and ends it. The stream itself stays open, as it belongs
    // to the caller.
    ~TextReport() override { endMeterLine(); }

    void begin(const RunHeader& header) override {
        // Kept for tagText(), which prints tags as short numbers in a stable run.
        stable_ = header.stable;
        std::fprintf(out_, "%s, module %s%s%s\n", header.program.c_str(), header.module.c_str(),
                     header.stable ? ", stable names" : "", header.trace ? ", host calls traced" : "");
    }

    void section(const std::string& title) override {
        endMeterLine();
        std::fprintf(out_, "\n== %s\n", title.c_str());
        // Makes the next parameter() call print the column titles again, so each section with
        // parameters has its own table head.
        tableHeader_ = false;
    }

    void call(const std::string& what, const std::string& result) override {
        endMeterLine();
        std::fprintf(out_, "  %-42s %s\n", what.c_str(), result.c_str());
    }

    void mixer(const BuiltMixer& mixer) override {
        for (const auto& channel : mixer.channels) {
            const auto& shape = channel.shape;
            std::fprintf(out_,
                         "  %-16s %d inserts, %d sends, %d foldbacks, %d direct-routing outputs, %u meter channels\n",
                         channel.name.c_str(), shape.inserts, shape.sends, shape.foldbacks, shape.directRoutingOutputs,
                         static_cast<unsigned>(shape.meterChannels));
        }
        // pluginChannel is dereferenced without a test, so the mixer must have its plug-in channel
        // set by now.
        std::fprintf(out_, "  the plug-in sits in insert slot %d of \"%s\"; mixer gain property %s\n", mixer.pluginSlot,
                     mixer.pluginChannel->name().c_str(), number(mixer.gain).c_str());
    }

    void channel(const std::string& name, uint32 tag, bool identityMatches) override {
        std::fprintf(out_, "  %-42s the channel of \"%s\", tag %s%s\n", "acquireChannel(plug-in)", name.c_str(),
                     tagText(tag).c_str(), identityMatches ? "" : " (getHostChannel names another node!)");
    }

    void parameter(const ParameterLine& line) override {
        // The titles wait for the first parameter, so a section without any shows no empty table.
        if (!tableHeader_) {
            std::fprintf(out_, "  %6s  %-18s %-16s %-8s %-5s %-10s %5s %7s %7s  %s\n", "id", "name", "title", "short",
                         "units", "group", "steps", "default", "value", "text");
            tableHeader_ = true;
        }
        // Without a description the other columns have no content, so the row carries the reason
        // instead and stops here.
        if (line.described != Korvane::kResultOk) {
            std::fprintf(out_, "  %6u  %-18s %s\n", static_cast<unsigned>(line.id), line.name.c_str(),
                         ("describeParameter " + resultName(line.described) + ": not on this channel").c_str());
            return;
        }
        // A failed read puts the name of its result into the value column, so an error can't be
        // taken for a value of 0.
        const std::string value = line.read == Korvane::kResultOk ? format("%7.4f", line.value) : resultName(line.read);
        std::fprintf(out_, "  %6u  %-18s %-16s %-8s %-5s %-10s %5d %7.4f %7s  %s\n", static_cast<unsigned>(line.id),
                     line.name.c_str(), line.title.c_str(), line.shortTitle.c_str(), line.units.c_str(),
                     groupName(line.group).c_str(), static_cast<int>(line.stepCount), line.defaultValue, value.c_str(),
                     line.text.value_or("").c_str());
    }

    void derived(const DerivedLine& line) override {
        const std::string value = line.read == Korvane::kResultOk ? number(line.value, 10) : resultName(line.read);
        std::fprintf(out_, "  %6u  %-18s %-28s %s\n", static_cast<unsigned>(line.id), line.name.c_str(),
                     line.meaning.c_str(), value.c_str());
    }

    void step(uint32 at, std::size_t, const Step& step) override {
        // An expect step shows as its checks, and a skipped step as its note.
        if (step.action == Action::expect || step.action == Action::skipped) return;
        // Comes after the early return on purpose: a step that prints nothing must not end a meter
        // line that is still being redrawn.
        endMeterLine();
        std::fprintf(out_, "%7u  %s%s\n", static_cast<unsigned>(at), stepActor(step), stepCall(step).c_str());
    }

    void answer(const AnswerLine& line) override {
        endMeterLine();
        // Nothing was called, so there is no result to print and the line ends with the reason.
        if (!line.called) {
            std::fprintf(out_, "%7u  plug-in  -> not called: the claim holds no channel\n",
                         static_cast<unsigned>(line.at));
            return;
        }
        std::string value;
        // Each optional part is added only when the answer carries it, so one format serves calls
        // that return a value, a text, a tag or a description. A failed description adds nothing,
        // as the result name printed below already tells of it.
        if (line.value) value = format(" %s", number(*line.value).c_str());
        value += valueText(line.text);
        if (line.tag) value += " tag " + tagText(*line.tag);
        if (line.description && line.description->described == Korvane::kResultOk) {
            const ParameterLine& d = *line.description;
            value +=
                format(" title \"%s\", short \"%s\", units \"%s\", group %s, %d steps, default %s, flags 0x%X",
                       d.title.c_str(), d.shortTitle.c_str(), d.units.c_str(), groupName(d.group).c_str(),
                       static_cast<int>(d.stepCount), number(d.defaultValue).c_str(), static_cast<unsigned>(d.flags));
        }
        std::fprintf(out_, "%7u  %s -> %s%s\n", static_cast<unsigned>(line.at), line.fromHost ? "host    " : "plug-in ",
                     resultName(line.result).c_str(), value.c_str());
    }

    void change(const ChangeLine& line) override {
        endMeterLine();
        std::fprintf(out_, "%7u      onParametersChanged %u %s = %s%s%s\n", static_cast<unsigned>(line.at),
                     static_cast<unsigned>(line.id), line.title.c_str(), number(line.value).c_str(),
                     valueText(line.text).c_str(), observerText(line.observer).c_str());
    }

    void meter(const MeterLine& line) override {
        // Plain output can't be redrawn, so every meter call gets its own line at full bar width,
        // whatever the value of columns_.
        if (!terminal_) {
            std::fprintf(out_, "%s%s\n", meterText(line, kBarWidth).c_str(), observerText(line.observer).c_str());
            return;
        }
        // Replaces a line that was not drawn yet, so only the newest levels survive. If the last
        // redraw was at 100 ms, calls at 110 and 130 ms just overwrite each other here and a call
        // at 145 ms is drawn. Should no more follow, endMeterLine() writes the last one.
        pendingMeter_ = fitted(line);
        meterOpen_ = true;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastDraw_ >= kRedrawInterval) drawMeter(now, true);
    }

    void closed(const ClosedLine& line) override {
        endMeterLine();
        std::fprintf(out_, "%7u      onChannelClosed tag %s%s\n", static_cast<unsigned>(line.at),
                     tagText(line.tag).c_str(), observerText(line.observer).c_str());
    }

    void trace(const TraceLine& line) override {
        endMeterLine();
        // The clock column stays blank because these host calls belong to the event printed above
        // them.
        for (const auto& call : line.calls) std::fprintf(out_, "%7s           > %s\n", "", call.c_str());
    }

    void expectation(const ExpectationLine& line) override {
        endMeterLine();
        if (line.passed) {
            std::fprintf(out_, "%7u  expect   %s %s: ok\n", static_cast<unsigned>(line.at), line.what.c_str(),
                         line.expected.c_str());
            return;
        }
        std::fprintf(out_, "%7u  expect   %s %s: FAILED, found %s\n", static_cast<unsigned>(line.at), line.what.c_str(),
                     line.expected.c_str(), line.found.c_str());
    }

    void note(uint32 at, const std::string& text) override {
        endMeterLine();
        std::fprintf(out_, "%7u  note     %s\n", static_cast<unsigned>(at), text.c_str());
    }

    void accounting(const std::vector<std::string>& leftovers) override {
        endMeterLine();
        if (leftovers.empty()) {
            std::fprintf(out_,
                         "\n== accounting: clean, the module gave back every reference and undid every registration\n");
            return;
        }
        std::fprintf(out_, "\n== accounting: the module left %zu thing(s) behind\n", leftovers.size());
        for (const auto& left : leftovers) std::fprintf(out_, "  %s\n", left.c_str());
    }

    void status(const StatusLine& line) override {
        endMeterLine();
        // The reasons are collected first and joined with "; ", for example "2 of 5 expectations
        // failed; the module left something behind".
        std::string text;
        const auto add = [&](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
        if (!line.loaded) add("the module file could not be loaded");
        // With a module that did not load, the message above stands for the other problems, which
        // are left out.
        for (const auto& problem : line.problems)
            if (line.loaded) add(problem);
        if (line.expectations)
            add(line.failedExpectations
                    ? format("%zu of %zu expectations failed", line.failedExpectations, line.expectations)
                    : format("%zu expectations passed", line.expectations));
        // An unset value means there is no verdict on leftovers, which is not the same as false
        // and adds nothing.
        if (line.clean && !*line.clean) add("the module left something behind");
        if (text.empty()) add("done");
        std::fprintf(out_, "\n== exit status %d: %s\n", line.exitStatus, text.c_str());
        // The stream may be buffered and is not closed here, so the final line is pushed out now.
        std::fflush(out_);
    }

private:
    std::string tagText(uint32 tag) const {
        // Tag 42 prints as "#42" in a stable run and as "0x0000002A" otherwise.
        return stable_ ? format("#%u", static_cast<unsigned>(tag)) : format("0x%08X", static_cast<unsigned>(tag));
    }

    // Only observers the script added are named; the one of the set-up is "main".
    static std::string observerText(const std::string& observer) {
        return observer.empty() || observer == "main" ? std::string() : "  (observer " + observer + ")";
    }

    // The meter line in fewer columns than the terminal has, so that it never wraps: narrower bars
    // first, then none, then cut.
    std::string fitted(const MeterLine& line) const {
        // One column stays free, as writing into the last one can already wrap. The minimum of 20
        // also covers a column count of zero or less.
        const std::size_t room = static_cast<std::size_t>(std::max(columns_ - 1, 20));
        const std::string suffix = observerText(line.observer);
        std::string text = meterText(line, kBarWidth) + suffix;
        // Without levels there are no bars to narrow and the division below would be by zero, so
        // such a line can only be cut.
        if (text.size() <= room || line.levels.empty()) return text.substr(0, room);
        const std::size_t excess = text.size() - room;
        // The excess is shared among the bars, rounded up so that the sum is enough. Two channels
        // without an observer take 106 characters; at 80 columns the room is 79 and the excess 27,
        // so each bar gives up 14 cells and keeps 10, which makes 78. Below 67 columns fewer than
        // 4 cells would remain and the bars go.
        const int narrower = kBarWidth - static_cast<int>((excess + line.levels.size() - 1) / line.levels.size());
        text = meterText(line, narrower >= kNarrowestBar ? narrower : 0) + suffix;
        // Even without bars many channels or a long observer name can exceed the room, so the end
        // is cut as a last resort.
        return text.substr(0, room);
    }

    // Redrawn in place: blanks cover what a longer previous line left. A redraw that stays on the
    // screen for a while is flushed; one that a new line follows at once needs not be.
    void drawMeter(std::chrono::steady_clock::time_point now, bool flush) {
        std::string text = pendingMeter_;
        // Taken before the padding, so that meterWidth_ holds the visible text only. After a line
        // of 78 characters, one of 70 gets 8 blanks, and the next is compared with 70.
        const std::size_t width = text.size();
        if (text.size() < meterWidth_) text.append(meterWidth_ - text.size(), ' ');
        std::fprintf(out_, "\r%s", text.c_str());
        if (flush) std::fflush(out_);
        meterWidth_ = width;
        lastDraw_ = now;
        // An empty pending line tells endMeterLine() that the newest levels are already on the
        // screen.
        pendingMeter_.clear();
    }

    void endMeterLine() {
        // In plain output meterOpen_ is never set, so every call ends here.
        if (!meterOpen_) return;
        // The held-back levels must be drawn before the newline, while the carriage return still
        // reaches their line.
        if (!pendingMeter_.empty()) drawMeter(std::chrono::steady_clock::now(), false);
        std::fputc('\n', out_);
        meterOpen_ = false;
        // The next meter line starts on an empty row, so there is nothing old to cover.
        meterWidth_ = 0;
    }

    std::FILE* out_;
    bool terminal_;
    int columns_;
    bool stable_ = false;
    bool tableHeader_ = false;
    bool meterOpen_ = false;
    // Length of the meter text now on the open line, without padding; 0 when none is open.
    std::size_t meterWidth_ = 0;
    std::string pendingMeter_;                        // the newest meter line, not yet drawn
    std::chrono::steady_clock::time_point lastDraw_;  // of the last redraw, or the start
};

}  // namespace

double levelDb(float level) {
    // Written as a negated comparison so that NaN, too, counts as silence along with zero and
    // negative levels; the logarithm sees positive values only. A level of 1.0 gives 0 dB and 0.1
    // gives -20 dB.
    if (!(level > 0.0f)) return -INFINITY;
    return 20.0 * std::log10(static_cast<double>(level));
}

// The report writes to out until it is destroyed and does not close it, so the stream must stay
// open that long.
std::unique_ptr<Report> makeTextReport(std::FILE* out, bool terminal, int columns) {
    return std::make_unique<TextReport>(out, terminal, columns);
}

}  // namespace conduvia_host
