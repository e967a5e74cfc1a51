// The session's timeline as inline SVG: marker rows for plug-in calls, host events and
// expectations, one step-line lane per reported parameter, the meter levels in dB, and the
// channel's closing as a line across all of them. Hover texts are SVG <title> elements, so the
// picture needs no script; every coordinate is printed with one decimal, so the same session
// gives the same bytes on every system.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "reports/session_record.h"
#include "text.h"

namespace conduvia_host {

namespace {

// Sizes are in viewBox units and lay out one fixed 1000-wide picture. The label column is left of
// kX0, the plot is the 760 units between kX0 and kX1, and only the height grows with the session.
// Two marker rows and one lane give 28 + 24 + 24 + 8 + 36 + 8 + 150 + 8 = 286, and draw() adds 14
// for the texts below the plot.
constexpr double kWidth = 1000.0;
constexpr double kLabelX = 8.0;
constexpr double kX0 = 220.0;  // the plot's clock 0
constexpr double kX1 = 980.0;  // the plot's last clock value
constexpr double kAxisHeight = 28.0;
constexpr double kRowHeight = 24.0;
constexpr double kLaneHeight = 36.0;
constexpr double kMeterHeight = 150.0;
constexpr double kGap = 8.0;
// Bottom of the dB scale: lower levels and silence are drawn on this line. It also keeps the
// scale's span at 60 dB or more, because the ceiling in meterLane() starts at 0.
constexpr double kMeterFloorDb = -60.0;
constexpr double kMeterGridDb = 12.0;

constexpr const char* kSeriesColours[] = {"#1f6fb4", "#e0761b", "#2b9c3a", "#b8323a",
                                          "#7b55b8", "#8a5a44", "#d14f9c", "#6c6c6c"};

// Returns a temporary string, so px(...).c_str() is good only inside the full expression that
// makes it. Keep the string itself, as axis() does with `at`, when a coordinate is used again.
std::string px(double value) { return format("%.1f", value); }

// Colours repeat after the eighth series: series 8 gets the colour of series 0.
std::string colourOf(std::size_t series) {
    return kSeriesColours[series % (sizeof kSeriesColours / sizeof kSeriesColours[0])];
}

// 1, 2 or 5 times a power of ten, so that the axis has at most ten steps. In 64 bits, so that
// neither the step nor the ticks wrap near the clock's end.
std::uint64_t tickStep(uint32 end) {
    // Tries 1, 2, 5, 10, 20, 50 … and takes the first that fits. The division drops the remainder:
    // for end 250, 20 gives 12 and is refused, 50 gives 5 and is taken, so the ticks are 0, 50 …
    // 250.
    for (std::uint64_t base = 1;; base *= 10) {
        for (std::uint64_t multiple : {1, 2, 5}) {
            if (end / (base * multiple) <= 10) return base * multiple;
        }
    }
}

// Escapes here, once, so callers pass raw text; text that is already escaped would show its
// entities to the reader.
std::string titleElement(const std::string& text) { return "<title>" + escapeHtml(text) + "</title>"; }

// The event's text is appended after formatting, not put into the pattern, so a percent sign in it
// stays an ordinary character.
std::string hoverOf(const TimedEvent& event) { return format("t %u  ", static_cast<unsigned>(event.at)) + event.text; }

// A point that links to its row of the event list; `shape` is the element without its closing.
std::string linkedPoint(std::size_t event, const std::string& shape, const std::string& hover) {
    // The closing tag's name is cut out of `shape`: for "<circle class=…" the first space is at 7,
    // so substr(1, 6) gives "circle". A shape must therefore start with "<", have a space right
    // after the element name and stop before its ">", because the id and the title are added here.
    return format("<a href=\"#e%zu\">", event) + shape + format(" id=\"p%zu\">", event) + titleElement(hover) + "</" +
           shape.substr(1, shape.find(' ') - 1) + "></a>\n";
}

// Builds the picture top to bottom in one pass. draw() owns the running y and hands each part its
// top edge; the parts append to body_, while axis() and closedLine() return their text because
// they need the final bottom edge. Call draw() once per object: body_ is never cleared, so a
// second call would repeat every row and lane.
class Drawing {
public:
    explicit Drawing(const SessionRecord& record) : record_(record), end_(record.end()) {}

