// One script step as one line of text: the call or host event it stands for, as the text report,
// the HTML report and the trace print it.
#pragma once

#include <string>

#include "files/script_file.h"

namespace conduvia_host {

// "writeParameter(0 Volume, 0.8, begin)", "\"Vocals\" Sends/0/volume := 0.6", "onProjectNotice2()";
// the step's name for expect and skipped steps, which the reports word themselves.
std::string stepCall(const Step& step);
// The actor column of the text report: "plug-in", "host" or "idle", padded to 9 characters.
const char* stepActor(const Step& step);

}  // namespace conduvia_host
