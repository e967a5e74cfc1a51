// The base of every object hostsim hands to the module (a real reference count, a label for the
// call log and the accounting, and the bookkeeping that lets an object outlive its Host), and the
// table of every object a Host made: who they are by address and label, the call log and the
// failure points they report to, and the accounting errors they note. Each hostsim object holds
// the table that made it, not the whole Host, so the objects below the host services need nothing
// above them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <conduvia/funknown.h>
#include <conduvia/host.h>

#include "calllog.h"
#include "failure.h"

namespace hostsim {

using Korvane::FUnknown;
using Korvane::int32;
using Korvane::tresult;
using Korvane::TUID;
using Korvane::uint32;
// The host's named numbers, as the host interfaces define them.
using Korvane::kMessageChanged;
using Korvane::kMessageChannelRemoved;
using Korvane::kMessageGoingAway;
using Korvane::kValueKindContinuous;
using Korvane::kValueKindSteps;
using Korvane::kValueKindToggle;

class ObjectTable;

// E_FAIL: hostsim's answer for a call that failed.
inline constexpr tresult kFailed = static_cast<tresult>(0x80004005);

// The arguments of one logged call, made into text only when the log records, so that a call with
// the log off costs what a host's own call would. Refers to a callable returning std::string that
// must outlive the call it is passed to (a lambda written in the call does).
class Arguments {
public:
    Arguments() noexcept = default;
    template <class Format>
    requires(!std::is_same_v<std::remove_cvref_t<Format>, Arguments> && std::is_invocable_r_v<std::string, Format&>)
        Arguments(Format&& format)
    noexcept  // NOLINT(google-explicit-constructor): written at each call
        : target_(const_cast<void*>(static_cast<const void*>(&format))), make_([](void* target) -> std::string {
              return (*static_cast<std::remove_reference_t<Format>*>(target))();
          }) {}

    std::string text() const { return make_ ? make_(target_) : std::string(); }

private:
    void* target_ = nullptr;
    std::string (*make_)(void*) = nullptr;
};

// Stands for one host object. The count starts at 1, held by hostsim; the module's references
// come on top. Reaching 0 never deletes while the Host lives: it is an over-release, counted as an
// accounting error. When the Host goes while the module still holds references (the module keeps
// the host context process-wide), the object is orphaned: it answers every call with failure and
// deletes itself on the module's last release. Counts are atomic; everything else is one-thread.
class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() { liveCount_.fetch_sub(1); }
    // Hostsim objects alive in the process, every Host's and orphaned ones.
    static std::size_t live() noexcept { return liveCount_.load(); }

    const std::string& label() const noexcept { return label_; }
    // References the module holds: the count less hostsim's own. Negative after an over-release.
    std::int64_t extraReferences() const noexcept { return count_.load() - 1; }
    // The pointer hostsim passes to dependents as `changed`: the object's first interface.
    virtual FUnknown* unknown() noexcept = 0;
    // Every interface address of the object, so a pointer the module passes back maps to it.
    virtual std::vector<const void*> interfaceAddresses() noexcept = 0;
    // Counts a reference that hostsim hands out with a result (findMember, getService,
    // meterChannel); the call that returned it is logged, so this is not.
    void retain() noexcept { count_.fetch_add(1); }
    // The host took the object out of its model (ObjectTable::gone). Once the module holds no reference
    // on it either, an object that frees itself then stands for freed memory: a call on it, or
    // one naming it, is an accounting error.
    bool isGone() const noexcept { return gone_; }
    bool freed() const noexcept { return gone_ && freesWhenUnheld_ && extraReferences() <= 0; }

protected:
    Object(ObjectTable& objects, std::string label) : objects_(&objects), label_(std::move(label)) {
        liveCount_.fetch_add(1);
    }

