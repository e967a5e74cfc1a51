// What the HTML report keeps of a run's session, in the order it happened, so that the page can
// be drawn once the run is over: every timed event, the value lanes and the meter series.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <conduvia/funknown.h>

namespace conduvia_host {

using Korvane::uint32;

// Where an event is drawn on the timeline.
enum class Place {
    pluginRow,   // a plug-in call or its answer
    hostRow,     // a host event
    expectRow,   // a check of an expect step
    lane,        // a value on its parameter's lane
    meter,       // meter levels on the meter lane
    closedLine,  // the channel's closing, a line across every lane
};

struct TimedEvent {
    std::string kind;  // the event's name in the JSON lines: "step", "answer", "parametersChanged" …
    uint32 at = 0;
    Place place = Place::hostRow;
    uint32 tag = 0;        // the channel of an observer call
    std::string who;       // "plug-in", "host", "observer main" …
    std::string text;      // one line for a person, also the point's hover text
    bool problem = false;  // drawn in the warning colour: a failed answer or expectation
    bool quiet = false;    // drawn faint: a step that does nothing but let the clock run
};

// One value of a parameter from `at` on; `event` is its TimedEvent, none for the value read at
// the start.
struct ValuePoint {
    uint32 at = 0;
    double value = 0.0;
    std::optional<std::string> text;
    std::optional<std::size_t> event;
};

// One parameter of one channel.
struct Lane {
    uint32 tag = 0;
    uint32 id = 0;
    std::string name;  // the identifier's name, "SendVolume 1"
    std::optional<ValuePoint> start;
    std::vector<ValuePoint> changes;  // every reported change, in clock order
};

struct MeterPoint {
    uint32 at = 0;
    std::vector<double> db;  // per meter channel; minus infinity for silence
    std::size_t event = 0;
};

struct SessionRecord {
    bool stableTags = false;
    std::vector<TimedEvent> events;
    std::map<std::pair<uint32, uint32>, Lane> lanes;   // reported parameters, by channel tag and identifier
    std::map<uint32, std::vector<MeterPoint>> meters;  // by channel tag
    std::vector<std::size_t> closings;                 // the events of onChannelClosed

    // Meter series of a channel: the most meter channels one onMeterLevels call carried.
    std::size_t meterChannels(uint32 tag) const;
    // The clock value of the channel's first onChannelClosed.
    std::optional<uint32> closedAt(uint32 tag) const;
    // More than one channel tag was heard: lanes and series then name theirs.
    bool severalChannels() const;
    // "#1" with stable tags, else "0x00CBD410".
    std::string tagName(uint32 tag) const;
    // " #2" when several channels were heard, else nothing: what a lane's or series' name adds.
    std::string tagSuffix(uint32 tag) const;
    // The clock value the timeline ends at: the last event's, at least 1.
    uint32 end() const;
};

// The timeline as one inline <svg> element. A point's element has the id "p<event index>" and
// links to the event list's row "e<event index>".
std::string timelineSvg(const SessionRecord& record);

// Text made safe for HTML element content and quoted attribute values.
std::string escapeHtml(std::string_view text);

// "L" and "R" for two channels, else "1", "2" …
std::string meterChannelName(std::size_t index, std::size_t count);

}  // namespace conduvia_host
