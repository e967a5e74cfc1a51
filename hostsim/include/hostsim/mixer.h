// The mixer builder: the "KEP Mixer" node, its "Channels" and standard or oddly shaped host channels.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "meter.h"
#include "node.h"
#include "parameter.h"
#include "shape.h"

namespace hostsim {

class ChangeHub;
class ObjectTable;

// Handle on one host channel (not a host object itself): finds its nodes and parameters by name.
// Lookups that find nothing throw std::out_of_range, naming what was missing.
class HostChannel {
public:
    HostChannel(ObjectTable& objects, Node& node, std::string name)
        : objects_(objects), node_(node), name_(std::move(name)) {}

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
    ObjectTable& objects_;
    Node& node_;
    std::string name_;
    bool removed_ = false;
};

// The mixer: the "KEP Mixer" node with one "Channels" child at first. Channels are added to the
// first "Channels" node; odd mixer shapes are made by editing node() and channelsNode().
class Mixer {
public:
    // hub: the change hub the removal of a channel notifies.
    Mixer(ObjectTable& objects, ChangeHub& hub);
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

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
    // Takes object out of the model as the host does: a parameter or meter with Parameter::remove,
    // a host channel node of this mixer with removeChannel. False for anything else, or one gone.
    bool takeAway(Object& object);

    void setGain(double value) { mixer_.setGain(value); }
    void detach() { mixer_.detach(); }

private:
    ObjectTable& objects_;
    ChangeHub& hub_;
    MixerNode& mixer_;
    Node& channels_;
    std::vector<std::unique_ptr<HostChannel>> channelHandles_;
};

}  // namespace hostsim