    std::string draw() {
        double y = kAxisHeight;
        const double rowsTop = y;
        // The expectations row appears only when the session has such events; without it
        // everything below moves up by one row height.
        const bool expectations = std::any_of(record_.events.begin(), record_.events.end(),
                                              [](const TimedEvent& e) { return e.place == Place::expectRow; });
        markerRow(y, "plug-in calls", Place::pluginRow);
        y += kRowHeight;
        markerRow(y, "host events", Place::hostRow);
        y += kRowHeight;
        if (expectations) {
            markerRow(y, "expectations", Place::expectRow);
            y += kRowHeight;
        }
        y += kGap;
        for (const auto& [key, lane] : record_.lanes) {
            valueLane(y, lane);
            y += kLaneHeight;
        }
        y += kGap;
        meterLane(y);
        y += kMeterHeight + kGap;
        // The height is known only after every lane is placed, which is why the parts go to body_
        // first and the opening tag is written afterwards.
        const double height = y + 14.0;

        // data-x0, data-x1 and data-end repeat the numbers x() works with, so a clock value can be
        // recovered from a position in the picture: (x - x0) / (x1 - x0) * end.
        std::string svg = format(
            "<svg id=\"timeline\" viewBox=\"0 0 %s %s\" width=\"%s\" "
            "height=\"%s\" data-x0=\"%s\" data-x1=\"%s\" data-end=\"%u\" role=\"img\" aria-label=\"timeline of "
            "the session\">\n",
            px(kWidth).c_str(), px(height).c_str(), px(kWidth).c_str(), px(height).c_str(), px(kX0).c_str(),
            px(kX1).c_str(), static_cast<unsigned>(end_));
        // SVG paints in document order: grid lines first so that they lie beneath the data,
        // closing lines after the body so that no lane or band covers them.
        svg += axis(rowsTop, y);
        svg += body_;
        for (std::size_t event : record_.closings) svg += closedLine(event, rowsTop, y);
        svg += format("<text class=\"axis-name\" x=\"%s\" y=\"%s\">simulated clock</text>\n", px(kX0).c_str(),
                      px(y + 8.0).c_str());
        // The cursor's line and its time text start hidden at x 0; only their vertical extent is
        // settled here, where the rows' top and the final bottom are known.
        svg += format(
            "<line id=\"cursor\" x1=\"0\" x2=\"0\" y1=\"%s\" y2=\"%s\" display=\"none\"/><text id=\"cursor-time\" "
            "x=\"0\" y=\"%s\" display=\"none\"></text>\n",
            px(rowsTop).c_str(), px(y).c_str(), px(rowsTop - 4.0).c_str());
        svg += "</svg>\n";
        return svg;
    }

private:
    // Maps 0 to 220 and end_ to 980; with end_ 200, clock 50 lands at 220 + 760 * 50 / 200 = 410.
    // end() is at least 1, so an empty session does not divide by zero.
    double x(uint32 at) const { return kX0 + (kX1 - kX0) * static_cast<double>(at) / end_; }

    // The clock's ticks above the rows, and their grid lines down to `bottom`.
    std::string axis(double top, double bottom) const {
        std::string out = "<g class=\"axis\">\n";
        const std::uint64_t step = tickStep(end_);
        // With end_ at 4294967295 the step is 500000000 and the last tick 4000000000. The next sum
        // no longer fits 32 bits, so a uint32 counter would wrap and the loop would go on. Inside
        // the loop t is at most end_, which makes the narrowing cast exact.
        for (std::uint64_t t = 0; t <= end_; t += step) {
            const std::string at = px(x(static_cast<uint32>(t)));
            out += format("<line class=\"grid\" x1=\"%s\" x2=\"%s\" y1=\"%s\" y2=\"%s\"/>", at.c_str(), at.c_str(),
                          px(top).c_str(), px(bottom).c_str());
            out += format("<text x=\"%s\" y=\"%s\">%llu</text>\n", at.c_str(), px(top - 10.0).c_str(),
                          static_cast<unsigned long long>(t));
        }
        return out + "</g>\n";
    }

