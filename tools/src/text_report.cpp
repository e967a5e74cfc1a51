// The report for a person: aligned columns, and meter levels as bar graphs.
#include <cmath>

#include "catalog.h"
#include "report.h"
#include "text.h"

namespace conduvia_host {

namespace {

// With the width below, 60 dB spread over 24 cells makes each cell 2.5 dB.
constexpr double kBarFloorDb = -60.0;
constexpr int kBarWidth = 24;

// Both forms take nine characters for ordinary levels, so the bars after them stay aligned.
std::string dbText(double db) { return std::isinf(db) ? "  -inf dB" : format("%6.1f dB", db); }

// '#' up to the level on a scale from -60 to 0 dB; a '+' past the end when the level is over 0 dB.
std::string bar(double db) {
    // For -15 dB this is 45 / 60 * 24 = 18 cells. Minus infinity, the level of silence, is given
    // an empty bar directly.
    const double filled = std::isinf(db) ? 0.0 : (db - kBarFloorDb) / -kBarFloorDb * kBarWidth;
    // Clamped before rounding, so cells stays between 0 and 24 and neither append below gets a
    // negative count. A level under the floor shows an empty bar.
    const int cells = static_cast<int>(std::lround(std::fmin(std::fmax(filled, 0.0), kBarWidth)));
    std::string text(1, '|');
    text.append(static_cast<std::size_t>(cells), '#');
    text.append(static_cast<std::size_t>(kBarWidth - cells), '.');
    // Exactly 0 dB fills the bar but still closes with '|'.
    text += db > 0.0 ? '+' : '|';
    return text;
}

// The index counts from zero, so apart from a pair the labels run from "1".
std::string meterLabel(std::size_t index, std::size_t count) {
    if (count == 2) return index == 0 ? "L" : "R";
    return format("%zu", index + 1);
}

// Gives one line of text for a step, led by who acts: the plug-in, the host or the idle clock.
std::string stepSummary(const Step& step) {
    // A step may have no channel; the name is then empty and the pointer is not followed.
    const std::string channel = step.channel ? "\"" + step.channel->name() + "\"" : std::string();
    switch (step.action) {
        case Action::write:
            return format("plug-in  writeParameter(%u %s, %s, %s)", static_cast<unsigned>(step.id),
                          identifierName(step.id).c_str(), number(step.value).c_str(), step.edit.c_str());
        case Action::read:
            return format("plug-in  readParameter(%u %s)", static_cast<unsigned>(step.id),
                          identifierName(step.id).c_str());
        case Action::set:
            return format("host     %s %s := %s", channel.c_str(), step.path.c_str(), number(step.value).c_str());
        case Action::setInteger:
            return format("host     %s %s := integer %d", channel.c_str(), step.path.c_str(),
                          static_cast<int>(step.integer));
        case Action::meter: {
            std::string levels;
            for (double db : step.levelsDb) levels += (levels.empty() ? "" : ", ") + number(db, 4) + " dB";
            // Without target levels the meter is set at once; with them the step is a move that
            // takes step.over clock units.
            if (step.targetDb.empty()) return format("host     %s meter levels := %s", channel.c_str(), levels.c_str());
            std::string target;
            for (double db : step.targetDb) target += (target.empty() ? "" : ", ") + number(db, 4) + " dB";
            return format("host     %s meter levels move from %s to %s over %u", channel.c_str(), levels.c_str(),
                          target.c_str(), static_cast<unsigned>(step.over));
        }
        case Action::meterChannels:
            return format("host     %s meter channels := %d", channel.c_str(), static_cast<int>(step.integer));
        case Action::gain:
            return format("host     mixer gain property := %s", number(step.value).c_str());
        case Action::remove:
            return format("host     %s %s goes away", channel.c_str(), step.path.c_str());
        case Action::removeChannel:
            return format("host     removes host channel %s", channel.c_str());
        case Action::idle:
            return "idle     (the clock runs on)";
    }
    // Reached by the actions that have no case above, such as acquire or subscribe, which are
    // shown by the step's own name.
    return step.name;
}

// Brings its own leading spaces, so callers can append it straight after a number, and adds
// nothing when there is no text.
std::string valueText(const std::optional<std::string>& text) { return text ? "  \"" + *text + "\"" : std::string(); }

// Prints each event as it arrives. On a terminal the latest meter line is left without a newline
// so that the next one can overwrite it, and methods that may follow a meter line therefore call
// endMeterLine before printing. The mixer, channel, parameter and derived methods do not, so they
// need an earlier call, such as section, to have closed the line.
class TextReport final : public Report {
public:
    TextReport(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}
    // Ends a meter line still open at the end, so that whatever is printed next starts on its own
    // line. The stream must therefore still be open when the report is destroyed.
    ~TextReport() override { endMeterLine(); }

    void section(const std::string& title) override {
        endMeterLine();
        std::fprintf(out_, "\n== %s\n", title.c_str());
        // Makes the next parameter print the column headings again, once for each section that has
        // a table.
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
        // pluginChannel is followed without a test, so the mixer must have it set before it is
        // reported.
        std::fprintf(out_, "  the plug-in sits in insert slot %d of \"%s\"; mixer gain property %s\n", mixer.pluginSlot,
                     mixer.pluginChannel->name().c_str(), number(mixer.gain).c_str());
    }

    void channel(const std::string& name, uint32 tag, bool identityMatches) override {
        std::fprintf(out_, "  %-42s the channel of \"%s\", tag 0x%08X%s\n", "acquireChannel(plug-in)", name.c_str(),
                     static_cast<unsigned>(tag), identityMatches ? "" : " (getHostChannel names another node!)");
    }

