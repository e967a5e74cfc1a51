// The root of hostsim: one stand-in host that owns every object it hands to the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <conduvia/host.h>

#include "calllog.h"
#include "failure.h"
#include "object.h"

namespace hostsim {

// The services and the mixer model; include their headers to use more than a reference to them.
class ChangeHub;
class Context;
class IdleService;
class InstanceRegistry;
class Mixer;
class Node;
class ObjectDirectory;
class Parameter;
class PluginNode;
struct ParamSetup;

// One object on which the module holds references it has not given back.
struct Outstanding {
    std::string label;
    std::int64_t extraReferences;  // negative after an over-release
};
// "Audio 1/volume: 2", for test failure messages.
std::ostream& operator<<(std::ostream& out, const Outstanding& outstanding);

// The operations whose success can answer S_FALSE (Host::answerFalse): what a real host may say
// of a call it carried out.
inline constexpr std::string_view kOperationsAnsweringFalse[] = {
    "registerDependent", "unregisterDependent", "addIdleHandler",   "removeIdleHandler",
    "addListener",       "removeListener",      "getValue",         "setChangeReporting",
    "setEditOpen",       "getValueText",        "setValueFromText", "setNormalizedValue",
};

// The module keeps the host context's IHostServiceProvider process-wide (released only at
// unload or by the next initialize), so a test's teardown may allow that one reference.
enum class ContextHold { counted, allowOne };

// Stands for the host. It owns every hostsim object and keeps each alive for its own lifetime,
// also after the mixer dropped it; objects the module still references when the Host goes are
// orphaned (see Object). Two contexts share the services; each has its own fault modes and count.
// No state lives outside a Host, so Hosts may follow one another in one process. One thread.
class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The context a test passes to initialize, and an independent second one.
    Context& context() noexcept { return *context_; }
    Context& secondContext() noexcept { return *secondContext_; }
    InstanceRegistry& registry() noexcept { return *registry_; }
    ObjectDirectory& directory() noexcept { return *directory_; }
    ChangeHub& hub() noexcept { return *hub_; }
    IdleService& idle() noexcept { return *idle_; }
    Mixer& mixer() noexcept { return *mixer_; }
    CallLog& log() noexcept { return log_; }
    FailurePoints& failures() noexcept { return failures_; }
    const FailurePoints& failures() const noexcept { return failures_; }
    // Hostsim objects alive in the process, every Host's and orphaned ones: flat over a long run.
    static std::size_t liveObjects() noexcept { return Object::live(); }

    // Building blocks for shapes the mixer builder does not make. The label names the object in
    // the log and accounting (made unique with a "~2" suffix when taken).
    Node& makeNode(std::string label, std::optional<std::string> name);
    Parameter& makeParameter(std::string label, const ParamSetup& setup);
    PluginNode& makePlugin(std::string label);
    // Constructs any hostsim object: T(Host&, label, args...).
    template <class T, class... Args>
    T& make(std::string label, Args&&... args) {
        auto owned = std::make_unique<T>(*this, uniqueLabel(std::move(label)), std::forward<Args>(args)...);
        T& object = *owned;
        adopt(std::move(owned));
        return object;
    }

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

    // Objects with references the module has not given back, in creation order; empty when
    // balanced.
    std::vector<Outstanding> outstandingReferences(ContextHold hold = ContextHold::counted) const;
    // Over-releases and calls through a garbage pointer, as text.
    const std::vector<std::string>& accountingErrors() const noexcept { return errors_; }
    // Everything the module took and did not undo, as text: outstanding references, dependents
    // still registered, idle handlers, gain listeners and accounting errors. Empty when clean.
    std::vector<std::string> leftovers(ContextHold hold = ContextHold::allowOne) const;

    // For hostsim's objects: the object one of whose interfaces is at address, or null.
    Object* objectAt(const void* address) const noexcept;
    // The label of a hostsim object, "null", or "#n" for a pointer hostsim did not make.
    std::string describe(const void* address) const;
    // A non-null pointer to a host-owned object whose every slot records an accounting error.
    void* garbage() noexcept;
    void noteError(std::string error);
    PluginNode* pluginFor(const Korvane::IPlugInstance* instance) const noexcept;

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
    std::vector<PluginNode*> plugins_;
    std::vector<std::string> errors_;
    std::vector<std::string> answeredFalse_;
    std::vector<std::string> refused_;
    struct Garbage;
    std::unique_ptr<Garbage> garbage_;

    Context* context_;
    Context* secondContext_;
    InstanceRegistry* registry_;
    ObjectDirectory* directory_;
    ChangeHub* hub_;
    IdleService* idle_;
    std::unique_ptr<Mixer> mixer_;
};

}  // namespace hostsim
