// Observer subscription: registering the channel with every host object it must watch for an
// observer's groups, and undoing it. May be called from inside an observer call (see endWalk).
#include <algorithm>

#include "base/hostcontext.h"
#include "base/hostnodes.h"
#include "base/iids.h"
#include "channel/channel.h"
#include "channel/paramtable.h"

namespace Korvane::Conduvia {

using namespace Kep::Pellacor;

bool Channel::hasMeterObserver(IChannelObserver* observer) const noexcept {
    return std::find(meterObservers.begin(), meterObservers.end(), observer) != meterObservers.end();
}

bool Channel::hasLiveMeterObservers() const noexcept {
    return std::any_of(meterObservers.begin(), meterObservers.end(), [](IChannelObserver* o) { return o != nullptr; });
}

bool Channel::removeFirstObserverEntry(IChannelObserver* observer) noexcept {
    if (!observer) return false;  // null marks removed entries
    auto it = std::find_if(observers.begin(), observers.end(),
                           [&](const ObserverEntry& e) { return e.observer == observer; });
    if (it == observers.end()) return false;
    if (walkDepth > 0) {
        it->observer = nullptr;  // a walk is indexing the list: mark, compact when it ends
        entriesMarked = true;
    } else {
        observers.erase(it);
    }
    return true;
}

bool Channel::removeFirstMeterObserver(IChannelObserver* observer) noexcept {
    if (!observer) return false;
    auto it = std::find(meterObservers.begin(), meterObservers.end(), observer);
    if (it == meterObservers.end()) return false;
    if (walkDepth > 0) {
        *it = nullptr;
        entriesMarked = true;
    } else {
        meterObservers.erase(it);
    }
    return true;
}

// Adds a meter observer; the first one registers the idle handler and fetches the meter.
// False when memory ran out (nothing changed).
bool Channel::subscribeMeter(IChannelObserver* observer, IChangeHub* hub) noexcept {
    bool first = !hasLiveMeterObservers();
    try {
        meterObservers.push_back(observer);
    } catch (...) {
        return false;
    }
    if (!first) return true;
    if (!idleService) idleService = hostService<IHostIdleService>(IHostIdleService_iid);
    // Each flag is set before its host call: the host may call back into the channel from inside
    // it, and an observer there may undo what the call is doing (or close the channel).
    if (idleService) {
        idleHandlerRegistered = true;
        idleService->addIdleHandler(this);
    }
    // The observer may have left from inside addIdleHandler already.
    if (!hostNode || !hasLiveMeterObservers()) return true;
    // A meter still watched (registered after its observers left, from inside a host call) is
    // let go where it was registered before it is replaced.
    if (meter && meterWatched) {
        meterWatched = false;
        unregisterFrom(meter.get());
    }
    Owned<IHostParameter> member(hostNode->findMember("meter"));
    meter = queryOwned<IHostMeter>(member.get(), IHostMeter_iid);
    meterWatched = false;
    if (!meter) return true;
    if (hub) {
        meterWatched = true;
        hub->registerDependent(meter.get(), this);
    }
    if (meter) meterChannelCount = meter->meterCount();
    return true;
}

void Channel::watchPannerType(IChangeHub* hub) noexcept {
    IHostNode* panner = findChild(hostNode, "Panner");
    Owned<IHostParameter> found(panner ? panner->findMember("pannerType") : nullptr);
    // A different object replaces the old one: drop the old registration before letting it go.
    if (pannerType && pannerTypeWatched && found.get() != pannerType.get()) {
        pannerTypeWatched = false;
        unregisterFrom(pannerType.get());
    }
    pannerType = std::move(found);
    if (pannerType) {
        pannerTypeWatched = true;
        hub->registerDependent(pannerType.get(), this);
    }
}

namespace {

// A node of map for key: a spare one when there is one (its mapped value keeps its capacity),
// else a new one. Throws only when memory runs out.
template <class Map, class Key>
typename Map::node_type nodeFor(std::vector<typename Map::node_type>& spares, const Key& key) {
    if (spares.empty()) {
        Map one;
        one.try_emplace(key);
        return one.extract(one.begin());
    }
    auto node = std::move(spares.back());
    spares.pop_back();
    node.key() = key;
    return node;
}

// Keeps a node for reuse; one that cannot be kept is freed.
template <class Node>
void keepSpare(std::vector<Node>& spares, Node node) noexcept {
    try {
        spares.push_back(std::move(node));
    } catch (...) {}
}

}  // namespace

// Resolves one identifier of row and counts the observer on its subscription, registering the
// channel with the parameter the first time. False when memory ran out (the lists stay consistent).
bool Channel::watchParameter(uint32 id, const ChannelParamDef& row, IChannelObserver* observer,
                             IChangeHub* hub) noexcept {
    // resolveParameter, with the row at hand: the cache first, then the walk. Only the address is
    // kept, not the reference.
    auto cached = resolvedParameters.find(id);
    IHostParameter* parameter = cached != resolvedParameters.end() ? cached->second : findHostParameter(row, id).get();
    if (!parameter) return true;
    auto existing = parameterSubscriptions.lower_bound(parameter);
    if (existing != parameterSubscriptions.end() && existing->first == parameter) {
        try {
            existing->second.observers.push_back(observer);
        } catch (...) {
            return false;
        }
        return true;
    }
    try {
        auto subscription = nodeFor<decltype(parameterSubscriptions)>(spareSubscriptions, parameter);
        auto resolution = nodeFor<decltype(resolvedParameters)>(spareResolutions, id);
        subscription.mapped().id = id;
        subscription.mapped().group = row.group;
        subscription.mapped().observers.clear();
        subscription.mapped().observers.push_back(observer);
        resolution.mapped() = parameter;
        // Not cached (a cached identifier's parameter has its subscription), so this inserts.
        resolvedParameters.insert(std::move(resolution));
        parameterSubscriptions.insert(existing, std::move(subscription));
    } catch (...) {
        return false;  // the nodes taken go with their handles
    }
    hub->registerDependent(parameter, this);
    return true;
}

// Takes a subscription and its resolution out of the maps, keeping their nodes for reuse.
void Channel::forgetSubscription(std::map<IHostParameter*, ParameterSubscription>::iterator entry) noexcept {
    if (auto resolution = resolvedParameters.extract(entry->second.id))
        keepSpare(spareResolutions, std::move(resolution));
    keepSpare(spareSubscriptions, parameterSubscriptions.extract(entry));
}

tresult Channel::subscribe(IChannelObserver* observer, uint64 groups) noexcept {
    if (!observer) return kInvalidArgument;  // it would be called through on the next change
    if (!hostNode) return kResultFalse;
    bool known = std::any_of(observers.begin(), observers.end(),
                             [&](const ObserverEntry& e) { return e.observer == observer && e.groups == groups; });
    if (known) return kResultFalse;

    IChangeHub* hub = this->hub();
    // An observer already among the meter observers goes straight on to its observer entry.
    if ((groups & kGroupMeters) && !hasMeterObserver(observer)) {
        if (!subscribeMeter(observer, hub)) return kResultFalse;
        if (groups == kGroupMeters) return kResultOk;  // meters alone record no observer entry
    }
    try {
        observers.push_back({observer, groups});
    } catch (...) {
        return kResultFalse;
    }
    if (!hub) return kResultOk;
    if (groups & kGroupPanner) watchPannerType(hub);
    for (const auto& [id, row] : gParamIndex) {
        if (!(row->group & groups)) continue;
        if (!watchParameter(id, *row, observer, hub)) return kResultFalse;
    }
    return kResultOk;
}

// Every state change is made before the host call that follows it, and the walk over the
// subscriptions finds its place again by key after each call: from inside unregisterDependent
// the host may report a change or a parameter going away, and observers may unsubscribe there.
tresult Channel::unsubscribe(IChannelObserver* observer) noexcept {
    bool removed = removeFirstObserverEntry(observer);
    IChangeHub* hub = this->hub();

    if (removeFirstMeterObserver(observer) && !hasLiveMeterObservers()) {
        if (auto idle = hostService<IHostIdleService>(IHostIdleService_iid)) {
            // Registered still, unless the host confirms the removal: the destructor tries again.
            idleHandlerRegistered = idle->removeIdleHandler(this) != kResultOk;
        }
        meterWatched = false;
        Owned<IHostMeter> leaving = std::move(meter);  // meterChannelCount keeps its value
        if (hub && leaving) unregisterFrom(leaving.get());
    }
    // Dropped on every call, whatever the leaving observer's groups; pannerType stays held.
    if (hub && pannerType) {
        pannerTypeWatched = false;
        unregisterFrom(pannerType.get());
    }
    for (auto it = parameterSubscriptions.begin(); it != parameterSubscriptions.end();) {
        auto& list = it->second.observers;
        auto at = std::find(list.begin(), list.end(), observer);
        if (at != list.end()) list.erase(at);
        if (!list.empty()) {
            ++it;
            continue;
        }
        IHostParameter* parameter = it->first;
        forgetSubscription(it);
        if (hub) unregisterFrom(parameter);
        it = parameterSubscriptions.upper_bound(parameter);
    }
    return removed ? kResultOk : kResultFalse;
}

}  // namespace Korvane::Conduvia
