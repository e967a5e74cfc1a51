/*
 * Hands out the host's services and answers lookups of plug-in instances and of the mixer. A
 * client asks a Context for its service provider interface, then asks that for a service by id;
 * availability settings decide whether a request succeeds, is refused, or fails with a garbage
 * pointer filled in. InstanceRegistry and ObjectDirectory are two of the services handed out.
 */
#include "hostsim/context.h"

#include <cstring>

#include "hostsim/changehub.h"
#include "hostsim/idle.h"
#include "hostsim/node.h"
#include "hostsim/object.h"
#include "text.h"

namespace hostsim {

using Korvane::kInvalidArgument;
using Korvane::kNoInterface;
using Korvane::kResultFalse;
using Korvane::kResultOk;

// Garbage counts as not present here; queryInterface deals with that setting before the lookup
// gets this far.
void* Context::findInterface(const TUID& iid) noexcept {
    if (iid == Korvane::FUnknown_iid) return unknown();
    if (iid == Korvane::IHostServiceProvider_iid && provider_ == Availability::present)
        return static_cast<Korvane::IHostServiceProvider*>(this);
    return nullptr;
}

tresult Context::queryInterface(const TUID& iid, void** obj) noexcept {
    // Only the provider interface set to garbage takes the special path, and only while the object
    // table exists, since the pointer comes from there.
    if (iid != Korvane::IHostServiceProvider_iid || provider_ != Availability::garbage || !objects())
        return Com::queryInterface(iid, obj);
    enter("queryInterface", [&] { return text::iidName(iid); });
    if (!obj) return kInvalidArgument;
    *obj = objects()->garbage();
    // The pointer is filled in although the result reports failure, so callers must go by the
    // result.
    return kResultFalse;
}

// Finds the service for the id first and applies its availability second, so an unknown id and an
// absent service give the same answer.
tresult Context::getService(const TUID& iid, void** obj) noexcept {
    if (!enter("getService", [&] { return text::iidName(iid); })) return failQuery(obj);
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    Service service;
    Object* object;
    void* pointer;
    if (iid == Korvane::IInstanceRegistry_iid) {
        service = Service::instanceRegistry, object = provided_.registry;
        // The cast has to happen while the type is known: an interface's address can differ from
        // its object's, and a void pointer can no longer be adjusted.
        pointer = static_cast<Korvane::IInstanceRegistry*>(provided_.registry);
    } else if (iid == Korvane::IHostObjectDirectory_iid) {
        service = Service::objectDirectory, object = provided_.directory;
        pointer = static_cast<Korvane::IHostObjectDirectory*>(provided_.directory);
    } else if (iid == Korvane::IChangeHub_iid) {
        service = Service::changeHub, object = provided_.hub;
        pointer = static_cast<Korvane::IChangeHub*>(provided_.hub);
    } else if (iid == Korvane::IHostIdleService_iid) {
        service = Service::idleService, object = provided_.idle;
        pointer = static_cast<Korvane::IHostIdleService*>(provided_.idle);
    } else {
        return kNoInterface;
    }
    switch (services_[static_cast<std::size_t>(service)]) {
        case Availability::present:
            // The caller receives its own reference and must release it; the other outcomes add
            // none.
            object->retain();
            *obj = pointer;
            return kResultOk;
        case Availability::garbage:
            *obj = objects()->garbage();
            return kResultFalse;
        case Availability::absent:
            break;
    }
    return kNoInterface;
}

void* InstanceRegistry::findInterface(const TUID& iid) noexcept {
    if (iid == Korvane::FUnknown_iid || iid == Korvane::IInstanceRegistry_iid)
        return static_cast<Korvane::IInstanceRegistry*>(this);
    return nullptr;
}

// Zero means not found.
Korvane::uint64 InstanceRegistry::lookupInstance(Korvane::IPlugInstance* instance) noexcept {
    if (!enter("lookupInstance", [&] { return objects()->describe(instance); })) return 0;
    if (refuseAll_ || !instance) return 0;
    auto* plugin = dynamic_cast<PluginNode*>(objects()->objectAt(instance));
    // objectAt finds an object by pointer, so the instance is compared as well: the pointer must
    // be the very one the plug-in node holds.
    if (!plugin || plugin->instance() != instance || !plugin->known()) return 0;
    // Widened before the shift so that no bits are lost: serial 3 gives 12884901888, with the low
    // 32 bits zero.
    return static_cast<Korvane::uint64>(plugin->serial()) << 32;
}

void* ObjectDirectory::findInterface(const TUID& iid) noexcept {
    if (iid == Korvane::FUnknown_iid || iid == Korvane::IHostObjectDirectory_iid)
        return static_cast<Korvane::IHostObjectDirectory*>(this);
    return nullptr;
}

Korvane::IHostNode* ObjectDirectory::findObject(const char* name, int32 flags) noexcept {
    if (!enter("findObject", [&] { return text::orNull(name) + ", " + std::to_string(flags); })) return nullptr;
    // The name must match exactly, including case; flags are logged but have no effect.
    if (!mixer_ || !mixerPresent_ || !name || std::strcmp(name, "KEP Mixer") != 0) return nullptr;
    return mixer_->hostNode();
}

}  // namespace hostsim
