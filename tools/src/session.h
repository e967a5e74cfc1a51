// `conduvia-host run`: one plug-in's session against a hostsim mixer, from the module's entry
// points to its unload, with every observer call reported as it arrives.
#pragma once

#include <optional>
#include <string>

namespace conduvia_host {

struct RunOptions {
    std::string modulePath;
    std::optional<std::string> mixerFile;   // the embedded default when absent
    std::optional<std::string> scriptFile;  // the embedded default when absent
    bool json = false;
    std::optional<std::string> reportFile;  // the HTML report, written beside the normal output
};

// Reads both files first and runs nothing when one is bad, or when the report file cannot be
// created (BadFile propagates). Returns the exit status: 0 when the session ran and the module
// left nothing behind in the host, else 1; 2 when the report could not be written at the end.
int run(const RunOptions& options);

}  // namespace conduvia_host
