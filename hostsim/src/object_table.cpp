#include "hostsim/object.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <string_view>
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
    ObjectTable* objects;
};

template <int Slot>
std::uintptr_t garbageSlot(GarbageBlock* self) {
    self->objects->noteError("call through a garbage pointer, slot " + std::to_string(Slot));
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

struct ObjectTable::Garbage {
    GarbageBlock block;
};

ObjectTable::ObjectTable() : garbage_(std::make_unique<Garbage>(Garbage{GarbageBlock{kGarbageTable.data(), this}})) {}

ObjectTable::~ObjectTable() {
    for (auto& object : objects_) {
        if (object->extraReferences() <= 0) continue;
        // The module still holds it (the process-wide context, or a leak): it goes with the
        // module's last release.
        object->orphan();
        static_cast<void>(object.release());
    }
}

std::string ObjectTable::uniqueLabel(std::string label) {
    const int seen = ++labels_[label];
    if (seen == 1) return label;
    return label + "~" + std::to_string(seen);
}

void ObjectTable::adopt(std::unique_ptr<Object> object) {
    for (const void* address : object->interfaceAddresses()) byAddress_[address] = object.get();
    objects_.push_back(std::move(object));
}

Object* ObjectTable::objectAt(const void* address) const noexcept {
    const auto found = byAddress_.find(address);
    return found == byAddress_.end() ? nullptr : found->second;
}

std::string ObjectTable::describe(const void* address) const {
    if (!address) return "null";
    if (const Object* object = objectAt(address)) return object->label();
    const auto [entry, added] = aliases_.try_emplace(address, static_cast<int>(aliases_.size()) + 1);
    return "#" + std::to_string(entry->second);
}

void* ObjectTable::garbage() noexcept { return &garbage_->block; }

void ObjectTable::noteError(std::string error) { errors_.push_back(std::move(error)); }

namespace {
void setNamed(std::vector<std::string>& names, std::string_view operation, bool on) {
    std::erase(names, operation);
    if (on) names.emplace_back(operation);
}
}  // namespace

bool ObjectTable::named(const std::vector<std::string>& names, std::string_view operation) noexcept {
    for (const std::string& name : names)
        if (name == operation) return true;
    return false;
}

void ObjectTable::answerFalse(std::string_view operation, bool on) { setNamed(answeredFalse_, operation, on); }
void ObjectTable::answerFalseEverywhere(bool on) {
    for (std::string_view operation : kOperationsAnsweringFalse) answerFalse(operation, on);
}
void ObjectTable::refuse(std::string_view operation, bool on) { setNamed(refused_, operation, on); }

}  // namespace hostsim
