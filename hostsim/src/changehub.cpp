/*
 * Keeps the registrations between objects and their dependents and delivers change messages to the
 * active ones. Each object and dependent pair has a slot in pairs_, found through pairIndex_ by
 * key or through pairsOf_ by object, so pairFor and forget must change these tables together. With
 * keepHistory_ an unregistered pair stays with its call counts; without it forget frees the slot
 * for the next pair. A dependent may register or unregister from inside a call to it, so code that
 * runs after such a call looks its pair up again or checks its order number.
 */
#include "hostsim/changehub.h"

#include <algorithm>
#include <utility>

#include "due.h"

#include "hostsim/mixer.h"
#include "hostsim/object.h"

namespace hostsim {

using Korvane::IDependent;

void* ChangeHub::findInterface(const TUID& iid) noexcept {
    if (iid == Korvane::FUnknown_iid || iid == Korvane::IChangeHub_iid) return static_cast<Korvane::IChangeHub*>(this);
    return nullptr;
}

// Finds or makes the record of a pair. The key is the Object when the table knows raw, so pointers
// that resolve to one object share a record, else raw itself. A new record can make pairs_ grow,
// which leaves earlier Pair references dangling.
ChangeHub::Pair& ChangeHub::pairFor(FUnknown* raw, IDependent* dependent) {
    Object* object = objects()->objectAt(raw);
    const void* key = object ? static_cast<const void*>(object) : static_cast<const void*>(raw);
    const std::size_t slot = free_.empty() ? pairs_.size() : free_.back();
    // The slot is chosen before the index entry is made and both must agree: with three pairs and
    // free_ empty the new one goes to 3, with free_ ending in 1 it goes to 1 and that entry is
    // popped below.
    const auto [found, added] = pairIndex_.try_emplace(PairKey{key, dependent}, slot);
    if (!added) return pairs_[found->second];
    std::string label =
        keepHistory_ ? objects()->describe(raw) + " <- " + objects()->describe(dependent) : std::string();
    Pair pair{key, object, raw, dependent, std::move(label)};
    if (object) pairsOf_[object].push_back(slot);
    if (slot == pairs_.size()) {
        pairs_.push_back(std::move(pair));
    } else {
        free_.pop_back();
        pairs_[slot] = std::move(pair);
    }
    return pairs_[slot];
}

// The key and object are read from the record before it is blanked. The slot then goes on free_,
// so an index must be forgotten only once or two pairs would share it.
void ChangeHub::forget(std::size_t index) {
    Pair& pair = pairs_[index];
    pairIndex_.erase(PairKey{pair.key, pair.dependent});
    if (pair.object) {
        auto of = pairsOf_.find(pair.object);
        std::erase(of->second, index);
        if (of->second.empty()) pairsOf_.erase(of);
    }
    pair = Pair{nullptr, nullptr, nullptr, nullptr, {}};
    free_.push_back(index);
}

std::string ChangeHub::labelOf(const Pair& pair) const {
    return pair.label.empty() ? objects()->describe(pair.raw) + " <- " + objects()->describe(pair.dependent)
                              : pair.label;
}

// Only notes the error; the call goes on. Callers run it before enter, so a refused call is
// checked too.
void ChangeHub::checkNotFreed(FUnknown* object, std::string_view operation) {
    if (const Object* known = objects()->objectAt(object); known && known->freed())
        objects()->noteError(std::string(operation) + " names " + known->label() + " after it was gone");
}

tresult ChangeHub::registerDependent(FUnknown* object, IDependent* dependent) noexcept {
    if (object && dependent) checkNotFreed(object, "registerDependent");
    if (!enter("registerDependent",
               [&] { return objects()->describe(object) + ", " + objects()->describe(dependent); })) {
        if (object && dependent && keepHistory_) ++pairFor(object, dependent).registers;
        return failure();
    }
    if (!object || !dependent) return Korvane::kInvalidArgument;
    Pair& pair = pairFor(object, dependent);
    ++pair.registers;
    // A duplicate is counted but keeps its first place in the order and gets no call back.
    if (pair.active) return Korvane::kResultFalse;
    // Active and ordered before the call back, so that a dependent that unregisters from inside it
    // finds its registration.
    pair.active = true;
    pair.since = nextOrder_++;
    callBack(HubOrder::changedInRegister, object, dependent, kMessageChanged);
    return success("registerDependent");
}

tresult ChangeHub::unregisterDependent(FUnknown* object, IDependent* dependent) noexcept {
    if (object && dependent) checkNotFreed(object, "unregisterDependent");
    if (!enter("unregisterDependent",
               [&] { return objects()->describe(object) + ", " + objects()->describe(dependent); })) {
        // A call made counts, also one that failed; long runs keep no records for it.
        if (object && dependent && keepHistory_) ++pairFor(object, dependent).unregisters;
        takeAwayInRefusal(object, dependent);
        return failure();
    }
    if (!object || !dependent) return Korvane::kInvalidArgument;
    Pair& pair = pairFor(object, dependent);
    ++pair.unregisters;
    if (!pair.active) {
        // pairFor may have made this record just for the lookup; without history it must not stay.
        if (!keepHistory_) forget(static_cast<std::size_t>(&pair - pairs_.data()));
        return Korvane::kResultFalse;
    }
    callBack(HubOrder::changedInUnregister, object, dependent, kMessageChanged);
    callBack(HubOrder::goingAwayInUnregister, object, dependent, kMessageGoingAway);
    if (unregisterAction_ && !acting_) {
        acting_ = true;
        UnregisterAction action = unregisterAction_;  // the action may replace or end itself
        action(objects()->objectAt(object), dependent);
        acting_ = false;
    }
    // The call back may have unregistered the pair itself (a going-away message does).
    Pair& again = pairFor(object, dependent);
    // Without history a nested unregister has already forgotten the pair; pairFor then made a new
    // record, which is forgotten in turn below.
    again.active = false;
    if (!keepHistory_) forget(static_cast<std::size_t>(&again - pairs_.data()));
    return success("unregisterDependent");
}

void ChangeHub::callBack(HubOrder wanted, FUnknown* object, IDependent* dependent, int32 message) noexcept {
    // callingBack_ keeps a dependent that registers or unregisters from inside update from getting
    // a further call back and recursing.
    if (order_ != wanted || callingBack_) return;
    // The changed pointer is the object's first interface, as in notify.
    Object* known = objects()->objectAt(object);
    callingBack_ = true;
    dependent->update(known ? known->unknown() : object, message);
    callingBack_ = false;
}

void ChangeHub::takeAwayInRefusal(FUnknown* object, IDependent* dependent) noexcept {
    if (order_ != HubOrder::goneInRefusedUnregister || callingBack_ || !mixer_ || !objects() || !dependent) return;
    Object* known = objects()->objectAt(object);
    if (!known || known->isGone() || !isRegistered(*known, dependent)) return;
    // While the object is taken away, dependents that unregister get no call back from callBack.
    callingBack_ = true;
    mixer_->takeAway(*known);
    callingBack_ = false;
}

void ChangeHub::notify(Object& object, int32 message) {
    if (object.isGone()) return;  // its registrations went with it
    // (index, registration order): a pair unregistered and registered again meanwhile is a new
    // registration and is skipped as well.
    DueList<std::pair<std::size_t, std::size_t>> due;
    if (const auto of = pairsOf_.find(&object); of != pairsOf_.end())
        for (const std::size_t i : of->second)
            if (pairs_[i].active) due.push({i, pairs_[i].since});
    due.sortBy([](const auto& entry) { return entry.second; });
    FUnknown* changed = object.unknown();
    for (const auto& [index, since] : due) {
        // Example: slot 2 was due with order 5; if an earlier callee unregisters it and another
        // pair takes slot 2 with order 9, the numbers differ and the new pair waits for the next
        // notify.
        if (!pairs_[index].active || pairs_[index].since != since) continue;
        IDependent* dependent = pairs_[index].dependent;
        dependent->update(changed, message);
    }
}

std::vector<std::string> ChangeHub::registrations(bool withGone) const {
    std::vector<const Pair*> active;
    // A pair whose raw pointer resolved to no Object cannot be known as gone, so it is listed
    // either way.
    for (const auto& pair : pairs_)
        if (pair.active && (withGone || !pair.object || !pair.object->isGone())) active.push_back(&pair);
    std::sort(active.begin(), active.end(), [](const Pair* a, const Pair* b) { return a->since < b->since; });
    std::vector<std::string> labels;
    for (const Pair* pair : active) labels.push_back(labelOf(*pair));
    return labels;
}

// In slot order, which can differ from registration order once slots are reused; the object is
// null where the table knew none.
std::vector<std::pair<const Object*, const IDependent*>> ChangeHub::activePairs() const {
    std::vector<std::pair<const Object*, const IDependent*>> active;
    for (const auto& pair : pairs_)
        if (pair.active) active.emplace_back(pair.object, pair.dependent);
    return active;
}

std::size_t ChangeHub::registrationCount() const {
    return static_cast<std::size_t>(
        std::count_if(pairs_.begin(), pairs_.end(), [](const Pair& p) { return p.active; }));
}

// Visits the records of one object; a null dependent stands for every dependent. visit must not
// register or unregister, as that could change the list being walked.
template <class Visit>
void ChangeHub::forPairs(const Object& object, const IDependent* dependent, Visit visit) const {
    const auto of = pairsOf_.find(&object);
    if (of == pairsOf_.end()) return;
    for (const std::size_t i : of->second)
        if (!dependent || pairs_[i].dependent == dependent) visit(pairs_[i]);
}

std::size_t ChangeHub::registrationCount(const Object& object) const {
    std::size_t n = 0;
    forPairs(object, nullptr, [&](const Pair& pair) { n += pair.active ? 1 : 0; });
    return n;
}

bool ChangeHub::isRegistered(const Object& object, const IDependent* dependent) const {
    bool found = false;
    forPairs(object, dependent, [&](const Pair& pair) { found = found || pair.active; });
    return found;
}

// Without history the counts go with the record: after two registers and one unregister of a pair
// it adds 0 here, not 2.
int ChangeHub::registerCalls(const Object& object, const IDependent* dependent) const {
    int n = 0;
    forPairs(object, dependent, [&](const Pair& pair) { n += pair.registers; });
    return n;
}

int ChangeHub::unregisterCalls(const Object& object, const IDependent* dependent) const {
    int n = 0;
    forPairs(object, dependent, [&](const Pair& pair) { n += pair.unregisters; });
    return n;
}

}  // namespace hostsim
