// The mixer builder: the "KEP Mixer" node, its "Channels" and standard or oddly shaped host channels.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meter.h"
#include "node.h"
#include "parameter.h"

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

// Handle on one host channel (not a host object itself): finds its nodes and parameters by name.
// Lookups that find nothing throw std::out_of_range, naming what was missing.
class HostChannel {
public:
    HostChannel(Host& host, Node& node, std::string name) : host_(host), node_(node), name_(std::move(name)) {}

    const std::string& name() const noexcept { return name_; }
    Node& node() noexcept { return node_; }
    // The value getHostChannel reports for this channel.
    void* identity() noexcept { return node_.hostNode(); }
    bool removed() const noexcept { return removed_; }

    // The first child of the channel node with exactly this name.
    Node& section(std::string_view name);
    // Child index of the first "Inserts".
    Node& slot(std::size_t index);
    // A plug-in as child 0 of insert slot `slot`; the slot's other children move up.
    PluginNode& addPlugin(std::size_t slot);
    // A plug-in anywhere: child `index` of parent, filling the places before it with plain nodes.
    PluginNode& addPluginAt(Node& parent, std::size_t index);

    // A member of the channel node ("volume"), of a section ("Panner", "pannerType") or of one
    // instance of a section ("Sends", 2, "volume").
    Parameter& param(std::string_view key);
    Parameter& param(std::string_view section, std::string_view key);
    Parameter& param(std::string_view section, std::size_t index, std::string_view key);
    // The "meter" member as a Meter.
    Meter& meter();

private:
    friend class Mixer;
    Host& host_;
    Node& node_;
    std::string name_;
    bool removed_ = false;
};

// The mixer: the "KEP Mixer" node with one "Channels" child at first. Channels are added to the
// first "Channels" node; odd mixer shapes are made by editing node() and channelsNode().
class Mixer {
public:
    explicit Mixer(Host& host);

    MixerNode& node() noexcept { return mixer_; }
    Node& channelsNode() noexcept { return channels_; }

    HostChannel& addChannel(std::string name, const ChannelShape& shape = {});
    // A channel under another node, such as a second "Channels" child made with Host::makeNode.
    HostChannel& addChannelUnder(Node& parent, std::string name, const ChannelShape& shape = {});
    // Channels in the order added, removed ones included.
    HostChannel& channel(std::size_t index);
    HostChannel& channel(std::string_view name);
    std::size_t channelCount() const noexcept { return channelHandles_.size(); }
    // Notifies the channel node's dependents with 3, then takes it out of "Channels": the node is
    // gone (Host::gone), its registrations with it, but it and everything under it stay alive (a
    // channel that never registered with its node may still walk it).
    void removeChannel(HostChannel& channel);

    void setGain(double value) { mixer_.setGain(value); }
    void detach() { mixer_.detach(); }

private:
    Host& host_;
    MixerNode& mixer_;
    Node& channels_;
    std::vector<std::unique_ptr<HostChannel>> channelHandles_;
};

}  // namespace hostsim