    // Takes raw text and escapes both parts. The 4 units added to the middle lower the baseline,
    // so that the letters look centred in the given height.
    void label(double top, double height, const std::string& text, const std::string& detail = {}) {
        body_ += format("<text class=\"label\" x=\"%s\" y=\"%s\">%s", px(kLabelX).c_str(),
                        px(top + height / 2.0 + 4.0).c_str(), escapeHtml(text).c_str());
        if (!detail.empty()) body_ += "<tspan class=\"detail\"> " + escapeHtml(detail) + "</tspan>";
        body_ += "</text>\n";
    }

    void markerRow(double top, const std::string& name, Place place) {
        body_ += format(
            "<g class=\"row\" data-row=\"%s\">\n<rect class=\"band\" x=\"%s\" y=\"%s\" width=\"%s\" "
            "height=\"%s\"/>\n",
            escapeHtml(name).c_str(), px(kX0).c_str(), px(top + 2.0).c_str(), px(kX1 - kX0).c_str(),
            px(kRowHeight - 4.0).c_str());
        label(top, kRowHeight, name);
        const double mid = top + kRowHeight / 2.0;
        // Walks the whole event list and skips other places, because i must stay the event's index
        // in the record: it becomes the point's id and the link to its row in the list.
        for (std::size_t i = 0; i < record_.events.size(); ++i) {
            const TimedEvent& event = record_.events[i];
            if (event.place != place) continue;
            const double at = x(event.at);
            const std::string kind =
                escapeHtml(event.kind) + (event.problem ? " problem" : "") + (event.quiet ? " quiet" : "");
            std::string shape;
            // The order of these tests matters: answers share a row with the calls they belong to,
            // so the kind is checked before the place. With the row's middle at 40, a call's
            // triangle covers 33 to 41 and an answer's circle 42 to 48, so both stay visible at
            // the same clock value.
            if (event.kind == "answer") {
                shape = format("<circle class=\"marker %s\" cx=\"%s\" cy=\"%s\" r=\"3\"", kind.c_str(), px(at).c_str(),
                               px(mid + 5.0).c_str());
            } else if (place == Place::pluginRow) {  // a triangle pointing down at the moment of the call
                shape = format("<path class=\"marker %s\" d=\"M%s %sl-5 -8h10z\"", kind.c_str(), px(at).c_str(),
                               px(mid + 1.0).c_str());
            } else if (place == Place::expectRow && event.kind == "step") {  // the expect step: a short bar below
                // Starts 4 units below the middle, under the cross or tick of the checks, so that
                // a step and its results at one clock value can be told apart.
                shape = format("<rect class=\"marker %s\" x=\"%s\" y=\"%s\" width=\"2\" height=\"5\"", kind.c_str(),
                               px(at - 1.0).c_str(), px(mid + 4.0).c_str());
            } else if (place == Place::expectRow && event.problem) {  // a cross
                shape = format("<path class=\"marker %s\" d=\"M%s %sl8 8m0 -8l-8 8\"", kind.c_str(),
                               px(at - 4.0).c_str(), px(mid - 4.0).c_str());
            } else if (place == Place::expectRow) {  // a tick
                shape = format("<path class=\"marker %s\" d=\"M%s %sl3 3l5 -7\"", kind.c_str(), px(at - 4.0).c_str(),
                               px(mid).c_str());
            } else {
                shape = format("<path class=\"marker %s\" d=\"M%s %sl5 5l-5 5l-5 -5z\"", kind.c_str(), px(at).c_str(),
                               px(mid - 5.0).c_str());
            }
            body_ += linkedPoint(i, shape, hoverOf(event));
        }
        body_ += "</g>\n";
    }