    void parameter(const ParameterLine& line) override {
        // The headings wait for the first parameter, so a section without parameters shows none.
        // Their column widths repeat those of the row format below; change both together.
        if (!tableHeader_) {
            std::fprintf(out_, "  %6s  %-18s %-16s %-8s %-5s %-10s %5s %7s %7s  %s\n", "id", "name", "title", "short",
                         "units", "group", "steps", "default", "value", "text");
            tableHeader_ = true;
        }
        // Without a description the remaining columns have nothing to show, so the row ends with
        // the result code.
        if (line.described != Korvane::kResultOk) {
            std::fprintf(out_, "  %6u  %-18s %s\n", static_cast<unsigned>(line.id), line.name.c_str(),
                         ("describeParameter " + resultName(line.described) + ": not on this channel").c_str());
            return;
        }
        // A failed read puts its result name in the value column, which is why that column is
        // printed as text rather than as a number.
        const std::string value = line.read == Korvane::kResultOk ? format("%7.4f", line.value) : resultName(line.read);
        std::fprintf(out_, "  %6u  %-18s %-16s %-8s %-5s %-10s %5d %7.4f %7s  %s\n", static_cast<unsigned>(line.id),
                     line.name.c_str(), line.title.c_str(), line.shortTitle.c_str(), line.units.c_str(),
                     groupName(line.group).c_str(), static_cast<int>(line.stepCount), line.defaultValue, value.c_str(),
                     line.text.value_or("").c_str());
    }

    void derived(const DerivedLine& line) override {
        // Ten significant digits here, against the default of six used for values elsewhere in
        // this report.
        const std::string value = line.read == Korvane::kResultOk ? number(line.value, 10) : resultName(line.read);
        std::fprintf(out_, "  %6u  %-18s %-28s %s\n", static_cast<unsigned>(line.id), line.name.c_str(),
                     line.meaning.c_str(), value.c_str());
    }

    void step(uint32 at, std::size_t, const Step& step) override {
        endMeterLine();
        std::fprintf(out_, "%7u  %s\n", static_cast<unsigned>(at), stepSummary(step).c_str());
    }

    void answer(const AnswerLine& line) override {
        endMeterLine();
        std::string value;
        if (line.value) value = format(" %s%s", number(*line.value).c_str(), valueText(line.text).c_str());
        std::fprintf(out_, "%7u  plug-in  -> %s%s\n", static_cast<unsigned>(line.at), resultName(line.result).c_str(),
                     value.c_str());
    }

    void change(const ChangeLine& line) override {
        endMeterLine();
        std::fprintf(out_, "%7u      onParametersChanged %u %s = %s%s\n", static_cast<unsigned>(line.at),
                     static_cast<unsigned>(line.id), line.title.c_str(), number(line.value).c_str(),
                     valueText(line.text).c_str());
    }

    void meter(const MeterLine& line) override {
        std::string text = format("%7u      onMeterLevels", static_cast<unsigned>(line.at));
        for (std::size_t i = 0; i < line.levels.size(); ++i) {
            // Levels arrive as linear factors and are converted once, for both the figure and the
            // bar.
            const double db = levelDb(line.levels[i]);
            text += "  " + meterLabel(i, line.levels.size()) + " " + dbText(db) + " " + bar(db);
        }
        if (line.levels.empty()) text += "  (no meter channels)";
        // A file or pipe cannot be redrawn, so there each reading gets a line of its own.
        if (!terminal_) {
            std::fprintf(out_, "%s\n", text.c_str());
            return;
        }
        // Redrawn in place: blanks cover what a longer previous line left.
        const std::size_t width = text.size();
        // If the previous line had 60 characters and this one has 52, eight blanks wipe out the
        // old tail.
        if (text.size() < meterWidth_) text.append(meterWidth_ - text.size(), ' ');
        std::fprintf(out_, "\r%s", text.c_str());
        // With no newline written, a line-buffered stream could hold the text back and the meter
        // would seem to stand still.
        std::fflush(out_);
        // This is the length before padding. Storing the padded length would keep every later line
        // as wide as the longest one so far.
        meterWidth_ = width;
        meterOpen_ = true;
    }

    void closed(uint32 at, uint32 tag) override {
        endMeterLine();
        std::fprintf(out_, "%7u      onChannelClosed tag 0x%08X\n", static_cast<unsigned>(at),
                     static_cast<unsigned>(tag));
    }

    // An empty list means that nothing was left behind; otherwise the count comes first and each
    // leftover gets a line.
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

private:
    // Does nothing unless a meter line is open, so callers need not check first. Off a terminal
    // meterOpen_ is never set, and no stray newline appears.
    void endMeterLine() {
        if (!meterOpen_) return;
        std::fputc('\n', out_);
        meterOpen_ = false;
        // The next meter line starts on a fresh row, with no older text to cover.
        meterWidth_ = 0;
    }

    std::FILE* out_;
    bool terminal_;
    bool tableHeader_ = false;
    bool meterOpen_ = false;
    std::size_t meterWidth_ = 0;
};

}  // namespace

// Converts a linear level to decibels: 1.0 gives 0 dB and 0.5 about -6 dB.
double levelDb(float level) {
    // Written as a negated test so that NaN is caught along with zero and negative levels; none of
    // them reaches the logarithm.
    if (!(level > 0.0f)) return -INFINITY;
    return 20.0 * std::log10(static_cast<double>(level));
}

// The report only borrows the stream: it writes to it but does not close it, so the caller must
// keep it open for the report's whole life.
std::unique_ptr<Report> makeTextReport(std::FILE* out, bool terminal) {
    return std::make_unique<TextReport>(out, terminal);
}

}  // namespace conduvia_host