    // The table that made the object; null once it is orphaned.
    ObjectTable* objects() const noexcept { return objects_; }
    uint32 countAddRef() noexcept;
    uint32 countRelease() noexcept;
    // Logs one call of the module, its arguments made into text only while the log records; false
    // once the object is orphaned, when the call is the failure point the Host's FailurePoints
    // chose, or when the Host refuses the operation (ObjectTable::refuse), and the caller then fails.
    bool enter(std::string_view operation, Arguments arguments = {}) noexcept;
    // Right after enter answered false: the failure was injected with the hostile shape (see
    // FailurePoints), so the call answers its second way of failing.
    bool hostile() const noexcept;
    // The error code of a failed call: E_FAIL, or E_NOTIMPL in the hostile shape. Never S_FALSE,
    // which is a success.
    tresult failure() const noexcept { return hostile() ? Korvane::kNotImplemented : kFailed; }
    // The answer of a call that did what was asked: S_OK, or S_FALSE when the Host was told to
    // answer so for this operation (ObjectTable::answerFalse).
    tresult success(std::string_view operation) const noexcept;
    // How a failed queryInterface or getService answers: E_NOINTERFACE and null, or in the hostile
    // shape S_FALSE and a non-null garbage pointer.
    tresult failQuery(void** obj) noexcept;
    // The common part of queryInterface: logs, then stores `found` with one reference, or null.
    tresult answerQuery(const TUID& iid, void** obj, void* found) noexcept;

private:
    friend class ObjectTable;
    void orphan() noexcept;

    ObjectTable* objects_;
    std::string label_;
    bool gone_ = false;
    bool freesWhenUnheld_ = false;
    std::atomic<std::int64_t> count_{1};
    static inline std::atomic<std::size_t> liveCount_{0};
};

// Implements FUnknown once for an object with the given interfaces; the first is its identity.
// Derived classes say which identifiers they answer with findInterface.
template <class First, class... Rest>
class Com : public First, public Rest..., public Object {
public:
    tresult queryInterface(const TUID& iid, void** obj) noexcept override {
        return answerQuery(iid, obj, findInterface(iid));
    }
    uint32 addRef() noexcept override { return countAddRef(); }
    uint32 release() noexcept override { return countRelease(); }
    FUnknown* unknown() noexcept override { return static_cast<First*>(this); }
    std::vector<const void*> interfaceAddresses() noexcept override {
        return {static_cast<const void*>(static_cast<First*>(this)),
                static_cast<const void*>(static_cast<Rest*>(this))...};
    }

protected:
    using Object::Object;
    // The interface pointer for iid, or null; answerQuery adds the reference.
    virtual void* findInterface(const TUID& iid) noexcept = 0;
};

// Adds one more interface to a finished class, forwarding its FUnknown slots to the base.
template <class Base, class Extra>
class Extend : public Base, public Extra {
public:
    tresult queryInterface(const TUID& iid, void** obj) noexcept override { return Base::queryInterface(iid, obj); }
    uint32 addRef() noexcept override { return Base::addRef(); }
    uint32 release() noexcept override { return Base::release(); }
    std::vector<const void*> interfaceAddresses() noexcept override {
        auto addresses = Base::interfaceAddresses();
        addresses.push_back(static_cast<const void*>(static_cast<Extra*>(this)));
        return addresses;
    }

protected:
    using Base::Base;
};

class ChangeHub;

// One object on which the module holds references it has not given back.
struct Outstanding {
    std::string label;
    std::int64_t extraReferences;  // negative after an over-release
};
// "Audio 1/volume: 2", for test failure messages.
std::ostream& operator<<(std::ostream& out, const Outstanding& outstanding);

// The operations whose success can answer S_FALSE (ObjectTable::answerFalse): what a real host
// may say of a call it carried out.
inline constexpr std::string_view kOperationsAnsweringFalse[] = {
    "registerDependent", "unregisterDependent", "addIdleHandler",   "removeIdleHandler",
    "addListener",       "removeListener",      "getValue",         "setChangeReporting",
    "setEditOpen",       "getValueText",        "setValueFromText", "setNormalizedValue",
};

// One thread.
class ObjectTable {
public:
    ObjectTable();
    ~ObjectTable();
    ObjectTable(const ObjectTable&) = delete;
    ObjectTable& operator=(const ObjectTable&) = delete;

    CallLog& log() noexcept { return log_; }
    FailurePoints& failures() noexcept { return failures_; }
    const FailurePoints& failures() const noexcept { return failures_; }
    // Hostsim objects alive in the process, every table's and orphaned ones: flat over a long run.
    static std::size_t liveObjects() noexcept { return Object::live(); }