    void valueLane(double top, const Lane& lane) {
        // The start value, when there is one, goes first, then the changes in clock order. The
        // drawing below relies on this order, as each value lasts until the next point's clock
        // value.
        std::vector<const ValuePoint*> points;
        if (lane.start) points.push_back(&*lane.start);
        for (const auto& change : lane.changes) points.push_back(&change);
        // Each lane spans its own values, so that a small move shows; its two ends are labelled. A
        // lane of one value draws it in the middle.
        double low = points.empty() ? 0.0 : points.front()->value, high = low;
        for (const ValuePoint* point : points) {
            low = std::min(low, point->value);
            high = std::max(high, point->value);
        }
        // Guards the division in y(): equal or nearly equal values would otherwise divide by zero
        // or blow rounding noise up to full height.
        const bool flat = high - low < 1e-9;
        const double bottom = top + kLaneHeight - 8.0;
        const double span = kLaneHeight - 16.0;
        // Values use the 20 units from top + 8 to top + 28. With top 84, low 0.2 and high 0.6, the
        // value 0.5 is drawn at 112 - 0.3 / 0.4 * 20 = 97; a flat lane is drawn at 102.
        auto y = [&](double value) {
            return flat ? bottom - span / 2.0 : bottom - (value - low) / (high - low) * span;
        };
        // The channel's values end with the channel.
        const uint32 last = record_.closedAt(lane.tag).value_or(end_);

        body_ += format("<g class=\"lane\" data-tag=\"%u\" data-id=\"%u\">\n", static_cast<unsigned>(lane.tag),
                        static_cast<unsigned>(lane.id));
        body_ += format("<line class=\"baseline\" x1=\"%s\" x2=\"%s\" y1=\"%s\" y2=\"%s\"/>\n", px(kX0).c_str(),
                        px(kX1).c_str(), px(bottom).c_str(), px(bottom).c_str());
        label(top, kLaneHeight, lane.name, std::to_string(lane.id) + record_.tagSuffix(lane.tag));
        if (points.empty()) {
            body_ += "</g>\n";
            return;
        }
        // Each end as the normalized value and, beside it, the host's display text of that value.
        for (const double end : flat ? std::vector<double>{low} : std::vector<double>{high, low}) {
            std::string shown;
            for (const ValuePoint* point : points)
                if (point->value == end && point->text) shown = *point->text;
            body_ += format("<text class=\"range\" x=\"%s\" y=\"%s\">%s", px(kX0 - 6.0).c_str(),
                            px(y(end) + 3.0).c_str(), number(end, 3).c_str());
            if (!shown.empty()) body_ += "<tspan class=\"shown\"> " + escapeHtml(shown) + "</tspan>";
            body_ += "</text>\n";
        }
        std::string path = format("M%s %s", px(x(points.front()->at)).c_str(), px(y(points.front()->value)).c_str());
        for (std::size_t i = 0; i < points.size(); ++i) {
            const ValuePoint& point = *points[i];
            // The last value runs to the channel's closing or the timeline's end. The max keeps a
            // change stamped later than the closing from drawing its line backwards.
            const uint32 until = i + 1 < points.size() ? points[i + 1]->at : std::max(last, point.at);
            // Vertical first, then horizontal, so a value holds until the next change instead of
            // sloping towards it. A low value at 0 and a high one at 50, with end_ 200 and top 84,
            // give "M220.0 112.0H410.0V92.0H980.0".
            if (i > 0) path += format("V%s", px(y(point.value)).c_str());
            path += format("H%s", px(x(until)).c_str());
            const std::string text = number(point.value) + (point.text ? "  \"" + *point.text + "\"" : "");
            // A hover area over the full lane height for as long as the value holds, at least 2
            // units wide so that a value replaced at the same clock value can still be pointed at.
            // It precedes the line and circles, which therefore stay on top and keep their links
            // clickable.
            body_ +=
                format("<rect class=\"span\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\">", px(x(point.at)).c_str(),
                       px(top).c_str(), px(std::max(x(until) - x(point.at), 2.0)).c_str(), px(kLaneHeight).c_str());
            body_ += titleElement(format("%s = %s  from t %u to %u", lane.name.c_str(), text.c_str(),
                                         static_cast<unsigned>(point.at), static_cast<unsigned>(until))) +
                     "</rect>\n";
        }
        body_ += "<path class=\"step-line\" d=\"" + path + "\"/>\n";
        // The start value has no event and so no row to link to; it gets a plain circle with its
        // own title.
        if (lane.start) {
            body_ += format("<circle class=\"start\" cx=\"%s\" cy=\"%s\" r=\"2.5\">", px(x(lane.start->at)).c_str(),
                            px(y(lane.start->value)).c_str());
            body_ += titleElement("read at the start: " + number(lane.start->value) +
                                  (lane.start->text ? "  \"" + *lane.start->text + "\"" : "")) +
                     "</circle>\n";
        }
        for (const auto& change : lane.changes) {
            if (!change.event) continue;
            const std::string shape = format("<circle class=\"change\" cx=\"%s\" cy=\"%s\" r=\"3\"",
                                             px(x(change.at)).c_str(), px(y(change.value)).c_str());
            body_ += linkedPoint(*change.event, shape, hoverOf(record_.events[*change.event]));
        }
        body_ += "</g>\n";
    }

