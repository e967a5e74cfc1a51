// tools/README.md lists every host path of a channel with its range; this holds it to the
// channels hostsim builds, so the table cannot drift from what the program drives.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <sstream>

#include <hostsim/hostsim.h>

#include "host_program.h"

namespace {

// "| `Sends/N/volume` | -60 … 6 dB | 0 dB | 22000 + N |" → path and range.
std::map<std::string, std::string> documentedRanges() {
    std::map<std::string, std::string> ranges;
    std::istringstream in(readFile(toolFile("README.md")));
    const std::regex row(R"(^\| `([^`]+)` \| ([^|]+) \| [^|]+ \| [^|]+ \|$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_match(line, match, row)) ranges[match[1]] = match[2];
    }
    return ranges;
}

std::string plain(float value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string rangeOf(hostsim::Parameter& parameter) {
    if (dynamic_cast<hostsim::Meter*>(&parameter)) return "meter";
    const hostsim::ParamSetup& setup = parameter.setup();
    switch (setup.kind) {
        case Korvane::kValueKindToggle:
            return "toggle";
        case Korvane::kValueKindSteps:
            return "steps " + std::to_string(setup.integerMinimum) + " … " + std::to_string(setup.integerMaximum);
        default:
            return plain(setup.minimum) + " … " + plain(setup.maximum) + (setup.unit.empty() ? "" : " " + setup.unit);
    }
}

// Every host parameter of a standard channel by its documented path: the members of the channel
// node, of each section, and of the first instance of a counted section as N.
std::map<std::string, hostsim::Parameter*> channelParameters(hostsim::HostChannel& channel) {
    std::map<std::string, hostsim::Parameter*> found;
    for (const auto& [key, parameter] : channel.node().members()) found[key] = parameter;
    for (const hostsim::Node* section : channel.node().children()) {
        const std::string name = section->nodeName().value_or("");
        for (const auto& [key, parameter] : section->members()) found[name + "/" + key] = parameter;
        if (section->children().empty()) continue;
        for (const auto& [key, parameter] : section->children().front()->members())
            found[name + "/N/" + key] = parameter;
    }
    return found;
}

TEST(HostPathsDocumentation, EveryHostPathOfAChannelIsListedWithItsRange) {
    const auto documented = documentedRanges();
    ASSERT_GT(documented.size(), 30u) << "the host path table of tools/README.md";
    hostsim::Host host;
    hostsim::HostChannel& channel = host.mixer().addChannel("A");
    const auto parameters = channelParameters(channel);
    for (const auto& [path, parameter] : parameters) {
        SCOPED_TRACE(path);
        const auto row = documented.find(path);
        ASSERT_NE(row, documented.end()) << "not in the table";
        EXPECT_EQ(row->second, rangeOf(*parameter));
    }
    for (const auto& [path, range] : documented)
        EXPECT_TRUE(parameters.contains(path)) << path << " is in the table but not on a channel";
}

}  // namespace
