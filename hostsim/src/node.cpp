#include "hostsim/node.h"

#include <algorithm>

#include "due.h"

#include "hostsim/object.h"
#include "hostsim/parameter.h"
#include "text.h"

namespace hostsim {

using Korvane::kInvalidArgument;
using Korvane::kResultFalse;
using Korvane::kResultOk;

void* Node::findInterface(const TUID& iid) noexcept { return iid == Korvane::FUnknown_iid ? unknown() : nullptr; }

const char* Node::name() noexcept {
    if (!enter("name")) return hostile() ? "" : nullptr;
    return name_ ? name_->c_str() : nullptr;
}

Korvane::IHostParameter* Node::findMember(const char* key) noexcept {
    if (!enter("findMember", [&] { return text::orNull(key); })) return nullptr;
    if (!key) return nullptr;
    Parameter* parameter = member(key);
    if (!parameter) return nullptr;
    // The caller receives one reference together with the parameter.
    parameter->retain();
    return parameter->hostParameter();
}

int32 Node::childCount() noexcept {
    if (!enter("childCount")) return 0;
    return static_cast<int32>(children_.size());
}

Korvane::IHostNode* Node::child(int32 index) noexcept {
    if (!enter("child", [&] { return std::to_string(index); })) return nullptr;
    if (index < 0 || static_cast<std::size_t>(index) >= children_.size()) return nullptr;
    Node* node = children_[static_cast<std::size_t>(index)];
    // An empty position counts in childCount but is given out as null.
    return node ? node->hostNode() : nullptr;
}

void Node::insertChild(std::size_t index, Node* node) {
    // An index past the end appends: 9 in a list of 2 inserts at 2. A null node is accepted and
    // becomes an empty position.
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(std::min(index, children_.size())), node);
}

void Node::removeChildAt(std::size_t index) {
    if (index < children_.size()) children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool Node::removeChild(const Node* node) {
    const auto before = children_.size();
    // Every occurrence of the node goes; comparing the sizes tells whether there was one.
    std::erase(children_, node);
    return children_.size() != before;
}

Node* Node::childNamed(std::string_view name) const noexcept {
    // Empty positions and nodes without a name are skipped, and the first match wins.
    for (Node* node : children_)
        if (node && node->name_ && *node->name_ == name) return node;
    return nullptr;
}

void Node::addMember(std::string key, Parameter& parameter) {
    // The parameter remembers only the first node and key it was added under. Added to further
    // nodes it is shared, and Parameter::remove takes it out of that first node alone.
    if (!parameter.owner_) {
        parameter.owner_ = this;
        parameter.key_ = key;
    }
    // Keys are not checked for duplicates: member finds the earlier entry, while removeMember
    // erases all entries with the key.
    members_.emplace_back(std::move(key), &parameter);
}

bool Node::removeMember(std::string_view key) {
    return std::erase_if(members_, [&](const auto& member) { return member.first == key; }) != 0;
}

Parameter* Node::member(std::string_view key) const noexcept {
    for (const auto& [memberKey, parameter] : members_)
        if (memberKey == key) return parameter;
    return nullptr;
}

void* PluginNode::findInterface(const TUID& iid) noexcept {
    if (iid == Korvane::IPlugInstance_iid) return static_cast<Korvane::IPlugInstance*>(this);
    return Node::findInterface(iid);
}

void* MixerNode::findInterface(const TUID& iid) noexcept {
    if (iid == Korvane::IMixerGainProperty_iid && gainPresent_) return static_cast<Korvane::IMixerGainProperty*>(this);
    return Node::findInterface(iid);
}

tresult MixerNode::getValue(double* value) noexcept {
    if (!enter("getValue")) return failure();
    if (!value) return kInvalidArgument;
    // With writesNothing_ set the call still reports its usual result, but the caller's variable
    // keeps what it held.
    if (!writesNothing_) *value = gain_;
    return success("getValue");
}

tresult MixerNode::addListener(Korvane::IMixerGainPropertyNotification* listener) noexcept {
    ++addCalls_;
    if (!enter("addListener", [&] { return objects()->describe(listener); })) return failure();
    if (!listener) return kInvalidArgument;
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return kResultFalse;
    listeners_.push_back(listener);
    // The listener is already registered here, so it can remove itself from within the callback.
    callBack(GainOrder::changedInAdd, listener);
    return success("addListener");
}

tresult MixerNode::removeListener(Korvane::IMixerGainPropertyNotification* listener) noexcept {
    ++removeCalls_;  // every call made, also one that fails
    if (!enter("removeListener", [&] { return objects()->describe(listener); })) return failure();
    if (!listener) return kInvalidArgument;
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) return kResultFalse;
    // Called before the erase, so the listener is still registered while it hears of the gain. If
    // it removes itself during the callback, the erase below simply finds nothing.
    callBack(GainOrder::changedInRemove, listener);
    std::erase(listeners_, listener);
    return success("removeListener");
}

void MixerNode::callBack(GainOrder wanted, Korvane::IMixerGainPropertyNotification* listener) noexcept {
    // Calls back only if the configured order names this moment. The flag keeps a listener that
    // adds or removes during its callback from setting off another callback inside it.
    if (order_ != wanted || callingBack_) return;
    callingBack_ = true;
    listener->onGainPropertyChanged(gain_);
    callingBack_ = false;
}

template <class Call>
void MixerNode::forEachListener(Call call) {
    DueList<Korvane::IMixerGainPropertyNotification*> snapshot;
    for (auto* listener : listeners_) snapshot.push(listener);
    for (auto* listener : snapshot)
        if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) call(listener);
}

void MixerNode::setGain(double value) {
    // Stored first, so that a listener calling getValue from its callback reads the new gain.
    gain_ = value;
    forEachListener([&](Korvane::IMixerGainPropertyNotification* listener) { listener->onGainPropertyChanged(value); });
}

void MixerNode::detach() {
    // The listeners are only told; they stay in the list until removeListener is called.
    forEachListener([](Korvane::IMixerGainPropertyNotification* listener) { listener->onGainPropertyDetach(); });
}

// A parameter leaves its node here, beside the membership it changes: the parameter knows its node
// only by pointer, so that parameters need nothing of the nodes above them.
void Parameter::remove() {
    // Sent first, while the parameter can still be found in its node.
    notify(kMessageGoingAway);
    if (owner_) owner_->removeMember(key_);
    removed_ = true;
    if (objects()) objects()->gone(*this, true);
}

}  // namespace hostsim