    void meterLane(double top) {
        double ceiling = 0.0;
        for (const auto& [tag, points] : record_.meters)
            for (const auto& point : points)
                for (double db : point.db)
                    if (std::isfinite(db)) ceiling = std::max(ceiling, std::ceil(db / 6.0) * 6.0);
        const double bottom = top + kMeterHeight;
        auto y = [&](double db) {
            // Only the lower side needs clamping, as the ceiling already covers the loudest finite
            // level. With a ceiling of 0, -30 dB is drawn 75 units above the bottom.
            const double clamped = std::isfinite(db) ? std::max(db, kMeterFloorDb) : kMeterFloorDb;
            return bottom - (clamped - kMeterFloorDb) / (ceiling - kMeterFloorDb) * kMeterHeight;
        };

        body_ += "<g class=\"meter\">\n";
        label(top, 20.0, "meter levels", "dB");
        for (double db = kMeterFloorDb; db <= ceiling; db += kMeterGridDb) {
            body_ += format(
                "<line class=\"grid\" x1=\"%s\" x2=\"%s\" y1=\"%s\" y2=\"%s\"/><text class=\"db\" "
                "x=\"%s\" y=\"%s\">%s</text>\n",
                px(kX0).c_str(), px(kX1).c_str(), px(y(db)).c_str(), px(y(db)).c_str(), px(kX0 - 6.0).c_str(),
                px(y(db) + 4.0).c_str(), format("%.0f", db).c_str());
        }
        // Counts on across channel tags, so that a second channel's series continue with new
        // colours and legend lines instead of starting over on the first channel's.
        std::size_t series = 0;
        for (const auto& [tag, points] : record_.meters) {
            for (const auto& point : points) {
                const std::string shape =
                    format("<line class=\"meter-at\" x1=\"%s\" x2=\"%s\" y1=\"%s\" y2=\"%s\"", px(x(point.at)).c_str(),
                           px(x(point.at)).c_str(), px(top).c_str(), px(bottom).c_str());
                // One full-height line per onMeterLevels call carries the link to its event. These
                // lines come before the channel's series, so the dots lie above them and show
                // their own hover text.
                body_ += linkedPoint(point.event, shape, hoverOf(record_.events[point.event]));
            }
            const std::size_t channels = record_.meterChannels(tag);
            for (std::size_t k = 0; k < channels; ++k, ++series) {
                const std::string name = meterChannelName(k, channels) + record_.tagSuffix(tag);
                body_ += meterSeries(points, tag, k, name, colourOf(series), top + 40.0 + 14.0 * series, y);
            }
        }
        if (record_.meters.empty()) {
            body_ += format("<text class=\"note\" x=\"%s\" y=\"%s\">no onMeterLevels calls</text>\n",
                            px(kX0 + 8.0).c_str(), px(top + kMeterHeight / 2.0).c_str());
        }
        body_ += "</g>\n";
    }

