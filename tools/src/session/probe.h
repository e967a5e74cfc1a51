// Reads what a plug-in can learn about one parameter through IChannel.
#pragma once

#include <optional>
#include <string>

#include <conduvia/ichannel.h>

#include "files/catalog.h"
#include "reports/report.h"

namespace conduvia_host {

using Korvane::Kep::Pellacor::IChannel;

// describeParameter alone; the value fields stay unset.
ParameterLine describeParameterLine(IChannel& channel, uint32 id);
// describeParameter, readParameter and formatParameter of the value read.
ParameterLine probeParameter(IChannel& channel, uint32 id);
DerivedLine probeDerived(IChannel& channel, const DerivedValue& derived);
// formatParameter(id, value); nothing when it does not answer S_OK.
std::optional<std::string> valueText(IChannel& channel, uint32 id, double value);

}  // namespace conduvia_host
