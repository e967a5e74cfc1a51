// The checks of an expect step against what the run saw.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <hostsim/hostsim.h>

#include "files/script_file.h"
#include "reports/report.h"

namespace conduvia_host {

// One observer call since the last step that is not an expect step.
struct HeardCall {
    std::string observer;
    hostsim::ObserverCall call;
};

// One line per part of the step's expectation, in the order the file documents them: result,
// value, text, channel, host value, then heard changes, ids, values, meters, closed.
std::vector<ExpectationLine> check(const Step& step, std::size_t index, const std::optional<AnswerLine>& lastAnswer,
                                   const std::vector<HeardCall>& heard, hostsim::Mixer& mixer);

}  // namespace conduvia_host
