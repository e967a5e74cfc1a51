// White-box: after every step of a sequence, the component's cache and each live channel's lists,
// maps and registration flags must be exactly what the model predicts; after the sequence the
// module, with its process-wide context let go, holds nothing of the host's.
#pragma once

#include "model/session.h"

class ModuleInternals final : public sequence::InternalsCheck {
public:
    std::string check(sequence::Session& session) override;
    std::string afterSequence(hostsim::Host& host) override;
};
