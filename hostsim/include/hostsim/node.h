// Nodes of the host's object model: the generic node, the plug-in object of an insert slot and
// the mixer node with its gain property.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <conduvia/host.h>
#include <conduvia/iconduvia.h>

#include "object.h"

namespace hostsim {

class Parameter;

// Stands for one IHostNode: a name (possibly null), children (entries may be null) and members
// by key. Nodes are owned by the Host; child() hands them out borrowed, findMember hands out the
// parameter with one reference. queryInterface answers FUnknown only. Logged: queryInterface,
// name, findMember, childCount, child.
class Node : public Com<Korvane::IHostNode> {
public:
    Node(ObjectTable& objects, std::string label, std::optional<std::string> name)
        : Com(objects, std::move(label)), name_(std::move(name)) {}

    // IHostNode
    const char* name() noexcept override;
    Korvane::IHostParameter* findMember(const char* key) noexcept override;
    int32 childCount() noexcept override;
    Korvane::IHostNode* child(int32 index) noexcept override;

    // The pointer the module sees for this node, as child() hands it out.
    Korvane::IHostNode* hostNode() noexcept { return this; }

    // Host side: shape and contents. Null stands for a missing name or a null child entry.
    const std::optional<std::string>& nodeName() const noexcept { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }
    const std::vector<Node*>& children() const noexcept { return children_; }
    void addChild(Node* node) { children_.push_back(node); }
    void insertChild(std::size_t index, Node* node);
    void removeChildAt(std::size_t index);
    // Takes every entry of node out; false when it was not a child.
    bool removeChild(const Node* node);
    // The first child whose name is exactly name, or null.
    Node* childNamed(std::string_view name) const noexcept;

    // The first member added under key wins in findMember. The parameter's owner becomes this
    // node unless it has one already.
    void addMember(std::string key, Parameter& parameter);
    // Takes every member of that key off; false when there was none.
    bool removeMember(std::string_view key);
    Parameter* member(std::string_view key) const noexcept;
    const std::vector<std::pair<std::string, Parameter*>>& members() const noexcept { return members_; }

protected:
    void* findInterface(const TUID& iid) noexcept override;

private:
    std::optional<std::string> name_;
    std::vector<Node*> children_;
    std::vector<std::pair<std::string, Parameter*>> members_;
};

// Stands for the plug-in object of an insert slot: a node that also answers IPlugInstance with
// one stable pointer, the one the module compares with the caller's instance.
class PluginNode final : public Extend<Node, Korvane::IPlugInstance> {
public:
    PluginNode(ObjectTable& objects, std::string label, std::size_t serial)
        : Extend(objects, std::move(label), std::string("Plug-in")), serial_(serial) {}

    // The pointer a plug-in passes to acquireChannel.
    Korvane::IPlugInstance* instance() noexcept { return this; }
    std::size_t serial() const noexcept { return serial_; }
    // The instance registry refuses a plug-in that is not known.
    void setKnown(bool known) noexcept { known_ = known; }
    bool known() const noexcept { return known_; }

protected:
    void* findInterface(const TUID& iid) noexcept override;

private:
    std::size_t serial_;
    bool known_ = true;
};

// Legal but hostile orders of the gain property: it tells the listener the value from inside the
// module's own add and remove calls, once per outermost call.
enum class GainOrder {
    plain,
    changedInAdd,     // onGainPropertyChanged(gain) after the listener is added, before returning
    changedInRemove,  // onGainPropertyChanged(gain) before the listener is removed
};

// Stands for the "KEP Mixer" node. It also answers IMixerGainProperty on the same count (unless
// switched off): getValue, and listeners with set semantics that setGain and detach call. The
// property takes no reference on its listeners. Logged as well: getValue, addListener,
// removeListener.
class MixerNode final : public Extend<Node, Korvane::IMixerGainProperty> {
public:
    MixerNode(ObjectTable& objects, std::string label) : Extend(objects, std::move(label), std::string("KEP Mixer")) {}

    tresult getValue(double* value) noexcept override;
    tresult addListener(Korvane::IMixerGainPropertyNotification* listener) noexcept override;
    tresult removeListener(Korvane::IMixerGainPropertyNotification* listener) noexcept override;

    void setGainPropertyPresent(bool present) noexcept { gainPresent_ = present; }
    // getValue answers S_OK but leaves *value as it was.
    void setGetValueWritesNothing(bool writesNothing) noexcept { writesNothing_ = writesNothing; }
    void setOrder(GainOrder order) noexcept { order_ = order; }
    double gain() const noexcept { return gain_; }
    // Stores the value and calls onGainPropertyChanged on each listener (snapshot, skipping removed).
    void setGain(double value);
    // Calls onGainPropertyDetach on each listener the same way; the listeners stay registered.
    void detach();

    const std::vector<Korvane::IMixerGainPropertyNotification*>& listeners() const noexcept { return listeners_; }
    int addListenerCalls() const noexcept { return addCalls_; }
    int removeListenerCalls() const noexcept { return removeCalls_; }

protected:
    void* findInterface(const TUID& iid) noexcept override;

private:
    template <class Call>
    void forEachListener(Call call);
    void callBack(GainOrder wanted, Korvane::IMixerGainPropertyNotification* listener) noexcept;

    double gain_ = 1.0;
    bool gainPresent_ = true;
    bool writesNothing_ = false;
    GainOrder order_ = GainOrder::plain;
    bool callingBack_ = false;
    std::vector<Korvane::IMixerGainPropertyNotification*> listeners_;
    int addCalls_ = 0;
    int removeCalls_ = 0;
};

}  // namespace hostsim
