#include "hostsim/mixer.h"

#include <stdexcept>

#include "channel_builder.h"
#include "hostsim/changehub.h"
#include "hostsim/object.h"

namespace hostsim {

Node& HostChannel::section(std::string_view name) {
    Node* node = node_.childNamed(name);
    if (!node) throw std::out_of_range(name_ + " has no child \"" + std::string(name) + "\"");
    return *node;
}

Node& HostChannel::slot(std::size_t index) {
    Node& inserts = section("Inserts");
    // A position may hold a null child, so checking the bound alone is not enough.
    if (index >= inserts.children().size() || !inserts.children()[index])
        throw std::out_of_range(name_ + " has no insert slot " + std::to_string(index));
    return *inserts.children()[index];
}

PluginNode& HostChannel::addPlugin(std::size_t slotIndex) {
    Node& slotNode = slot(slotIndex);
    PluginNode& plugin = objects_.make<PluginNode>(slotNode.label() + "/plugin", objects_.nextPluginSerial());
    // Position 0 puts the new plug-in ahead of whatever the slot already holds.
    slotNode.insertChild(0, &plugin);
    return plugin;
}

PluginNode& HostChannel::addPluginAt(Node& parent, std::size_t index) {
    PluginNode& plugin = objects_.make<PluginNode>(parent.label() + "/plugin", objects_.nextPluginSerial());
    // insertChild clamps its index to the end, so without fillers a plug-in meant for position 5
    // of a parent with 2 children would land at 2. Here three fillers first take positions 2 to 4.
    while (parent.children().size() < index)
        parent.addChild(&objects_.make<Node>(parent.label() + "/filler", std::string("Filler")));
    parent.insertChild(index, &plugin);
    return plugin;
}

namespace {
Parameter& memberOf(const Node& node, std::string_view key) {
    Parameter* parameter = node.member(key);
    if (!parameter) throw std::out_of_range(node.label() + " has no member \"" + std::string(key) + "\"");
    return *parameter;
}
}  // namespace

Parameter& HostChannel::param(std::string_view key) { return memberOf(node_, key); }

Parameter& HostChannel::param(std::string_view sectionName, std::string_view key) {
    return memberOf(section(sectionName), key);
}

Parameter& HostChannel::param(std::string_view sectionName, std::size_t index, std::string_view key) {
    Node& node = section(sectionName);
    if (index >= node.children().size() || !node.children()[index])
        throw std::out_of_range(node.label() + " has no child " + std::to_string(index));
    return memberOf(*node.children()[index], key);
}

Meter& HostChannel::meter() {
    // The cast gives null both for a missing member and for one that is not a Meter, so one check
    // covers both.
    auto* meterObject = dynamic_cast<Meter*>(node_.member("meter"));
    if (!meterObject) throw std::out_of_range(name_ + " has no meter");
    return *meterObject;
}

Mixer::Mixer(ObjectTable& objects, ChangeHub& hub)
    : objects_(objects),
      hub_(hub),
      mixer_(objects.make<MixerNode>("KEP Mixer")),
      channels_(objects.make<Node>("KEP Mixer/Channels", std::string("Channels"))) {
    mixer_.addChild(&channels_);
    hub_.setMixer(this);
}

Mixer::~Mixer() { hub_.setMixer(nullptr); }

HostChannel& Mixer::addChannel(std::string name, const ChannelShape& shape) {
    return addChannelUnder(channels_, std::move(name), shape);
}

HostChannel& Mixer::addChannelUnder(Node& parent, std::string name, const ChannelShape& shape) {
    // The name is still needed whole here; the handle below takes it over by move.
    Node& node = buildChannel(objects_, name, shape);
    parent.addChild(&node);
    // Each handle has its own allocation, so references returned earlier stay valid when the list
    // grows.
    channelHandles_.push_back(std::make_unique<HostChannel>(objects_, node, std::move(name)));
    return *channelHandles_.back();
}

HostChannel& Mixer::channel(std::size_t index) {
    if (index >= channelHandles_.size()) throw std::out_of_range("no host channel " + std::to_string(index));
    return *channelHandles_[index];
}

HostChannel& Mixer::channel(std::string_view name) {
    // The first match wins, and a removed channel can still match because its handle is kept.
    for (auto& handle : channelHandles_)
        if (handle->name() == name) return *handle;
    throw std::out_of_range("no host channel named \"" + std::string(name) + "\"");
}

void Mixer::removeChannel(HostChannel& channel) {
    // The notification goes out first, before the node is reported gone and before the handle is
    // marked as removed.
    hub_.notify(channel.node(), kMessageChannelRemoved);
    channels_.removeChild(&channel.node());
    channel.removed_ = true;
    objects_.gone(channel.node(), false);
}

bool Mixer::takeAway(Object& object) {
    if (object.isGone()) return false;
    if (auto* parameter = dynamic_cast<Parameter*>(&object)) {
        parameter->remove();
        return true;
    }
    for (auto& handle : channelHandles_) {
        if (&handle->node() != &object) continue;
        removeChannel(*handle);
        return true;
    }
    return false;
}

}  // namespace hostsim