    // Constructs any hostsim object: T(ObjectTable&, label, args...). The label names the object
    // in the log and accounting (made unique with a "~2" suffix when taken).
    template <class T, class... Args>
    T& make(std::string label, Args&&... args) {
        auto owned = std::make_unique<T>(*this, uniqueLabel(std::move(label)), std::forward<Args>(args)...);
        T& object = *owned;
        adopt(std::move(owned));
        return object;
    }
    // The serial of the next plug-in object: 1, 2, ...
    std::size_t nextPluginSerial() noexcept { return ++pluginsMade_; }

    // The change hub a parameter notifies of its changes; set by the Host that owns both.
    ChangeHub* changeHub() const noexcept { return hub_; }

    // For hostsim's objects: the object one of whose interfaces is at address, or null.
    Object* objectAt(const void* address) const noexcept;
    // The label of a hostsim object, "null", or "#n" for a pointer hostsim did not make.
    std::string describe(const void* address) const;
    // A non-null pointer to a host-owned object whose every slot records an accounting error.
    void* garbage() noexcept;
    void noteError(std::string error);
    // Over-releases and calls through a garbage pointer, as text.
    const std::vector<std::string>& accountingErrors() const noexcept { return errors_; }

    // From now on every successful call of operation ("unregisterDependent", "setNormalizedValue")
    // answers S_FALSE instead of S_OK, as a real host may ("nothing to act on", "it holds that
    // value already"): the call does its work all the same. Off again with on = false.
    void answerFalse(std::string_view operation, bool on = true);
    // Inline and at once false when nothing is set: every hostsim call asks.
    bool answersFalse(std::string_view operation) const noexcept {
        return !answeredFalse_.empty() && named(answeredFalse_, operation);
    }
    // The same for every operation hostsim can answer so (kOperationsAnsweringFalse).
    void answerFalseEverywhere(bool on = true);
    // From now on every call of operation fails as a failure point does (an error code, null,
    // false), doing nothing: a host that refuses ("unregisterDependent": the registration stays).
    void refuse(std::string_view operation, bool on = true);
    bool refuses(std::string_view operation) const noexcept { return !refused_.empty() && named(refused_, operation); }
    // The host takes object out of its model for good, after telling its dependents: its
    // registrations go with it (no leftovers, no more notifications). With freesWhenUnheld, from
    // the moment the module holds no reference on it every call on it or naming it is an
    // accounting error (a freed address); without, the object stays usable (a host channel node,
    // which a channel that never heard of its removal may still walk).
    void gone(Object& object, bool freesWhenUnheld) noexcept {
        object.gone_ = true;
        object.freesWhenUnheld_ = freesWhenUnheld;
    }

protected:
    // Objects with references the module has not given back, in creation order, but those for
    // which skip answers true; empty when balanced.
    template <class Skip>
    std::vector<Outstanding> outstanding(Skip skip) const {
        std::vector<Outstanding> found;
        for (const auto& object : objects_) {
            const std::int64_t extra = object->extraReferences();
            if (extra != 0 && !skip(*object, extra)) found.push_back(Outstanding{object->label(), extra});
        }
        return found;
    }
    void setChangeHub(ChangeHub& hub) noexcept { hub_ = &hub; }

private:
    static bool named(const std::vector<std::string>& names, std::string_view operation) noexcept;
    std::string uniqueLabel(std::string label);
    void adopt(std::unique_ptr<Object> object);

    CallLog log_;
    FailurePoints failures_;
    std::vector<std::unique_ptr<Object>> objects_;
    std::unordered_map<const void*, Object*> byAddress_;
    std::unordered_map<std::string, int> labels_;
    mutable std::unordered_map<const void*, int> aliases_;  // grows as describe meets new pointers
    std::size_t pluginsMade_ = 0;
    std::vector<std::string> errors_;
    std::vector<std::string> answeredFalse_;
    std::vector<std::string> refused_;
    ChangeHub* hub_ = nullptr;
    struct Garbage;
    std::unique_ptr<Garbage> garbage_;
};

}  // namespace hostsim
