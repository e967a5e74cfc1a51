/*
 * Sets up a complete host and reports what a module leaves behind in it. The constructor makes the
 * services, then the mixer, and then connects them, with both contexts sharing one set of
 * services. Tests add nodes, parameters and plug-ins through the make methods, and leftovers
 * gathers the remaining references, registrations and errors into readable lines.
 */
#include "hostsim/host.h"
#include "hostsim/changehub.h"
#include "hostsim/context.h"
#include "hostsim/idle.h"
#include "hostsim/mixer.h"
#include "hostsim/node.h"
#include "hostsim/parameter.h"

#include <utility>

namespace hostsim {

Host::Host() {
    context_ = &make<Context>("context");
    secondContext_ = &make<Context>("context 2");
    registry_ = &make<InstanceRegistry>("registry");
    directory_ = &make<ObjectDirectory>("directory");
    hub_ = &make<ChangeHub>("hub");
    idle_ = &make<IdleService>("idle");
    // The hub must exist and be set before the mixer is built, as the mixer takes it as an
    // argument.
    setChangeHub(*hub_);
    mixer_ = std::make_unique<Mixer>(*this, *hub_);
    // Comes after all four services are made, since the contexts receive their pointers here.
    for (Context* context : {context_, secondContext_}) context->provide({registry_, directory_, hub_, idle_});
    directory_->setMixer(mixer_->node());
}

// The mixer's handles go first; the objects, orphaned where the module still holds them, go with
// the table.
Host::~Host() { mixer_.reset(); }

Node& Host::makeNode(std::string label, std::optional<std::string> name) {
    return make<Node>(std::move(label), std::move(name));
}

Parameter& Host::makeParameter(std::string label, const ParamSetup& setup) {
    return make<Parameter>(std::move(label), setup);
}

PluginNode& Host::makePlugin(std::string label) { return make<PluginNode>(std::move(label), nextPluginSerial()); }

// Null for a pointer that belongs to no plug-in, or to a plug-in node whose instance is a
// different pointer.
PluginNode* Host::pluginFor(const Korvane::IPlugInstance* instance) const noexcept {
    auto* plugin = dynamic_cast<PluginNode*>(objectAt(instance));
    return plugin && plugin->instance() == instance ? plugin : nullptr;
}

std::vector<Outstanding> Host::outstandingReferences(ContextHold hold) const {
    return outstanding([&](const Object& object, std::int64_t extra) {
        const bool isContext = &object == context_ || &object == secondContext_;
        // True only for a context with exactly one extra reference under allowOne; a second
        // reference on the same context, or one on another object, does not qualify.
        return hold == ContextHold::allowOne && isContext && extra == 1;
    });
}

// An empty result means nothing was left.
std::vector<std::string> Host::leftovers(ContextHold hold) const {
    std::vector<std::string> left;
    for (const auto& [label, extra] : outstandingReferences(hold))
        left.push_back("references held: " + label + " " + std::to_string(extra));
    // Passing false leaves out registrations whose object is already gone.
    for (const auto& registration : hub_->registrations(false)) left.push_back("dependent registered: " + registration);
    for (const auto& handler : idle_->handlers()) left.push_back("idle handler registered: " + handler);
    for (auto* listener : mixer_->node().listeners()) left.push_back("gain listener: " + describe(listener));
    for (const auto& error : accountingErrors()) left.push_back("accounting error: " + error);
    return left;
}

}  // namespace hostsim
