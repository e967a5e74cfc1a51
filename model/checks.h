// What hostsim's accounting and the module's objects show, held against the model after every
// step. Each check answers a description of the first difference it finds, or empty. They read
// the model and never change it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <hostsim/hostsim.h>

#include "model.h"
#include "observer.h"

namespace sequence {

// No observer was called through its FUnknown slots or with a malformed record.
std::string observersDiffer(const std::vector<std::unique_ptr<SequenceObserver>>& observers);
// Registrations with the hub and the idle service are exactly those the model holds.
std::string registrationsDiffer(const Model& model, hostsim::Host& host);
// The references the module holds on host objects are exactly those the model says it keeps.
std::string referencesDiffer(const Model& model, const hostsim::Host& host);
// Each live channel has the reference count the claims and references predict and its identity.
std::string channelsDiffer(const Model& model, hostsim::Host& host);

}  // namespace sequence
