// The root of hostsim: one stand-in host that owns every object it hands to the module.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <conduvia/host.h>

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

// The module keeps the host context's IHostServiceProvider process-wide (released only at
// unload or by the next initialize), so a test's teardown may allow that one reference.
enum class ContextHold { counted, allowOne };

// Stands for the host. It owns every hostsim object and keeps each alive for its own lifetime,
// also after the mixer dropped it; objects the module still references when the Host goes are
// orphaned (see Object). Two contexts share the services; each has its own fault modes and count.
// No state lives outside a Host, so Hosts may follow one another in one process. One thread. The
// object table below it (log, failure points, labels, accounting errors) is what every hostsim
// object reports to; the Host adds the services and the mixer on top.
class Host : public ObjectTable {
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

    // Building blocks for shapes the mixer builder does not make. The label names the object in
    // the log and accounting (made unique with a "~2" suffix when taken).
    Node& makeNode(std::string label, std::optional<std::string> name);
    Parameter& makeParameter(std::string label, const ParamSetup& setup);
    PluginNode& makePlugin(std::string label);

    // Objects with references the module has not given back, in creation order; empty when
    // balanced.
    std::vector<Outstanding> outstandingReferences(ContextHold hold = ContextHold::counted) const;
    // Everything the module took and did not undo, as text: outstanding references, dependents
    // still registered, idle handlers, gain listeners and accounting errors. Empty when clean.
    std::vector<std::string> leftovers(ContextHold hold = ContextHold::allowOne) const;

    // The plug-in object whose IPlugInstance is instance, or null.
    PluginNode* pluginFor(const Korvane::IPlugInstance* instance) const noexcept;

private:
    Context* context_;
    Context* secondContext_;
    InstanceRegistry* registry_;
    ObjectDirectory* directory_;
    ChangeHub* hub_;
    IdleService* idle_;
    std::unique_ptr<Mixer> mixer_;
};

}  // namespace hostsim
