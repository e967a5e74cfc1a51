#include "hostsim/host.h"
#include "hostsim/changehub.h"
#include "hostsim/context.h"
#include "hostsim/idle.h"
#include "hostsim/mixer.h"
#include "hostsim/node.h"
#include "hostsim/parameter.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <utility>

namespace hostsim {

namespace {

// A garbage pointer leads to this: a block whose first word points to a table of functions, so
// that any virtual call the module makes through it lands here and is recorded, instead of
// crashing the test. Every slot the host interfaces have (up to 34) is covered.
struct GarbageBlock;
using GarbageSlot = std::uintptr_t (*)(GarbageBlock*);

struct GarbageBlock {
    const GarbageSlot* table;
    Host* host;
};

template <int Slot>
std::uintptr_t garbageSlot(GarbageBlock* self) {
    self->host->noteError("call through a garbage pointer, slot " + std::to_string(Slot));
    return 0;
}

template <int... Slots>
constexpr std::array<GarbageSlot, sizeof...(Slots)> garbageTable(std::integer_sequence<int, Slots...>) {
    return {&garbageSlot<Slots>...};
}

constexpr auto kGarbageTable = garbageTable(std::make_integer_sequence<int, 48>());

}  // namespace

std::ostream& operator<<(std::ostream& out, const Outstanding& outstanding) {
    return out << outstanding.label << ": " << outstanding.extraReferences;
}

struct Host::Garbage {
    GarbageBlock block;
};

Host::Host() : garbage_(std::make_unique<Garbage>(Garbage{GarbageBlock{kGarbageTable.data(), this}})) {
    context_ = &make<Context>("context");
    secondContext_ = &make<Context>("context 2");
    registry_ = &make<InstanceRegistry>("registry");
    directory_ = &make<ObjectDirectory>("directory");
    hub_ = &make<ChangeHub>("hub");
    idle_ = &make<IdleService>("idle");
    mixer_ = std::make_unique<Mixer>(*this);
}

Host::~Host() {
    mixer_.reset();
    for (auto& object : objects_) {
        if (object->extraReferences() <= 0) continue;
        // The module still holds it (the process-wide context, or a leak): it goes with the
        // module's last release.
        object->orphan();
        static_cast<void>(object.release());
    }
}

std::string Host::uniqueLabel(std::string label) {
    const int seen = ++labels_[label];
    if (seen == 1) return label;
    return label + "~" + std::to_string(seen);
}

void Host::adopt(std::unique_ptr<Object> object) {
    for (const void* address : object->interfaceAddresses()) byAddress_[address] = object.get();
    objects_.push_back(std::move(object));
}

Node& Host::makeNode(std::string label, std::optional<std::string> name) {
    return make<Node>(std::move(label), std::move(name));
}

Parameter& Host::makeParameter(std::string label, const ParamSetup& setup) {
    return make<Parameter>(std::move(label), setup);
}

PluginNode& Host::makePlugin(std::string label) {
    PluginNode& plugin = make<PluginNode>(std::move(label), plugins_.size() + 1);
    plugins_.push_back(&plugin);
    return plugin;
}

Object* Host::objectAt(const void* address) const noexcept {
    const auto found = byAddress_.find(address);
    return found == byAddress_.end() ? nullptr : found->second;
}

std::string Host::describe(const void* address) const {
    if (!address) return "null";
    if (const Object* object = objectAt(address)) return object->label();
    const auto [entry, added] = aliases_.try_emplace(address, static_cast<int>(aliases_.size()) + 1);
    return "#" + std::to_string(entry->second);
}

void* Host::garbage() noexcept { return &garbage_->block; }

void Host::noteError(std::string error) { errors_.push_back(std::move(error)); }

namespace {
void setNamed(std::vector<std::string>& names, std::string_view operation, bool on) {
    std::erase(names, operation);
    if (on) names.emplace_back(operation);
}
}  // namespace

bool Host::named(const std::vector<std::string>& names, std::string_view operation) noexcept {
    for (const std::string& name : names)
        if (name == operation) return true;
    return false;
}

void Host::answerFalse(std::string_view operation, bool on) { setNamed(answeredFalse_, operation, on); }
void Host::answerFalseEverywhere(bool on) {
    for (std::string_view operation : kOperationsAnsweringFalse) answerFalse(operation, on);
}
void Host::refuse(std::string_view operation, bool on) { setNamed(refused_, operation, on); }

PluginNode* Host::pluginFor(const Korvane::IPlugInstance* instance) const noexcept {
    auto* plugin = dynamic_cast<PluginNode*>(objectAt(instance));
    return plugin && plugin->instance() == instance ? plugin : nullptr;
}

std::vector<Outstanding> Host::outstandingReferences(ContextHold hold) const {
    std::vector<Outstanding> outstanding;
    for (const auto& object : objects_) {
        const std::int64_t extra = object->extraReferences();
        const bool isContext = object.get() == context_ || object.get() == secondContext_;
        if (extra == 0 || (hold == ContextHold::allowOne && isContext && extra == 1)) continue;
        outstanding.push_back(Outstanding{object->label(), extra});
    }
    return outstanding;
}

std::vector<std::string> Host::leftovers(ContextHold hold) const {
    std::vector<std::string> left;
    for (const auto& [label, extra] : outstandingReferences(hold))
        left.push_back("references held: " + label + " " + std::to_string(extra));
    for (const auto& registration : hub_->registrations(false)) left.push_back("dependent registered: " + registration);
    for (const auto& handler : idle_->handlers()) left.push_back("idle handler registered: " + handler);
    for (auto* listener : mixer_->node().listeners()) left.push_back("gain listener: " + describe(listener));
    for (const auto& error : errors_) left.push_back("accounting error: " + error);
    return left;
}

}  // namespace hostsim
