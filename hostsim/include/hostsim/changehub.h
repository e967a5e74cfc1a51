// The change hub: who is registered as a dependent of which host object, and the dispatch of
// the host's change messages to them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <conduvia/host.h>

#include "object.h"

namespace hostsim {

class Mixer;

// Legal but hostile orders of the hub: it calls the dependent back from inside the module's own
// register and unregister calls, once per outermost call.
enum class HubOrder {
    plain,
    changedInRegister,      // update(object, 1) after the pair is registered, before returning
    changedInUnregister,    // update(object, 1) before the pair is removed
    goingAwayInUnregister,  // update(object, 2) before the pair is removed: the object goes away meanwhile
    // A failing unregisterDependent (ObjectTable::refuse, a failure point) of a registered pair:
    // the mixer takes the object away from inside the call (Mixer::takeAway, its dependents told 2,
    // or 3 for a host channel node), and the call then answers its error.
    goneInRefusedUnregister,
};

// Stands for the host's IChangeHub. A registration is a (host object, dependent) pair with set
// semantics: registering a present pair again, or unregistering an absent one, is logged and
// counted but changes nothing. An object pointer is matched to its hostsim object by any of its
// interfaces; a pointer hostsim does not know is kept as it is. The hub takes no reference on
// either side. Logged: queryInterface, registerDependent, unregisterDependent.
class ChangeHub final : public Com<Korvane::IChangeHub> {
public:
    ChangeHub(ObjectTable& objects, std::string label) : Com(objects, std::move(label)) {}

    tresult registerDependent(FUnknown* object, Korvane::IDependent* dependent) noexcept override;
    tresult unregisterDependent(FUnknown* object, Korvane::IDependent* dependent) noexcept override;

    // Calls update(object.unknown(), message) on each dependent registered for object when the
    // call starts, in registration order, skipping one unregistered meanwhile: dependents may
    // unregister and register from inside update. Nothing for an object that is gone.
    void notify(Object& object, int32 message);

    void setOrder(HubOrder order) noexcept { order_ = order; }
    HubOrder order() const noexcept { return order_; }
    // The mixer whose objects goneInRefusedUnregister takes away; set by the Mixer made with this hub.
    void setMixer(Mixer* mixer) noexcept { mixer_ = mixer; }

    // The host acting from inside the module's removal of a registration: the action runs inside
    // each unregisterDependent of a registered pair, before the pair goes, with the hostsim object
    // (null for a pointer hostsim did not make) and the dependent. Not from inside its own run: an
    // unregisterDependent the action causes does not call it again. An empty action ends it.
    using UnregisterAction = std::function<void(const Object* object, Korvane::IDependent* dependent)>;
    void setUnregisterAction(UnregisterAction action) { unregisterAction_ = std::move(action); }

    // One registration as text: "Audio 1/volume <- #1". Without withGone, those of objects the
    // host took out of its model (Host::gone) are left out: they went with their object.
    std::vector<std::string> registrations(bool withGone = true) const;
    std::size_t registrationCount() const;
    // Long runs: a pair is forgotten once unregistered (its call counts go with it) and labels
    // are made only when registrations() asks, so the hub's records stay as many as the live
    // registrations however many dependents come and go. On by default: every pair stays.
    void setKeepHistory(bool keep) noexcept { keepHistory_ = keep; }
    // The pairs the hub keeps records of.
    std::size_t pairsKept() const noexcept { return pairs_.size() - free_.size(); }
    // Dependents registered on object now.
    std::size_t registrationCount(const Object& object) const;
    bool isRegistered(const Object& object, const Korvane::IDependent* dependent) const;
    // Every registration now as (hostsim object, or null for a pointer hostsim did not make;
    // dependent), in no particular order: one pass, for comparing with a whole expected set.
    std::vector<std::pair<const Object*, const Korvane::IDependent*>> activePairs() const;
    // Calls made for object, by one dependent or (null) by any; a call that failed counts too.
    int registerCalls(const Object& object, const Korvane::IDependent* dependent = nullptr) const;
    int unregisterCalls(const Object& object, const Korvane::IDependent* dependent = nullptr) const;

private:
    void* findInterface(const TUID& iid) noexcept override;
    // Every pair ever seen stays, so indices survive re-entrant calls and counts survive removal.
    struct Pair {
        const void* key;  // the hostsim object, or the raw pointer of an unknown one
        Object* object;   // null for an unknown pointer
        FUnknown* raw;    // as the module passed it
        Korvane::IDependent* dependent;
        std::string label;
        int registers = 0;
        int unregisters = 0;
        bool active = false;
        std::size_t since = 0;  // registration order of the current registration
    };
    struct PairKey {
        const void* key;
        const Korvane::IDependent* dependent;
        bool operator==(const PairKey&) const = default;
    };
    struct PairKeyHash {
        std::size_t operator()(const PairKey& k) const noexcept {
            return std::hash<const void*>()(k.key) * 31u + std::hash<const void*>()(k.dependent);
        }
    };
    Pair& pairFor(FUnknown* object, Korvane::IDependent* dependent);
    // An accounting error when object is a hostsim object that is gone and no longer referenced.
    void checkNotFreed(FUnknown* object, std::string_view operation);
    void forget(std::size_t index);
    std::string labelOf(const Pair& pair) const;
    template <class Visit>
    void forPairs(const Object& object, const Korvane::IDependent* dependent, Visit visit) const;

    // Calls update on dependent from inside a register or unregister call when order asks for it.
    void callBack(HubOrder wanted, FUnknown* object, Korvane::IDependent* dependent, int32 message) noexcept;
    // goneInRefusedUnregister, from inside a failing unregisterDependent.
    void takeAwayInRefusal(FUnknown* object, Korvane::IDependent* dependent) noexcept;

    std::vector<Pair> pairs_;
    // Finds a pair without a scan, so that the host's side of a registration costs a lookup.
    std::unordered_map<PairKey, std::size_t, PairKeyHash> pairIndex_;
    // The pairs of each hostsim object, in the order they were first seen.
    std::unordered_map<const Object*, std::vector<std::size_t>> pairsOf_;
    std::vector<std::size_t> free_;  // slots of forgotten pairs, reused by new ones
    bool keepHistory_ = true;
    std::size_t nextOrder_ = 0;
    HubOrder order_ = HubOrder::plain;
    bool callingBack_ = false;
    Mixer* mixer_ = nullptr;
    UnregisterAction unregisterAction_;
    bool acting_ = false;  // unregisterAction_ runs
};

}  // namespace hostsim
