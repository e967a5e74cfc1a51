/*
 * Derives the meter width and end time of a recorded session, and prepares text and channel names
 * for display.
 */
#include "session_record.h"

#include <algorithm>
#include <string>

namespace conduvia_host {

// Points may differ in their number of levels, so the widest one counts; without points the result
// is 0.
std::size_t SessionRecord::meterChannels() const {
    std::size_t most = 0;
    for (const auto& point : meters) most = std::max(most, point.db.size());
    return most;
}

uint32 SessionRecord::end() const {
    // Starting at 1 keeps the result above zero when there are no events or all are at time 0.
    uint32 last = 1;
    for (const auto& event : events) last = std::max(last, event.at);
    return last;
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string meterChannelName(std::size_t index, std::size_t count) {
    // The index counts from zero: a pair is L and R, while a single channel is "1".
    if (count == 2) return index == 0 ? "L" : "R";
    return std::to_string(index + 1);
}

}  // namespace conduvia_host
