// The shape of a host channel as the mixer builder makes it: its sections, their counts and names,
// and its meter.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "object.h"

namespace hostsim {

enum class SectionKind { inserts, sends, foldbacks, directRouting, inputFilter, panner, plain, null };

// One child of a host channel node, as the builder makes it.
struct Section {
    SectionKind kind;
    int count = -1;                   // children of inserts, sends, foldbacks, directRouting; -1: the shape's
    std::optional<std::string> name;  // replaces the standard name ("sends", "Sends2", "Inserts ")
    bool nullName = false;            // name() answers null

    static Section of(SectionKind kind, int count = -1) { return Section{kind, count, std::nullopt, false}; }
    static Section plain(std::string name) { return Section{SectionKind::plain, -1, std::move(name), false}; }
    static Section nullChild() { return Section{SectionKind::null, -1, std::nullopt, false}; }
    Section named(std::string newName) const;
    Section withNullName() const;
};

enum class MeterKind {
    standard,  // a Meter under "meter"
    none,      // no "meter" member
    notMeter,  // a plain parameter under "meter" that does not answer IHostMeter
};

// The shape of a host channel. The standard layout is Inserts, Sends, Foldbacks, DirectRouting,
// InputFilter, Panner; a layout entry whose count is taken from the shape is left out when that
// count is 0 (so foldbacks = 0 means no "Foldbacks" child), while an explicit count of 0 builds
// an empty node. Edit layout for odd shapes: insert decoys, duplicates, renamed or null entries.
struct ChannelShape {
    int inserts = 4;
    int sends = 8;
    int foldbacks = 4;
    int directRoutingOutputs = 8;
    MeterKind meter = MeterKind::standard;
    uint32 meterChannels = 2;
    std::vector<Section> layout = standardLayout();

    static std::vector<Section> standardLayout();
};

}  // namespace hostsim