    // One meter channel's levels as a line with a dot per call, and its name in the label column.
    template <typename DbToY>
    std::string meterSeries(const std::vector<MeterPoint>& points, uint32 tag, std::size_t k, const std::string& name,
                            const std::string& colour, double legendY, const DbToY& y) const {
        std::string out = format(
            "<g class=\"meter-series\" data-tag=\"%u\" data-channel=\"%zu\" stroke=\"%s\" "
            "fill=\"%s\">\n",
            static_cast<unsigned>(tag), k, colour.c_str(), colour.c_str());
        // The colour is an inline style because a stylesheet rule for the class would override a
        // plain fill attribute.
        out += format("<text class=\"legend\" x=\"%s\" y=\"%s\" stroke=\"none\" style=\"fill: %s\">%s</text>\n",
                      px(kLabelX).c_str(), px(legendY).c_str(), colour.c_str(), escapeHtml(name).c_str());
        std::string line;
        std::string dots;
        for (const auto& point : points) {
            // A call may carry fewer levels than the channel's largest one. It adds no point to
            // this series, and the line joins the points on either side.
            if (k >= point.db.size()) continue;
            if (!line.empty()) line += ' ';
            line += px(x(point.at)) + ',' + px(y(point.db[k]));
            dots += format("<circle cx=\"%s\" cy=\"%s\" r=\"2\" stroke=\"none\">", px(x(point.at)).c_str(),
                           px(y(point.db[k])).c_str());
            // The hover text gives the level as recorded, not as drawn: -75 dB sits on the floor
            // line but reads "-75.0 dB".
            const std::string level =
                std::isfinite(point.db[k]) ? format("%.1f dB", point.db[k]) : std::string("silence");
            dots += titleElement(format("t %u  %s %s", static_cast<unsigned>(point.at), name.c_str(), level.c_str())) +
                    "</circle>\n";
        }
        return out + "<polyline fill=\"none\" points=\"" + line + "\"/>\n" + dots + "</g>\n";
    }

    std::string closedLine(std::size_t event, double top, double bottom) const {
        const TimedEvent& closing = record_.events[event];
        const double at = x(closing.at);
        const std::string name = "channel closed" + record_.tagSuffix(closing.tag);
        // The name goes below the plot, within the 14 units draw() leaves under `bottom`, and
        // names the tag only when several channels were heard.
        std::string out = format("<g class=\"closed\">\n<text x=\"%s\" y=\"%s\">%s</text>\n", px(at - 4.0).c_str(),
                                 px(bottom + 8.0).c_str(), escapeHtml(name).c_str());
        const std::string shape = format("<line class=\"closed-line\" x1=\"%s\" x2=\"%s\" y1=\"%s\" y2=\"%s\"",
                                         px(at).c_str(), px(at).c_str(), px(top).c_str(), px(bottom).c_str());
        return out + linkedPoint(event, shape, hoverOf(closing)) + "</g>\n";
    }

    // Held by reference: the record must outlive the drawing and stay unchanged while draw() runs,
    // because valueLane() keeps pointers to its points.
    const SessionRecord& record_;
    const uint32 end_;
    std::string body_;
};

}  // namespace

std::string timelineSvg(const SessionRecord& record) { return Drawing(record).draw(); }

}  // namespace conduvia_host
