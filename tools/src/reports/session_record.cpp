/*
 * Answers the questions the timeline drawing asks of a recorded session, and prepares names and
 * text for the page. Closings are kept as indexes into the event list, so that list may grow but
 * must not be reordered or trimmed. Nothing is cached: each answer is worked out again from the
 * record.
 */
#include "reports/session_record.h"

#include <algorithm>
#include <set>
#include <string>

#include "text.h"

namespace conduvia_host {

std::size_t SessionRecord::meterChannels(uint32 tag) const {
    // Stays 0 for a tag without meter points.
    std::size_t most = 0;
    if (const auto found = meters.find(tag); found != meters.end())
        for (const auto& point : found->second) most = std::max(most, point.db.size());
    return most;
}

std::optional<uint32> SessionRecord::closedAt(uint32 tag) const {
    for (std::size_t event : closings)
        if (events[event].tag == tag) return events[event].at;
    return std::nullopt;
}

bool SessionRecord::severalChannels() const {
    std::set<uint32> tags;
    for (const auto& [key, lane] : lanes) tags.insert(key.first);
    for (const auto& [tag, points] : meters) tags.insert(tag);
    // A channel heard of only through its closing counts too.
    for (std::size_t event : closings) tags.insert(events[event].tag);
    return tags.size() > 1;
}

std::string SessionRecord::tagName(uint32 tag) const {
    return stableTags ? format("#%u", static_cast<unsigned>(tag)) : format("0x%08X", static_cast<unsigned>(tag));
}

std::string SessionRecord::tagSuffix(uint32 tag) const {
    if (!severalChannels()) return {};
    std::string suffix(1, ' ');
    suffix += tagName(tag);
    return suffix;
}

uint32 SessionRecord::end() const {
    // Starting at 1 keeps the length above zero for an empty session or one with all events at 0.
    uint32 last = 1;
    for (const auto& event : events) last = std::max(last, event.at);
    return last;
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each input character is looked at once, so an ampersand added by an escape is not escaped
    // again.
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
    if (count == 2) return index == 0 ? "L" : "R";
    return std::to_string(index + 1);
}

}  // namespace conduvia_host
