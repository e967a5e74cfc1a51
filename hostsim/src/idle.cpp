/*
 * Keeps idle handlers with the order they were added in and lets each tick call the active ones in
 * that order. Adding and removing change entries_, whose slots are reused through free_ when no
 * history is kept. A tick works from a list taken beforehand, as handlers may add or remove from
 * inside onIdle. With the matching order_ a handler is also called from inside its own add or
 * remove.
 */
#include "hostsim/idle.h"

#include <algorithm>

#include "due.h"
#include "hostsim/object.h"

namespace hostsim {

using Korvane::IIdleHandler;

void* IdleService::findInterface(const TUID& iid) noexcept {
    if (iid == Korvane::FUnknown_iid || iid == Korvane::IHostIdleService_iid)
        return static_cast<Korvane::IHostIdleService*>(this);
    return nullptr;
}

// A vacated slot has a null handler, so callers that use the entry must turn null away before they
// search.
IdleService::Entry* IdleService::find(const IIdleHandler* handler) {
    for (auto& entry : entries_)
        if (entry.handler == handler) return &entry;
    return nullptr;
}

tresult IdleService::addIdleHandler(IIdleHandler* handler) noexcept {
    ++addCalls_;
    if (!enter("addIdleHandler", [&] { return objects()->describe(handler); })) return failure();
    if (!handler) return Korvane::kInvalidArgument;
    Entry* entry = find(handler);
    if (entry && entry->active) return Korvane::kResultFalse;
    if (!entry && !free_.empty()) {
        entry = &entries_[free_.back()];
        free_.pop_back();
        *entry = Entry{handler, false, 0};
    }
    if (!entry) entry = &entries_.emplace_back(Entry{handler, false, 0});
    entry->active = true;
    // A handler kept from an earlier registration gets its old entry back, but the new order
    // number puts it last.
    entry->since = nextOrder_++;
    callBack(IdleOrder::idleInAdd, handler);
    return success("addIdleHandler");
}

tresult IdleService::removeIdleHandler(IIdleHandler* handler) noexcept {
    ++removeCalls_;  // every call made, also one that fails
    if (!enter("removeIdleHandler", [&] { return objects()->describe(handler); })) return failure();
    if (!handler) return Korvane::kInvalidArgument;
    if (Entry* entry = find(handler); !entry || !entry->active) return Korvane::kResultFalse;
    // Runs while the entry is still active; callingBack_ stops a removal from inside onIdle from
    // calling the handler again.
    callBack(IdleOrder::idleInRemove, handler);
    // The handler may have removed itself, or added others (moving the entries), meanwhile.
    Entry* entry = find(handler);
    if (!entry) return success("removeIdleHandler");  // forgotten by a removal from inside the call
    entry->active = false;
    if (!keepHistory_) {
        *entry = Entry{nullptr, false, 0};
        free_.push_back(static_cast<std::size_t>(entry - entries_.data()));
    }
    return success("removeIdleHandler");
}

void IdleService::callBack(IdleOrder wanted, IIdleHandler* handler) noexcept {
    if (order_ != wanted || callingBack_) return;
    callingBack_ = true;
    handler->onIdle();
    callingBack_ = false;
}

uint32 IdleService::currentTime() noexcept {
    if (!enter("currentTime")) return 0;
    return clock_;
}

// Slot order is not the order of addition once a slot is reused: with orders 0, 1, 2 in slots 0 to
// 2 and slot 0 then retaken with order 3, the result is 1, 2, 0.
std::vector<std::size_t> IdleService::activeInOrder() const {
    std::vector<std::size_t> active;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].active) active.push_back(i);
    std::sort(active.begin(), active.end(),
              [&](std::size_t a, std::size_t b) { return entries_[a].since < entries_[b].since; });
    return active;
}

void IdleService::tick() {
    DueList<std::pair<std::size_t, std::size_t>> due;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].active) due.push({i, entries_[i].since});
    due.sortBy([](const auto& entry) { return entry.second; });
    for (const auto& [index, since] : due) {
        // With A due at order 3 and B at 7, B is skipped when A removes it; if C then takes the
        // slot of B with order 8, C waits for the next tick.
        if (!entries_[index].active || entries_[index].since != since) continue;
        IIdleHandler* handler = entries_[index].handler;
        handler->onIdle();
    }
}

std::size_t IdleService::handlerCount() const { return activeInOrder().size(); }

bool IdleService::isRegistered(const IIdleHandler* handler) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& entry) { return entry.active && entry.handler == handler; });
}

std::vector<std::string> IdleService::handlers() const {
    std::vector<std::string> labels;
    for (std::size_t index : activeInOrder()) labels.push_back(objects()->describe(entries_[index].handler));
    return labels;
}

}  // namespace hostsim
