/*
 * Resolves the channel names and parameter paths of mixer and script files to hostsim objects.
 * findParameter splits a path at its slashes and chooses the hostsim lookup by the number of
 * parts, while findChannel compares names one by one. Both report a failed lookup as null and
 * otherwise point to the object itself, not a copy.
 */
#include "files/host_paths.h"

#include <charconv>
#include <stdexcept>
#include <vector>

namespace conduvia_host {

namespace {

// Empty parts are kept: "a//b" gives three parts and "" gives one. The views point into the
// caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

// The whole text must be digits: from_chars would stop after the 2 in "2x", which the end check
// refuses. A sign or a number too large for size_t comes back as an error.
bool parseIndex(std::string_view text, std::size_t& index) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

hostsim::HostChannel* findChannel(hostsim::Mixer& mixer, std::string_view name) {
    // With duplicate names the first channel wins.
    for (std::size_t i = 0; i < mixer.channelCount(); ++i)
        if (mixer.channel(i).name() == name) return &mixer.channel(i);
    return nullptr;
}

std::string channelNames(hostsim::Mixer& mixer) {
    std::string names;
    for (std::size_t i = 0; i < mixer.channelCount(); ++i)
        names += (i ? ", \"" : "\"") + mixer.channel(i).name() + "\"";
    return names;
}

hostsim::Parameter* findParameter(hostsim::HostChannel& channel, std::string_view path) {
    const auto parts = split(path);
    // hostsim's lookups throw std::out_of_range for a missing node or member.
    try {
        switch (parts.size()) {
            case 1:
                return parts[0].empty() ? nullptr : &channel.param(parts[0]);
            case 2:
                return &channel.param(parts[0], parts[1]);
            case 3: {
                std::size_t index = 0;
                if (!parseIndex(parts[1], index)) return nullptr;
                return &channel.param(parts[0], index, parts[2]);
            }
            default:
                return nullptr;
        }
    } catch (const std::out_of_range&) {
        return nullptr;
    }
}

}  // namespace conduvia_host
